#pragma once
// A world: everything of one scene. It owns one of each per-scene service
// (animation players, physics world, sound and zozazed worlds, particle and GUI
// worlds, decals and baked light, scatter, vector fields, story player, flow
// switchboard, replay recorder, debug line drawers), keeps its units and levels,
// and steps all of it in a fixed order when asked. Main thread only; its jobs
// run while the main thread waits for them.

#include "application/flow/flow.h"
#include "application/world/scene_graph_manager.h"
#include "application/world/unit.h"
#include "application/world/world_config.h"
#include "foundation/entity/entity.h"
#include "engine/animation/animation_player.h"
#include "foundation/collection/array.h"
#include "foundation/collection/deque.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/index_set.h"
#include "foundation/collection/set.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/job.h"
#include "foundation/timer/timer.h"

namespace kelvaron {

class ActorComponent;
class AnimationBlender;
class AnimationBlenders;
class AnimationStateMachine;
struct AnimationStateMachineResource;
class AnimationStateMachines;
class BakedLightWorld;
class BonesResource;
class SceneGraph;
class DecalWorld;
class DebugNameComponent;
class FlowSwitchboard;
class Grapher;
class GuiWorld;
class IEntitySpawner;
class InputManager;
class JobManager;
class Level;
class LineObject;
class MaterialManager;
class MeshComponent;
class LineObjectDrawer;
class LuaEnvironment;
class ParticleWorld;
class PhysicsSDK;
class PhysicsWorld;
class Replay;
class ResourceManager;
class ScatterSystem;
class ShadingEnvironment;
class SimpleAnimationPlayer;
class SoundDevice;
class SoundWorld;
class TransformComponent;
class StoryPlayer;
class UnitResource;
class VectorFields;
class Viewport;
class ViewportTemplate;
class WorldRenderInterface;
class Zozazed;
class ZozazedWorldInterface;
struct AnimationResource;
struct LevelResource;
struct ShadingEnvironmentData;

namespace navigation {
class Mesh;
struct MeshResource;
struct MergeOptions;
}  // namespace navigation

class World {
public:
	// A flow event posted for later: due at `time` on the world's update timer.
	struct FlowEvent {
		float time;
		UnitReference unit;
		flow_event event;
		flow::TriggerContext tc;
	};
	// One actor of a unit, by index, to be removed after the next physics step.
	struct UnitActor {
		Unit* unit;
		unsigned index;
	};

	// `environment` may be null (the application's debug world has none), as may
	// `zozazed` and `grapher`.
	World(ResourceManager& rm, JobManager& jm, WorldRenderInterface& wri, PhysicsSDK& physics_sdk,
	      SoundDevice& sound_device, Zozazed* zozazed, InputManager& input_manager, LuaEnvironment* environment,
	      Grapher* grapher, const WorldConfig& config);
	~World();

	// --- update (world_update.cpp) ---
	void update(float dt, float wall_dt);
	// `callback` runs while the clips are evaluated in jobs, when any clip
	// plays, before the blenders mix them: the animations it starts, stops or
	// moves take effect as the animation player says.
	void update_animations(float dt, float wall_dt, SizedCallback<24> callback);
	void update_scene(float dt, float wall_dt);
	// A world that is not rendered sends its state to the render side once the
	// state waiting for it passes half the world render interface's limit
	// (WorldRenderInterface::HAND_OVER_BYTES): every update does, and the
	// application at the end of every frame.
	void hand_over_render_state_past_limit();
	// Sends the state written so far to the render side at once, when the
	// world renders.
	void hand_over_render_state();
	// True inside update_animations and update_scene, callbacks into scripts
	// included: the world must not be stepped again or released meanwhile.
	bool is_updating() const { return _updating > 0; }
	// Recomputes one unit's transforms at once and reflects them.
	void update_unit(Unit& unit);
	// The render side catches up with the simulated time; called before rendering.
	void tick_render_timer();

	// --- events and flow events (world_events.cpp) ---
	void process_physics_events();
	void process_particle_events();
	void process_animation_events();
	void queue_flow_event(float delay, flow::TriggerContext& tc, flow_event event);
	void trigger_immediate_flow_events();
	void trigger_flow_events();
	void trigger_flow_event(FlowEvent& e);
	void remove_flow_events_for(Unit* unit);
	// True when a delayed event was removed.
	bool delete_flow_events_recursively(Level& level);
	unsigned num_delayed_flow_events() const { return _delayed_flow_events.size(); }
	unsigned num_immediate_flow_events() const { return _immediate_flow_events.size(); }

	// --- units and levels (world_units.cpp) ---
	// A unit of the loaded "unit" resource `name`; null (after the report)
	// when neither it nor a stand-in can be had, nor its material.
	Unit* spawn_unit(const IdString64& name, const Matrix4x4& tm);
	Unit* spawn_unit(const IdString64& name, const IdString64& material, const Matrix4x4& tm,
	                 unsigned num_node_overrides, const UnitNodeTransformOverride* node_overrides, bool trigger_flow);
	// Null (after the report) for a resource that was refused at load, and for
	// any unit once the engine holds unit_reference::MAX_UNITS units.
	Unit* spawn_unit(const UnitResource& ur, const IdString64& material, const Matrix4x4& tm,
	                 unsigned num_node_overrides, const UnitNodeTransformOverride* node_overrides, bool trigger_flow);
	// A unit without a resource: a copy of `mold` at `tm`, with the flow graph `flow`.
	Unit* spawn_unit(const SceneGraph& mold, const Matrix4x4& tm, const FlowResource* flow, bool trigger_flow);
	// Brings a detached unit back into play at `tm`.
	void recycle_unit(Unit& unit, const Matrix4x4& tm);
	// Out of every list at once, freed after the next physics step.
	void destroy_unit(Unit& unit);
	void detach_unit(Unit& unit);
	// detach_unit of each in turn, the unit list swept once for all of them.
	void detach_units(Unit* const* units, unsigned count);
	void destroy_detached_unit(Unit& unit);
	void destroy_unit_actor(Unit& unit, unsigned index);
	void destroy_unit_physics(Unit& unit);
	void destroy_deferred_units();
	unsigned num_units_to_delete() const { return _units_to_delete.size(); }
	void set_anim_moving(Unit& unit, int frames);
	void set_physics_moving(Unit& unit);
	void link(Unit& child, int child_node, Unit& parent, int parent_node);
	void unlink(Unit& child);
	Level* load_level(const LevelResource* resource, const Matrix4x4& tm, const IdString64& level_id);
	// Spawns only what the object sets admit (both sets given).
	Level* load_level_with_object_sets(const LevelResource* resource, const Matrix4x4& tm,
	                                   const IdString64& level_id, const HashSet<IdString32, idstring_hash>& object_sets,
	                                   const HashSet<IdString32, idstring_hash>& ignored_object_sets);
	void destroy_level(Level& level);
	bool has_level(const Level& level) const;
	unsigned num_units() const { return _units.size(); }
	Unit* unit(int i) { return _units[static_cast<unsigned>(i)]; }
	unsigned num_levels() const { return _levels.size(); }
	Level* level(int i) { return _levels[static_cast<unsigned>(i)]; }
	const Vector<Unit*>& moving_keyframed() const { return _moving_keyframed.items(); }
	const Vector<Unit*>& moving_dynamic() const { return _moving_dynamic.items(); }
	const Vector<Unit*>& linked() const { return _linked.items(); }

	// --- entities (world_entities.cpp) ---
	// The root entity of the loaded "entity" resource `name`, owned by this
	// world, its transform (when it has one) set to `tm`. Nil for a resource
	// that was refused at load.
	Entity spawn_entity(const IdString64& name, const Matrix4x4& tm);
	IEntitySpawner* entity_spawner() { return _entity_spawner; }
	TransformComponent* transform_component() { return _transform_component; }
	MeshComponent* mesh_component() { return _mesh_component; }
	// Null for a world without physics.
	ActorComponent* actor_component() { return _actor_component; }

	// --- debug lines, viewports, shading environments, navigation (world.cpp) ---
	LineObject* create_debug_lines(bool disable_depth_test);
	void destroy_debug_lines(LineObject& lines);
	void dispatch_debug_lines(LineObject& lines);
	// Whether p is a line object create_debug_lines made and nobody destroyed
	// yet; p is only compared.
	bool has_debug_lines(const void* p) const;
	Viewport* create_viewport(const ViewportTemplate& t);
	void destroy_viewport(Viewport& viewport);
	unsigned num_viewports() const { return _viewports.size(); }
	Viewport* viewport(unsigned i) { return _viewports[i]; }
	ShadingEnvironment* create_shading_environment(const IdString64& name);
	void set_shading_environment(ShadingEnvironment& se, const IdString64& name);
	void destroy_shading_environment(ShadingEnvironment& se);
	unsigned num_shading_environments() const { return _shading_environments.size(); }
	ShadingEnvironment* shading_environment(unsigned i) { return _shading_environments[i]; }
	// Null when the meshes cannot be merged (the merge logs why).
	navigation::Mesh* create_merged_navigation_mesh(unsigned count, const navigation::MeshResource** meshes,
	                                                const Matrix4x4* tms, const navigation::MergeOptions& options);
	void destroy_navigation_mesh(navigation::Mesh* mesh);
	// Whether `mesh` is one of the merged meshes this world made and still holds.
	bool owns_navigation_mesh(const navigation::Mesh* mesh) const
	{
		for (const navigation::Mesh* m : _owned_navigation_meshes)
			if (m == mesh)
				return true;
		return false;
	}
	unsigned num_navigation_meshes() const { return _owned_navigation_meshes.size(); }

	// A unit's blender, writing into its scene graph; triggers carry user_data.
	AnimationBlender* new_animation_blender(SceneGraph& scene_graph, const BonesResource& bones, void* user_data);
	void release_animation_blender(AnimationBlender& blender);
	// A unit's state machine, driving its blender.
	AnimationStateMachine* new_animation_state_machine(const AnimationStateMachineResource& resource,
	                                                   AnimationBlender& blender, Unit* unit);
	void release_animation_state_machine(AnimationStateMachine& machine);

	// Reload hooks of the developer tools.
	void reload_animation(const AnimationResource* old_resource, const AnimationResource* new_resource);
	void reload_shading_environments(ShadingEnvironmentData* old_data, ShadingEnvironmentData* new_data);
	void reload_flow();
	// Rebuilds every unit of `old_resource` from `new_resource`, in list order.
	void reload_units(const UnitResource* old_resource, const UnitResource* new_resource);
	// Every unit whose unit resource names the "state_machine" resource `name`,
	// or whose machine runs on `old_resource`, runs the loaded `name` anew.
	void reload_state_machine(IdString64 name, const AnimationStateMachineResource* old_resource = nullptr);
	// Units spawned with `old_manager`'s materials look further ones up in
	// `new_manager`; their live materials move with the material editor.
	void reload_material_manager(const MaterialManager* old_manager, const MaterialManager* new_manager);
	bool is_level_resource_used(const LevelResource& resource);

	// --- accessors ---
	ResourceManager& resource_manager() { return _resource_manager; }
	JobManager& job_manager() { return _job_manager; }
	WorldRenderInterface& render_interface() { return _render_interface; }
	LuaEnvironment* script_environment() { return _script_environment; }
	int script_object_ref() const { return _script_object_ref; }
	void set_script_object_ref(int ref);
	Allocator& unit_allocator() { return _unit_allocator; }
	const WorldConfig& config() const { return _config; }
	bool rendering();

	ParticleWorld* particle_world() { return _particle_world; }
	SoundWorld* sound_world() { return _sound_world; }
	ZozazedWorldInterface* zozazed() { return _zozazed; }
	GuiWorld* gui_world() { return _gui_world; }
	StoryPlayer* story_player() { return _story_player; }
	ScatterSystem* scatter_system() { return _scatter_system; }
	VectorFields* vector_fields() { return _vector_fields; }
	FlowSwitchboard* flow_switchboard() { return _flow_switchboard; }
	DecalWorld* decal_world() { return _decal_world; }
	BakedLightWorld* baked_light_world() { return _baked_light_world; }
	Replay* replay() { return _replay; }
	AnimationPlayer& animation_player() { return _animation_player; }
	SimpleAnimationPlayer* simple_animation_player() { return _simple_animation_player; }
	AnimationBlenders* animation_blenders() { return _animation_blenders; }
	AnimationStateMachines* animation_state_machines() { return _animation_state_machines; }
	PhysicsWorld* physics_world();
	bool has_physics() const { return _physics_world != nullptr; }
	LineObjectDrawer* line_object_drawer() { return _line_object_drawer; }
	LineObjectDrawer* line_object_drawer_no_depth_test() { return _line_object_drawer_no_depth_test; }
	LineObjectDrawer* line_object_drawer_2d() { return _line_object_drawer_2d; }
	LineObject* frame_lines() { return _frame_lines; }
	LineObject* permanent_lines() { return _permanent_lines; }
	LineObject* frame_lines_2d() { return _frame_lines_2d; }
	Timer& update_timer() { return _update_timer; }
	Timer& render_timer() { return _render_timer; }
	unsigned update_count() const { return _update_count; }
	float last_scene_time_step() const { return _last_scene_time_step; }
	DynamicData& dynamic_data() { return _dynamic_data; }
	bool flow_enabled() const { return _flow_enabled; }
	void set_flow_enabled(bool enabled) { _flow_enabled = enabled; }
	bool editor_flow_enabled() const { return _editor_flow_enabled; }
	void set_editor_flow_enabled(bool enabled) { _editor_flow_enabled = enabled; }
	const Matrix4x4& debug_camera_tm() const { return _debug_camera_tm; }
	void set_debug_camera_tm(const Matrix4x4& tm) { _debug_camera_tm = tm; }
	double debug_render_time() const { return _debug_render_time; }
	void set_debug_render_time(double t) { _debug_render_time = t; }

	World(const World&) = delete;
	World& operator=(const World&) = delete;

private:
	using UnitSet = IndexSet<Unit*, UnitMovingKeyframedIndex>;
	using DynamicUnitSet = IndexSet<Unit*, UnitMovingDynamicIndex>;
	using LinkedUnitSet = IndexSet<Unit*, UnitLinkedIndex>;

	Unit* add_spawned(Unit* unit, bool trigger_flow);
	bool has_room_for_unit(const IdString64& name) const;
	bool can_have(const IdString64& type, const IdString64& name) const;
	void delete_level(Level& level);
	void delete_deferred_levels();
	void check_for_sleeping_units();
	bool does_linked_object_need_post_update(Unit* p);
	void reflect(const Vector<Unit*>& units, SceneDirtyFlags& keyframed_dirty, SceneDirtyFlags& dynamic_dirty,
	             SceneDirtyFlags& linked_dirty);
	void step_physics(float dt, SceneDirtyFlags& keyframed_dirty, SceneDirtyFlags& dynamic_dirty,
	                  SceneDirtyFlags& linked_dirty, const Vector<Unit*>& linked,
	                  const Vector<Unit*>& linked_to_physics);
	// Unit::write_physics over one moving set and its flags, in jobs when the
	// set is large enough to share.
	void mirror_moving_set(const Vector<Unit*>& units, SceneDirtyFlags& dirty);
	void dispatch_frame_lines();
	void handle_physics_event(const char* record);
	void raise_physics_event(Unit* unit, unsigned event_id, const char* record);
	void forget_pending_removals_of(Unit* unit);
	Unit** listed_at(Unit& unit);
	// Out of the unit list, the moving and linked sets, the decals and baked light.
	void take_out(Unit& unit, Unit** listed);
	// take_out but for the unit list, which the caller has left already.
	void take_out_of_sets(Unit& unit);
	void create_entity_components();
	// Sends moved entity transforms to the render side and reclaims dead ones.
	void update_entity_transforms();
	void destroy_entity_components();
	// The delayed events' heap order, after removals that moved events around.
	void rebuild_delayed_heap();

	TraceAllocator _allocator;
	TraceAllocator _unit_allocator;
	LuaEnvironment* _script_environment;
	int _script_object_ref;
	ResourceManager& _resource_manager;
	JobManager& _job_manager;
	WorldRenderInterface& _render_interface;
	ZozazedWorldInterface* _zozazed;
	StoryPlayer* _story_player;
	WorldConfig _config;
	SceneGraphManager _scene_graph_manager;
	CriticalSection _moving_cs;
	UnitSet _moving_keyframed;
	unsigned _moving_keyframed_check_index;
	DynamicUnitSet _moving_dynamic;
	unsigned _moving_dynamic_check_index;
	LinkedUnitSet _linked;
	Vector<Level*> _levels;
	// Destroyed while something still ran them; freed by the next scene update.
	Vector<Level*> _levels_to_delete;
	Vector<Unit*> _units;
	Job _world_reflection_job;
	Job _mirror_physics_job;
	// The moving sets' changed nodes, one entry per unit by its position. The
	// transform job writes every entry at every update; the vectors are kept
	// so that an update does not first clear a set's worth of flags.
	SceneDirtyFlags _keyframed_dirty;
	SceneDirtyFlags _dynamic_dirty;
	LineObjectDrawer* _line_object_drawer;
	LineObjectDrawer* _line_object_drawer_no_depth_test;
	LineObjectDrawer* _line_object_drawer_2d;
	LineObject* _frame_lines;
	LineObject* _permanent_lines;
	LineObject* _frame_lines_2d;
	HashMap<LineObject*, LineObjectDrawer*> _debug_lines_drawer;
	AnimationPlayer _animation_player;
	SimpleAnimationPlayer* _simple_animation_player;
	AnimationBlenders* _animation_blenders;
	AnimationStateMachines* _animation_state_machines;
	Timer _update_timer;
	Timer _render_timer;
	PhysicsSDK& _physics_sdk;
	PhysicsWorld* _physics_world;
	unsigned _update_count;
	// Nesting depth of update_animations and update_scene.
	unsigned _updating;
	ParticleWorld* _particle_world;
	SoundWorld* _sound_world;
	GuiWorld* _gui_world;
	DecalWorld* _decal_world;
	BakedLightWorld* _baked_light_world;
	ScatterSystem* _scatter_system;
	VectorFields* _vector_fields;
	Vector<Viewport*> _viewports;
	Vector<ShadingEnvironment*> _shading_environments;
	Matrix4x4 _debug_camera_tm;
	double _debug_render_time;
	DynamicData _dynamic_data;
	Array<FlowEvent> _delayed_flow_events;
	Deque<FlowEvent> _immediate_flow_events;
	FlowSwitchboard* _flow_switchboard;
	float _last_scene_time_step;
	Grapher* _grapher;
	bool _flow_enabled;
	bool _editor_flow_enabled;
	Replay* _replay;
	Array<navigation::Mesh*> _owned_navigation_meshes;
	Set<Unit*> _units_to_delete;
	Set<Unit*> _physics_to_delete;
	Array<UnitActor> _actors_to_delete;
	TransformComponent* _transform_component;
	MeshComponent* _mesh_component;
	ActorComponent* _actor_component;
	IEntitySpawner* _entity_spawner;
};

}  // namespace kelvaron
