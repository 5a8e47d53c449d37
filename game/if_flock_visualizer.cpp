// The Lua table "FlockVisualizer": scripts make a visualizer over a flock and
// a world, give it units and templates and show the flock each frame.

#include "game/if_flock_visualizer.h"

#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_owned_objects.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/ai/flock.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"
#include "game/flock_visualizer.h"

namespace kelvaron::script_flock_visualizer {

namespace if_flock_visualizer_internal {

constexpr const char* TYPE = "FlockVisualizer";
// The visualizer keeps the userdata of its flock and world: the flock is not
// collected while it is shown, and a flock or world released shows here.
enum Link { FLOCK_LINK = 1, WORLD_LINK = 2 };

FlockVisualizer& visualizer(LuaStack& stack)
{
	FlockVisualizer* v = stack.get_heavy_object<FlockVisualizer>(1, TYPE);
	if (!v)
		luaL_error(stack.state(), "%s has been released", TYPE);
	script_owned_objects::linked_or_raise(stack, 1, FLOCK_LINK, "Flock");
	script_owned_objects::linked_or_raise(stack, 1, WORLD_LINK, "World");
	return *v;
}

int create(lua_State* L)
{
	LuaStack stack(L);
	Flock* flock = stack.get_heavy_object<Flock>(2, "Flock");
	if (!flock)
		return luaL_error(L, "Flock has been released");
	World& world = script_interface_world::world_argument(stack, 3);
	const int base = stack.get_int(4);
	if (base < 0)
		return luaL_error(L, "The first agent shown must be 0 or more, not %d.", base);
	stack.push_heavy_object(memory_globals::default_allocator().make_new<FlockVisualizer>(*flock, world, static_cast<unsigned>(base)),
	                        TYPE);
	script_owned_objects::link(stack, -1, FLOCK_LINK, 2);
	script_owned_objects::link(stack, -1, WORLD_LINK, 3);
	return 1;
}

int destroy(lua_State* L)
{
	FlockVisualizer** block = static_cast<FlockVisualizer**>(luaL_checkudata(L, 1, TYPE));
	if (*block)
		memory_globals::default_allocator().make_delete(*block);
	*block = nullptr;
	return 0;
}

int add_unit(lua_State* L)
{
	LuaStack stack(L);
	FlockVisualizer& v = visualizer(stack);
	const IdString64 unit = stack.get_resource_id(2);
	const IdString64 material = stack.get_resource_id(3);
	// Checked here, so that a spawn never meets a resource it cannot have.
	static const IdString64 UNIT_TYPE("unit"), MATERIAL_TYPE("material");
	ResourceManager& rm = v.world().resource_manager();
	if (!rm.can_get(UNIT_TYPE, unit))
		return luaL_error(L, "Unit not found %s", unit.to_id_hex());
	if (!rm.can_get(MATERIAL_TYPE, material))
		return luaL_error(L, "Material not found %s", material.to_id_hex());
	if (!rm.get<UnitResource>(UNIT_TYPE, unit).valid())
		return luaL_error(L, "Unit resource %s was refused when it was loaded", unit.to_id_hex());
	v.add_unit(unit, material);
	return 0;
}

int clear_units(lua_State* L)
{
	LuaStack stack(L);
	visualizer(stack).clear_units();
	return 0;
}

int set_templates(lua_State* L)
{
	LuaStack stack(L);
	FlockVisualizer& v = visualizer(stack);
	const int n = stack.table_size(2);
	// Every template stands for one speed and phase: another count leaves
	// agents without the template they would copy.
	if (n != int(FlockVisualizer::NUM_SPEEDS * FlockVisualizer::NUM_PHASES))
		return luaL_argerror(L, 2,
		                     lua_pushfstring(L, "num_units == NUM_SPEEDS * NUM_PHASES: %d template units given, %d wanted", n,
		                                     int(FlockVisualizer::NUM_SPEEDS * FlockVisualizer::NUM_PHASES)));
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Unit*> units(ta);
	for (int i = 1; i <= n; ++i) {
		stack.push_table_index(2, i);
		units.push_back(stack.get_unit(-1));
		lua_pop(L, 1);
	}
	v.set_templates(units.size(), units.begin());
	return 0;
}

int visualize(lua_State* L)
{
	LuaStack stack(L);
	FlockVisualizer& v = visualizer(stack);
	const float dt = stack.get_finite_float(2);
	// Every unit copies the node poses of a template and stands where its
	// agent stands: a frame without either is refused before anything moves.
	if (v.num_units() > 0) {
		if (v.num_templates() != FlockVisualizer::NUM_SPEEDS * FlockVisualizer::NUM_PHASES)
			return luaL_error(L, "FlockVisualizer has no templates: set_templates comes before visualize");
		if (uint64_t(v.base()) + v.num_units() > v.flock().num_agents())
			return luaL_error(L, "FlockVisualizer shows %u agents from agent %u, the flock has %u", v.num_units(),
			                  v.base(), v.flock().num_agents());
	}
	v.visualize(dt);
	return 0;
}

int set_camera(lua_State* L)
{
	LuaStack stack(L);
	FlockVisualizer& v = visualizer(stack);
	const Vector3 position = stack.get_finite_vector3(2);
	v.set_camera(position, stack.get_finite_vector3(3));
	return 0;
}

}  // namespace if_flock_visualizer_internal

void load(LuaEnvironment& env)
{
	using namespace if_flock_visualizer_internal;
	env.add_module_metafunction(TYPE, "__call", create);
	env.add_module_function(TYPE, "__gc", destroy);
	env.add_module_function(TYPE, "add_unit", add_unit);
	env.add_module_function(TYPE, "clear_units", clear_units);
	env.add_module_function(TYPE, "set_templates", set_templates);
	env.add_module_function(TYPE, "visualize", visualize);
	env.add_module_function(TYPE, "set_camera", set_camera);
}

}  // namespace kelvaron::script_flock_visualizer
