// The Lua module "DLC": the background scan for downloadable content and what
// it found.

#include "application/script/interface/if_utility.h"
#include "application/script/lua_environment.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/dlc_list.h"

namespace kelvaron::script_interface_dlc {

// Only one scan runs at a time: a second request while one is under way raises an error instead of
// queueing.
int scan_for_dlc(lua_State* L)
{
	DLCList& list = *DLCList::get();
	if (!list.scan_done())
		return luaL_error(L, "Cannot start scan while scanning");
	list.scan_for_dlc();
	return 0;
}

// Does not wait. A script polls this after scan_for_dlc until it may call scan_result.
int scan_done(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(DLCList::get()->scan_done());
	return 1;
}

int scan_result(lua_State* L)
{
	DLCList& list = *DLCList::get();
	// The list is not read while the scan is still at work; asking too early is an error, not an
	// empty answer.
	if (!list.scan_done())
		return luaL_error(L, "Cannot fetch result before scan is done");
	LuaStack stack(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<DLCConfig> result(ta);
	list.get_result(result);
	// With nothing found the script still gets a table, an empty one.
	lua_createtable(L, static_cast<int>(result.size()), 0);
	for (unsigned i = 0; i < result.size(); ++i) {
		lua_createtable(L, 0, 2);
		stack.push_cstring(result[i].name.c_str());
		lua_setfield(L, -2, "name");
		stack.push_cstring(result[i].package.c_str());
		lua_setfield(L, -2, "package");
		// Stores the finished entry in the outer table, shifted by one because Lua counts from 1:
		// result[0] becomes entry 1.
		lua_rawseti(L, -2, static_cast<int>(i) + 1);
	}
	return 1;
}

void load(LuaEnvironment& environment)
{
	environment.add_module_function("DLC", "scan_for_dlc", scan_for_dlc);
	environment.add_module_function("DLC", "scan_done", scan_done);
	environment.add_module_function("DLC", "scan_result", scan_result);
}

}  // namespace kelvaron::script_interface_dlc
