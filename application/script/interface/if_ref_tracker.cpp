// The Lua module "RefTracker": small named objects whose creation and
// collection are logged, to watch Lua references being dropped.

#include "application/script/interface/if_utility.h"
#include "application/script/lua_environment.h"
#include "foundation/collection/string_functions.h"
#include "foundation/error/log.h"

namespace kelvaron::if_utility_internal::ref_tracker {

// A script may call __gc itself, before the collector does: each tracker is
// counted out once.
struct RefTracker {
	char name[64];
	bool destroyed;
};

unsigned _instances = 0;

unsigned instances() { return _instances; }

// RefTracker(name): argument 1 is the module table.
int create(lua_State* L)
{
	LuaStack stack(L);
	++_instances;
	RefTracker tracker = {};
	if (stack.is_string(2))
		string::copy(tracker.name, stack.get_cstring(2), sizeof(tracker.name));
	logging::info("RefTracker", "Created instance \"%s\". Total: %u.", tracker.name, _instances);
	stack.push_heavy_data(tracker, "RefTracker");
	return 1;
}

int destroy(lua_State* L)
{
	LuaStack stack(L);
	RefTracker* tracker = stack.get_heavy_data<RefTracker>(1, "RefTracker");
	if (tracker->destroyed)
		return 0;
	tracker->destroyed = true;
	--_instances;
	logging::info("RefTracker", "Destroyed instance \"%s\". Total: %u.", tracker->name, _instances);
	return 0;
}

int name(lua_State* L)
{
	LuaStack stack(L);
	stack.push_cstring(stack.get_heavy_data<RefTracker>(1, "RefTracker")->name);
	return 1;
}

void load(LuaEnvironment& environment)
{
	environment.add_module_metafunction("RefTracker", "__call", create);
	environment.add_module_function("RefTracker", "__gc", destroy);
	environment.add_module_function("RefTracker", "name", name);
}

}  // namespace kelvaron::if_utility_internal::ref_tracker
