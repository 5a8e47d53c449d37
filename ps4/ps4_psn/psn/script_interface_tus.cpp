// The Tus table of the online services' Lua module: a player's (or a virtual
// user's) slots in title user storage, read and written as jobs that Lua
// polls by id. Every storage function takes the target first: nil for the
// console's first user, a 36-byte player identity, or a 20-byte virtual user id.

#include "application/script/lua_environment.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/np/np.h"
#include "platform/np_tus/np_tus.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/script_functions.h"
#include "ps4/ps4_psn/psn/tus_manager.h"

#include <cstring>

namespace kelvaron::script_interface_psn {

namespace script_interface_tus_internal {

namespace tus = platform::np_tus;
using Target = ITusManager::Target;

// The formats a script can ask of get_result by its second argument. JUST_VALUES applies when that
// argument is absent, and any other number is an error there.
enum ResultFormat { JUST_VALUES = 0, DETAILS = 1 };

// The bindings of this table call this before they read an argument, so a missing manager is
// reported ahead of a bad argument. luaL_error does not return, so the dereference below is
// reached only with a manager.
ITusManager& storage(lua_State* L)
{
	if (!tus_manager)
		luaL_error(L, "Title user storage is not available");
	return *tus_manager;
}

// Reads the target at 1 and drops it, so that the other arguments count from 1.
Target target_argument(lua_State* L)
{
	Target target;
	// Zeroed first, so that the bytes the chosen branch does not write are still defined when the
	// manager gets the target.
	memset(&target, 0, sizeof(target));
	// True both for an explicit nil and for a call with no arguments at all.
	if (lua_isnoneornil(L, 1)) {
		target.type = Target::REAL_USER;
		platform::system::UserId user = 0;
		if (platform::system::user_service_get_initial_user(&user) < 0)
			luaL_error(L, "Could not get user id");
		if (platform::np::get_np_id(user, &target.np_id) < 0)
			luaL_error(L, "Could not get np id");
	} else {
		size_t n = 0;
		const char* s = luaL_checklstring(L, 1, &n);
		// The length alone decides the kind of target and has to match exactly: a string of 21
		// bytes is neither kind and ends in the error.
		if (n == sizeof(target.np_id)) {
			target.type = Target::REAL_USER;
			memcpy(&target.np_id, s, n);
		} else if (n == sizeof(target.virtual_user_id)) {
			target.type = Target::VIRTUAL_USER;
			memcpy(&target.virtual_user_id, s, n);
		} else {
			luaL_error(L, "Bad target");
		}
	}
	// The bytes were copied out above, so the string may leave the stack now. A call without
	// arguments has no index 1 to remove, hence the test.
	if (lua_gettop(L) >= 1)
		lua_remove(L, 1);
	return target;
}

// A Lua number as a signed 64-bit value, truncated toward zero.
int64_t value_argument(lua_State* L, int i)
{
	// The limit lies just inside the signed 64-bit range, which ends near 9.223e18. The test is
	// negated because a NaN compares false with everything and so has to fail it. After it, -2.7
	// becomes -2.
	double d = luaL_checknumber(L, i);
	// Beyond 64 bits (or not a number) the truncation would be undefined.
	if (!(d > -9.2e18 && d < 9.2e18))
		luaL_error(L, "Value out of range");
	return static_cast<int64_t>(d);
}

// Functions that take a target and then one slot per argument.
template <class F>
int slot_list_request(lua_State* L, F request)
{
	// The target has to be read before the loop, which counts from 1 on the shortened stack: for
	// (nil, 4, 7) the slots are 4 and 7. With no slots the request is still made, with a count of
	// 0.
	ITusManager& m = storage(L);
	Target target = target_argument(L);
	// The slot array lives only until this function returns, so the pointer handed to the request
	// is good just for that call.
	TempAllocatorWithStackBuffer<512> ta(memory_globals::thread_pool());
	Array<int> slots(ta);
	for (int i = 1; i <= lua_gettop(L); ++i)
		slots.push_back(int_argument(L, i));
	lua_pushnumber(L, request(m, target, slots.begin(), static_cast<int>(slots.size())));
	return 1;
}

// Takes slot and value alternately after the target. (nil, 1, 100, 2, 200) gives slots 1, 2 and
// values 100, 200; the two arrays grow in step, so one count serves both.
int tus_set(lua_State* L)
{
	ITusManager& m = storage(L);
	Target target = target_argument(L);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<int> slots(ta);
	Array<int64_t> values(ta);
	// Pairs while two arguments remain: a last slot without a value is ignored.
	for (int i = 1; i + 1 <= lua_gettop(L); i += 2) {
		slots.push_back(int_argument(L, i));
		values.push_back(value_argument(L, i + 1));
	}
	lua_pushnumber(L, m.set(target, slots.begin(), values.begin(), static_cast<int>(slots.size())));
	return 1;
}

// Starts the read and returns the job id; the values are collected later through get_result with
// that id.
int tus_get(lua_State* L)
{
	return slot_list_request(L, [](ITusManager& m, Target t, const int* s, int n) { return m.get(t, s, n); });
}

int tus_delete(lua_State* L)
{
	return slot_list_request(L, [](ITusManager& m, Target t, const int* s, int n) { return m.destroy(t, s, n); });
}

int tus_delete_data(lua_State* L)
{
	return slot_list_request(L, [](ITusManager& m, Target t, const int* s, int n) { return m.destroy_data(t, s, n); });
}

int tus_get_info(lua_State* L)
{
	return slot_list_request(L, [](ITusManager& m, Target t, const int* s, int n) { return m.get_info(t, s, n); });
}

// Takes one slot, its data and an optional info string. The data is passed with its length, so it
// may contain zero bytes.
int tus_set_data(lua_State* L)
{
	ITusManager& m = storage(L);
	Target target = target_argument(L);
	int slot = int_argument(L, 1);
	size_t size = 0;
	const char* data = luaL_checklstring(L, 2, &size);
	// Checked before the cast to unsigned below, which would turn a length of 4294967296 into 0.
	if (size > UINT32_MAX)
		return luaL_error(L, "Data too long");
	tus::DataInfo info;
	// Without a third argument the info goes out as zeros with a size of 0.
	memset(&info, 0, sizeof(info));
	if (lua_gettop(L) >= 3) {
		size_t n = 0;
		const char* text = luaL_checklstring(L, 3, &n);
		// The length has to be checked before the copy, since memcpy would write past the block
		// for a longer text.
		if (n > tus::DATA_INFO_MAX_SIZE)
			return luaL_error(L, "Info string too long");
		memcpy(info.data, text, n);
		info.info_size = n;
	}
	lua_pushnumber(L, m.set_data(target, slot, data, static_cast<unsigned>(size), info));
	return 1;
}

// Reads a single slot, unlike get; further arguments are ignored. The outcome is fetched with
// get_data_result.
int tus_get_data(lua_State* L)
{
	ITusManager& m = storage(L);
	Target target = target_argument(L);
	lua_pushnumber(L, m.get_data(target, int_argument(L, 1)));
	return 1;
}

// Expects the table to fill on top of the stack. The push moves it to -2, and lua_setfield pops
// the value, so the table is on top again for the next field. The identity goes to Lua as raw
// bytes, not as text.
void push_np_id(lua_State* L, const platform::np::NpId& id, const char* field)
{
	lua_pushlstring(L, reinterpret_cast<const char*>(&id), NP_ID_SIZE);
	lua_setfield(L, -2, field);
}

// Leaves one new table on the stack, which the caller has to store or return.
void push_variable(lua_State* L, const tus::Variable& v)
{
	lua_createtable(L, 0, 6);
	push_np_id(L, v.owner_id, "owner");
	lua_pushboolean(L, v.has_data != 0);
	lua_setfield(L, -2, "has_data");
	lua_pushnumber(L, static_cast<double>(v.last_changed_date));
	lua_setfield(L, -2, "last_changed_date");
	push_np_id(L, v.last_changed_author_id, "last_changed_author");
	lua_pushnumber(L, static_cast<double>(v.variable));
	lua_setfield(L, -2, "value");
	lua_pushnumber(L, static_cast<double>(v.old_variable));
	lua_setfield(L, -2, "old_value");
}

// Serves both get_data_result and get_info_result, and leaves one table on the stack. The fields
// "data" and "info" are set only when there is something to put in them, so a script has to expect
// nil for either.
void push_data_status(lua_State* L, const tus::DataStatus& s)
{
	lua_createtable(L, 0, 6);
	push_np_id(L, s.owner_id, "owner");
	lua_pushboolean(L, s.has_data != 0);
	lua_setfield(L, -2, "has_data");
	lua_pushnumber(L, static_cast<double>(s.last_changed_date));
	lua_setfield(L, -2, "last_changed_date");
	push_np_id(L, s.last_changed_author_id, "last_changed_author");
	// Both conditions count: a slot can be marked as having data while no bytes came with the
	// status. Then has_data is true and "data" stays nil.
	if (s.has_data && s.data) {
		lua_pushlstring(L, static_cast<const char*>(s.data), s.data_size);
		lua_setfield(L, -2, "data");
	}
	// The platform's count, never beyond the block that holds the text.
	size_t info = s.info.info_size < sizeof(s.info.data) ? s.info.info_size : sizeof(s.info.data);
	if (info) {
		lua_pushlstring(L, reinterpret_cast<const char*>(s.info.data), info);
		lua_setfield(L, -2, "info");
	}
}

int tus_has_get_result(lua_State* L)
{
	ITusManager& m = storage(L);
	lua_pushboolean(L, m.has_get_result(job_argument(L, 1)));
	return 1;
}

// Returns either one Lua value per slot or a single array of tables. An id without a result raises
// an error, so scripts ask has_get_result first.
int tus_get_result(lua_State* L)
{
	ITusManager& m = storage(L);
	unsigned job = job_argument(L, 1);
	if (!m.has_get_result(job))
		return luaL_error(L, "get_result() does not exist for ID");
	ITusManager::GetResult r = m.get_result(job);
	int format = lua_gettop(L) > 1 ? int_argument(L, 2) : JUST_VALUES;
	if (format == JUST_VALUES) {
		// Lua guarantees a C function only a limited number of free stack places, and each slot
		// takes one here.
		luaL_checkstack(L, r.n, "too many slots");
		for (int i = 0; i < r.n; ++i) {
			// An empty slot yields nil rather than being skipped, so positions still match: if the
			// second of three slots is empty, the script receives value, nil, value.
			if (r.values[i].has_data)
				lua_pushnumber(L, static_cast<double>(r.values[i].variable));
			else
				lua_pushnil(L);
		}
		return r.n;
	}
	if (format == DETAILS) {
		lua_createtable(L, r.n, 0);
		for (int i = 0; i < r.n; ++i) {
			push_variable(L, r.values[i]);
			// Lua arrays start at 1, so result 0 is stored at index 1. The store pops the entry
			// and leaves the array on top for the next round.
			lua_rawseti(L, -2, i + 1);
		}
		return 1;
	}
	return luaL_error(L, "Unknown get_result() format.");
}

int tus_has_get_data_result(lua_State* L)
{
	ITusManager& m = storage(L);
	lua_pushboolean(L, m.has_get_data_result(job_argument(L, 1)));
	return 1;
}

int tus_get_data_result(lua_State* L)
{
	ITusManager& m = storage(L);
	unsigned job = job_argument(L, 1);
	if (!m.has_get_data_result(job))
		return luaL_error(L, "get_data_result() does not exist for ID");
	push_data_status(L, m.get_data_result(job));
	return 1;
}

int tus_has_get_info_result(lua_State* L)
{
	ITusManager& m = storage(L);
	lua_pushboolean(L, m.has_get_info_result(job_argument(L, 1)));
	return 1;
}

// Returns an array with one status table per result, in the manager's order; with no results the
// array is empty.
int tus_get_info_result(lua_State* L)
{
	ITusManager& m = storage(L);
	unsigned job = job_argument(L, 1);
	if (!m.has_get_info_result(job))
		return luaL_error(L, "get_info_result() does not exist for ID");
	ITusManager::GetInfoResult r = m.get_info_result(job);
	lua_createtable(L, r.n, 0);
	for (int i = 0; i < r.n; ++i) {
		push_data_status(L, r.statuses[i]);
		lua_rawseti(L, -2, i + 1);
	}
	return 1;
}

int tus_status(lua_State* L)
{
	ITusManager& m = storage(L);
	lua_pushnumber(L, m.status(job_argument(L, 1)));
	return 1;
}

int tus_free(lua_State* L)
{
	ITusManager& m = storage(L);
	unsigned job = job_argument(L, 1);
	// The status is asked first so that an id the manager does not know becomes a Lua error and
	// never reaches free_job.
	if (m.status(job) == ITusManager::Status::UNKNOWN)
		return luaL_error(L, "Cannot free unknown jobs.");
	m.free_job(job);
	return 0;
}

}  // namespace script_interface_tus_internal

// Only registers the functions. The manager is looked up on each call, so it need not exist yet
// when this runs.
void load_tus(LuaEnvironment& env)
{
	namespace in = script_interface_tus_internal;
	env.add_module_function("Tus", "set", in::tus_set);
	env.add_module_function("Tus", "get", in::tus_get);
	env.add_module_function("Tus", "delete", in::tus_delete);
	env.add_module_function("Tus", "set_data", in::tus_set_data);
	env.add_module_function("Tus", "get_data", in::tus_get_data);
	env.add_module_function("Tus", "delete_data", in::tus_delete_data);
	env.add_module_function("Tus", "get_info", in::tus_get_info);
	env.add_module_function("Tus", "has_get_result", in::tus_has_get_result);
	env.add_module_function("Tus", "get_result", in::tus_get_result);
	env.add_module_function("Tus", "has_get_data_result", in::tus_has_get_data_result);
	env.add_module_function("Tus", "get_data_result", in::tus_get_data_result);
	env.add_module_function("Tus", "has_get_info_result", in::tus_has_get_info_result);
	env.add_module_function("Tus", "get_info_result", in::tus_get_info_result);
	env.add_module_function("Tus", "status", in::tus_status);
	env.add_module_function("Tus", "free", in::tus_free);
}

}  // namespace kelvaron::script_interface_psn
