#pragma once
// Stand-in for the console's HTTP library: a context over a network pool and
// an SSL context; templates (the user agent and protocol version), connections
// and requests made from URLs; headers added to a request, which is then sent
// with its body, and whose status and body are read back.
//
// Here requests go out through libcurl. Only http and https URLs are taken,
// https always verifies the peer, redirects are not followed and no cookies
// are kept. Sending carries out the whole exchange and keeps the response
// body for read_data; the URLs and headers a context's objects hold come out
// of its pool. Calls may come from any thread, each object used by one at a
// time.

#include <cstddef>
#include <cstdint>

namespace platform::http {

// Request methods.
constexpr int METHOD_GET = 0;
constexpr int METHOD_POST = 1;
constexpr int METHOD_HEAD = 2;
constexpr int METHOD_OPTIONS = 3;
constexpr int METHOD_PUT = 4;
constexpr int METHOD_DELETE = 5;

constexpr int VERSION_1_0 = 1;
constexpr int VERSION_1_1 = 2;

// add_request_header: replace any header of that name, or add one more.
constexpr int HEADER_OVERWRITE = 0;
constexpr int HEADER_ADD = 1;

constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80431002u);
constexpr int ERROR_OUT_OF_MEMORY = static_cast<int>(0x80431022u);
constexpr int ERROR_INVALID_ID = static_cast<int>(0x80431100u);
constexpr int ERROR_INVALID_VALUE = static_cast<int>(0x804311FEu);
constexpr int ERROR_INVALID_URL = static_cast<int>(0x80433060u);
constexpr int ERROR_UNKNOWN_METHOD = static_cast<int>(0x8043100Bu);
constexpr int ERROR_BEFORE_SEND = static_cast<int>(0x80431074u);
constexpr int ERROR_AFTER_SEND = static_cast<int>(0x80431076u);
constexpr int ERROR_NETWORK = static_cast<int>(0x80431063u);
constexpr int ERROR_TIMEOUT = static_cast<int>(0x80431068u);
constexpr int ERROR_SSL = static_cast<int>(0x80431075u);
constexpr int ERROR_TOO_LARGE_RESPONSE = static_cast<int>(0x80431071u);

// The largest response body a request keeps.
constexpr size_t RESPONSE_MAX = 64u << 20;

// A context id (1 and up) or an error; the pool holds its objects' URLs and headers.
int init(int net_pool_id, int ssl_context_id, size_t pool_size);
int term(int context);

// Object ids (1 and up) or errors.
int create_template(int context, const char* user_agent, int http_version, int auto_proxy_conf);
int delete_template(int template_id);
int create_connection_with_url(int template_id, const char* url, int keep_alive);
int delete_connection(int connection_id);
int create_request_with_url(int connection_id, int method, const char* url, uint64_t content_length);
int delete_request(int request_id);

int add_request_header(int request_id, const char* name, const char* value, int mode);
int set_cookie_enabled(int request_id, int enabled);
// Carries out the exchange: the request with `size` bytes of body.
int send_request(int request_id, const void* data, size_t size);
int get_status_code(int request_id, int* status);
// The next bytes of the response body, at most `size`: how many, 0 at its end.
int read_data(int request_id, void* data, size_t size);

// Test hooks.
unsigned open_objects();
// The next call whose name equals `call` ("init", "create_template",
// "create_connection_with_url", "create_request_with_url",
// "add_request_header", "send_request", "get_status_code", "read_data",
// "delete_request", "delete_connection", "delete_template", "term") returns `code`.
void inject_failure(const char* call, int code);
// Forgets every context and object and the injected failure.
void reset();

}  // namespace platform::http
