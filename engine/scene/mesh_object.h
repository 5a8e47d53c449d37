#pragma once
// The main-thread half of one drawable mesh instance: a mesh geometry and
// optional skin on a scene-graph node, one material per material slot of the
// geometry, and the instance's flags, visibility contexts and pass flags.
// Once the world has made its render-side half (a RenderMeshObject) every
// change travels there as a state package.

#include "engine/renderer/render_object.h"
#include "engine/scene/renderable.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/utility/condition_language.h"

#include <cstdint>

namespace kelvaron {

class Material;
class MaterialManager;
struct BoundingVolume;
struct MaterialTemplate;
struct MeshGeometry;
struct SkinData;

class MeshObject : public RenderStateObject {
public:
	enum : unsigned { MESH_OBJECT_MARKER = 0x167E7974u };

	// Package types of mesh object state packages.
	enum PackageType : unsigned {
		SET_VISIBILITY = 0,
		SET_SHADER_PASS_FLAGS = 1,
		UPDATE_MATERIALS = 2,
		UPDATE_RENDER_JOB_UID_MODIFIER = 3,
		ADD_RESOURCE = 4,
		REMOVE_RESOURCE = 5,
		SET_EXPLICIT_SORT_VALUE = 6,
		UPDATE_SHADERS = 7,
	};

	struct SetVisibilityPackage {
		RenderStatePackageHeader header;
		unsigned flags;  // the object's renderable flags
		uint8_t contexts;
	};
	struct SetShaderPassFlagsPackage {
		RenderStatePackageHeader header;
		uint64_t flags;
	};
	// Followed at handle_offset (16) by num_handles material render handles, in slot order.
	struct UpdateMaterialsPackage {
		RenderStatePackageHeader header;
		unsigned num_handles;
		unsigned handle_offset;
	};
	struct UpdateRenderJobUidModifierPackage {
		RenderStatePackageHeader header;
		unsigned uid_modifier;
	};
	struct AddRemoveResourcePackage {
		RenderStatePackageHeader header;
		unsigned resource_handle;  // its type in the top 8 bits
	};
	struct SetExplicitSortValuePackage {
		RenderStatePackageHeader header;
		uint64_t sort_value;  // already shifted into the depth bits of the sort key
	};
	// Followed at data_offset (20) by num_material_templates template pointers
	// (slot order) and num_intrinsics intrinsics; 4-aligned, so read by copy.
	struct UpdateShadersPackage {
		RenderStatePackageHeader header;
		unsigned num_material_templates;
		unsigned num_intrinsics;
		unsigned data_offset;
	};

	struct SetMaterialResult {
		unsigned old_material;  // render handle of the replaced material
		Material* new_material;
	};

	// Empty: flags 0, all contexts, no geometry, skin or materials.
	explicit MeshObject(Allocator& a);
	// The copy a spawned unit owns: flags, pass flags, name and node from the
	// template, the given geometry, the template's skin, materials from the
	// manager.
	MeshObject(Allocator& a, const MeshObject& templ, const MeshGeometry* geometry, const MaterialManager* manager,
	           IdString64 unit_name);
	// Deletes the materials; the render side must be gone already.
	~MeshObject();

	// Reads the record: name, node index, geometry and skin (by the archive's
	// table of remembered objects) and flags. A skin whose bone sets the
	// geometry's batches do not all find is reported and dropped.
	void serialize(InputArchive& a);

	// One material per slot of the geometry, by name from the manager; a name
	// the manager lacks is an error or a warning, and the slot gets a fallback.
	void set_materials(const MaterialManager* manager, IdString64 unit_name);
	// Replaces the material of every slot of that name with a new instance of
	// the manager's `material` (INIT_DEFER); the result describes the last.
	SetMaterialResult set_material(IdString32 slot, const MaterialManager& manager, IdString32 material);
	void update_materials();
	void update_shaders(const condition_language::Intrinsic* intrinsics, unsigned n);
	Array<Material*>& materials() { return _materials; }
	const Array<Material*>& materials() const { return _materials; }

	void set_visibility(bool value) { set_visibility_contexts(value, renderable::ALL_CONTEXTS); }
	void set_visibility_contexts(bool value, uint8_t contexts);
	bool visibility(uint8_t contexts) const { return (_visibility_contexts & contexts) != 0; }
	uint8_t visibility_contexts() const { return _visibility_contexts; }
	unsigned flags() const { return _flags; }
	void set_flags(unsigned flags) { _flags = flags; }
	void set_shader_pass_flags(const uint64_t& flags);
	const uint64_t& shader_pass_flags() const { return _shader_pass_flags; }
	void set_render_job_uid_modifier(unsigned modifier);
	void add_resource(unsigned handle);
	void remove_resource(unsigned handle);
	// The value goes into the depth bits of every draw's sort key; it must be below 65536.
	void set_explicit_sort_value(unsigned value);

	const MeshGeometry* geometry() const { return _geometry; }
	void set_geometry(const MeshGeometry* geometry) { _geometry = geometry; }
	const SkinData* skin() const { return _skin; }
	IdString32 name() const { return _name; }
	void set_name(IdString32 name) { _name = name; }
	const SceneGraphHandle& node() const { return _node; }
	SceneGraphHandle& node() { return _node; }
	const Matrix4x4& world() const { return _node.world(); }
	const BoundingVolume& bounding_volume() const;
	// Binds the node to the graph, keeping the index. A skin naming nodes the
	// graph does not have is reported and dropped.
	void set_scene_graph(SceneGraph& graph);
	bool attached() const { return sri != nullptr; }

	MeshObject(const MeshObject&) = delete;
	MeshObject& operator=(const MeshObject&) = delete;

private:
	template <class P>
	P* alloc_package(RenderPackageStream& rps, PackageType type, unsigned size = 0);
	void delete_materials();

	Allocator* _allocator;
	unsigned _flags;
	uint8_t _visibility_contexts;
	uint64_t _shader_pass_flags;
	IdString32 _name;
	SceneGraphHandle _node;
	const MeshGeometry* _geometry;
	const SkinData* _skin;
	Array<Material*> _materials;
};

}  // namespace kelvaron
