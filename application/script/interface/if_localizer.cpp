// The Lua module "Localizer": translated strings of a loaded "strings"
// resource, each lookup reported to the connected tools.

#include "application/application.h"
#include "application/application_globals.h"
#include "application/localization/localizer.h"
#include "application/script/interface/if_utility.h"
#include "application/script/lua_environment.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_port.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::if_utility_internal::localizer {

namespace if_localizer_internal {

const IdString64 STRINGS_TYPE("strings");

// The resource the localizer names, or a Lua error when it is not loaded (it
// may have been unloaded since the localizer was made).
const LocalizerResource& strings(lua_State* L, IdString64 name)
{
	ResourceManager& rm = *application_globals::application()->resource_manager();
	if (!rm.can_get(STRINGS_TYPE, name))
		luaL_error(L, "No such string resource loaded");
	return rm.get<LocalizerResource>(STRINGS_TYPE, name);
}

}  // namespace if_localizer_internal

using namespace if_localizer_internal;

// Localizer(name): argument 1 is the module table.
int create(lua_State* L)
{
	LuaStack stack(L);
	IdString64 name = stack.get_resource_id(2);
	strings(L, name);
	stack.push_heavy_data(name, "Localizer");
	return 1;
}

int lookup(lua_State* L)
{
	LuaStack stack(L);
	IdString64 name = *stack.get_heavy_data<IdString64>(1, "Localizer");
	const char* key = stack.get_cstring(2);
	const char* text = kelvaron::lookup(strings(L, name), IdString32(key).id());

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicConfigValue m(ta);
	m["type"] = "localizer";
	m["message"] = "lookup";
	m["key"] = key;
	if (text)
		m["value"] = text;
	console_port::server().send(m);

	if (text)
		stack.push_cstring(text);
	else
		stack.push_nil();
	return 1;
}

void load(LuaEnvironment& environment)
{
	environment.add_module_metafunction("Localizer", "__call", create);
	environment.add_module_function("Localizer", "lookup", lookup);
}

}  // namespace kelvaron::if_utility_internal::localizer
