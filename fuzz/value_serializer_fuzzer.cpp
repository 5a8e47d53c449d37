// Serialized script values from save files: decoded into Lua, re-encoded, and
// the second encoding must decode again.

#include "application/script/lua_environment.h"
#include "application/script/utility/value_serializer.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

LuaEnvironment* environment()
{
	static LuaEnvironment* env = [] {
		fuzz::init_once();
		LuaEnvironment* e = memory_globals::default_allocator().make_new<LuaEnvironment>(LuaScriptSource());
		e->do_string("function fresh_frame() end", IGNORE_ERROR);
		e->clear_stack();
		return e;
	}();
	return env;
}

struct Input {
	const std::vector<double>* record;
	unsigned size;
};

int round_trip(lua_State* L)
{
	const Input* in = static_cast<const Input*>(lua_touserdata(L, 1));
	LuaStack s(L);
	value_serializer::deserialize(s, reinterpret_cast<const ScriptData*>(in->record->data()), in->size);
	unsigned size = 0;
	ScriptData* again = value_serializer::serialize(s, memory_globals::default_allocator(), size);
	if (!value_serializer::can_deserialize(s, again, size))
		__builtin_trap();
	value_serializer::deserialize(s, again, size);
	memory_globals::default_allocator().deallocate(again);
	return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	LuaEnvironment* env = environment();
	// Each input is its own top-level call, so temporaries never pile up.
	env->call_global("fresh_frame", IGNORE_ERROR);
	env->clear_stack();
	// Records are read from 8-aligned memory, as the engine keeps them.
	std::vector<double> record(size / 8 + 1);
	if (size)
		memcpy(record.data(), data, size);
	Input in{&record, static_cast<unsigned>(size)};
	lua_State* L = env->state();
	lua_pushcfunction(L, &round_trip);
	lua_pushlightuserdata(L, &in);
	env->call(L, IGNORE_ERROR, 1, 0);
	env->clear_stack();
	return 0;
}
