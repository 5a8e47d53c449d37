// Save files as a load hands them to SaveSystem.load_result (they are read
// from storage the player can change): any bytes give a Lua value or the Lua
// error for a corrupt save, never a read past what was loaded.

#include "application/script/lua_environment.h"
#include "fuzz/fuzz_support.h"
#include "ps4/application/script/interface/if_save_system_ps4.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	LuaEnvironment* env = environment();
	lua_State* L = env->state();
	// The manager hands out its loads 16-byte aligned; a block of exactly the
	// file's size lets the sanitizer see a read past its end.
	void* copy = malloc(size ? size : 1);
	if (reinterpret_cast<uintptr_t>(copy) % 16 != 0) {
		free(copy);
		return 0;
	}
	if (size)
		memcpy(copy, data, size);
	File f{copy, static_cast<uint32_t>(size)};
	lua_pushcfunction(L, &read_file);
	lua_pushlightuserdata(L, &f);
	lua_pcall(L, 1, 1, 0);
	env->clear_stack();
	free(copy);
	return 0;
}
