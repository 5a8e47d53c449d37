#pragma once
// The main-thread side of a world's decal drawers: one material clone per
// decal kind, decal handles that are never reused, and the packages that tell
// the render side to add, remove, show, hide, tint and age decals.

#include "application/rendering/decal_drawer_packages.h"
#include "application/world/render_plug_interface.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_map.h"

namespace kelvaron {

class Material;
class MaterialManager;
class ResourceManager;
class SceneGraphHandle;
class WorldRenderInterface;
struct DecalDatabase;

class DecalDrawerManager {
public:
	struct DecalDrawer {
		Material* material;
		unsigned drawer_handle;
		float sustain;
		float release;
		unsigned pool_size;
	};

	// The kinds' materials come from the "material" resource the database names.
	DecalDrawerManager(Allocator& a, DecalDatabase& db, WorldRenderInterface& wri, ResourceManager* rm);
	// The same with that resource already at hand.
	DecalDrawerManager(Allocator& a, DecalDatabase& db, WorldRenderInterface& wri, const MaterialManager& materials);
	~DecalDrawerManager();

	// `vertices` holds whole decal vertices in the node's space; `material`
	// names the drawer (a decal kind).
	unsigned create(const SceneGraphHandle* node, const Matrix4x4& projector, IdString32 material,
	                const Array<char>* vertices);
	void destroy(unsigned decal_handle);
	void set_visibility(unsigned decal_handle, bool visible);
	void set_custom_params(unsigned decal_handle, const Vector3& params);
	void update(float dt);

	const SortMap<IdString32, DecalDrawer>& drawers() const { return _decal_drawers; }
	const RenderPlugInterface& plug() const { return _rpi; }

	DecalDrawerManager(const DecalDrawerManager&) = delete;
	DecalDrawerManager& operator=(const DecalDrawerManager&) = delete;

private:
	void setup(DecalDatabase& db, const MaterialManager& materials);

	Allocator& _allocator;
	WorldRenderInterface& _wri;
	RenderPlugInterface _rpi;
	SortMap<IdString32, DecalDrawer> _decal_drawers;
	unsigned _next_decal_handle;
};

namespace decal {

// The render plug's table over a RenderDecalDrawerManager.
RenderPlugInterface render_plug_table();

// Writes one ADD_DECAL package for `plug`: its payload is the DecalPackage
// followed by the vertex bytes.
DecalPackage* write_add_decal(RenderPackageStream& rps, unsigned plug_handle, unsigned decal_handle,
                              unsigned drawer_handle, int node_index, unsigned scene_graph_handle,
                              const Matrix4x4& projector, const char* vertices, unsigned size);

}  // namespace decal

}  // namespace kelvaron
