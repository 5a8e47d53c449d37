#pragma once
// Stand-in for the console's NP web API library: requests to the platform's
// web services on behalf of a user, plain or in several parts, and push
// events for the data types a user's (or a service's) filter names.
//
// Here a request goes to <base address>/<API group><path> through the HTTP
// library's stand-in on the context the library was initialised with; the
// base address is the program's to set and no request goes out without one.
// Push events come from the test hook and are delivered by check_callback.
// Calls may come from any thread, each request used by one at a time; push
// callbacks run on the thread that calls check_callback.

#include "platform/np/np.h"

#include <cstddef>
#include <cstdint>

namespace platform::np_webapi {

constexpr int METHOD_GET = 0;
constexpr int METHOD_POST = 1;
constexpr int METHOD_PUT = 2;
constexpr int METHOD_DELETE = 3;

constexpr unsigned PUSH_EVENT_DATA_TYPE_LEN_MAX = 64;
constexpr unsigned MULTIPART_PARTS_MAX = 8;

constexpr int ERROR_OUT_OF_MEMORY = static_cast<int>(0x80552901u);
constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x80552902u);
constexpr int ERROR_LIB_CONTEXT_NOT_FOUND = static_cast<int>(0x80552904u);
constexpr int ERROR_USER_CONTEXT_NOT_FOUND = static_cast<int>(0x80552905u);
constexpr int ERROR_REQUEST_NOT_FOUND = static_cast<int>(0x80552906u);
constexpr int ERROR_PUSH_EVENT_FILTER_NOT_FOUND = static_cast<int>(0x8055290Bu);
constexpr int ERROR_PUSH_EVENT_CALLBACK_NOT_FOUND = static_cast<int>(0x8055290Cu);
constexpr int ERROR_HANDLE_NOT_FOUND = static_cast<int>(0x8055290Du);
// A request sent again, or a part added after it went out.
constexpr int ERROR_PROHIBITED_FUNCTION_CALL = static_cast<int>(0x80552916u);
constexpr int ERROR_MULTIPART_PART_NOT_FOUND = static_cast<int>(0x80552917u);
// The program named no base address: the stand-in's own.
constexpr int ERROR_NO_BASE_ADDRESS = static_cast<int>(0x805529F0u);

struct PeerAddress {
	np::OnlineId online_id;
	uint8_t platform;
	uint8_t reserved[3];
};

struct PushEventDataType {
	char val[PUSH_EVENT_DATA_TYPE_LEN_MAX + 1];
};

struct ContentParameter {
	size_t content_length;
	const char* content_type;
};

struct HttpHeader {
	const char* name;
	const char* value;
};

struct MultipartPartParameter {
	const HttpHeader* headers;
	size_t header_num;
	size_t content_length;
};

// user_context, callback id, filter id, to, from, data type, data, size, argument.
using PushEventCallback = void (*)(int32_t user_context, int32_t callback_id, int32_t filter_id,
                                   const PeerAddress* to, const PeerAddress* from,
                                   const PushEventDataType* data_type, const char* data, size_t size, void* arg);

// A library context (1 and up) or an error; its requests go through the HTTP context.
int initialize(int http_context_id, size_t pool_size);
int terminate(int lib_context);
int create_handle(int lib_context);
int delete_handle(int lib_context, int handle);
// A user context (1 and up) or an error.
int create_context(int lib_context, const np::OnlineId* online_id);
int delete_context(int user_context);

int create_request(int user_context, const char* api_group, const char* path, int method,
                   const ContentParameter* content, int64_t* request_id);
int send_request(int64_t request_id, const void* data, size_t size);
int create_multipart_request(int user_context, const char* api_group, const char* path, int method,
                             int64_t* request_id);
int add_multipart_part(int64_t request_id, const MultipartPartParameter* part, int32_t* index);
// The part's bytes; the request goes out once every part has its own.
int send_multipart_request(int64_t request_id, int32_t index, const void* data, size_t size);
int get_http_status_code(int64_t request_id, int32_t* status);
// The next bytes of the response body, at most `size`: how many, 0 at its end.
int read_data(int64_t request_id, void* data, size_t size);
int delete_request(int64_t request_id);

// A filter id (1 and up) or an error.
int create_push_event_filter(int lib_context, const PushEventDataType* types, size_t n);
int delete_push_event_filter(int lib_context, int32_t filter_id);
// A callback id (1 and up) or an error.
int register_push_event_callback(int user_context, int32_t filter_id, PushEventCallback callback, void* arg);
int unregister_push_event_callback(int user_context, int32_t callback_id);
int create_service_push_event_filter(int lib_context, int handle, const char* service_name, uint32_t service_label,
                                     const PushEventDataType* types, size_t n);
int delete_service_push_event_filter(int lib_context, int32_t filter_id);
int register_service_push_event_callback(int user_context, int32_t filter_id, PushEventCallback callback, void* arg);
int unregister_service_push_event_callback(int context, int32_t callback_id);
// Delivers the push events that arrived, oldest first, to the callbacks whose
// user is the receiver and whose filter names the event's data type.
int check_callback();

// A player's identity from its online id as text (3 to 16 letters, digits,
// '-' or '_'); ERROR_INVALID_ARGUMENT for any other text.
int utility_parse_np_id(const char* text, np::NpId* np_id);

// Where requests go: "http://host:port" or "https://host"; empty or null: nowhere.
void set_base_address(const char* address);

// Test hooks.
// An event for `to` from `from`; with a service name, for that service's filters.
void inject_push_event(const PeerAddress& to, const PeerAddress& from, const char* data_type, const void* data,
                       size_t size, const char* service_name);
unsigned open_objects();
// The next call whose name equals `call` ("initialize", "create_handle",
// "create_context", "create_request", "send_request",
// "create_multipart_request", "add_multipart_part", "send_multipart_request",
// "get_http_status_code", "read_data", "create_push_event_filter",
// "register_push_event_callback") returns `code`.
void inject_failure(const char* call, int code);
// Forgets every context, request, filter, callback, event, failure and the base address.
void reset();

}  // namespace platform::np_webapi
