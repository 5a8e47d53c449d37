// The "World" module's shading environments: made from a resource, set up from
// another, destroyed.

#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "application/world/world.h"
#include "foundation/config/const_config.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::script_interface_world {

namespace if_world_shading_internal {

const IdString64 SHADING_ENVIRONMENT_TYPE("shading_environment");

// The resource manager would stop the program on a name it cannot provide.
IdString64 loadable_name(LuaStack& stack, World& world, const char* name)
{
	const IdString64 id(name);
	// luaL_error does not return, so an id that reaches the caller is one the resource manager can
	// provide.
	if (!world.resource_manager().can_get(SHADING_ENVIRONMENT_TYPE, id))
		luaL_error(stack.state(), "Shading environment not found %s", id.to_id_hex());
	return id;
}

}  // namespace if_world_shading_internal

using namespace if_world_shading_internal;

// Only addresses are compared: an environment the scripts still name may have
// been destroyed.
bool holds_shading_environment(World& world, const void* p)
{
	for (unsigned k = 0; k < world.num_shading_environments(); ++k)
		if (world.shading_environment(k) == p)
			return true;
	return false;
}

// The environment must be one that this world holds now. One from another world or one already
// destroyed is reported as a type error, and the check comes before the pointer is dereferenced.
ShadingEnvironment& shading_environment_argument(LuaStack& stack, int i, World& world)
{
	ShadingEnvironment* se = stack.get_object<ShadingEnvironment>(i);
	if (!holds_shading_environment(world, se))
		lua_type_checks::type_error(stack.state(), stack.index(i), "ShadingEnvironment");
	return *se;
}

int create_shading_environment(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const char* name = nullptr;
	// The count decides, not the value: an explicit nil at 2 is read as a name and does not select
	// the default.
	if (stack.size() >= 2) {
		name = stack.get_cstring(2);
	} else {
		RenderInterface* ri = application().render_interface();
		// This || is the config value's own operator, giving the setting or else the text after
		// it; the built-in one would give a bool. Whatever name comes out still has to pass
		// loadable_name.
		name = ri ? ri->settings()["default_shading_environment"] || "" : "";
	}
	stack.push_object(world.create_shading_environment(loadable_name(stack, world, name)));
	return 1;
}

int set_shading_environment(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	ShadingEnvironment& se = shading_environment_argument(stack, 2, world);
	// The script keeps the same environment object; only what it is set up from changes. The name
	// is checked first, so a missing resource leaves the environment as it was.
	world.set_shading_environment(se, loadable_name(stack, world, stack.get_cstring(3)));
	return 0;
}

int destroy_shading_environment(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	// The script's value still holds the old address afterwards. Using it again is refused by
	// shading_environment_argument, because the world no longer lists that address.
	world.destroy_shading_environment(shading_environment_argument(stack, 2, world));
	return 0;
}

}  // namespace kelvaron::script_interface_world
