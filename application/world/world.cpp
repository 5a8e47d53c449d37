// The world's construction and destruction in their fixed orders, and its small
// operations: debug lines, viewports, shading environments, merged navigation
// meshes and the reload hooks.

#include "application/world/world.h"

#include "application/entity/scene_resource.h"
#include "application/flow/flow_switchboard.h"
#include "application/graphs/grapher.h"
#include "application/gui/gui_world.h"
#include "application/level/level.h"
#include "application/level/scatter_system.h"
#include "application/particle/particle_world.h"
#include "application/rendering/baked_light_world.h"
#include "application/rendering/decal_world.h"
#include "application/rendering/shading_environment.h"
#include "application/script/lua_environment.h"
#include "application/script/script_interface.h"
#include "application/sound/sound_world.h"
#include "application/story/story_player.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world_render_interface.h"
#include "application/world/world_replay.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "engine/ai/navigation_mesh.h"
#include "engine/animation/animation_blenders.h"
#include "engine/animation/animation_state_machine.h"
#include "engine/animation/animation_state_machines.h"
#include "engine/animation/simple_animation_player.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/physics/physics_world.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/vector_field/vector_fields.h"
#include "foundation/collection/swap_erase.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron {

namespace world_internal {

// Builds the services of one scene, records the objects handed out from them, and takes it all
// down again. The constructor makes the debug line drawer early, since physics, sound and vector
// fields are given it, and the entity components last; the destructor begins with those components
// and frees the drawers after their users. In between, the create methods for debug lines,
// viewports, shading environments and navigation meshes record each pointer they hand out, and the
// matching destroy methods turn away a pointer that is not on record. The reload hooks pass
// replaced resources on to the objects that run on them.
constexpr int NO_SCRIPT_OBJECT = -2;
const IdString32 DEPTH_TEST_DISABLED("line_object:DEPTH_TEST_DISABLED");

// Plain functions, so that the state machine code can switch a unit's actors through two pointers.
// The constructor installs this one and unit_disable_ragdoll for the whole AnimationStateMachine
// class, not per world.
void unit_enable_ragdoll(Unit* unit, const IdString32* dynamic_begin, const IdString32* dynamic_end,
                         const IdString32* keyframed_begin, const IdString32* keyframed_end)
{
	// A null unit has no actors to switch, so the call does nothing.
	if (unit)
		unit->enable_ragdoll(dynamic_begin, dynamic_end, keyframed_begin, keyframed_end);
}

void unit_disable_ragdoll(Unit* unit, const IdString32* dynamic_begin, const IdString32* dynamic_end,
                          const IdString32* keyframed_begin, const IdString32* keyframed_end)
{
	if (unit)
		unit->disable_ragdoll(dynamic_begin, dynamic_end, keyframed_begin, keyframed_end);
}

}  // namespace world_internal

using namespace world_internal;

void world_reflection_kernel(KernelWorkload wl);
void world_mirror_physics_kernel(KernelWorkload wl);

// Members are initialised in the order world.h declares them: _allocator must stay declared before
// _unit_allocator and the containers that draw on it. Service pointers start null because several
// services receive this world while it is half built: while the DecalWorld is being made, for
// example, baked_light_world() still returns null.
World::World(ResourceManager& rm, JobManager& jm, WorldRenderInterface& wri, PhysicsSDK& physics_sdk,
             SoundDevice& sound_device, Zozazed* zozazed, InputManager& input_manager, LuaEnvironment* environment,
             Grapher* grapher, const WorldConfig& config)
    : _allocator("world", memory_globals::default_allocator(), true), _unit_allocator("units", _allocator, true),
      _script_environment(environment), _script_object_ref(NO_SCRIPT_OBJECT), _resource_manager(rm),
      _job_manager(jm), _render_interface(wri), _zozazed(nullptr), _story_player(nullptr), _config(config),
      _scene_graph_manager(jm), _moving_keyframed(_allocator), _moving_keyframed_check_index(0),
      _moving_dynamic(_allocator), _moving_dynamic_check_index(0), _linked(_allocator), _levels(_allocator), _levels_to_delete(_allocator),
      _units(_allocator), _world_reflection_job("world_reflection_job"),
      _mirror_physics_job("world_mirror_physics_job"), _keyframed_dirty(_allocator), _dynamic_dirty(_allocator),
      _line_object_drawer(nullptr),
      _line_object_drawer_no_depth_test(nullptr), _line_object_drawer_2d(nullptr), _frame_lines(nullptr),
      _permanent_lines(nullptr), _frame_lines_2d(nullptr), _debug_lines_drawer(_allocator), _animation_player(jm),
      _simple_animation_player(nullptr), _animation_blenders(nullptr), _animation_state_machines(nullptr),
      _physics_sdk(physics_sdk), _physics_world(nullptr), _update_count(1), _updating(0), _particle_world(nullptr),
      _sound_world(nullptr), _gui_world(nullptr), _decal_world(nullptr), _baked_light_world(nullptr),
      _scatter_system(nullptr), _vector_fields(nullptr), _viewports(_allocator), _shading_environments(_allocator),
      _debug_camera_tm(matrix4x4_identity()), _debug_render_time(0.0), _dynamic_data(_allocator),
      _delayed_flow_events(_allocator), _immediate_flow_events(_allocator), _flow_switchboard(nullptr),
      _last_scene_time_step(0.0f), _grapher(grapher), _flow_enabled(true), _editor_flow_enabled(false),
      _replay(nullptr), _owned_navigation_meshes(_allocator), _units_to_delete(_allocator),
      _physics_to_delete(_allocator), _actors_to_delete(_allocator), _transform_component(nullptr),
      _mesh_component(nullptr), _actor_component(nullptr), _entity_spawner(nullptr)
{
	// This drawer comes before the services because the physics, sound, zozazed and vector field
	// objects below are all given a reference to it.
	_line_object_drawer = _allocator.make_new<LineObjectDrawer>(_allocator, false, 0.95f, IdString32());
	_frame_lines = _line_object_drawer->new_line_object();
	_permanent_lines = _line_object_drawer->new_line_object();
	wri.create(*_line_object_drawer);
	// No line object is made for this drawer here; create_debug_lines(true) takes its lines from
	// it.
	_line_object_drawer_no_depth_test = _allocator.make_new<LineObjectDrawer>(_allocator, false, 1.0f, DEPTH_TEST_DISABLED);
	wri.create(*_line_object_drawer_no_depth_test);
	_line_object_drawer_2d = _allocator.make_new<LineObjectDrawer>(_allocator, true, 0.0f, DEPTH_TEST_DISABLED);
	_frame_lines_2d = _line_object_drawer_2d->new_line_object();
	wri.create(*_line_object_drawer_2d);

	_world_reflection_job.set_kernel(&world_reflection_kernel);
	_mirror_physics_job.set_kernel(&world_mirror_physics_kernel);

	// With physics disabled _physics_world stays null for the world's whole life: has_physics() is
	// then false and physics_world() asserts.
	if (!config.disable_physics) {
		// Bad node matrices are logged with the name of their unit.
		actor_connector::set_unit_name_function([](const Unit* u) { return unit_name(u).id(); });
		_physics_world = physics_sdk.create_world(*_line_object_drawer, config.physics_world_settings);
	}

	// The simple player and the blenders are given _animation_player, a member, so it exists
	// before them and is destroyed only after the destructor's body has deleted them.
	_simple_animation_player = _allocator.make_new<SimpleAnimationPlayer>(jm, _animation_player);
	_animation_blenders = _allocator.make_new<AnimationBlenders>(jm, _animation_player);
	_animation_state_machines = _allocator.make_new<AnimationStateMachines>(rm);
	// Ragdoll states switch their unit's actors.
	AnimationStateMachine::set_ragdoll_calls({&unit_enable_ragdoll, &unit_disable_ragdoll});

	_particle_world = ParticleWorld::make(_allocator, rm, jm, wri);
	wri.create(*_particle_world);

	_sound_world = _allocator.make_new<SoundWorld>(sound_device, jm, *_line_object_drawer, config.disable_sound);
	_zozazed = _allocator.make_new<ZozazedWorldInterface>(zozazed, *_line_object_drawer, config.disable_sound);
	_gui_world = _allocator.make_new<GuiWorld>(wri, rm, jm);
	_story_player = StoryPlayer::make(_allocator);
	_flow_switchboard = _allocator.make_new<FlowSwitchboard>(_allocator, input_manager);
	// A default-constructed decals name means no decal world, so users of decal_world() must
	// expect null. The replay below is optional in the same way.
	if (config.decals != IdString64())
		_decal_world = _allocator.make_new<DecalWorld>(_allocator, this, config.decals, &rm);
	_baked_light_world = _allocator.make_new<BakedLightWorld>(wri.render_interface(), _allocator, *this);
	_scatter_system = ScatterSystem::make_new(_allocator, *this);
	_vector_fields = VectorFields::make_new(_allocator, *_line_object_drawer);
	if (config.enable_replay)
		_replay = _allocator.make_new<Replay>(*this);
	// Runs last, when the services above exist; the destructor undoes it first, while they still
	// do.
	create_entity_components();
}

// The order here is a set of dependencies: objects go before the services they use, and services
// go before the line drawer they were given. Moving a step can leave a later one working on freed
// memory.
World::~World()
{
	destroy_entity_components();
	// Counting down removes the last entry each time, so erasing inside the call never moves an
	// entry still to be visited. The viewport and shading environment loops below rely on the same
	// thing.
	for (unsigned i = _owned_navigation_meshes.size(); i-- > 0;)
		destroy_navigation_mesh(_owned_navigation_meshes[i]);
	_allocator.make_delete(_replay);
	_replay = nullptr;

	// A level destroys its units through destroy_unit, which edits _units.
	for (Level* level : _levels)
		_allocator.make_delete(level);
	_levels.resize(0);
	for (Level* level : _levels_to_delete)
		_allocator.make_delete(level);
	_levels_to_delete.resize(0);
	// These are the units that no level took with it. They are deleted directly rather than
	// through destroy_unit, which would edit the list being walked. Their pending removals are
	// dropped first, because those entries hold raw unit pointers and destroy_deferred_units still
	// runs below.
	for (Unit* unit : _units) {
		forget_pending_removals_of(unit);
		_unit_allocator.make_delete(unit);
	}
	_units.resize(0);

	for (unsigned i = _viewports.size(); i-- > 0;)
		destroy_viewport(*_viewports[i]);
	for (unsigned i = _shading_environments.size(); i-- > 0;)
		destroy_shading_environment(*_shading_environments[i]);
	_allocator.make_delete(_decal_world);
	_decal_world = nullptr;

	// destroy_unit only queues a unit for freeing, so the units the levels gave up above may still
	// be waiting. They must go now, while the physics, sound and animation services still exist.
	destroy_deferred_units();

	_allocator.make_delete(_baked_light_world);
	_allocator.make_delete(_gui_world);
	_allocator.make_delete(_zozazed);
	StoryPlayer::destroy(_allocator, _story_player);
	_allocator.make_delete(_flow_switchboard);
	_allocator.make_delete(_sound_world);
	ScatterSystem::make_delete(_allocator, _scatter_system);
	VectorFields::make_delete(_allocator, _vector_fields);

	// The render interface is told before the object is freed, here and for the drawers below, as
	// it is handed a reference to a live object.
	_render_interface.destroy(*_particle_world);
	ParticleWorld::destroy(_allocator, _particle_world);

	// Released before the line drawer, which create_world was given. In a world without physics
	// the pointer passed is null.
	_physics_sdk.release_world(_physics_world);
	_physics_world = nullptr;

	// Line objects go back to the drawer that made them before that drawer is deleted.
	_line_object_drawer->release_line_object(*_frame_lines);
	_line_object_drawer->release_line_object(*_permanent_lines);
	_render_interface.destroy(*_line_object_drawer);
	_allocator.make_delete(_line_object_drawer);
	_render_interface.destroy(*_line_object_drawer_no_depth_test);
	_allocator.make_delete(_line_object_drawer_no_depth_test);
	_line_object_drawer_2d->release_line_object(*_frame_lines_2d);
	_render_interface.destroy(*_line_object_drawer_2d);
	_allocator.make_delete(_line_object_drawer_2d);

	_allocator.make_delete(_simple_animation_player);
	_allocator.make_delete(_animation_blenders);
	_allocator.make_delete(_animation_state_machines);

	// Both tests are needed: a world may never have been given a script object, and it may have no
	// script environment to release one in.
	if (_script_object_ref != NO_SCRIPT_OBJECT && _script_environment)
		_script_environment->release_reference(_script_object_ref);
	script_interface::clear_dynamic_data(_dynamic_data);
}

bool World::rendering() { return !_config.disable_rendering && _render_interface.rendering(); }

// Callers that may meet a world without physics must ask has_physics() first.
PhysicsWorld* World::physics_world()
{
	KV_ASSERT(_physics_world != nullptr, "");
	return _physics_world;
}

// The world takes over the reference: it releases the one it held before, and releases this one
// when it is replaced or the world is destroyed. NO_SCRIPT_OBJECT marks that nothing is held and
// is never released.
void World::set_script_object_ref(int ref)
{
	if (_script_object_ref != NO_SCRIPT_OBJECT && _script_environment)
		_script_environment->release_reference(_script_object_ref);
	_script_object_ref = ref;
}

// --- debug lines ------------------------------------------------------------

LineObject* World::create_debug_lines(bool disable_depth_test)
{
	LineObjectDrawer* drawer = disable_depth_test ? _line_object_drawer_no_depth_test : _line_object_drawer;
	LineObject* lines = drawer->new_line_object();
	// The map remembers which of the two drawers made the lines, so that destroying and
	// dispatching reach the same one.
	_debug_lines_drawer[lines] = drawer;
	return lines;
}

void World::destroy_debug_lines(LineObject& lines)
{
	LineObjectDrawer* drawer = _debug_lines_drawer.get(&lines, static_cast<LineObjectDrawer*>(nullptr));
	KV_ASSERT(drawer, "Line object %p was not made by this world", static_cast<void*>(&lines));
	// Lines made directly by a drawer are not in the map: passing frame_lines(), for example,
	// finds no drawer and nothing is released.
	if (!drawer)
		return;
	// The entry goes first, so the map never holds a line object that has already been released.
	_debug_lines_drawer.erase(&lines);
	drawer->release_line_object(lines);
}

bool World::has_debug_lines(const void* p) const
{
	// The casts only give the pointer the map's key type. An address whose lines were destroyed
	// gives false, unless newer lines have since been given the same address.
	LineObject* key = static_cast<LineObject*>(const_cast<void*>(p));
	return _debug_lines_drawer.get(key, static_cast<LineObjectDrawer*>(nullptr)) != nullptr;
}

void World::dispatch_debug_lines(LineObject& lines)
{
	LineObjectDrawer* drawer = _debug_lines_drawer.get(&lines, static_cast<LineObjectDrawer*>(nullptr));
	KV_ASSERT(drawer, "Line object %p was not made by this world", static_cast<void*>(&lines));
	// Without an srs from the render interface the lines are not dispatched.
	if (drawer && _render_interface.srs())
		drawer->dispatch(*_render_interface.srs(), lines);
}

// --- viewports and shading environments ---------------------------------------

Viewport* World::create_viewport(const ViewportTemplate& t)
{
	Viewport* v = _allocator.make_new<Viewport>(t, _allocator);
	_render_interface.create(*v);
	_viewports.push_back(v);
	return v;
}

void World::destroy_viewport(Viewport& viewport)
{
	// The script data lives in the viewport, so it is cleared while the viewport still exists.
	script_interface::clear_dynamic_data(viewport.dynamic_data());
	Viewport** it = _viewports.find(&viewport);
	KV_ASSERT_TEXT(it != _viewports.end(), "it != _viewports.end()", "");
	if (it == _viewports.end())
		return;
	_render_interface.destroy(viewport);
	_allocator.make_delete(&viewport);
	// The iterator points into the list, not into the freed viewport, so it is still valid here.
	// The last entry fills the gap: destroying A in A, B, C leaves C, B, so indices given to
	// viewport() do not survive a removal.
	swap_erase(_viewports, it);
}

ShadingEnvironment* World::create_shading_environment(const IdString64& name)
{
	ShadingEnvironment* se = _allocator.make_new<ShadingEnvironment>(_allocator);
	se->setup(static_cast<ShadingEnvironmentData*>(
	              _resource_manager.get_void_ptr(IdString64("shading_environment"), name)),
	          *this);
	_shading_environments.push_back(se);
	return se;
}

void World::set_shading_environment(ShadingEnvironment& se, const IdString64& name)
{
	// A default-constructed name leaves the environment with the data it already has.
	if (name == IdString64())
		return;
	se.setup(static_cast<ShadingEnvironmentData*>(_resource_manager.get_void_ptr(IdString64("shading_environment"), name)),
	         *this);
}

void World::destroy_shading_environment(ShadingEnvironment& se)
{
	ShadingEnvironment** it = _shading_environments.find(&se);
	KV_ASSERT_TEXT(it != _shading_environments.end(), "it != _shading_environments.end()", "");
	if (it == _shading_environments.end())
		return;
	// Shutdown needs both the environment and the world, so it comes before the delete; the
	// destructor likewise clears all environments before it deletes the services.
	se.shutdown(*this);
	_allocator.make_delete(&se);
	swap_erase(_shading_environments, it);
}

void World::reload_shading_environments(ShadingEnvironmentData* old_data, ShadingEnvironmentData* new_data)
{
	// Environments are matched by the address of their data, not by name. With three environments
	// on A, A and B, replacing A sets up the first two again and leaves the third alone.
	for (ShadingEnvironment* se : _shading_environments)
		if (se->se_data() == old_data)
			se->setup(new_data, *this);
}

// --- navigation meshes ----------------------------------------------------------

navigation::Mesh* World::create_merged_navigation_mesh(unsigned count, const navigation::MeshResource** meshes,
                                                       const Matrix4x4* tms, const navigation::MergeOptions& options)
{
	navigation::MeshResource* merged = navigation::merge(_allocator, count, meshes, tms, options);
	// The merge has logged why it could not make the mesh.
	if (!merged)
		return nullptr;
	// The merge has already been given the transforms, so the mesh itself gets the identity. The
	// merged resource comes from this world's allocator and is owned along with the mesh.
	navigation::Mesh* mesh = _allocator.make_new<navigation::Mesh>(_allocator, matrix4x4_identity(), merged);
	_owned_navigation_meshes.push_back(mesh);
	return mesh;
}

void World::destroy_navigation_mesh(navigation::Mesh* mesh)
{
	navigation::Mesh** it = _owned_navigation_meshes.find(mesh);
	if (it == _owned_navigation_meshes.end()) {
		logging::error("World", "Navigation mesh not found");
		return;
	}
	// The resource is reached through the mesh, so it is freed before the mesh is.
	_allocator.deallocate(const_cast<navigation::MeshResource*>(mesh->resource()));
	_allocator.make_delete(mesh);
	_owned_navigation_meshes.erase(it);
}

// --- animation blenders -------------------------------------------------------------

AnimationBlender* World::new_animation_blender(SceneGraph& scene_graph, const BonesResource& bones, void* user_data)
{
	return _animation_blenders->new_blender(scene_graph, bones, user_data);
}

void World::release_animation_blender(AnimationBlender& blender) { _animation_blenders->release_blender(blender); }

AnimationStateMachine* World::new_animation_state_machine(const AnimationStateMachineResource& resource,
                                                          AnimationBlender& blender, Unit* unit)
{
	// The unit must not be null, as its scene graph is read here. The bones come from the blender,
	// so machine and blender agree on them.
	return _animation_state_machines->new_machine(resource, blender, unit, unit->scene_graph(), blender.bones());
}

void World::release_animation_state_machine(AnimationStateMachine& machine)
{
	_animation_state_machines->release_machine(machine);
}

// --- reload hooks -----------------------------------------------------------------

void World::reload_animation(const AnimationResource* old_resource, const AnimationResource* new_resource)
{
	_animation_player.reload_animation(old_resource, new_resource);
	_animation_blenders->reload_animation(old_resource, new_resource);
}

void World::reload_flow()
{
	for (Unit* unit : _units)
		unit->reload_flow();
	// Queued events point into the instances about to be rebuilt.
	for (Level* level : _levels) {
		// Taking events out of the middle breaks the heap order of the delayed queue, so it is
		// restored before anything else uses it. If only immediate events were removed the result
		// is false and no rebuild is needed.
		if (delete_flow_events_recursively(*level))
			rebuild_delayed_heap();
		level->reload_flow();
	}
}

void World::reload_state_machine(IdString64 name, const AnimationStateMachineResource* old_resource)
{
	for (Unit* unit : _units) {
		const UnitResource* r = unit->resource();
		// A unit spawned from a bare scene graph has no resource, hence the null test.
		const bool named = r && r->has_animation_state_machine() && r->animation_state_machine() == name;
		const AnimationStateMachine* running = unit->animation_state_machine();
		// The second test finds units that were switched to this machine after spawning, whose own
		// resource does not name it. Without old_resource only the named units are restarted.
		if (named || (old_resource && running && &running->resource() == old_resource))
			unit->set_animation_state_machine(name);
	}
}

void World::reload_material_manager(const MaterialManager* old_manager, const MaterialManager* new_manager)
{
	for (Unit* unit : _units)
		unit->reload_material_manager(old_manager, new_manager);
}

bool World::is_level_resource_used(const LevelResource& resource)
{
	// A destroyed level waiting to be freed can still use its resource, so both lists count.
	for (const Vector<Level*>* levels : {&_levels, &_levels_to_delete})
		for (Level* level : *levels)
			if (level->uses_resource(resource))
				return true;
	return false;
}

}  // namespace kelvaron
