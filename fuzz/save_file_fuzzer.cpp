// Save files as a load hands them to SaveSystem.load_result (they are read
// from storage the player can change): any bytes give a Lua value or the Lua
// error for a corrupt save, never a read past what was loaded. With the
// first byte odd the input edits a save that the engine's own writer made of
// a game's state; seeds are saves it wrote of several values.

#include "application/script/lua_environment.h"
#include "application/script/utility/value_serializer.h"
#include "fuzz/fuzz_support.h"
#include "ps4/application/script/interface/if_save_system_ps4.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

LuaEnvironment* environment()
{
	static LuaEnvironment* env = [] {
		fuzz::init_once();
		return memory_globals::default_allocator().make_new<LuaEnvironment>(LuaScriptSource());
	}();
	return env;
}

struct File {
	const void* data;
	uint32_t size;
};

int read_file(lua_State* L)
{
	const File& f = *static_cast<const File*>(lua_touserdata(L, 1));
	LuaStack stack(L);
	script_interface_save::read_save_file(stack, f.data, f.size, "fuzzed");
	return 1;
}

// Serializes the value the Lua source returns into the vector at argument 1.
int serialize_value(lua_State* L)
{
	auto* out = static_cast<std::vector<uint8_t>*>(lua_touserdata(L, 1));
	const char* source = lua_tostring(L, 2);
	lua_settop(L, 0);
	if (luaL_loadstring(L, source) != 0)
		lua_error(L);
	lua_call(L, 0, 1);
	LuaStack stack(L);
	unsigned size = 0;
	ScriptData* record = value_serializer::serialize(stack, memory_globals::default_allocator(), size);
	const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
	out->assign(bytes, bytes + size);
	memory_globals::default_allocator().deallocate(record);
	return 0;
}

// The save the engine writes of the value `source` returns.
std::vector<uint8_t> written_save(const char* source)
{
	std::vector<uint8_t> out;
	lua_State* L = environment()->state();
	lua_pushcfunction(L, &serialize_value);
	lua_pushlightuserdata(L, &out);
	lua_pushstring(L, source);
	if (lua_pcall(L, 2, 0, 0) != 0)
		abort();
	environment()->clear_stack();
	return out;
}

const char* const GAME_STATE = "return { level = 3, name = 'Hero', health = 87.5, alive = true, dead = false,"
                               " inventory = { 'sword', 'shield', { 'potion', 3 } }, [7] = -1e300,"
                               " flags = { [true] = 'yes', [2.5] = '' }, empty = {} }";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	std::vector<uint8_t> state = written_save(GAME_STATE);
	std::vector<uint8_t> edited(1, 1);
	kelvaron::fuzz::write_seeds(*argc, *argv,
	                            {
	                                state,
	                                edited,
	                                written_save("return 42"),
	                                written_save("return 'a line of text'"),
	                                written_save("return { { { { true } } } }"),
	                                written_save("local t = {} for i = 1, 40 do t[i] = i * 0.5 end return t"),
	                            });
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	LuaEnvironment* env = environment();
	lua_State* L = env->state();
	static const std::vector<uint8_t> state = written_save(GAME_STATE);
	const std::vector<uint8_t> file = kelvaron::fuzz::edited_or_raw(data, size, state);
	// The manager hands out its loads 16-byte aligned; a block of exactly the
	// file's size lets the sanitizer see a read past its end.
	void* copy = malloc(file.empty() ? 1 : file.size());
	if (reinterpret_cast<uintptr_t>(copy) % 16 != 0) {
		free(copy);
		return 0;
	}
	if (!file.empty())
		memcpy(copy, file.data(), file.size());
	File f{copy, static_cast<uint32_t>(file.size())};
	lua_pushcfunction(L, &read_file);
	lua_pushlightuserdata(L, &f);
	lua_pcall(L, 1, 1, 0);
	env->clear_stack();
	free(copy);
	return 0;
}
