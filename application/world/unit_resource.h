#pragma once
// The loaded "unit" resource: the template every unit is spawned from (node
// hierarchy, mesh objects, cameras, lights, LOD objects, terrains, physics actors, joints,
// movers, vehicles, node animation, flow, script data, visibility groups), held while the resource
// is loaded.
//
// The bytes come from compiled data: every count, index and reference is
// checked while reading, and a resource that fails a check is refused (the
// error is reported and the resource is left empty and marked not valid).

#include "application/flow/flow.h"
#include "engine/mover/mover_desc.h"
#include "engine/physics/joint.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_map.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class ActorResource;
class Camera;
struct MeshGeometry;
struct SkinData;
class InputArchive;
class Light;
struct LODObjectData;
class MeshObject;
class PhysicsSDK;
class RenderResourceContext;
class ResourceManager;
struct TerrainData;
class VehicleResource;

namespace unit_resource {

constexpr unsigned VERSION_WITHOUT_APEX = 140;
constexpr unsigned VERSION_WITH_APEX = 65676;

// The allocator of the physics collections: the first block of an empty
// allocator is aligned to at least the block alignment, because the physics
// kit instantiates a collection in place.
class PhysXAllocator final : public Allocator {
public:
	PhysXAllocator(const char* name, Allocator& backing, unsigned block_alignment);
	~PhysXAllocator() override;
	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override { return _backing_allocator.allocated_size(p); }
	size_t total_allocated() override { return _size; }
	void backing_allocators(Vector<Allocator*>& out) override { out.push_back(&_backing_allocator); }

private:
	Allocator& _backing_allocator;
	unsigned _block_alignment;
	size_t _size;
};

}  // namespace unit_resource

class UnitResource {
public:
	struct ScriptMethod {
		explicit ScriptMethod(Allocator& a) : klass(a), f(a) {}
		DynamicString klass;
		DynamicString f;
	};
	using SimpleAnimationGroups = SortMap<IdString32, Vector<int>>;
	using Groups = SortMap<IdString32, Vector<unsigned>>;

	explicit UnitResource(Allocator& a);
	~UnitResource();

	// Reads the whole resource; a resource that fails a check is refused.
	void serialize(InputArchive& a);
	// False for a refused resource: nothing may be spawned from it.
	bool valid() const { return _valid; }

	void load_render_resources(RenderResourceContext* rrc);
	void unload_render_resources(RenderResourceContext* rrc);
	void create_physics_resources(PhysicsSDK& sdk);
	void release_physics_resources(PhysicsSDK& sdk);
	void patch_geometry_triangle_finders();

	IdString64 name() const { return _resource_name; }
	void set_name(IdString64 name) { _resource_name = name; }
	IdString64 skeleton_name() const { return _skeleton_name; }
	IdString64 default_material_resource() const { return _default_material_resource; }
	bool has_animation_blender_bones() const { return _has_animation_blender_bones; }
	bool has_animation_state_machine() const { return _animation_state_machine.size() != 0; }
	IdString64 animation_state_machine() const;
	bool has_flow() const { return _flow.size() != 0; }
	const FlowResource* flow() const { return reinterpret_cast<const FlowResource*>(_flow.begin()); }
	unsigned flow_dynamic_data_size() const { return _flow_dynamic_data.size(); }
	const char* flow_dynamic_data() const { return _flow_dynamic_data.begin(); }
	bool has_simple_animation() const { return _simple_animation.size() != 0; }
	const char* simple_animation_data() const { return _simple_animation.begin(); }
	const SimpleAnimationGroups& simple_animation_groups() const { return _simple_animation_groups; }
	const Array<char>& physics_scene_data() const { return _physics_scene_data; }
	const Array<char>& unused_physics_scene_data() const { return _physics_scene_data_64bit; }
	const Vector<ActorResource*>& actors() const { return _actors; }
	const Vector<JointDesc>& joints() const { return _joints; }
	const Vector<MoverDesc>& movers() const { return _movers; }
	const Vector<Camera*>& cameras() const { return _cameras; }
	const Vector<Light*>& lights() const { return _lights; }
	const SceneGraph& scene_graph() const { return _scene_graph; }
	const DynamicData& dynamic_data() const { return _dynamic_data; }
	const Groups& visibility_groups() const { return _visibility_groups; }
	const SortMap<IdString32, ScriptMethod>& script_events() const { return _script_events; }
	const Vector<MeshGeometry*>& mesh_geometries() const { return _mesh_geometries; }
	const Vector<SkinData*>& skins() const { return _skins; }
	const Vector<MeshObject*>& meshes() const { return _meshes; }
	unsigned num_meshes() const { return _meshes.size(); }
	const Vector<LODObjectData*>& lod_objects() const { return _lod_objects; }
	unsigned num_lod_objects() const { return _lod_objects.size(); }
	const Vector<TerrainData*>& terrains() const { return _terrains; }
	unsigned num_terrains() const { return _terrains.size(); }
	const Vector<VehicleResource*>& vehicles() const { return _vehicles; }
	unsigned num_vehicles() const { return _vehicles.size(); }

	// The flow-subroutine data is appended once (again after reload_flow).
	void resource_lookup(ResourceManager& rm);
	void reload_flow(ResourceManager& rm);
	bool flow_dynamic_data_patched() const { return _flow_dynamic_data_patched; }

	UnitResource(const UnitResource&) = delete;
	UnitResource& operator=(const UnitResource&) = delete;

private:
	bool read(InputArchive& a);
	bool read_meshes(InputArchive& a);
	bool read_lod_objects_and_terrains(InputArchive& a);
	bool check_references();
	bool check_triangle_finders();
	bool check_vehicles();
	void free_records();
	bool refuse(const char* what);

	Allocator& _allocator;
	TraceAllocator _mesh_geometry_allocator;
	IdString64 _resource_name;
	IdString64 _skeleton_name;
	IdString64 _default_material_resource;
	Vector<MeshGeometry*> _mesh_geometries;
	Vector<SkinData*> _skins;
	Vector<LODObjectData*> _lod_objects;
	Vector<TerrainData*> _terrains;
	Array<char> _mesh_geometry_triangle_finder;
	Array<char> _simple_animation;
	SimpleAnimationGroups _simple_animation_groups;
	Vector<ActorResource*> _actors;
	Vector<JointDesc> _joints;
	Vector<MoverDesc> _movers;
	unit_resource::PhysXAllocator _physics_scene_data_allocator;
	Array<char> _physics_scene_data;
	unit_resource::PhysXAllocator _physics_scene_data_allocator_64bit;
	Array<char> _physics_scene_data_64bit;
	Array<char> _apex_data;
	SortMap<IdString32, ScriptMethod> _script_events;
	bool _has_animation_blender_bones;
	DynamicString _animation_state_machine;
	Groups _visibility_groups;
	Array<char> _flow;
	Array<char> _flow_dynamic_data;
	bool _flow_dynamic_data_patched;
	SceneGraph _scene_graph;
	Vector<MeshObject*> _meshes;
	DynamicData _dynamic_data;
	Vector<Camera*> _cameras;
	Vector<Light*> _lights;
	Vector<VehicleResource*> _vehicles;
	bool _valid;
};

namespace unit_resource {

// The resource-type callbacks of "unit"; user data is the application.
void* load(void* user_data, const IdString64& name, InputArchive& a, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);
void bring_in(void* application, void* resource);
void bring_out(void* application, void* resource);
void resource_lookup(void* user_data, void* resource, ResourceManager& rm);
void reload_flow(void* user_data, void* resource, ResourceManager& rm);

}  // namespace unit_resource

}  // namespace kelvaron
