// The WebApi table of the online services' Lua module: requests to the
// platform's web services on behalf of a player, each a job Lua polls by id;
// session creation in three parts; and the push events the player subscribed
// to, taken one at a time.

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/utility/lua_config_value.h"
#include "foundation/collection/array.h"
#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_json.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/np_webapi/np_webapi.h"
#include "ps4/ps4_psn/psn/script_functions.h"
#include "ps4/ps4_psn/psn/web_api.h"
#include "ps4/ps4_psn/psn/web_api_result.h"

#include <cstdio>
#include <cstring>

namespace kelvaron::script_interface_psn {

namespace script_interface_web_api_internal {

namespace webapi = platform::np_webapi;
using Method = IWebApi::RequestMethod;

// Gives the bindings below their manager or raises a Lua error; since luaL_error does not return,
// the null pointer is never dereferenced.
IWebApi& services(lua_State* L)
{
	if (!web_api)
		luaL_error(L, "The web API is not available");
	return *web_api;
}

// A method constant; any other value is sent as DELETE, as the manager would.
Method::Enum method_argument(lua_State* L, int i)
{
	int m = int_argument(L, i);
	// The range is checked on the plain int, before the cast, so no number outside GET to DELETE
	// is turned into the enum.
	return m >= Method::GET && m <= Method::DELETE ? static_cast<Method::Enum>(m) : Method::DELETE;
}

// The value at i written as JSON into out.
void json_argument(lua_State* L, int i, generate_json::JsonFormat format, StringStream& out, Allocator& a)
{
	// The Lua value is first converted to a config value and then written out. That intermediate
	// value ends with this function; only the text in out remains.
	DynamicConfigValue value(a);
	LuaStack stack(L);
	config_value_from_stack_entry(stack, i, value);
	generate_json::generate_json(value, out, format);
}

// Takes the player, API group and path, then optionally a method and content. With three arguments
// it sends a GET without content.
int web_api_send_request(lua_State* L)
{
	IWebApi& m = services(L);
	int top = lua_gettop(L);
	platform::np::NpId id = np_id_argument(L, 1, "Not an SceNpId");
	IWebApi::Request request;
	// Zeroing makes the optional parts absent by default: no content, zero lengths and not
	// multipart.
	memset(&request, 0, sizeof(request));
	request.api_group = luaL_checkstring(L, 2);
	request.path = luaL_checkstring(L, 3);
	request.method = top >= 4 ? method_argument(L, 4) : Method::GET;
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	// Declared outside the branch because request.content may point into it until send_request has
	// returned.
	StringStream json(ta);
	if (top >= 5) {
		// Tests the exact type, since lua_isstring would also accept numbers. A string is sent as
		// it stands, while a number, table or other value is written as JSON.
		if (lua_type(L, 5) == LUA_TSTRING) {
			size_t n = 0;
			// This points at Lua's own string, which stays valid because the argument remains on
			// the stack during the call.
			request.content = lua_tolstring(L, 5, &n);
			if (n > UINT32_MAX)
				return luaL_error(L, "Content too long");
			request.content_length = static_cast<unsigned>(n);
		} else {
			json_argument(L, 5, generate_json::PRETTY, json, ta);
			request.content = json.c_str();
			request.content_length = json.size();
		}
	}
	lua_pushnumber(L, m.send_request(id.handle, request));
	return 1;
}

// Builds a multipart POST from a JSON description, an image and eight bytes of session data. The
// buffers of all three parts are locals or come from the local allocator, so they last until
// send_request has returned.
int web_api_create_session_request(lua_State* L)
{
	IWebApi& m = services(L);
	platform::np::NpId id = np_id_argument(L, 1, "Not an SceNpId");
	IWebApi::Request request;
	memset(&request, 0, sizeof(request));
	request.api_group = luaL_checkstring(L, 2);
	request.path = luaL_checkstring(L, 3);
	request.method = Method::POST;
	request.is_multipart = true;
	const char* image_name = luaL_checkstring(L, 4);
	const char* session_data = luaL_checkstring(L, 5);
	luaL_checktype(L, 6, LUA_TTABLE);

	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	StringStream json(ta);
	json_argument(L, 6, generate_json::PRETTY_CRLF, json, ta);
	// Appended before the pointer and size are taken: growing the stream may move its buffer, and
	// the length has to include these two bytes.
	json << "\r\n";
	request.content = json.c_str();
	request.content_length = json.size();

	int image_size = 0;
	const void* image = m.get_session_image(image_name, image_size);
	void* image_copy = nullptr;
	// Without an image the second part keeps its null pointer and zero length, and the request is
	// still sent.
	if (image && image_size > 0) {
		image_copy = ta.allocate(static_cast<unsigned>(image_size), 4);
		memcpy(image_copy, image, static_cast<size_t>(image_size));
		request.content2 = image_copy;
		request.content_length2 = static_cast<unsigned>(image_size);
	}

	unsigned long long value = 0;
	// The text is read as hexadecimal, so "1f" gives 31. If it does not start with a hexadecimal
	// number the value is 0, and eight zero bytes are sent.
	if (sscanf(session_data, "%llx", &value) != 1)
		value = 0;
	unsigned char bytes[8];
	// Lowest byte first, whatever the byte order of the machine: "0102" becomes 02 01 followed by
	// six zero bytes.
	for (int i = 0; i < 8; ++i)
		bytes[i] = static_cast<unsigned char>(value >> (8 * i));
	request.content3 = bytes;
	request.content_length3 = sizeof(bytes);
	lua_pushnumber(L, m.send_request(id.handle, request));
	return 1;
}

int web_api_has_request_result(lua_State* L)
{
	IWebApi& m = services(L);
	lua_pushboolean(L, m.has_request_result(job_argument(L, 1)));
	return 1;
}

int web_api_request_result(lua_State* L)
{
	IWebApi& m = services(L);
	unsigned job = job_argument(L, 1);
	if (!m.has_request_result(job))
		return luaL_error(L, "has_request_result() does not exist for ID");
	IWebApi::RequestResult r = m.request_result(job);
	int format = lua_gettop(L) >= 2 ? int_argument(L, 2) : static_cast<int>(WebApiResultFormat::TABLE);
	// An unknown format falls back to TABLE instead of raising an error, unlike get_result in the
	// Tus table.
	WebApiResultFormat f = format == static_cast<int>(WebApiResultFormat::STRING)   ? WebApiResultFormat::STRING
	                       : format == static_cast<int>(WebApiResultFormat::UINT64) ? WebApiResultFormat::UINT64
	                                                                                : WebApiResultFormat::TABLE;
	// The helper's return value is passed on to Lua as the number of results.
	return push_web_api_result(L, r.response_body, r.response_body_size, f);
}

// The strings from `first` on, as data types; a name the platform cannot hold
// is a Lua error before anything changes.
void filters_from(lua_State* L, int first, Array<const char*>& out)
{
	for (int i = first; i <= lua_gettop(L); ++i) {
		size_t n = 0;
		const char* s = luaL_checklstring(L, i, &n);
		// Comparing strlen with the Lua length rejects names with a zero byte inside: "ab", a zero
		// and "c" have length 4 but strlen 2.
		if (n > webapi::PUSH_EVENT_DATA_TYPE_LEN_MAX || strlen(s) != n)
			luaL_error(L, "strlen32(filters[i]) <= SCE_NP_WEBAPI_PUSH_EVENT_DATA_TYPE_LEN_MAX: bad push event filter %s", s);
		// Only the pointer is stored. It is good while the arguments stay on the stack, which
		// covers the manager call made by the binding.
		out.push_back(s);
	}
}

// The whole list is checked before the manager is called. Naming no filters passes an empty list.
int web_api_set_push_event_filters(lua_State* L)
{
	IWebApi& m = services(L);
	platform::np::NpId id = np_id_argument(L, 1, "Not an SceNpId");
	TempAllocatorWithStackBuffer<512> ta(memory_globals::thread_pool());
	Array<const char*> filters(ta);
	filters_from(L, 2, filters);
	m.set_push_event_filters(id.handle, filters.begin(), filters.size());
	return 0;
}

// Here the service name takes index 2, so the filters start at 3.
int web_api_set_service_push_event_filters(lua_State* L)
{
	IWebApi& m = services(L);
	platform::np::NpId id = np_id_argument(L, 1, "Not an SceNpId");
	const char* service = luaL_checkstring(L, 2);
	TempAllocatorWithStackBuffer<512> ta(memory_globals::thread_pool());
	Array<const char*> filters(ta);
	filters_from(L, 3, filters);
	m.set_service_push_event_filters(id.handle, service, filters.begin(), filters.size());
	return 0;
}

// Fills a new table and then stores it in the one below it, which is on top again afterwards. The
// online id is pushed at its full fixed size, with any zero bytes it contains.
void push_peer(lua_State* L, const webapi::PeerAddress& a, const char* field)
{
	lua_createtable(L, 0, 2);
	lua_pushlstring(L, reinterpret_cast<const char*>(&a.online_id), sizeof(a.online_id));
	lua_setfield(L, -2, "online_id");
	lua_pushnumber(L, a.platform);
	lua_setfield(L, -2, "platform");
	lua_setfield(L, -2, field);
}

// Returns nothing when no event waits, otherwise one table with both the raw text and the parsed
// data.
int web_api_push_event(lua_State* L)
{
	IWebApi& m = services(L);
	if (!m.has_push_event())
		return 0;
	// A reference to the manager's event, not a copy, so consume_push_event has to come after the
	// last use of it.
	const IWebApi::PushEvent& e = m.push_event();
	lua_createtable(L, 0, 5);
	push_peer(L, e.to, "to");
	push_peer(L, e.from, "from");
	// The length is bounded by the array, so a name that fills it without a terminator is not read
	// past its end.
	lua_pushlstring(L, e.data_type.val, strnlen(e.data_type.val, sizeof(e.data_type.val)));
	lua_setfield(L, -2, "data_type");
	lua_pushlstring(L, e.data, e.data_size);
	lua_setfield(L, -2, "raw");
	const char* error = nullptr;
	// A failed parse leaves the event first in the queue.
	if (!push_json(L, e.data, e.data_size, error))
		return luaL_error(L, "Parse error %s", error);
	// On success push_json has left the parsed value on top of the stack, with the event table
	// just below it.
	lua_setfield(L, -2, "data");
	m.consume_push_event();
	return 1;
}

int web_api_status(lua_State* L)
{
	IWebApi& m = services(L);
	lua_pushnumber(L, m.status(job_argument(L, 1)));
	return 1;
}

int web_api_free(lua_State* L)
{
	IWebApi& m = services(L);
	unsigned job = job_argument(L, 1);
	// Freeing is refused for an id the manager reports as unknown, so a mistaken id shows up as an
	// error in the script.
	if (m.status(job) == IWebApi::Status::UNKNOWN)
		return luaL_error(L, "Cannot free unknown jobs.");
	m.free_job(job);
	return 0;
}

}  // namespace script_interface_web_api_internal

// Registration does not touch the manager; each function checks for it when a script calls it.
void load_web_api(LuaEnvironment& env)
{
	namespace in = script_interface_web_api_internal;
	env.add_module_function("WebApi", "send_request", in::web_api_send_request);
	env.add_module_function("WebApi", "create_session_request", in::web_api_create_session_request);
	env.add_module_function("WebApi", "has_request_result", in::web_api_has_request_result);
	env.add_module_function("WebApi", "request_result", in::web_api_request_result);
	env.add_module_function("WebApi", "set_push_event_filters", in::web_api_set_push_event_filters);
	env.add_module_function("WebApi", "set_service_push_event_filters", in::web_api_set_service_push_event_filters);
	env.add_module_function("WebApi", "push_event", in::web_api_push_event);
	env.add_module_function("WebApi", "status", in::web_api_status);
	env.add_module_function("WebApi", "free", in::web_api_free);
}

}  // namespace kelvaron::script_interface_psn
