// The HttpApi table of the online services' Lua module: plain HTTP requests
// by method, each a job Lua polls by id, or carried out at once with its
// response dropped. Headers come as one block of "Name: value" lines.

#include "application/script/lua_environment.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "ps4/ps4_psn/psn/http_api.h"
#include "ps4/ps4_psn/psn/http_headers.h"
#include "ps4/ps4_psn/psn/script_functions.h"

namespace kelvaron::script_interface_psn {

namespace script_interface_http_internal {

using Method = IHttpApi::RequestMethod;

IHttpApi& requests(lua_State* L)
{
	if (!http_api)
		luaL_error(L, "HTTP requests are not available");
	return *http_api;
}

// The request of the function's method: the URL at 1, the body at 2 when it
// has one, then the header block and the synchronous flag.
int send(lua_State* L, Method::Enum method, bool with_body)
{
	IHttpApi& m = requests(L);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	IHttpApi::Request request(ta);
	request.method = method;
	request.path = luaL_checkstring(L, 1);
	request.content = nullptr;
	request.content_length = 0;
	int next = 2;
	if (with_body) {
		size_t n = 0;
		request.content = luaL_checklstring(L, 2, &n);
		if (n > UINT32_MAX)
			return luaL_error(L, "Body too long");
		request.content_length = static_cast<unsigned>(n);
		next = 3;
	}
	if (!lua_isnoneornil(L, next)) {
		size_t n = 0;
		const char* block = luaL_checklstring(L, next, &n);
		if (!http_api_format_headers(block, n, ta, request.custom_headers))
			return luaL_error(L, "Broken header");
	}
	bool synchronous = false;
	if (!lua_isnoneornil(L, next + 1)) {
		luaL_checktype(L, next + 1, LUA_TBOOLEAN);
		synchronous = lua_toboolean(L, next + 1) != 0;
	}
	IHttpApi::Id id = m.send_request(request, synchronous);
	if (synchronous)
		lua_pushnil(L);
	else
		lua_pushnumber(L, id);
	return 1;
}

int http_get(lua_State* L) { return send(L, Method::GET, false); }
int http_put(lua_State* L) { return send(L, Method::PUT, true); }
int http_post(lua_State* L) { return send(L, Method::POST, true); }
int http_delete(lua_State* L) { return send(L, Method::DELETE, false); }

int http_request_result(lua_State* L)
{
	IHttpApi& m = requests(L);
	unsigned job = job_argument(L, 1);
	if (!m.has_request_result(job))
		return luaL_error(L, "has_request_result() does not exist for ID");
	IHttpApi::RequestResult r = m.request_result(job);
	lua_pushlstring(L, r.response_body, r.response_body_size);
	return 1;
}

int http_status(lua_State* L)
{
	IHttpApi& m = requests(L);
	lua_pushnumber(L, m.status(job_argument(L, 1)));
	return 1;
}

int http_free(lua_State* L)
{
	IHttpApi& m = requests(L);
	unsigned job = job_argument(L, 1);
	if (m.status(job) == IHttpApi::Status::UNKNOWN)
		return luaL_error(L, "Cannot free unknown jobs.");
	m.free_job(job);
	return 0;
}

}  // namespace script_interface_http_internal

void load_http(LuaEnvironment& env)
{
	namespace in = script_interface_http_internal;
	env.add_module_function("HttpApi", "get", in::http_get);
	env.add_module_function("HttpApi", "put", in::http_put);
	env.add_module_function("HttpApi", "post", in::http_post);
	env.add_module_function("HttpApi", "delete", in::http_delete);
	env.add_module_function("HttpApi", "request_result", in::http_request_result);
	env.add_module_function("HttpApi", "status", in::http_status);
	env.add_module_function("HttpApi", "free", in::http_free);
}

}  // namespace kelvaron::script_interface_psn
