// A "lua" resource as a mod brings it: the header is held against the bytes,
// bytecode is refused and source runs in the sandbox. Each run has an
// instruction budget and a memory budget, so a script that loops or grows
// without end is stopped by a Lua error like any other.

#include "application/script/lua_environment.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kelvaron;

namespace {

constexpr long long MEMORY_BUDGET = 64ll << 20;
constexpr int INSTRUCTION_BUDGET = 100000;

struct Input {
	std::vector<char> bytes;
	lua_resource::Stored find(IdString64) const
	{
		lua_resource::Stored s;
		s.data = bytes.empty() ? "" : bytes.data();
		s.size = static_cast<unsigned>(bytes.size());
		s.mod_content = true;
		return s;
	}
};

Input input;

lua_resource::Stored find(void*, IdString64 name) { return input.find(name); }

// Bytes the script holds; blocks made before it ran may be freed too, so it
// can go below zero.
struct Budget {
	lua_Alloc next;
	void* next_data;
	long long in_use;
};

Budget budget;

void* budgeted_alloc(void* ud, void* ptr, size_t old_size, size_t new_size)
{
	Budget& b = *static_cast<Budget*>(ud);
	long long old_bytes = ptr ? static_cast<long long>(old_size) : 0;
	long long grown = static_cast<long long>(new_size) - old_bytes;
	if (grown > 0 && b.in_use + grown > MEMORY_BUDGET)
		return nullptr;
	void* p = b.next(b.next_data, ptr, old_size, new_size);
	if (p || new_size == 0)
		b.in_use += grown;
	return p;
}

// Once the budget is spent every instruction fails, so no pcall can catch its
// way round it.
void out_of_instructions(lua_State* L, lua_Debug*)
{
	lua_sethook(L, &out_of_instructions, LUA_MASKCOUNT, 1);
	luaL_error(L, "instruction budget spent");
}

}  // namespace

// A fresh environment per input: nothing one script changes reaches the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	input.bytes.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
	Allocator& a = memory_globals::default_allocator();
	LuaEnvironment* env = a.make_new<LuaEnvironment>(LuaScriptSource{&find, nullptr});
	lua_State* L = env->state();
	budget.next = lua_getallocf(L, &budget.next_data);
	budget.in_use = 0;
	lua_setallocf(L, &budgeted_alloc, &budget);
	lua_sethook(L, &out_of_instructions, LUA_MASKCOUNT, INSTRUCTION_BUDGET);
	env->do_file("mod/script", IGNORE_ERROR);
	a.make_delete(env);
	return 0;
}
