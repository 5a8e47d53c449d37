// The "World" module's debug line objects and its scatter system.

#include "application/script/interface/if_physics_functions.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/lua_stack.h"
#include "application/world/world.h"
#include "engine/scene/line_object.h"
#include "engine/vector_field/vector_fields.h"

namespace kelvaron::script_interface_world {

int create_line_object(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	// The depth test stays on unless the script passes a true value; the count is tested first, so
	// leaving the argument out means false.
	const bool disable_depth_test = stack.size() >= 2 && stack.to_boolean(2);
	stack.push_object(world.create_debug_lines(disable_depth_test));
	return 1;
}

// Line objects belong to the world that made them, so the pair (world, lines) must match the one
// from create_line_object.
int destroy_line_object(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	LineObject& lines = script_render_objects::line_object_argument(stack, 2);
	// The world would stop the program on a line object it did not make.
	if (!world.has_debug_lines(&lines))
		return luaL_error(L, "Line object %p was not made by this world", static_cast<void*>(&lines));
	world.destroy_debug_lines(lines);
	return 0;
}

int physics_world(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	// Checked first because the physics world is dereferenced below.
	if (!world.has_physics())
		return luaL_error(L, "World does not have a PhysicsWorld. Did you disable physics when creating the World?");
	script_interface_physics::push_physics_world(stack, *world.physics_world());
	return 1;
}

int vector_field(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const IdString32 name = stack.get_id_string_32(2);
	VectorFields* fields = world.vector_fields();
	if (!fields)
		return luaL_error(L, "The world has no vector fields");
	VectorField* field = fields->find(name);
	// A name not yet known gets a new field instead of an error, so scripts need no separate call
	// to make one. A misspelt name therefore also yields a field, not a failure.
	stack.push_object(field ? field : fields->add(name));
	return 1;
}

int clear_permanent_lines(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	// A world without permanent lines has nothing to clear, so that is no error. The line object
	// itself is kept and can be drawn into again.
	if (LineObject* permanent = world.permanent_lines())
		permanent->reset();
	return 0;
}

// Unlike clear_permanent_lines, this has to return something, so a world without the system is a
// Lua error.
int scatter_system(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	if (!world.scatter_system())
		return luaL_error(L, "The world has no scatter system");
	stack.push_heavy_object(world.scatter_system(), "ScatterSystem");
	return 1;
}

}  // namespace kelvaron::script_interface_world
