#pragma once
// The main-thread half of one terrain of a spawned unit: its own copies of the
// materials it draws with, the per-layer data its render side needs, the
// packages that carry changes there, and answers to the game's questions
// (which material a surface-query context names for a slot, and so on).

#include "application/terrain/terrain_data.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_map.h"

#include <cstdint>

namespace kelvaron {

class Material;
class MaterialManager;
class ResourceManager;
class World;
class WorldRenderInterface;
struct Texture;

class TerrainObject : public RenderStateObject {
public:
	enum PackageType : unsigned {
		LAYERS_DATA = 0,
		SET_TERRAIN_EDITOR = 1,
		SET_VISIBILITY = 2,
		SET_SHADER_PASS_FLAGS = 3,
		UPDATE_MATERIALS = 4,
	};

	struct LayersData {
		struct Layer {
			struct UndergrowthMaterial {
				float density[4];
				unsigned handle[4];
			};
			Texture* texture = nullptr;
			unsigned type = TerrainData::Layer::HMAP;
			IdString32 materials[4];
			UndergrowthMaterial undergrowth_materials[4] = {};
		};
		IdString32 base_material;
		Layer layers[TerrainData::MAX_LAYERS];
		unsigned n_layers = 0;
	};

	struct LayersDataPackage {
		RenderStatePackageHeader header;
		LayersData layers_data;
	};
	struct SetVisibilityPackage {
		RenderStatePackageHeader header;
		unsigned flags;
		bool visibility;
	};
	struct SetShaderPassFlagsPackage {
		RenderStatePackageHeader header;
		uint64_t flags;
	};

	using Materials = SortMap<IdString32, Material*>;

	// Clones the materials the layers and the base material name and asks the
	// world's render interface for their render-side halves. A name the
	// material manager lacks is reported and left out.
	TerrainObject(Allocator& allocator, const TerrainData& data, const MaterialManager& materials, World& world);
	// Without a resource manager (tools, tests) the layers get no textures.
	TerrainObject(Allocator& allocator, const TerrainData& data, const MaterialManager& materials,
	              ResourceManager* rm, WorldRenderInterface& wri);
	// Unregisters every clone from the world render interface, so its render
	// side goes with it, and deletes it.
	~TerrainObject();

	void set_scene_graph(SceneGraph& sg) { _node.set_scene_graph(sg); }
	// Sent only for a terrain that has a render side (viewport visible or a shadow caster).
	void set_visibility(bool visible);
	void set_shader_pass_flags(const uint64_t& flags);
	// For tools that edit layers: the whole record travels to the render side.
	void set_layers_data(LayersData& data);
	// The material that the first context named `context` (layers in order)
	// gives slot `index`; empty for no such context or a slot past 3.
	IdString32 context_material_for_index(IdString32 context, unsigned index) const;

	// Whether the terrain has a render side at all.
	bool renders() const;
	unsigned flags() const { return _data.flags; }
	const BoundingVolume& bounding_volume() const { return _data.bounding_volume; }
	const Vector<terrain::Node>& nodes() const { return _data.nodes; }
	IdString32 name() const { return _data.name; }
	const TerrainData& data() const { return _data; }
	SceneGraphHandle& node() { return _node; }
	const SceneGraphHandle& node() const { return _node; }
	const LayersData& layers() const { return _layers; }
	Materials& materials() { return _materials; }
	const Materials& materials() const { return _materials; }
	uint64_t shader_pass_flags() const { return _shader_pass_flags; }
	const Matrix4x4& world() const { return _node.world(); }

	TerrainObject(const TerrainObject&) = delete;
	TerrainObject& operator=(const TerrainObject&) = delete;

private:
	void clone_material(const MaterialManager& materials, IdString32 name);

	Allocator& _allocator;
	SceneGraphHandle _node;
	const TerrainData& _data;
	LayersData _layers;
	Materials _materials;
	uint64_t _shader_pass_flags;
	WorldRenderInterface& _wri;
};

}  // namespace kelvaron
