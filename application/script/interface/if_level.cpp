#include "application/script/interface/if_level.h"

#include "application/script/interface/if_physics_functions.h"
#include "application/script/interface/if_world_functions.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/flow/flow_nodes.h"
#include "application/level/level.h"
#include "application/level/level_resource.h"
#include "application/level/level_volume.h"
#include "application/particle/particle_world.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "application/script/script_interface.h"
#include "application/script/utility/script_dynamic_data.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/ai/navigation_mesh.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/array.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix3x3.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/oobb.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <climits>

namespace kelvaron::script_interface_level {

namespace if_level_internal {

Application* _application = nullptr;

// The world of the application (its debug world too) with a level, at any
// depth, for which f holds; null when none has one.
template <class F>
World* world_with_level(const F& f)
{
	Application* app = application_globals::application();
	if (!app)
		return nullptr;
	const auto holds = [&f](World& world) {
		for (unsigned i = 0; i < world.num_levels(); ++i)
			if (any_level_in(*world.level(static_cast<int>(i)), f))
				return true;
		return false;
	};
	for (World* w : app->worlds())
		if (holds(*w))
			return w;
	World* debug = app->debug_world();
	return debug && holds(*debug) ? debug : nullptr;
}

// The background comes once: a second spawn would find its units there,
// which the level refuses as a unit spawned twice.
int spawn_background(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	if (level.background_spawned())
		return luaL_error(L, "Unit was already spawned.");
	level.spawn_background(nullptr, nullptr);
	return 0;
}

int trigger_level_loaded(lua_State* L)
{
	LuaStack stack(L);
	level_argument(stack, 1).trigger_level_loaded();
	return 0;
}

int trigger_level_update(lua_State* L)
{
	LuaStack stack(L);
	level_argument(stack, 1).trigger_level_update();
	return 0;
}

int trigger_event(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	level.trigger_external_event(stack.get_id_string_32(2));
	return 0;
}

int flow_variable(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	unsigned type = 0;
	char* slot = level.flow_external_variable(stack.get_id_string_32(2), type);
	if (!slot)
		return 0;
	script_interface::push_c_variable_to_lua(stack, type, slot);
	return 1;
}

int set_flow_variable(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	unsigned type = 0;
	char* slot = level.flow_external_variable(stack.get_id_string_32(2), type);
	if (slot)
		script_interface::copy_lua_variable_to_c(stack, 3, type, slot, flow_nodes::FLOW_STRING_VARIABLE_LENGTH);
	return 0;
}

DynamicData& level_settings(LuaStack& stack) { return level_argument(stack, 1).settings(); }

int navigation_mesh(lua_State* L)
{
	LuaStack stack(L);
	stack.push_object(&level_argument(stack, 1).navigation_mesh());
	return 1;
}

void push_points(LuaStack& stack, const Vector3* points, int count)
{
	const int table = stack.push_new_table();
	for (int i = 0; i < count; ++i) {
		stack.push_vector3(points[i]);
		stack.set_table_index(table, i + 1);
	}
}

int spline(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	Vector3* points = nullptr;
	int count = 0;
	level.spline(stack.get_id_string_32(2), &points, &count);
	push_points(stack, points, count);
	return 1;
}

int num_splines(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(level_argument(stack, 1).num_splines()));
	return 1;
}

int spline_by_index(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	const int index = stack.get_int_in(2, INT_MIN, INT_MAX);
	Vector3* points = nullptr;
	int count = 0;
	if (index >= 0 && static_cast<unsigned>(index) < level.num_splines())
		level.spline_by_index(static_cast<unsigned>(index), &points, &count);
	push_points(stack, points, count);
	return 1;
}

// The volumes of the name at argument 2, in the level's order.
struct Volumes {
	Volumes(LuaStack& stack, Level& level) : ta(memory_globals::thread_pool()), list(ta)
	{
		level.volumes(stack.get_id_string_32(2), list);
	}
	TempAllocatorWithStackBuffer<256> ta;
	Array<const LevelVolume*> list;
};

int has_volume(lua_State* L)
{
	LuaStack stack(L);
	Volumes v(stack, level_argument(stack, 1));
	stack.push_bool(!v.list.empty());
	return 1;
}

int is_point_inside_volume(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	Volumes v(stack, level);
	const Vector3 point = stack.get_finite_vector3(3);
	bool inside = false;
	for (unsigned i = 0; i < v.list.size() && !inside; ++i)
		inside = level_volume::is_point_inside(*v.list[i], point, level.inverse_tm());
	stack.push_bool(inside);
	return 1;
}

// One volume of the list drawn by the generator, then a point inside it. A
// volume drawn that has no cap triangles has no area to draw from: the
// script asked for a point the level cannot give, an error raised before
// anything but the draw of the volume.
Vector3 draw_point(lua_State* L, Level& level, const Volumes& v, Random& gen)
{
	const uint64_t n = v.list.size();
	const unsigned pick = static_cast<unsigned>((n * gen.next()) >> 32);
	if (v.list[pick]->header.num_cap_triangles == 0)
		luaL_error(L, "cap_triangle_index < volume.header.num_cap_triangles");
	return level_volume::random_point(*v.list[pick], level.pose(), gen);
}

int random_point_inside_volume(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	Volumes v(stack, level);
	if (v.list.empty())
		return luaL_error(L, "Volume not found %s", stack.get_cstring(2));
	stack.push_vector3(draw_point(L, level, v, global_random()));
	return 1;
}

int next_random_point_inside_volume(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	Volumes v(stack, level);
	if (v.list.empty())
		return luaL_error(L, "Volume not found %s", stack.get_cstring(2));
	// A state past 2^31 comes back from Lua as a negative number; any other
	// value outside 32 bits is no state this function handed out.
	const double seed = stack.get_double(3);
	if (!(seed > -2147483649.0 && seed < 4294967296.0))
		return luaL_error(L, "Seed %f is not a 32-bit generator state", seed);
	Random gen(static_cast<uint32_t>(static_cast<int64_t>(seed)));
	const Vector3 point = draw_point(L, level, v, gen);
	stack.push_int(static_cast<int>(gen.seed()));
	stack.push_vector3(point);
	return 2;
}

int get_volume_obb(lua_State* L) { return luaL_error(L, "Get volume obb not usable atm."); }

int num_nested_levels(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(level_argument(stack, 1).num_nested_levels()));
	return 1;
}

int nested_levels(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	const int table = stack.push_new_table();
	for (unsigned i = 0; i < level.num_nested_levels(); ++i) {
		stack.push_object(level.nested_level(i));
		stack.set_table_index(table, static_cast<int>(i) + 1);
	}
	return 1;
}

int units(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	// Sized for every slot at once: a level's table is large and grows no more.
	lua_createtable(L, static_cast<int>(level.num_unit_indices()), 0);
	const int table = stack.size();
	int k = 0;
	for (unsigned i = 0; i < level.num_unit_indices(); ++i)
		if (Unit* u = level.unit_by_index(i)) {
			stack.push_unit_reference(u->reference());
			stack.set_table_index(table, ++k);
		}
	return 1;
}

int unit_index(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	const unsigned i = level.unit_index(stack.get_unit_pointer(2));
	if (i == Level::NONE)
		return 0;
	stack.push_int(static_cast<int>(i));
	return 1;
}

// An index past the unit slots is the script's error: it is raised rather
// than read past the slots.
int unit_by_index(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	const int i = stack.get_int_in(2, INT_MIN, INT_MAX);
	if (i < 0 || static_cast<unsigned>(i) >= level.num_unit_indices())
		return luaL_error(L, "Unit index %d outside the level's %u units", i, level.num_unit_indices());
	Unit* u = level.unit_by_index(static_cast<unsigned>(i));
	if (!u)
		return 0;
	stack.push_unit_reference(u->reference());
	return 1;
}

int object_set_names(lua_State* L)
{
	return luaL_error(L, "Level.object_set_names has been deprecated. Use LevelResource.object_set_names instead.");
}

// The trigger queries push their events into the physics world of the
// level's world, on behalf of an actor of that world. A level without
// triggers answers at once, touching neither, so it needs no physics world.
ActorConnector& trigger_actor(LuaStack& stack, int i, Level& level)
{
	if (!stack.is_pointer(i))
		lua_type_checks::type_error(stack.state(), stack.index(i), "Actor");
	ActorConnector& actor = script_interface_physics::actor_argument(stack, i);
	if (level.resource().num_triggers == 0)
		return actor;
	World* world = world_of_level(&level);
	PhysicsWorld* pw = world && world->has_physics() ? world->physics_world() : nullptr;
	if (!pw)
		luaL_error(stack.state(), "The level's world has no PhysicsWorld");
	if (!pw->actors().holds(&actor))
		luaL_error(stack.state(), "The actor belongs to another world than the level");
	return actor;
}

// An unknown filter name is the script's error, raised rather than reported
// as broken data; so is a sphere the physics kit cannot sweep. A level
// without triggers sweeps nothing and reads no filter.
int sphere_sweep_level_triggers(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	ActorConnector& actor = trigger_actor(stack, 2, level);
	const IdString32 filter = stack.get_id_string_32(3);
	const Vector3 from = script_interface_physics::position_argument(stack, 4);
	const Vector3 to = script_interface_physics::position_argument(stack, 5);
	const float radius = script_interface_physics::size_argument(stack, 6);
	if (level.resource().num_triggers > 0 &&
	    (!physics_properties::has_global() || !physics_properties::global().has_collision_filter(filter)))
		return luaL_error(L, "No such collision filter %s", stack.get_cstring(3));
	level.sphere_sweep_level_triggers(actor, filter, from, to, radius);
	return 0;
}

// A level without triggers answers 0xFFFFFFFF, which reaches Lua as -1.
int raycast_level_triggers(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	ActorConnector& actor = trigger_actor(stack, 2, level);
	const Vector3 from = script_interface_physics::position_argument(stack, 3);
	const Vector3 to = script_interface_physics::position_argument(stack, 4);
	stack.push_int(static_cast<int>(level.raycast_level_triggers(actor, from, to)));
	return 1;
}

int internal_units(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	const int table = stack.push_new_table();
	int k = 0;
	if (Unit* u = level.prototype_unit()) {
		stack.push_unit_reference(u->reference());
		stack.set_table_index(table, ++k);
	}
	for (unsigned i = 0; i < level.num_volume_units(); ++i)
		if (Unit* u = level.volume_unit(i)) {
			stack.push_unit_reference(u->reference());
			stack.set_table_index(table, ++k);
		}
	return 1;
}

// Showing a level starts again the particle effects it and its nested levels
// stopped when hidden: one whose resources are no longer loaded would stop
// the program, so the call is refused before anything shows.
void check_effects_startable(LuaStack& stack, Level& level)
{
	ParticleWorld& pw = *level.world().particle_world();
	const LevelParticleEffect* effects = level_resource::particle_effects(level.resource());
	for (unsigned i = 0; i < level.num_particle_effect_slots(); ++i) {
		IdString64 type, missing;
		if (level.particle_effect_slot(i) == Level::NOT_LIVE_EFFECT && effects[i].spawn &&
		    pw.missing_resource(effects[i].effect, type, missing))
			luaL_error(stack.state(), "Resource not loaded, type: `%s`, name: `%s`", type.to_string(),
			           missing.to_string());
	}
	for (unsigned i = 0; i < level.num_nested_levels(); ++i)
		check_effects_startable(stack, *level.nested_level(i));
}

int set_visibility(lua_State* L)
{
	LuaStack stack(L);
	Level& level = level_argument(stack, 1);
	const bool visible = stack.get_bool(2);
	if (visible)
		check_effects_startable(stack, level);
	level.set_visibility(visible);
	return 0;
}

int box(lua_State* L)
{
	LuaStack stack(L);
	const OOBB b = level_argument(stack, 1).oobb();
	if (empty(b)) {
		stack.push_matrix4x4(b.tm);
		stack.push_vector3(vector3(0, 0, 0));
		return 2;
	}
	const Vector3 c = (b.min + b.max) * 0.5f;
	Matrix4x4 tm = b.tm;
	translation(tm) = translation(tm) + c.x * x_axis(tm) + c.y * y_axis(tm) + c.z * z_axis(tm);
	stack.push_matrix4x4(tm);
	stack.push_vector3((b.max - b.min) * 0.5f);
	return 2;
}


// --- live editing: every level spawned from a resource, in every world ---

struct LevelData {
	Level* level;
	World* world;
};

// Every level of the application's worlds, at any depth, spawned from the
// level resource `name`; none when no such resource can be had.
void find_levels(IdString64 name, Array<LevelData>& found, Allocator& ta)
{
	ResourceManager& rm = *_application->resource_manager();
	if (!rm.can_get(IdString64("level"), name))
		return;
	const auto* resource = static_cast<const LevelResource*>(rm.get_void_ptr(IdString64("level"), name));
	Array<LevelData> stack(ta);
	for (World* w : _application->worlds())
		for (unsigned i = 0; i < w->num_levels(); ++i)
			stack.push_back({w->level(static_cast<int>(i)), w});
	while (!stack.empty()) {
		const LevelData d = stack.back();
		stack.pop_back();
		for (unsigned i = 0; i < d.level->num_nested_levels(); ++i)
			stack.push_back({d.level->nested_level(i), d.world});
		if (d.level->uses_resource(*resource))
			found.push_back(d);
	}
}

// The level-relative pose of arguments i (position), i + 1 (rotation) and i + 2 (scale).
Matrix4x4 local_pose(LuaStack& stack, int i)
{
	LocalTransform t;
	t.rot = matrix3x3(stack.get_finite_quaternion(i + 1));
	t.pos = stack.get_finite_vector3(i);
	t.scale = stack.get_finite_vector3(i + 2);
	return matrix4x4(t);
}

int move_scene_element(lua_State* L)
{
	LuaStack stack(L);
	const IdString64 level_name = stack.get_id_string_64(1), unit_id = stack.get_id_string_64(2);
	const IdString32 component = stack.get_id_string_32(3);
	const Matrix4x4 local = local_pose(stack, 4);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<LevelData> levels(ta);
	find_levels(level_name, levels, ta);
	for (const LevelData& d : levels) {
		Unit* unit = d.level->unit_by_id(unit_id);
		if (!unit)
			continue;
		const Matrix4x4 pose = local * d.level->pose();
		unit->disable_physics();
		const int found = unit->scene_graph().find(component);
		unit->scene_graph().set_local(found < 0 ? 0 : found, local_transform(pose));
		d.world->update_unit(*unit);
		unit->enable_physics();
		d.world->set_anim_moving(*unit, 5);
	}
	return 0;
}

int live_spawn_unit(lua_State* L)
{
	LuaStack stack(L);
	const IdString64 level_name = stack.get_id_string_64(1), unit_id = stack.get_id_string_64(2),
	                 name = stack.get_id_string_64(3);
	const Matrix4x4 local = local_pose(stack, 4);
	luaL_checkany(L, 7);
	const IdString64 material = stack.is_nil(7) ? IdString64() : stack.get_id_string_64(7);
	ResourceManager& rm = *_application->resource_manager();
	rm.set_autoload_enabled(true);
	if (material.nonempty() && !rm.can_get(IdString64("material"), material))
		return luaL_error(L, "Material not found %s", material.to_string());
	// The levels' worlds would stop on a unit that neither loads on demand
	// nor has a stand-in.
	const IdString64 unit_type("unit");
	if (!script_interface_world::can_get_or_stand_in(rm, unit_type, name))
		return luaL_error(L, "Unit not found %s", name.to_string());
	if (rm.can_get(unit_type, name) && !rm.get<UnitResource>(unit_type, name).valid())
		return luaL_error(L, "Unit resource %s was refused when it was loaded", name.to_string());
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<LevelData> levels(ta);
	find_levels(level_name, levels, ta);
	for (const LevelData& d : levels)
		d.level->live_spawn_unit(unit_id, name, local * d.level->pose(), material);
	return 0;
}

int live_destroy_unit(lua_State* L)
{
	LuaStack stack(L);
	const IdString64 level_name = stack.get_id_string_64(1), unit_id = stack.get_id_string_64(2);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<LevelData> levels(ta);
	find_levels(level_name, levels, ta);
	for (const LevelData& d : levels)
		if (Unit* unit = d.level->unit_by_id(unit_id))
			d.world->destroy_unit(*unit);
	return 0;
}

// Each unit's light takes the properties through the Light and Unit modules,
// so that their own argument checks judge each field.
const char* const SET_LIGHT_CHUNK =
    "local units, light_name, p = ...\n"
    "for _, unit in ipairs(units) do\n"
    "  local light = Unit.light(unit, light_name)\n"
    "  Light.set_type(light, p.type)\n"
    "  Light.set_falloff_start(light, p.falloff_start)\n"
    "  Light.set_falloff_end(light, p.falloff_end)\n"
    "  Light.set_color(light, p.color)\n"
    "  Light.set_intensity(light, p.intensity)\n"
    "  Light.set_falloff_exponent(light, p.falloff_exponent)\n"
    "  Light.set_spot_angle_start(light, p.spot_angle_start)\n"
    "  Light.set_spot_angle_end(light, p.spot_angle_end)\n"
    "  Light.set_casts_shadows(light, p.casts_shadows)\n"
    "  Unit.set_light_material(unit, light, p.material)\n"
    "end\n";

int set_light(lua_State* L)
{
	LuaStack stack(L);
	const IdString64 level_name = stack.get_id_string_64(1), unit_id = stack.get_id_string_64(2);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<LevelData> levels(ta);
	find_levels(level_name, levels, ta);
	if (luaL_loadstring(L, SET_LIGHT_CHUNK) != 0)
		return lua_error(L);
	lua_newtable(L);
	int k = 0;
	for (const LevelData& d : levels)
		if (Unit* unit = d.level->unit_by_id(unit_id)) {
			stack.push_unit_reference(unit->reference());
			lua_rawseti(L, -2, ++k);
		}
	lua_pushvalue(L, 3);
	lua_pushvalue(L, 4);
	lua_call(L, 3, 0);
	return 0;
}

}  // namespace if_level_internal

using namespace if_level_internal;

World* world_of_level(const void* p)
{
	if (!lua_type_checks::is_object_pointer(p))
		return nullptr;
	return world_with_level([p](Level& level) { return &level == p; });
}

bool is_level_navigation_mesh(const void* p)
{
	return lua_type_checks::is_object_pointer(p) &&
	       world_with_level([p](Level& level) { return &level.navigation_mesh() == p; });
}

Level& level_argument(LuaStack& stack, int i)
{
	// The kind's test, made here directly: the level is among the worlds' own,
	// nested ones included.
	void* p = lua_type_checks::handle_argument(stack.state(), stack.index(i), script_type_markers::LEVEL_MARKER, "Level");
	if (!world_of_level(p))
		lua_type_checks::released_error(stack.state(), "Level");
	return *static_cast<Level*>(p);
}

void load(LuaEnvironment& env, Application& app)
{
	_application = &app;
	const lua_binding::ModuleFunction functions[] = {
	    {"spawn_background", &spawn_background},
	    {"trigger_level_loaded", &trigger_level_loaded},
	    {"trigger_level_update", &trigger_level_update},
	    {"trigger_event", &trigger_event},
	    {"flow_variable", &flow_variable},
	    {"set_flow_variable", &set_flow_variable},
	    {"get_data", &script_dynamic_data::of_object<level_settings, script_dynamic_data::get>},
	    {"has_data", &script_dynamic_data::of_object<level_settings, script_dynamic_data::has>},
	    {"set_data", &script_dynamic_data::of_object<level_settings, script_dynamic_data::set>},
	    {"navigation_mesh", &navigation_mesh},
	    {"spline", &spline},
	    {"num_splines", &num_splines},
	    {"spline_by_index", &spline_by_index},
	    {"has_volume", &has_volume},
	    {"is_point_inside_volume", &is_point_inside_volume},
	    {"random_point_inside_volume", &random_point_inside_volume},
	    {"get_volume_obb", &get_volume_obb},
	    {"next_random_point_inside_volume", &next_random_point_inside_volume},
	    {"num_nested_levels", &num_nested_levels},
	    {"nested_levels", &nested_levels},
	    {"units", &units},
	    {"unit_index", &unit_index},
	    {"unit_by_index", &unit_by_index},
	    {"object_set_names", &object_set_names},
	    {"sphere_sweep_level_triggers", &sphere_sweep_level_triggers},
	    {"raycast_level_triggers", &raycast_level_triggers},
	    {"internal_units", &internal_units},
	    {"box", &box},
	    {"pose", &lua_binding::getter<level_argument, &Level::pose>},
	    // Everything the level placed follows the pose, its actors included.
	    {"set_pose", &lua_binding::setter<level_argument, &Level::set_pose, &LuaStack::get_finite_matrix4x4>},
	    {"set_visibility", &set_visibility},
	};
	lua_binding::add_module_functions(env, "Level", functions);
	env.add_module_function("LevelEditorLiveInterface", "move_scene_element", move_scene_element);
	env.add_module_function("LevelEditorLiveInterface", "spawn_unit", live_spawn_unit);
	env.add_module_function("LevelEditorLiveInterface", "destroy_unit", live_destroy_unit);
	env.add_module_function("LevelEditorLiveInterface", "set_light", set_light);
}

}  // namespace kelvaron::script_interface_level
