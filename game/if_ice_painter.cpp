// The Lua table "VertexColorManipulator": scripts make ice painters on the
// meshes of their units (`VertexColorManipulator(world, mesh)`) and paint,
// fill, advance, query and tune them. A painter is released by destroy, or by
// the collector once no script holds it; a later use raises
// "VertexColorManipulator has been released".

#include "game/if_ice_painter.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_owned_objects.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "application/world/unit.h"
#include "application/world/unit_reference.h"
#include "application/world/world.h"
#include "engine/scene/mesh_object.h"
#include "foundation/memory/memory_globals.h"
#include "game/ice_painter.h"

namespace kelvaron::script_vertex_color_manipulator {

namespace if_ice_painter_internal {

constexpr const char* TYPE = "VertexColorManipulator";
constexpr unsigned LISTING_SIZE = 1048576;

// Shared by every painter: the listing becomes a Lua string before the call returns.
char _listing[LISTING_SIZE];

// The painter keeps its world's userdata: a painter whose world went first
// (with the render side it posts to) raises, and is only destroyed.
constexpr int WORLD_LINK = 1;

// The unit whose meshes hold `mesh` (a live one), found among the
// application's worlds.
UnitReference owner_of(const MeshObject& mesh)
{
	Application* app = application_globals::application();
	if (!app)
		return unit_reference::null_reference();
	for (World* w : app->worlds())
		for (unsigned i = 0; i < w->num_units(); ++i) {
			Unit& u = *w->unit(static_cast<int>(i));
			for (unsigned m = 0; m < u.num_meshes(); ++m)
				if (u.mesh(static_cast<int>(m)) == &mesh)
					return u.reference();
		}
	return unit_reference::null_reference();
}

// The painters made, as weak keys, each with its mesh: a mesh takes one
// painter at a time, as each adds its stream to the mesh's draws, and the
// draws hold only so many.
constexpr const char* PAINTED_MESHES = "VertexColorManipulator.meshes";

// Whether a live painter, on a unit that lives, paints `mesh`.
bool painted(lua_State* L, const MeshObject& mesh)
{
	script_owned_objects::push_registry_table(L, PAINTED_MESHES, true);
	bool found = false;
	lua_pushnil(L);
	while (!found && lua_next(L, -2)) {
		VertexColorManipulator* const* block = static_cast<VertexColorManipulator* const*>(lua_touserdata(L, -2));
		found = lua_touserdata(L, -1) == &mesh && block && *block && unit_reference::dereference((*block)->owner());
		lua_pop(L, 1);
	}
	lua_settop(L, lua_gettop(L) - (found ? 2 : 1));
	return found;
}

VertexColorManipulator& painter(LuaStack& stack)
{
	VertexColorManipulator* p = stack.get_heavy_object<VertexColorManipulator>(1, TYPE);
	if (!p)
		luaL_error(stack.state(), "%s has been released", TYPE);
	if (!script_owned_objects::linked(stack, 1, WORLD_LINK)) {
		p->forget_world();
		luaL_error(stack.state(), "World has been released");
	}
	// The painter reads its mesh's pose and nodes: they go with the unit.
	if (!unit_reference::dereference(p->owner()))
		luaL_error(stack.state(), "Accessing a deleted unit.");
	return *p;
}

int create(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 2);
	MeshObject& mesh = stack.get_reference<MeshObject>(3);
	// What the constructor asserts, as a Lua error before anything is made.
	if (const char* why = VertexColorManipulator::check_mesh(mesh))
		return luaL_error(L, "%s", why);
	const UnitReference owner = owner_of(mesh);
	if (!unit_reference::dereference(owner))
		return luaL_argerror(L, 3, "the mesh of a unit of the application's worlds expected");
	if (painted(L, mesh))
		return luaL_argerror(L, 3, "the mesh has an ice painter already: destroy it first");
	Allocator& a = memory_globals::default_allocator();
	VertexColorManipulator* p = a.make_new<VertexColorManipulator>(a, world.render_interface(), mesh);
	p->set_owner(owner);
	stack.push_heavy_object(p, TYPE);
	script_owned_objects::push_registry_table(L, PAINTED_MESHES, true);
	lua_pushvalue(L, -2);
	lua_pushlightuserdata(L, &mesh);
	lua_rawset(L, -3);
	lua_pop(L, 1);
	script_owned_objects::link(stack, -1, WORLD_LINK, 2);
	return 1;
}

// Deletes the painter the userdata at 1 holds, unless it went already: true
// when there was one.
bool release(lua_State* L)
{
	LuaStack stack(L);
	VertexColorManipulator** block = static_cast<VertexColorManipulator**>(luaL_checkudata(L, 1, TYPE));
	if (!*block)
		return false;
	if (!script_owned_objects::linked(stack, 1, WORLD_LINK))
		(*block)->forget_world();
	memory_globals::default_allocator().make_delete(*block);
	*block = nullptr;
	return true;
}

int destroy(lua_State* L)
{
	if (!release(L))
		return luaL_error(L, "%s has been released", TYPE);
	return 0;
}

// A painter the scripts let go of without destroying it is deleted with its
// userdata, so that none is left behind for the program's end.
int finalize(lua_State* L)
{
	release(L);
	return 0;
}

int paint(lua_State* L)
{
	LuaStack stack(L);
	VertexColorManipulator& p = painter(stack);
	const Vector3 centre = stack.get_finite_vector3(2);
	const float radius = stack.get_non_negative_float(3);
	p.paint(centre, radius, stack.get_finite_float(4));
	return 0;
}

int paint_cone(lua_State* L)
{
	LuaStack stack(L);
	VertexColorManipulator& p = painter(stack);
	const Vector3 centre = stack.get_finite_vector3(2);
	const Vector3 direction = stack.get_finite_vector3(3);
	const float range = stack.get_non_negative_float(4);
	const float angle = stack.get_finite_float(5);
	p.paint_cone(centre, direction, range, angle, stack.get_finite_float(6));
	return 0;
}

int query_paint_value(lua_State* L)
{
	LuaStack stack(L);
	VertexColorManipulator& p = painter(stack);
	const Vector3 centre = stack.get_finite_vector3(2);
	const float radius = stack.is_float(3) ? stack.get_non_negative_float(3) : 1.0f;
	const VertexColorManipulator::query_result r = p.query_paint_value(centre, radius);
	if (!r.is_valid) {
		stack.push_nil();
		return 1;
	}
	stack.push_float(r.val);
	stack.push_float(r.height);
	return 2;
}

int query_state(lua_State* L)
{
	LuaStack stack(L);
	unsigned count = LISTING_SIZE;
	painter(stack).query_state(_listing, count);
	stack.push_string(_listing, count);
	return 1;
}

int query_position_from_index(lua_State* L)
{
	LuaStack stack(L);
	VertexColorManipulator& p = painter(stack);
	const unsigned index = stack.get_id(2);
	stack.push_vector3(p.query_position_from_index(index));
	return 1;
}

int set_state_for_index(lua_State* L)
{
	LuaStack stack(L);
	VertexColorManipulator& p = painter(stack);
	const unsigned index = stack.get_id(2);
	const float value = stack.get_finite_float(3);
	p.set_state_for_index(index, value);
	return 0;
}

int set_state(lua_State* L)
{
	LuaStack stack(L);
	VertexColorManipulator& p = painter(stack);
	p.set_state(stack.get_cstring(2));
	return 0;
}

int update(lua_State* L)
{
	LuaStack stack(L);
	VertexColorManipulator& p = painter(stack);
	p.update(stack.get_non_negative_float(2));
	return 0;
}

int flood_fill(lua_State* L)
{
	LuaStack stack(L);
	painter(stack).flood_fill();
	return 0;
}

template <float (VertexColorManipulator::*get)() const, void (VertexColorManipulator::*set)(float)>
int tunable(lua_State* L)
{
	LuaStack stack(L);
	VertexColorManipulator& p = painter(stack);
	// Times and time scales: never negative.
	if (stack.is_float(2)) {
		(p.*set)(stack.get_non_negative_float(2));
		return 0;
	}
	stack.push_float((p.*get)());
	return 1;
}

int liquid_type(lua_State* L)
{
	LuaStack stack(L);
	VertexColorManipulator& p = painter(stack);
	if (stack.is_int(2)) {
		p.type(static_cast<uint16_t>(stack.get_id(2) & 0xFFFFu));
		return 0;
	}
	stack.push_id(p.type());
	return 1;
}

}  // namespace if_ice_painter_internal

void load(LuaEnvironment& env)
{
	using namespace if_ice_painter_internal;
	using V = VertexColorManipulator;
	env.add_module_metafunction(TYPE, "__call", create);
	env.add_module_function(TYPE, "destroy", destroy);
	env.add_module_function(TYPE, "__gc", finalize);
	env.add_module_function(TYPE, "paint", paint);
	env.add_module_function(TYPE, "paint_cone", paint_cone);
	env.add_module_function(TYPE, "query_paint_value", query_paint_value);
	env.add_module_function(TYPE, "query_state", query_state);
	env.add_module_function(TYPE, "query_position_from_index", query_position_from_index);
	env.add_module_function(TYPE, "set_state_for_index", set_state_for_index);
	env.add_module_function(TYPE, "set_state", set_state);
	env.add_module_function(TYPE, "update", update);
	env.add_module_function(TYPE, "flood_fill", flood_fill);
	env.add_module_function(TYPE, "initial_time", tunable<&V::initial_time, &V::initial_time>);
	env.add_module_function(TYPE, "crack_time_scale", tunable<&V::crack_time_scale, &V::crack_time_scale>);
	env.add_module_function(TYPE, "freeze_time_scale", tunable<&V::freeze_time_scale, &V::freeze_time_scale>);
	env.add_module_function(TYPE, "liquid_type", liquid_type);
	env.set_module_number(TYPE, "LIQUID_TYPE_SOLID", V::LIQUID_TYPE_SOLID);
	env.set_module_number(TYPE, "LIQUID_TYPE_ICE", V::LIQUID_TYPE_ICE);
	env.set_module_number(TYPE, "LIQUID_TYPE_WATER", V::LIQUID_TYPE_WATER);
}

}  // namespace kelvaron::script_vertex_color_manipulator
