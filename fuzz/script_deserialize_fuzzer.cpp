// Byte strings handed to Script.deserialize as a script would (save data and
// network messages reach it that way): any string gives a value or a Lua error,
// and what decodes serializes again into a record that decodes.

#include "application/script/interface/if_math.h"
#include "application/script/interface/if_utility.h"
#include "application/script/lua_environment.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>

using namespace kelvaron;

namespace {

const char* const SCRIPT = R"(
function decode(bytes)
	local ok, value = pcall(Script.deserialize, bytes)
	if not ok then
		return 0
	end
	local again = Script.serialize(value)
	if not Script.can_deserialize(again) then
		return 1
	end
	Script.deserialize(again)
	return 0
end
)";

LuaEnvironment* environment()
{
	static LuaEnvironment* env = [] {
		fuzz::init_once();
		LuaEnvironment* e = memory_globals::default_allocator().make_new<LuaEnvironment>(LuaScriptSource());
		script_interface_math::load(*e);
		script_interface_script::load(*e);
		e->do_string(SCRIPT, IGNORE_ERROR);
		e->clear_stack();
		return e;
	}();
	return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	LuaEnvironment* env = environment();
	// Each input is its own top-level call, so temporaries never pile up.
	LuaStack args = env->stack();
	args.push_string(reinterpret_cast<const char*>(data), size);
	LuaStack r = env->call_global("decode", IGNORE_ERROR, args);
	if (r.error() || lua_tonumber(env->state(), r.index(1)) != 0)
		__builtin_trap();
	env->clear_stack();
	return 0;
}
