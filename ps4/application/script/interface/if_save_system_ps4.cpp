/*
 * Script calls become jobs on the shared save manager: a description table is read and checked, a
 * job is made, filled and started, and its id goes back to Lua. The script then polls the status,
 * fetches the result or error that fits it, and frees the job. Started ids also stay in a registry
 * table until they are freed, which lets unload finish and free what is left over. The save dialog
 * runs its own cycle on the same manager: initialize, open, poll, close while running, terminate.
 * File contents pass through the value serializer both ways and are checked before they are
 * decoded.
 */
#include "ps4/application/script/interface/if_save_system_ps4.h"

#include "application/script/interface/script_owned_objects.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/utility/value_serializer.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/thread_platform.h"
#include "platform/system/system.h"
#include "ps4/application/save/save.h"

#include <cstdint>
#include <cstring>

namespace kelvaron::script_interface_save {

namespace if_save_system_ps4_internal {

using SaveManager = IPS4SaveManager;

// The jobs the scripts started and have not freed, as the keys of a registry
// table, so that what a game leaves at its end can be finished for it.
constexpr const char* SCRIPT_JOBS = "SaveSystem.jobs";
// The pause between two polls while unload waits for a running job.
constexpr unsigned WAIT_MICROSECONDS = 1000;

void note_script_job(lua_State* L, SaveManager::Id id, bool live)
{
	script_owned_objects::push_registry_table(L, SCRIPT_JOBS);
	lua_pushnumber(L, id);
	if (live)
		lua_pushboolean(L, 1);
	else
		lua_pushnil(L);
	// Storing nil removes the key, so one raw set both adds and drops an id. The table lies below
	// key and value, hence -3.
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

// Pushes the id of a started job, noted as the scripts'.
int push_started(lua_State* L, SaveManager::Id id)
{
	// Noted before the id is handed out, so unload can find the job even if the script loses the
	// id.
	note_script_job(L, id, true);
	lua_pushinteger(L, id);
	return 1;
}

SaveManager& save_manager(lua_State* L)
{
	// luaL_error leaves the function, so callers get a valid reference and need no check of their
	// own.
	if (!save::manager)
		luaL_error(L, "Save data is not set up");
	return *save::manager;
}

// Where a save lives: its user, title and directory, read from the
// description at index 1.
struct Address {
	int32_t user_id = 0;
	bool has_title_id = false;
	SaveDataTitleId title_id{};
	SaveDataDirName dir_name{};
};

// A name that could leave the save's directory, or a cut one that would
// alias another save, is refused here rather than cut or passed on.
bool escapes(const char* s)
{
	// Any ".." is refused, even inside a longer name such as "slot..1", and so is either kind of
	// slash.
	return strchr(s, '/') || strchr(s, '\\') || strstr(s, "..");
}

// Reads the description at index 1 and leaves the stack as it found it, or raises a Lua error.
// Only "name" is required.
Address read_address(lua_State* L)
{
	Address a;
	lua_getfield(L, 1, "user_id");
	// A user_id that is not a number, or is one without an exact 32-bit integer value such as 3.5
	// or NaN, falls back to the initial user; an error is raised only if that lookup fails.
	if (lua_type(L, -1) == LUA_TNUMBER) {
		const double d = lua_tonumber(L, -1);
		// Compared in range first: a NaN or a number past 32 bits has no int.
		if (d >= INT32_MIN && d <= INT32_MAX && d == static_cast<double>(static_cast<int32_t>(d)))
			a.user_id = static_cast<int32_t>(d);
		else if (platform::system::user_service_get_initial_user(&a.user_id) < 0)
			luaL_error(L, "Could not get user id");
	} else if (platform::system::user_service_get_initial_user(&a.user_id) < 0) {
		luaL_error(L, "Could not get user id");
	}
	lua_pop(L, 1);

	lua_getfield(L, 1, "title_id");
	if (!lua_isnil(L, -1)) {
		size_t n = 0;
		const char* s = luaL_checklstring(L, -1, &n);
		// A length equal to the array size is refused too, since the copy brings no terminator:
		// the last byte must stay zero.
		if (n >= sizeof(a.title_id.data))
			luaL_error(L, "Title id too long: %s", s);
		// strlen stops at the first zero byte, so a length that differs from n reveals a zero
		// inside the Lua string, which would cut the id short.
		if (strlen(s) != n || escapes(s))
			luaL_error(L, "Bad title id: %s", s);
		memcpy(a.title_id.data, s, n);
		a.has_title_id = true;
	}
	lua_pop(L, 1);

	lua_getfield(L, 1, "name");
	if (lua_isnil(L, -1))
		luaL_error(L, "Missing required field: name");
	size_t n = 0;
	const char* name = luaL_checklstring(L, -1, &n);
	if (n >= sizeof(a.dir_name.data))
		luaL_error(L, "Save name too long: %s", name);
	// Unlike the title id, the name may not be empty.
	if (n == 0 || strlen(name) != n || escapes(name))
		luaL_error(L, "Bad save name: %s", name);
	memcpy(a.dir_name.data, name, n);
	lua_pop(L, 1);
	return a;
}

// A string field of the description, or `fallback` when absent; the value
// stays on the stack, which keeps the text alive.
const char* string_field(lua_State* L, const char* key, const char* fallback)
{
	lua_getfield(L, 1, key);
	if (lua_isnil(L, -1))
		return fallback;
	return luaL_checkstring(L, -1);
}

// The "files" sequence, pushed; each entry checked to be a table with a path
// inside the save and, for a save, data.
int check_files(lua_State* L, bool with_data)
{
	lua_getfield(L, 1, "files");
	if (lua_isnil(L, -1))
		luaL_error(L, "Missing required field: files");
	luaL_checktype(L, -1, LUA_TTABLE);
	const int files = lua_gettop(L);
	const int n = static_cast<int>(lua_objlen(L, files));
	// This limit also bounds the fixed arrays of Records, which are filled without a check of
	// their own.
	if (n > static_cast<int>(MAX_FILES_IN_SAVE))
		luaL_error(L, "Too many save files: %d, at most %d", n, static_cast<int>(MAX_FILES_IN_SAVE));
	for (int i = 1; i <= n; ++i) {
		lua_rawgeti(L, files, i);
		if (!lua_istable(L, -1))
			luaL_error(L, "files entry is not table");
		lua_getfield(L, -1, "path");
		if (lua_isnil(L, -1))
			luaL_error(L, "Missing required field: path");
		size_t len = 0;
		const char* path = luaL_checklstring(L, -1, &len);
		// A slash inside the path is allowed, so "a/b" passes, but a leading one is not.
		if (len == 0 || strlen(path) != len || path[0] == '/' || strstr(path, ".."))
			luaL_error(L, "Bad save file path: %s", path);
		lua_pop(L, 1);
		if (with_data) {
			lua_getfield(L, -1, "data");
			if (lua_isnil(L, -1))
				luaL_error(L, "Missing required field: data");
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
	}
	return n;
}

// The serialized files of a save, owned until the manager has copied them;
// released also when a Lua error unwinds the description's reading.
struct Records {
	~Records()
	{
		for (unsigned i = 0; i < n; ++i)
			memory_globals::default_allocator().deallocate(data[i]);
	}
	ScriptData* data[MAX_FILES_IN_SAVE] = {};
	unsigned size[MAX_FILES_IN_SAVE] = {};
	unsigned n = 0;
};

// Works in two phases: everything that depends on the script's values is read and serialized
// first, then the job is made, filled and started. The records are released when this function
// returns, so the manager must not hold on to their pointers after save_file.
int save(lua_State* L)
{
	SaveManager& m = save_manager(L);
	luaL_checktype(L, 1, LUA_TTABLE);
	// Everything is read and checked before the job is made, so that a bad
	// description leaves no job behind.
	const Address a = read_address(L);
	const int n = check_files(L, true);
	// An absolute index, which stays right while the text fields below pile up on the stack.
	const int files = lua_gettop(L);
	Records records;
	LuaStack stack(L);
	for (int i = 1; i <= n; ++i) {
		lua_rawgeti(L, files, i);
		lua_getfield(L, -1, "data");
		records.data[records.n] =
		    value_serializer::serialize(stack, memory_globals::default_allocator(), records.size[records.n]);
		// Counted only after serialize has returned: if it raises an error, the unfinished slot is
		// not freed.
		++records.n;
		lua_pop(L, 2);
	}
	const char* title = string_field(L, "title", "");
	const char* subtitle = string_field(L, "subtitle", "");
	const char* details = string_field(L, "details", "");
	// The icon alone falls back to a null pointer; the other texts fall back to an empty string.
	const char* icon = string_field(L, "icon", nullptr);

	PS4SaveManagerJob* job = m.make_job(SaveManager::JobType::SAVE, a.user_id, a.has_title_id, a.title_id, a.dir_name);
	m.set_info(job, title, subtitle, details, icon);
	for (int i = 1; i <= n; ++i) {
		lua_rawgeti(L, files, i);
		lua_getfield(L, -1, "path");
		const ScriptData* record = records.data[i - 1];
		// The serialized data must start on a 16-byte boundary; read_save_file asserts the same
		// when reading it back.
		KV_ASSERT_TEXT(reinterpret_cast<uintptr_t>(record->data()) % 16 == 0,
		               "(data->data - (const char *)nullptr) % 16 == 0", "");
		m.save_file(job, lua_tostring(L, -1), record, records.size[i - 1]);
		lua_pop(L, 2);
	}
	return push_started(L, m.start(job));
}

int load_or_delete(lua_State* L, SaveManager::JobType::Enum type)
{
	SaveManager& m = save_manager(L);
	luaL_checktype(L, 1, LUA_TTABLE);
	const Address a = read_address(L);
	// Deleting ignores "files" altogether: n is 0, so the loop below does not run and the value of
	// files is not used.
	const int n = type == SaveManager::JobType::LOAD ? check_files(L, false) : 0;
	const int files = lua_gettop(L);
	PS4SaveManagerJob* job = m.make_job(type, a.user_id, a.has_title_id, a.title_id, a.dir_name);
	for (int i = 1; i <= n; ++i) {
		lua_rawgeti(L, files, i);
		lua_getfield(L, -1, "path");
		m.load_file(job, lua_tostring(L, -1));
		lua_pop(L, 2);
	}
	return push_started(L, m.start(job));
}

int load(lua_State* L) { return load_or_delete(L, SaveManager::JobType::LOAD); }
int delete_save(lua_State* L) { return load_or_delete(L, SaveManager::JobType::DELETE); }

// Turns a bad number into 0 instead of raising an error: -1, 1.5, NaN and 4294967296 all give 0,
// which the callers then look up like any other id. An argument that is no number at all still
// raises one.
SaveManager::Id job_id(lua_State* L)
{
	const lua_Number d = luaL_checknumber(L, 1);
	// Ids are unsigned 32-bit numbers; anything else names no job.
	if (!(d >= 0 && d <= 4294967295.0) || d != static_cast<double>(static_cast<uint32_t>(d)))
		return 0;
	return static_cast<SaveManager::Id>(d);
}

int status(lua_State* L)
{
	SaveManager& m = save_manager(L);
	lua_pushinteger(L, m.status(job_id(L)));
	return 1;
}

int save_error_result(lua_State* L)
{
	SaveManager& m = save_manager(L);
	const SaveManager::Id id = job_id(L);
	if (m.status(id) != SaveManager::Status::ERROR)
		return luaL_error(L, "Cannot get save_error_result() unless save has failed.");
	const SaveManager::SaveErrorResult r = m.save_error_result(id);
	lua_pushinteger(L, r.type);
	// Only a lack of space carries a block count, so the second result is nil for other errors;
	// two values are returned either way.
	if (r.type == SaveManager::SaveLoadErrorType::OUT_OF_SPACE)
		lua_pushnumber(L, static_cast<lua_Number>(r.required_blocks));
	else
		lua_pushnil(L);
	return 2;
}

// Builds a sequence of {path, data} tables, decoding every file anew on each call. The job stays
// alive afterwards and still has to be freed by the script.
int load_result(lua_State* L)
{
	SaveManager& m = save_manager(L);
	const SaveManager::Id id = job_id(L);
	if (m.status(id) != SaveManager::Status::COMPLETED)
		return luaL_error(L, "Cannot get load_result() unless load has completed.");
	const SaveManager::LoadResult r = m.load_result(id);
	LuaStack stack(L);
	lua_createtable(L, static_cast<int>(r.num_files), 0);
	for (uint32_t i = 0; i < r.num_files; ++i) {
		lua_createtable(L, 0, 2);
		lua_pushstring(L, r.file_paths[i]);
		lua_setfield(L, -2, "path");
		// Pushes exactly one value, which the next line stores. A file that fails its check raises
		// an error, so the script gets no partial result.
		read_save_file(stack, r.file_data[i], r.file_sizes[i], r.file_paths[i]);
		lua_setfield(L, -2, "data");
		lua_rawseti(L, -2, static_cast<int>(i + 1));
	}
	return 1;
}

int load_error_result(lua_State* L)
{
	SaveManager& m = save_manager(L);
	const SaveManager::Id id = job_id(L);
	if (m.status(id) != SaveManager::Status::ERROR)
		return luaL_error(L, "Cannot get load_error_result() unless load has failed.");
	lua_pushinteger(L, m.load_error_result(id));
	return 1;
}

int free_job(lua_State* L)
{
	SaveManager& m = save_manager(L);
	const SaveManager::Id id = job_id(L);
	const SaveManager::Status::Enum status = m.status(id);
	if (status == SaveManager::Status::UNKNOWN)
		return luaL_error(L, "Cannot free unknown save/load jobs.");
	// The manager's command thread still works on a running job.
	if (status == SaveManager::Status::STARTED)
		return luaL_argerror(L, 1, "You cannot free a job that hasn't finished");
	m.free_job(id);
	// Dropped only after the manager has freed the job; otherwise the table would keep an entry
	// for each freed job until unload.
	note_script_job(L, id, false);
	return 0;
}

// The first step of the dialog's cycle. It is refused unless the status is NONE, so a dialog must
// be terminated before it can be initialized again.
int dialog_initialize(lua_State* L)
{
	SaveManager& m = save_manager(L);
	if (m.dialog_status() != platform::system::DIALOG_STATUS_NONE)
		return luaL_error(L, "Save dialog is already initialized.");
	m.initialize_dialog();
	return 0;
}

// Accepts any state but NONE and RUNNING, so a finished dialog can be opened again without a new
// initialize.
int dialog_open(lua_State* L)
{
	SaveManager& m = save_manager(L);
	luaL_checktype(L, 1, LUA_TTABLE);
	const int s = m.dialog_status();
	if (s == platform::system::DIALOG_STATUS_NONE)
		return luaL_error(L, "Save dialog is not initialized.");
	if (s == platform::system::DIALOG_STATUS_RUNNING)
		return luaL_error(L, "Save dialog is already running.");
	const Address a = read_address(L);
	lua_getfield(L, 1, "required_blocks");
	if (lua_isnil(L, -1))
		return luaL_error(L, "Missing required field: required_blocks");
	const lua_Number blocks = luaL_checknumber(L, -1);
	// Written as a negated range so that NaN is refused too. A fraction is cut in the call below:
	// 10.7 asks for 10 blocks.
	if (!(blocks >= 0 && blocks <= 4294967295.0))
		return luaL_error(L, "required_blocks out of range");
	m.open_dialog(a.user_id, a.has_title_id, a.title_id, a.dir_name, static_cast<unsigned>(blocks));
	return 0;
}

int dialog_close(lua_State* L)
{
	SaveManager& m = save_manager(L);
	if (m.dialog_status() != platform::system::DIALOG_STATUS_RUNNING)
		return luaL_error(L, "Save dialog is not running.");
	m.close_dialog();
	return 0;
}

int dialog_status(lua_State* L)
{
	SaveManager& m = save_manager(L);
	// Polling goes through dialog_update_status, while the other dialog functions check their
	// precondition with the plain dialog_status.
	lua_pushinteger(L, m.dialog_update_status());
	return 1;
}

int dialog_terminate(lua_State* L)
{
	SaveManager& m = save_manager(L);
	// Any other state is accepted here, a running dialog included.
	if (m.dialog_status() == platform::system::DIALOG_STATUS_NONE)
		return luaL_error(L, "Save dialog is not initialized.");
	m.terminate_dialog();
	return 0;
}

}  // namespace if_save_system_ps4_internal

using namespace if_save_system_ps4_internal;

// Pushes the decoded value on the stack, or raises a Lua error naming the path. The caller must
// keep the data alive for the duration of the call.
void read_save_file(LuaStack& stack, const void* data, uint32_t size, const char* path)
{
	lua_State* L = stack.state();
	const ScriptData* record = static_cast<const ScriptData*>(data);
	// The header's size comes from the file: it must lie inside what was read.
	if (!data || size < ScriptData::SIZE || !value_serializer::can_deserialize(stack, record, size))
		luaL_error(L, "Corrupt save file %s", path);
	// Reached only with valid data, since luaL_error does not return.
	KV_ASSERT_TEXT(reinterpret_cast<uintptr_t>(record->data()) % 16 == 0,
	               "(data->data - (const char *)nullptr) % 16 == 0", "");
	value_serializer::deserialize(stack, record, size);
}

// Blocks until each leftover job has finished, with no time limit, so it must run while the Lua
// state is still open, and while the manager exists if the jobs are to be freed.
void unload(LuaEnvironment& env)
{
	lua_State* L = env.state();
	const int top = lua_gettop(L);
	script_owned_objects::push_registry_table(L, SCRIPT_JOBS);
	const int jobs = lua_gettop(L);
	lua_pushnil(L);
	while (lua_next(L, jobs)) {
		const SaveManager::Id id = static_cast<SaveManager::Id>(lua_tonumber(L, -2));
		// Pops only the value: lua_next needs the key to find the next entry.
		lua_pop(L, 1);
		// Without a manager, or for an id it no longer knows, there is nothing to free and the
		// entry is simply dropped with the table.
		if (!save::manager || save::manager->status(id) == SaveManager::Status::UNKNOWN)
			continue;
		logging::warning("SaveSystem", "The game ended with save job %u not freed; it is finished and freed", id);
		// A running job's command still reads it: it is freed once collected.
		while (save::manager->status(id) == SaveManager::Status::STARTED) {
			// The manager has to be updated in this loop, as the game is no longer there to do it.
			save::manager->update();
			thread_platform::sleep_microseconds(WAIT_MICROSECONDS);
		}
		save::manager->free_job(id);
	}
	// The whole table is dropped at the end instead of clearing ids one by one during the walk.
	lua_pushnil(L);
	lua_setfield(L, LUA_REGISTRYINDEX, SCRIPT_JOBS);
	lua_settop(L, top);
}

void load(LuaEnvironment& env)
{
	env.add_module_function("SaveSystem", "save", &save);
	// Qualified because a plain load would also name the module's own load(LuaEnvironment&).
	env.add_module_function("SaveSystem", "load", &if_save_system_ps4_internal::load);
	env.add_module_function("SaveSystem", "delete", &delete_save);
	env.add_module_function("SaveSystem", "status", &status);
	env.add_module_function("SaveSystem", "save_error_result", &save_error_result);
	env.add_module_function("SaveSystem", "load_result", &load_result);
	env.add_module_function("SaveSystem", "load_error_result", &load_error_result);
	env.add_module_function("SaveSystem", "free", &free_job);
	// A name's position is its value, so STARTED is 1 and ERROR is 3. The status function pushes
	// the manager's enum unchanged, so this order has to match that enum.
	const char* numbers[] = {"UNKNOWN", "STARTED", "COMPLETED", "ERROR"};
	for (int i = 0; i < 4; ++i)
		env.set_module_number("SaveSystem", numbers[i], i);
	// These share the SaveSystem module with the states above, so no name may occur in both lists.
	const char* errors[] = {"OTHER", "OUT_OF_SPACE", "NOT_FOUND", "BROKEN"};
	for (int i = 0; i < 4; ++i)
		env.set_module_number("SaveSystem", errors[i], i);
	env.add_module_function("SaveSystemDialog", "open", &dialog_open);
	env.add_module_function("SaveSystemDialog", "close", &dialog_close);
	env.add_module_function("SaveSystemDialog", "status", &dialog_status);
	env.add_module_function("SaveSystemDialog", "initialize", &dialog_initialize);
	env.add_module_function("SaveSystemDialog", "terminate", &dialog_terminate);
	const char* statuses[] = {"NONE", "INITIALIZED", "RUNNING", "FINISHED"};
	for (int i = 0; i < 4; ++i)
		env.set_module_number("SaveSystemDialog", statuses[i], i);
}

}  // namespace kelvaron::script_interface_save
