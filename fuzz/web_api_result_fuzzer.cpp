// Web API response bodies as a server could send them, read for Lua the three
// ways a script may ask: the first byte picks the format, the rest is the
// body. A body that is not JSON must end in a Lua error, never read past its
// end or stop the program.

#include "fuzz/fuzz_support.h"
#include "ps4/ps4_psn/psn/web_api_result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kelvaron;

namespace {

struct Input {
	const char* body;
	size_t size;
	WebApiResultFormat format;
};

int read(lua_State* L)
{
	const Input& in = *static_cast<const Input*>(lua_touserdata(L, 1));
	return push_web_api_result(L, in.body, in.size, in.format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	static lua_State* L = luaL_newstate();
	if (size == 0 || size > 1 << 16)
		return 0;
	// A copy of exactly the body's bytes, so that a read past it is caught.
	std::vector<char> body(data + 1, data + size);
	Input in{body.data(), body.size(), static_cast<WebApiResultFormat>(data[0] % 3)};
	lua_settop(L, 0);
	lua_pushcfunction(L, read);
	lua_pushlightuserdata(L, &in);
	lua_pcall(L, 1, 1, 0);
	lua_settop(L, 0);
	lua_gc(L, LUA_GCSTEP, 0);
	return 0;
}
