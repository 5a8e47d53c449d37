#include "platform/http/http.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"
#include "platform/net_pool/net_pool.h"
#include "platform/ssl/ssl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>

namespace platform::http {

namespace http_internal {

// What a context takes from its network pool for itself.
constexpr size_t CONTEXT_BYTES = 1024;
constexpr long CONNECT_TIMEOUT_SECONDS = 30;
constexpr long TRANSFER_TIMEOUT_SECONDS = 300;

struct Header {
	SystemString name;
	SystemString value;
};

struct Context {
	int net_pool = 0;
	size_t pool_size = 0;
	size_t pool_used = 0;
};

struct Template {
	int context = 0;
	SystemString user_agent;
	int version = VERSION_1_1;
	bool auto_proxy = false;
};

struct Connection {
	int template_id = 0;
	bool keep_alive = false;
};

struct Request {
	int connection = 0;
	int method = METHOD_GET;
	SystemString url;
	SystemVector<Header> headers;
	bool sent = false;
	bool sending = false;
	long status = 0;
	// A string, not a vector: with our allocator a vector copies byte by byte,
	// which cost a 64 KiB answer more than its whole transfer.
	SystemString body;
	size_t read_at = 0;
};

// What one object holds of its context's pool.
template <class T>
struct Held {
	T object;
	size_t bytes = 0;
};

std::mutex _lock;
fault::InjectedFailure _failures;
int _next_id = 1;
std::map<int, Context, std::less<int>, SystemAllocator<std::pair<const int, Context>>> _contexts;
std::map<int, Held<Template>, std::less<int>, SystemAllocator<std::pair<const int, Held<Template>>>> _templates;
std::map<int, Held<Connection>, std::less<int>, SystemAllocator<std::pair<const int, Held<Connection>>>> _connections;
std::map<int, Held<Request>, std::less<int>, SystemAllocator<std::pair<const int, Held<Request>>>> _requests;
std::once_flag _curl_once;

int new_id_locked()
{
	int id = _next_id;
	_next_id = _next_id == 0x7FFFFFFF ? 1 : _next_id + 1;
	return id;
}

template <class M>
auto* find_locked(M& map, int id)
{
	auto it = map.find(id);
	return it == map.end() ? nullptr : &it->second;
}

// The context an object's bytes are charged to.
Context* context_of_template_locked(int template_id)
{
	auto* t = find_locked(_templates, template_id);
	return t ? find_locked(_contexts, t->object.context) : nullptr;
}

Context* context_of_connection_locked(int connection_id)
{
	auto* c = find_locked(_connections, connection_id);
	return c ? context_of_template_locked(c->object.template_id) : nullptr;
}

bool take_locked(Context& c, size_t bytes)
{
	if (bytes > c.pool_size - c.pool_used)
		return false;
	c.pool_used += bytes;
	return true;
}

// The id of a new object whose bytes are charged to context c.
int new_charged_id_locked(Context* c, size_t bytes)
{
	if (!c)
		return ERROR_INVALID_ID;
	if (!take_locked(*c, bytes))
		return ERROR_OUT_OF_MEMORY;
	return new_id_locked();
}

void give_back_locked(Context* c, size_t bytes)
{
	if (c)
		c->pool_used = bytes > c->pool_used ? 0 : c->pool_used - bytes;
}

bool http_url(const char* url)
{
	return url && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0);
}

// Header lines carry no line breaks of their own: one would start a header
// (or a request) the caller never wrote.
bool one_line(const char* text)
{
	for (const char* p = text; *p; ++p)
		if (*p == '\r' || *p == '\n')
			return false;
	return true;
}

int error_from_curl(CURLcode c)
{
	switch (c) {
	case CURLE_UNSUPPORTED_PROTOCOL:
	case CURLE_URL_MALFORMAT: return ERROR_INVALID_URL;
	case CURLE_OPERATION_TIMEDOUT: return ERROR_TIMEOUT;
	case CURLE_WRITE_ERROR: return ERROR_TOO_LARGE_RESPONSE;
	case CURLE_OUT_OF_MEMORY: return ERROR_OUT_OF_MEMORY;
	case CURLE_SSL_CONNECT_ERROR:
	case CURLE_PEER_FAILED_VERIFICATION:
	case CURLE_SSL_CERTPROBLEM:
	case CURLE_SSL_CIPHER:
	case CURLE_SSL_CACERT_BADFILE: return ERROR_SSL;
	default: return ERROR_NETWORK;
	}
}

// The body and the transfer it comes from.
struct BodyTarget {
	SystemString* body;
	CURL* curl;
};

size_t write_body(char* data, size_t size, size_t n, void* user)
{
	const BodyTarget& target = *static_cast<const BodyTarget*>(user);
	SystemString& body = *target.body;
	size_t bytes = size * n;
	// Returning less than was given ends the transfer.
	if (bytes > RESPONSE_MAX - body.size())
		return 0;
	// A body that says its length is given its room at once: grown as its
	// bytes came, a 64 KiB body was copied twice more on its way in. Only up to
	// RESERVE_MAX: a length is the server's word, and a few bytes saying
	// "64 MiB" must not take that much before the bytes come.
	constexpr curl_off_t RESERVE_MAX = 1 << 20;
	curl_off_t length = 0;
	if (body.empty() && curl_easy_getinfo(target.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
	    length > 0)
		body.reserve(static_cast<size_t>(length < RESERVE_MAX ? length : RESERVE_MAX));
	body.append(data, bytes);
	return bytes;
}

// One exchange as libcurl carries it out, outside the library's lock.
struct Exchange {
	SystemString url;
	int method;
	int version;
	bool keep_alive;
	bool auto_proxy;
	SystemVector<SystemString> lines;
	const void* data;
	size_t size;
	SystemString body;
	long status = 0;
};

int perform(Exchange& x)
{
	std::call_once(_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
	CURL* curl = curl_easy_init();
	if (!curl)
		return ERROR_OUT_OF_MEMORY;
	curl_slist* headers = curl_slist_append(nullptr, "Expect:");
	for (const SystemString& line : x.lines)
		headers = curl_slist_append(headers, line.c_str());
	curl_easy_setopt(curl, CURLOPT_URL, x.url.c_str());
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
	curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
	curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
	curl_easy_setopt(curl, CURLOPT_TIMEOUT, TRANSFER_TIMEOUT_SECONDS);
	curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, x.keep_alive ? 0L : 1L);
	// Loopback never goes through a proxy; other hosts only when asked.
	if (x.auto_proxy)
		curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
	else
		curl_easy_setopt(curl, CURLOPT_PROXY, "");
	curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
	                 x.version == VERSION_1_0 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
	curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
	BodyTarget target{&x.body, curl};
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
	static const char* const NAMES[] = {"GET", "POST", "HEAD", "OPTIONS", "PUT", "DELETE"};
	if (x.method == METHOD_HEAD) {
		curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
	} else if (x.method == METHOD_GET && x.size == 0) {
		curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
	} else {
		if (x.method != METHOD_POST)
			curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, NAMES[x.method]);
		if (x.size > 0 || x.method == METHOD_POST) {
			curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.size));
			curl_easy_setopt(curl, CURLOPT_POSTFIELDS, x.size > 0 ? x.data : "");
		}
	}
	CURLcode c = curl_easy_perform(curl);
	if (c == CURLE_OK)
		curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &x.status);
	curl_easy_cleanup(curl);
	curl_slist_free_all(headers);
	return c == CURLE_OK ? 0 : error_from_curl(c);
}

}  // namespace http_internal

using namespace http_internal;

int init(int net_pool_id, int ssl_context_id, size_t pool_size)
{
	if (int r = _failures.take("init"))
		return r;
	if (!ssl::valid(ssl_context_id) || pool_size == 0)
		return ERROR_INVALID_VALUE;
	if (int r = net_pool::take(net_pool_id, CONTEXT_BYTES))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	int id = new_id_locked();
	_contexts[id] = Context{net_pool_id, pool_size, 0};
	return id;
}

int term(int context)
{
	if (int r = _failures.take("term"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	Context* c = find_locked(_contexts, context);
	if (!c)
		return ERROR_INVALID_ID;
	net_pool::give_back(c->net_pool, CONTEXT_BYTES);
	_contexts.erase(context);
	return 0;
}

int create_template(int context, const char* user_agent, int http_version, int auto_proxy_conf)
{
	if (int r = _failures.take("create_template"))
		return r;
	if (!user_agent || !one_line(user_agent) || (http_version != VERSION_1_0 && http_version != VERSION_1_1))
		return ERROR_INVALID_VALUE;
	std::lock_guard<std::mutex> hold(_lock);
	size_t bytes = sizeof(Template) + strlen(user_agent) + 1;
	int id = new_charged_id_locked(find_locked(_contexts, context), bytes);
	if (id < 0)
		return id;
	_templates[id] = Held<Template>{Template{context, user_agent, http_version, auto_proxy_conf != 0}, bytes};
	return id;
}

int delete_template(int template_id)
{
	if (int r = _failures.take("delete_template"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	auto* t = find_locked(_templates, template_id);
	if (!t)
		return ERROR_INVALID_ID;
	give_back_locked(find_locked(_contexts, t->object.context), t->bytes);
	_templates.erase(template_id);
	return 0;
}

int create_connection_with_url(int template_id, const char* url, int keep_alive)
{
	if (int r = _failures.take("create_connection_with_url"))
		return r;
	if (!http_url(url))
		return ERROR_INVALID_URL;
	std::lock_guard<std::mutex> hold(_lock);
	size_t bytes = sizeof(Connection) + strlen(url) + 1;
	int id = new_charged_id_locked(context_of_template_locked(template_id), bytes);
	if (id < 0)
		return id;
	_connections[id] = Held<Connection>{Connection{template_id, keep_alive != 0}, bytes};
	return id;
}

int delete_connection(int connection_id)
{
	if (int r = _failures.take("delete_connection"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	auto* c = find_locked(_connections, connection_id);
	if (!c)
		return ERROR_INVALID_ID;
	give_back_locked(context_of_template_locked(c->object.template_id), c->bytes);
	_connections.erase(connection_id);
	return 0;
}

int create_request_with_url(int connection_id, int method, const char* url, uint64_t)
{
	if (int r = _failures.take("create_request_with_url"))
		return r;
	if (method < METHOD_GET || method > METHOD_DELETE)
		return ERROR_UNKNOWN_METHOD;
	if (!http_url(url))
		return ERROR_INVALID_URL;
	std::lock_guard<std::mutex> hold(_lock);
	size_t bytes = sizeof(Request) + strlen(url) + 1;
	int id = new_charged_id_locked(context_of_connection_locked(connection_id), bytes);
	if (id < 0)
		return id;
	Held<Request>& r = _requests[id];
	r.object.connection = connection_id;
	r.object.method = method;
	r.object.url = url;
	r.bytes = bytes;
	// The template's user agent is the request's first header.
	auto* conn = find_locked(_connections, connection_id);
	auto* t = find_locked(_templates, conn->object.template_id);
	r.object.headers.push_back(Header{"User-Agent", t->object.user_agent});
	return id;
}

int delete_request(int request_id)
{
	if (int r = _failures.take("delete_request"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	auto* r = find_locked(_requests, request_id);
	if (!r || r->object.sending)
		return ERROR_INVALID_ID;
	give_back_locked(context_of_connection_locked(r->object.connection), r->bytes);
	_requests.erase(request_id);
	return 0;
}

int add_request_header(int request_id, const char* name, const char* value, int mode)
{
	if (int r = _failures.take("add_request_header"))
		return r;
	if (!name || !value || !name[0] || !one_line(name) || !one_line(value) || strchr(name, ':') ||
	    (mode != HEADER_OVERWRITE && mode != HEADER_ADD))
		return ERROR_INVALID_VALUE;
	std::lock_guard<std::mutex> hold(_lock);
	auto* r = find_locked(_requests, request_id);
	if (!r)
		return ERROR_INVALID_ID;
	if (r->object.sent || r->object.sending)
		return ERROR_AFTER_SEND;
	Context* c = context_of_connection_locked(r->object.connection);
	size_t bytes = strlen(name) + strlen(value) + 2;
	if (!c || !take_locked(*c, bytes))
		return ERROR_OUT_OF_MEMORY;
	r->bytes += bytes;
	SystemVector<Header>& headers = r->object.headers;
	if (mode == HEADER_OVERWRITE)
		for (size_t i = headers.size(); i-- > 0;)
			if (strcasecmp(headers[i].name.c_str(), name) == 0)
				headers.erase(headers.begin() + static_cast<std::ptrdiff_t>(i));
	headers.push_back(Header{name, value});
	return 0;
}

int set_cookie_enabled(int request_id, int)
{
	std::lock_guard<std::mutex> hold(_lock);
	return find_locked(_requests, request_id) ? 0 : ERROR_INVALID_ID;
}

int send_request(int request_id, const void* data, size_t size)
{
	if (int r = _failures.take("send_request"))
		return r;
	if (size > 0 && !data)
		return ERROR_INVALID_VALUE;
	Exchange x;
	{
		std::lock_guard<std::mutex> hold(_lock);
		auto* r = find_locked(_requests, request_id);
		if (!r)
			return ERROR_INVALID_ID;
		if (r->object.sent || r->object.sending)
			return ERROR_AFTER_SEND;
		auto* conn = find_locked(_connections, r->object.connection);
		auto* t = conn ? find_locked(_templates, conn->object.template_id) : nullptr;
		if (!t)
			return ERROR_INVALID_ID;
		x.url = r->object.url;
		x.method = r->object.method;
		x.version = t->object.version;
		x.keep_alive = conn->object.keep_alive;
		x.auto_proxy = t->object.auto_proxy;
		for (const Header& h : r->object.headers)
			// libcurl sends a header without a value when its name ends in ';'.
			x.lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
		x.data = data;
		x.size = size;
		r->object.sending = true;
	}
	int result = perform(x);
	std::lock_guard<std::mutex> hold(_lock);
	auto* r = find_locked(_requests, request_id);
	r->object.sending = false;
	if (result != 0)
		return result;
	r->object.sent = true;
	r->object.status = x.status;
	r->object.body.swap(x.body);
	return 0;
}

int get_status_code(int request_id, int* status)
{
	if (int r = _failures.take("get_status_code"))
		return r;
	if (!status)
		return ERROR_INVALID_VALUE;
	std::lock_guard<std::mutex> hold(_lock);
	auto* r = find_locked(_requests, request_id);
	if (!r)
		return ERROR_INVALID_ID;
	if (!r->object.sent)
		return ERROR_BEFORE_SEND;
	*status = static_cast<int>(r->object.status);
	return 0;
}

int read_data(int request_id, void* data, size_t size)
{
	if (int r = _failures.take("read_data"))
		return r;
	if (!data && size > 0)
		return ERROR_INVALID_VALUE;
	std::lock_guard<std::mutex> hold(_lock);
	auto* r = find_locked(_requests, request_id);
	if (!r)
		return ERROR_INVALID_ID;
	if (!r->object.sent)
		return ERROR_BEFORE_SEND;
	const SystemString& body = r->object.body;
	size_t n = std::min(size, body.size() - r->object.read_at);
	// An answer is an int: no read hands out more than one can count.
	n = std::min(n, static_cast<size_t>(0x7FFFFFFF));
	if (n > 0)
		memcpy(data, body.data() + r->object.read_at, n);
	r->object.read_at += n;
	return static_cast<int>(n);
}

unsigned open_objects()
{
	std::lock_guard<std::mutex> hold(_lock);
	return static_cast<unsigned>(_contexts.size() + _templates.size() + _connections.size() + _requests.size());
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	for (auto& c : _contexts)
		net_pool::give_back(c.second.net_pool, CONTEXT_BYTES);
	_contexts.clear();
	_templates.clear();
	_connections.clear();
	_requests.clear();
	_failures.clear();
}

}  // namespace platform::http
