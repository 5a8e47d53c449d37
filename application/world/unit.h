#pragma once
// A unit: one spawned instance of a unit resource in a world, with its own
// node hierarchy, mesh objects, terrains, cameras, lights, LOD objects, physics objects,
// script data and flow instance, its place in the world's moving and linked sets, and its links to
// other units. Everything outside holds it by its reference.
//
// A unit can also be made without a resource, as a copy of a given hierarchy
// with an optional flow graph (tools and tests that need only a moving node
// tree use that form).

#include "application/flow/flow.h"
#include "application/world/unit_reference.h"
#include "engine/animation/animation_player.h"
#include "engine/physics/physics_scene_data.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/index_set.h"
#include "foundation/collection/vector.h"
#include "foundation/math/oobb.h"

namespace kelvaron {

class ActorConnector;
class AnimationBlender;
class AnimationStateMachine;
class Camera;
class JointConnector;
class LODObject;
class Level;
class Light;
class Material;
class MaterialManager;
class MeshObject;
class Mover;
class ResourceManager;
class TerrainObject;
class UnitResource;
class VehicleConnector;
class VehicleResource;
class World;
struct AnimationStateMachineResource;
struct JointDesc;

// One override of a node's first local pose; levels hand arrays of these in
// place from their own data, so the layout is fixed at 48 bytes.
struct UnitNodeTransformOverride {
	float pos[3];
	IdString32 node;
	float rot[4];
	float scale[3];
	unsigned padding;
};
static_assert(sizeof(UnitNodeTransformOverride) == 48);

class Unit {
public:
	static constexpr int UNIT_MARKER = 432366243;
	static constexpr unsigned NONE = 0xFFFFFFFFu;
	enum Movement : unsigned { NO_MOVEMENT = 0, ANIM_MOVEMENT = 1, PHYSICS_MOVEMENT = 2, BOTH_MOVEMENT = 3 };

	// A live unit of `resource` at `pose`; the resource stays locked while the unit lives.
	Unit(ResourceManager& rm, const UnitResource* resource, const MaterialManager* material_manager, World* world,
	     const Matrix4x4& pose, unsigned num_node_overrides, const UnitNodeTransformOverride* node_overrides);
	// A unit without a resource: a copy of `mold` at `pose` with the flow graph
	// `flow` (null: none).
	Unit(World& world, const SceneGraph& mold, const Matrix4x4& pose, const FlowResource* flow);
	~Unit();

	void create_objects(const Matrix4x4& pose, unsigned num_node_overrides,
	                    const UnitNodeTransformOverride* node_overrides);
	void destroy_objects();
	// Out of play without being freed: hidden, unlinked, without reference.
	void detach(bool disable_physics);
	// Moves the unit into another parent's child list (null: none).
	void set_parent(Unit* parent);
	void children(Array<Unit*>& out);
	void fill(flow::TriggerContext& tc);

	// --- recycling, reload, links and identity (unit_lifecycle.cpp) ---
	void recycle(const Matrix4x4& tm);
	void reload(const UnitResource* resource);
	void reload_flow();
	void reload_script_data(const UnitResource* old_resource);
	unsigned link_depth() const { return _parent ? 1 + _parent->link_depth() : 0; }
	Index& linked_index() { return _linked_index; }
	Index& moving_dynamic_index() { return _moving_dynamic_index; }
	Index& moving_keyframed_index() { return _moving_keyframed_index; }
	bool is_moving() const;
	// The unit counts as moving by animation until the world's update count
	// passes its current value plus `frames`.
	void set_moving(int frames);
	unsigned check_movement() const;
	bool has_id() const { return _id.nonempty(); }
	IdString64 id() const;
	void set_id(const IdString64& id);
	void set_level(Level& level);
	Level* level() const { return _level; }
	bool belongs_to_level(const Level& level) const { return _level == &level; }

	// --- physics objects (unit_physics.cpp) ---
	void create_physics_objects();
	void destroy_physics_objects();
	void disable_physics() { destroy_physics_objects(); }
	void enable_physics();
	bool any_moving_physics_objects_in_resource() const;
	bool has_any_physical_actor() const;
	unsigned find_actor(IdString32 name) const;
	ActorConnector* create_actor_unless_exists(unsigned i, float inherit_velocity);
	void destroy_actor_if_exists(unsigned i);
	// The unit's one vehicle: null when it exists already (or cannot be made).
	VehicleConnector* create_vehicle_unless_exists();
	void destroy_vehicle_if_exists();
	unsigned num_joints() const { return _joints.size(); }
	JointConnector* joint(unsigned i) { return _joints[i]; }
	unsigned find_joint(IdString32 name) const;
	const JointDesc& joint_desc(unsigned i) const;
	JointConnector* create_joint(unsigned i);
	void destroy_joint(unsigned i);
	unsigned num_movers() const;
	unsigned find_mover(IdString32 name) const;
	void set_mover(unsigned i);
	void clear_mover();
	void disable_mover() { clear_mover(); }
	void apply_initial_actor_velocities(bool wake_sleeping_actors);
	// Every existing actor replaces the samples of its first height field
	// with `samples` (rows x columns in the field's own format), if it has one.
	void terrain_update_height_field(void* samples);
	void enable_ragdoll(const IdString32* phys_begin, const IdString32* phys_end, const IdString32* kin_begin,
	                    const IdString32* kin_end);
	void disable_ragdoll(const IdString32* phys_begin, const IdString32* phys_end, const IdString32* kin_begin,
	                     const IdString32* kin_end);
	// Copies simulated poses into the hierarchy; changed nodes go into `df`.
	void write_physics(SceneFlags* df);
	// Starts loading what write_physics reads first, so that a loop over many
	// units can ask for the next ones while it writes the current one.
	void prefetch_physics() const
	{
		__builtin_prefetch(&_actors);
		__builtin_prefetch(&_vehicle);
	}

	// --- visibility, materials, animation, flow, bounds (unit_behaviour.cpp) ---
	void set_mesh_visibility(unsigned mesh_index, bool state, unsigned char contexts);
	void set_unit_visibility(bool visible);
	bool has_visibility_group(IdString32 group) const;
	void set_visibility(IdString32 group, bool visible);

	// --- meshes and materials (unit_meshes.cpp) ---
	// Every visible, shadow-casting or occluding mesh takes its materials anew
	// from `manager`.
	void set_material_manager(const MaterialManager* manager);
	// A reloaded material resource: a unit made with `old_manager` looks its
	// materials up in `new_manager` from now on.
	void reload_material_manager(const MaterialManager* old_manager, const MaterialManager* new_manager)
	{
		if (_material_manager == old_manager)
			_material_manager = new_manager;
	}
	// The first material of a mesh that set_material_manager would switch and
	// `manager` cannot give; empty when it gives them all.
	IdString32 material_missing_from(const MaterialManager& manager) const;
	// An empty name removes the light's material.
	void set_light_material(Light& light, IdString32 material_name);
	void set_animation_merge_options(const AnimationPlayer::MergeOptions& options);
	void disable_animation_state_machine();
	void enable_animation_state_machine();
	// Releases the running machine and runs the named "state_machine" resource
	// on the blender instead; a unit without a blender ends with none, and one
	// keeps the machine it runs when the named one is not loaded (logged).
	void set_animation_state_machine(IdString64 name);
	void trigger_flow_event(IdString32 event);
	void trigger_flow_event(const flow_event& e);
	void trigger_flow_unit_spawned();
	// Storage and flow type of the unit's external flow variable; null when
	// the unit has no flow, its flow is off or the variable does not exist.
	void* flow_external_variable(IdString32 name, unsigned& type);
	// `event_id` packs node and output event; `record` is a whole event record.
	void trigger_physics_event(unsigned event_id, const char* record);
	void set_parent_flow(const FlowResource* flow, char* dynamic_data, FlowStaticData* static_data, unsigned node);
	OOBB oobb();

	// --- accessors ---
	int marker() const { return _marker; }
	SceneGraph& scene_graph() { return _scene_graph; }
	const SceneGraph& scene_graph() const { return _scene_graph; }
	const UnitResource* resource() const { return _resource; }
	World* world() { return _world; }
	UnitReference reference() const { return _reference; }
	DynamicData& dynamic_data() { return _dynamic_data; }
	unsigned num_meshes() const { return _meshes.size(); }
	MeshObject* mesh(int i) { return _meshes[static_cast<unsigned>(i)]; }
	unsigned num_cameras() const { return _cameras.size(); }
	Camera* camera(int i) { return _cameras[static_cast<unsigned>(i)]; }
	unsigned num_lights() const { return _lights.size(); }
	Light* light(int i) { return _lights[static_cast<unsigned>(i)]; }
	unsigned num_lod_objects() const { return _lod_objects.size(); }
	LODObject* lod_object(int i) { return _lod_objects[static_cast<unsigned>(i)]; }
	unsigned num_terrains() const { return _terrains.size(); }
	TerrainObject* terrain(int i) { return _terrains[static_cast<unsigned>(i)]; }
	unsigned num_actors() const { return _actors.size(); }
	ActorConnector* actor(int i) { return _actors[static_cast<unsigned>(i)]; }
	bool has_vehicle() const { return _vehicle != nullptr; }
	VehicleConnector* vehicle() { return _vehicle; }
	Mover* mover() { return _mover; }
	AnimationBlender* animation_blender() { return _animation_blender; }
	AnimationStateMachine* animation_state_machine() { return _animation_state_machine; }
	const AnimationPlayer::MergeOptions& animation_merge_options() const { return _animation_merge_options; }
	const physics_scene_objects::Instance& physics_scene_objects() const { return _physics_scene_objects; }
	physics_scene_objects::Instance& physics_scene_objects() { return _physics_scene_objects; }
	Unit* parent() const { return _parent; }
	float get_timescale() const { return _timescale; }
	void set_timescale(float timescale) { _timescale = timescale; }
	const MaterialManager* material_manager() const { return _material_manager; }
	unsigned flow_dynamic_data_size() const { return _flow_dynamic_data.size(); }
	char* flow_dynamic_data() { return _flow_dynamic_data.begin(); }
	// Index of the first object with the name, scanning from 0; NONE when none has it.
	unsigned find_mesh(IdString32 name) const;
	unsigned find_camera(IdString32 name) const;
	unsigned find_light(IdString32 name) const;
	unsigned find_terrain(IdString32 name) const;
	unsigned find_lod_object(IdString32 name) const;

	Unit(const Unit&) = delete;
	Unit& operator=(const Unit&) = delete;

private:
	bool has_flow() const { return _flow != nullptr; }
	bool flow_on() const;
	void unlink_children();
	void apply_node_overrides(unsigned n, const UnitNodeTransformOverride* overrides);
	void create_meshes();
	void destroy_meshes();
	void create_lights();
	void destroy_lights();
	// Terrains and LOD objects (unit_terrains.cpp).
	void create_terrains();
	void destroy_terrains();
	void create_lod_objects();
	void destroy_lod_objects();
	// A copy of the manager's material, or null (with the error) when it lacks it.
	Material* copy_manager_material(IdString32 name);
	// The blender on the resource's skeleton, when it asks for one.
	void create_animation();
	void release_animation();
	// The loaded machine of that name; null, logged, when it is not loaded.
	const AnimationStateMachineResource* loaded_state_machine(IdString64 name) const;
	void setup_flow();
	// Actor helpers (unit_physics.cpp).
	bool is_actor_enabled(unsigned i) const;
	ActorConnector* create_actor(unsigned i);
	// False when the actor must stay (the vehicle stands on it).
	bool destroy_actor(unsigned i);
	VehicleConnector* create_vehicle();
	VehicleConnector* create_vehicle_from_resource(const VehicleResource& vr);
	void destroy_vehicle();
	void write_vehicle(SceneFlags* df, SceneFlags& world_transforms, unsigned& first_changed);
	JointConnector* make_joint(unsigned i);
	bool is_scaled_to_zero(unsigned i) const;
	IdString32 actor_node_name(unsigned i) const;

	int _marker;
	Allocator& _allocator;
	World* _world;
	Level* _level;
	ResourceManager* _resource_manager;
	const UnitResource* _resource;
	const MaterialManager* _material_manager;
	const FlowResource* _flow;
	SceneGraph _scene_graph;
	Vector<MeshObject*> _meshes;
	Vector<LODObject*> _lod_objects;
	Vector<Camera*> _cameras;
	Vector<Light*> _lights;
	Vector<ActorConnector*> _actors;
	VehicleConnector* _vehicle;
	Vector<JointConnector*> _joints;
	Vector<TerrainObject*> _terrains;
	Mover* _mover;
	AnimationPlayer::MergeOptions _animation_merge_options;
	AnimationBlender* _animation_blender;
	AnimationStateMachine* _animation_state_machine;
	physics_scene_objects::Instance _physics_scene_objects;
	DynamicData _dynamic_data;
	Index _moving_keyframed_index;
	Index _moving_dynamic_index;
	Index _linked_index;
	unsigned _moving_until;
	float _timescale;
	IdString64 _id;
	Unit* _parent;
	Unit* _first_child;
	Unit* _next_sibling;
	UnitReference _reference;
	FlowDynamicData _flow_dynamic_data;
	FlowStaticData _flow_static_data;
};

// The policies of the world's three sets of units.
struct UnitMovingKeyframedIndex {
	static Index& index(Unit* const& u) { return u->moving_keyframed_index(); }
};
struct UnitMovingDynamicIndex {
	static Index& index(Unit* const& u) { return u->moving_dynamic_index(); }
};
struct UnitLinkedIndex {
	static Index& index(Unit* const& u) { return u->linked_index(); }
};

}  // namespace kelvaron
