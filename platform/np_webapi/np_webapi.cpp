/*
 * Lets a program send web requests to one configured base address and receive queued push events.
 * Library contexts, handles, user contexts, requests, filters and callbacks live in maps under
 * _lock, keyed by ids from one counter. A request needs a library context, a user context and a
 * base address; it is created, sent once on the calling thread through the HTTP library, then read
 * for its status and body until it is deleted. Sending and push callbacks run with the lock
 * released, on copies made under it. Push events wait in a queue until check_callback() matches
 * them against filters and callbacks.
 */
#include "platform/np_webapi/np_webapi.h"

#include "platform/fault/injected_failure.h"
#include "platform/http/http.h"
#include "platform/kernel/system_allocator.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace platform::np_webapi {

namespace np_webapi_internal {

const char* const USER_AGENT = "kelvaron-webapi/0.1";

// Nodes of a std::map do not move when others are added or erased, so a pointer to an entry holds
// as long as that entry exists and the lock is kept.
template <class T>
using IdMap = std::map<int64_t, T, std::less<int64_t>, SystemAllocator<std::pair<const int64_t, T>>>;

struct Header {
	SystemString name;
	SystemString value;
};

struct Part {
	SystemVector<Header> headers;
	// The length announced when the part is added; the data sent later must have exactly this
	// size.
	size_t length = 0;
	SystemString data;
	// Kept apart from data because a part of length 0 is also complete only once it has been sent.
	bool has_data = false;
};

struct Request {
	int user_context = 0;
	SystemString url;
	int method = METHOD_GET;
	bool multipart = false;
	SystemString content_type;
	SystemVector<Part> parts;
	// Set before the send begins and not cleared again, so a request whose send failed cannot be
	// sent a second time.
	bool sent = false;
	// The three HTTP ids are -1 while there is no such object; close_http() relies on that.
	int http_template = -1;
	int http_connection = -1;
	int http_request = -1;
};

struct UserContext {
	int lib_context = 0;
	np::OnlineId online_id{};
};

struct Filter {
	int lib_context = 0;
	// Tells service filters from plain ones. Both kinds share one map, and each kind's functions
	// refuse an id of the other.
	bool service = false;
	SystemString service_name;
	SystemVector<SystemString> types;
};

struct Callback {
	int user_context = 0;
	int32_t filter = 0;
	PushEventCallback callback = nullptr;
	void* arg = nullptr;
	bool service = false;
};

struct Event {
	PeerAddress to;
	PeerAddress from;
	PushEventDataType type;
	SystemString data;
	bool service = false;
	SystemString service_name;
};

std::mutex _lock;
fault::InjectedFailure _failures;
SystemString _base;
int64_t _next_id = 1;
IdMap<int> _libs;  // library context -> HTTP context
IdMap<int> _handles;
IdMap<UserContext> _users;
IdMap<Request> _requests;
IdMap<Filter> _filters;
IdMap<Callback> _callbacks;
// Events not yet taken by check_callback(), oldest first.
SystemVector<Event> _events;

int new_id_locked()
{
	int64_t id = _next_id;
	// Ids run from 1 to 0x7FFFFFFF and then start again at 1, so they fit a positive int and 0 is
	// not handed out.
	_next_id = _next_id == 0x7FFFFFFF ? 1 : _next_id + 1;
	return static_cast<int>(id);
}

// An API group names a service, never a place: letters, digits, '-' and '_'.
bool valid_group(const char* g)
{
	if (!g || !g[0])
		return false;
	// Slashes, dots, colons and percent signs all fail here, so a group stays a single segment of
	// the URL: "user_info" passes, "a/b" does not.
	for (const char* p = g; *p; ++p)
		if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' ||
		      *p == '_'))
			return false;
	return true;
}

bool valid_path(const char* p)
{
	if (!p || p[0] != '/')
		return false;
	for (; *p; ++p)
		if (static_cast<unsigned char>(*p) <= ' ')
			return false;
	return true;
}

int http_method(int m)
{
	switch (m) {
	case METHOD_GET: return http::METHOD_GET;
	case METHOD_POST: return http::METHOD_POST;
	case METHOD_PUT: return http::METHOD_PUT;
	// Stands for METHOD_DELETE: make_request_locked() has already refused values outside
	// METHOD_GET to METHOD_DELETE.
	default: return http::METHOD_DELETE;
	}
}

// The part both kinds of request share. It fills r but does not store it; the caller adds its own
// fields and puts it in _requests under the same lock. The id is drawn and written to request_id
// only after all checks have passed.
int make_request_locked(int user_context, const char* api_group, const char* path, int method, int64_t* request_id,
                        Request& r)
{
	if (!request_id || !valid_group(api_group) || !valid_path(path) || method < METHOD_GET || method > METHOD_DELETE)
		return ERROR_INVALID_ARGUMENT;
	auto u = _users.find(user_context);
	if (u == _users.end())
		return ERROR_USER_CONTEXT_NOT_FOUND;
	if (_base.empty())
		return ERROR_NO_BASE_ADDRESS;
	r.user_context = user_context;
	// The base has no slash at its end and the path begins with one, so group "users" and path
	// "/v1/me" add "/users/v1/me". The URL is fixed here; a later set_base_address() does not
	// change it.
	r.url = _base + "/" + api_group + path;
	r.method = method;
	int id = new_id_locked();
	*request_id = id;
	return 0;
}

// Deletes in the reverse of the order perform() creates: request, connection, template. The ids go
// back to -1, so a second call does nothing.
void close_http(Request& r)
{
	if (r.http_request >= 0)
		http::delete_request(r.http_request);
	if (r.http_connection >= 0)
		http::delete_connection(r.http_connection);
	if (r.http_template >= 0)
		http::delete_template(r.http_template);
	r.http_request = r.http_connection = r.http_template = -1;
}

// Sends the body through the HTTP library, outside the lock; the request's
// HTTP objects stay for the status and the body.
int perform(int http_context, Request& r, const SystemString& body, const SystemString& content_type)
{
	r.http_template = http::create_template(http_context, USER_AGENT, http::VERSION_1_1, 1);
	// From here e holds the first error; each later step runs only while it is 0, so a failed step
	// is not followed by calls on ids that do not exist.
	int e = r.http_template < 0 ? r.http_template : 0;
	if (!e) {
		r.http_connection = http::create_connection_with_url(r.http_template, r.url.c_str(), 0);
		e = r.http_connection < 0 ? r.http_connection : 0;
	}
	if (!e) {
		r.http_request = http::create_request_with_url(r.http_connection, http_method(r.method), r.url.c_str(),
		                                               body.size());
		e = r.http_request < 0 ? r.http_request : 0;
	}
	// Without a content type no such header is added by this code.
	if (!e && !content_type.empty())
		e = http::add_request_header(r.http_request, "Content-Type", content_type.c_str(), http::HEADER_ADD);
	if (!e)
		e = http::send_request(r.http_request, body.data(), body.size());
	// On any error the objects made so far are deleted and r is left with -1 in all three ids, so
	// the copy that goes back into the map refers to nothing already deleted. The first error is
	// what the caller gets.
	if (e) {
		int req = r.http_request, conn = r.http_connection, tmpl = r.http_template;
		r.http_request = r.http_connection = r.http_template = -1;
		if (req >= 0)
			http::delete_request(req);
		if (conn >= 0)
			http::delete_connection(conn);
		if (tmpl >= 0)
			http::delete_template(tmpl);
	}
	return e;
}

// Takes the request out for sending: its copy goes back once it is sent.
int send_locked_then(int64_t request_id, Request*& r, int& http_context)
{
	auto it = _requests.find(request_id);
	if (it == _requests.end())
		return ERROR_REQUEST_NOT_FOUND;
	if (it->second.sent)
		return ERROR_PROHIBITED_FUNCTION_CALL;
	r = &it->second;
	auto u = _users.find(r->user_context);
	// A missing user context and a missing library context end in the same answer: the first skips
	// the library lookup and goes straight to _libs.end().
	auto l = u == _users.end() ? _libs.end() : _libs.find(u->second.lib_context);
	if (l == _libs.end())
		return ERROR_USER_CONTEXT_NOT_FOUND;
	http_context = l->second;
	return 0;
}

// Sends the copy taken out by send_locked_then and puts it back, unless the
// request was deleted while it was out.
int perform_and_put_back(int64_t request_id, int http_context, Request& copy, const SystemString& body,
                         const SystemString& content_type)
{
	int e = perform(http_context, copy, body, content_type);
	std::lock_guard<std::mutex> hold(_lock);
	auto it = _requests.find(request_id);
	// While the copy was out, the entry in the map still had -1 for its HTTP ids, so whoever
	// deleted it could not close them. The copy holds the only record of them and closes them
	// here, and the caller hears ERROR_REQUEST_NOT_FOUND even if the send succeeded.
	if (it == _requests.end()) {
		close_http(copy);
		return ERROR_REQUEST_NOT_FOUND;
	}
	// Stored also after a failed send; the entry then has no HTTP request, but it remains until it
	// is deleted.
	it->second = std::move(copy);
	return e;
}

// The parts as one body, each with its headers and length, between
// boundaries none of them holds.
SystemString multipart_body(const Request& r, SystemString& boundary)
{
	// Tries numbered boundaries until one appears in no part. With two parts of which one contains
	// "kelvaron-part-2-0", the result is "kelvaron-part-2-1". The search ends because finite data
	// can hold only finitely many of these names.
	for (unsigned n = 0;; ++n) {
		char b[64];
		snprintf(b, sizeof(b), "kelvaron-part-%u-%u", static_cast<unsigned>(r.parts.size()), n);
		bool clash = false;
		for (const Part& p : r.parts)
			clash = clash || p.data.find(b) != SystemString::npos;
		if (!clash) {
			boundary = b;
			break;
		}
	}
	SystemString body;
	for (const Part& p : r.parts) {
		body += "--" + boundary + "\r\n";
		for (const Header& h : p.headers)
			body += h.name + ": " + h.value + "\r\n";
		// Counts the data alone. The line break written after it belongs to the next boundary, so
		// a part of 5 bytes says 5 although 7 bytes follow its headers.
		body += "Content-Length: " + SystemString(std::to_string(p.data.size()).c_str()) + "\r\n\r\n";
		body += p.data + "\r\n";
	}
	// The two dashes after the boundary mark the end of the last part.
	body += "--" + boundary + "--\r\n";
	return body;
}

// Header text must pass this: a line break inside it would end the header early and turn the rest
// into another one. Null fails as well, so callers may use the string once this returns true.
bool one_line(const char* s)
{
	return s && !strchr(s, '\r') && !strchr(s, '\n');
}

}  // namespace np_webapi_internal

using namespace np_webapi_internal;

int initialize(int http_context_id, size_t pool_size)
{
	if (int r = _failures.take("initialize"))
		return r;
	// The pool size is only checked for being non-zero; no pool is made from it.
	if (http_context_id <= 0 || pool_size == 0)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	int id = new_id_locked();
	_libs[id] = http_context_id;
	return id;
}

int terminate(int lib_context)
{
	std::lock_guard<std::mutex> hold(_lock);
	// Removes the library context alone. Its user contexts, requests and filters keep their
	// entries and need their own deletes, but a request under it can no longer be sent.
	return _libs.erase(lib_context) ? 0 : ERROR_LIB_CONTEXT_NOT_FOUND;
}

int create_handle(int lib_context)
{
	if (int r = _failures.take("create_handle"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (!_libs.count(lib_context))
		return ERROR_LIB_CONTEXT_NOT_FOUND;
	int id = new_id_locked();
	_handles[id] = lib_context;
	return id;
}

int delete_handle(int lib_context, int handle)
{
	std::lock_guard<std::mutex> hold(_lock);
	auto it = _handles.find(handle);
	// A handle is found only through the library context it was made for.
	if (it == _handles.end() || it->second != lib_context)
		return ERROR_HANDLE_NOT_FOUND;
	_handles.erase(it);
	return 0;
}

int create_context(int lib_context, const np::OnlineId* online_id)
{
	if (int r = _failures.take("create_context"))
		return r;
	if (!online_id)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	if (!_libs.count(lib_context))
		return ERROR_LIB_CONTEXT_NOT_FOUND;
	int id = new_id_locked();
	_users[id] = UserContext{lib_context, *online_id};
	return id;
}

int delete_context(int user_context)
{
	std::lock_guard<std::mutex> hold(_lock);
	// Requests and callbacks of the user stay in their maps. Sending such a request then answers
	// ERROR_USER_CONTEXT_NOT_FOUND, and check_callback() passes over such callbacks.
	return _users.erase(user_context) ? 0 : ERROR_USER_CONTEXT_NOT_FOUND;
}

int create_request(int user_context, const char* api_group, const char* path, int method,
                   const ContentParameter* content, int64_t* request_id)
{
	if (int r = _failures.take("create_request"))
		return r;
	// Checked on creation because perform() later places this text in a header as it is.
	if (content && content->content_type && !one_line(content->content_type))
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	Request r;
	if (int e = make_request_locked(user_context, api_group, path, method, request_id, r))
		return e;
	if (content && content->content_type)
		r.content_type = content->content_type;
	_requests[*request_id] = std::move(r);
	return 0;
}

int send_request(int64_t request_id, const void* data, size_t size)
{
	if (int r = _failures.take("send_request"))
		return r;
	if (size > 0 && !data)
		return ERROR_INVALID_ARGUMENT;
	Request* r = nullptr;
	int http_context = 0;
	Request copy;
	{
		std::lock_guard<std::mutex> hold(_lock);
		if (int e = send_locked_then(request_id, r, http_context))
			return e;
		if (r->multipart)
			return ERROR_INVALID_ARGUMENT;
		// Set under the lock and before the copy is made. A second thread sending the same request
		// is turned away with ERROR_PROHIBITED_FUNCTION_CALL, and the copy put back later carries
		// the mark too.
		r->sent = true;
		copy = *r;
	}
	// The lock is free from here on, so a slow server does not hold up calls on other requests.
	SystemString body(static_cast<const char*>(data), size);
	return perform_and_put_back(request_id, http_context, copy, body, copy.content_type);
}

int create_multipart_request(int user_context, const char* api_group, const char* path, int method,
                             int64_t* request_id)
{
	if (int r = _failures.take("create_multipart_request"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	Request r;
	if (int e = make_request_locked(user_context, api_group, path, method, request_id, r))
		return e;
	r.multipart = true;
	_requests[*request_id] = std::move(r);
	return 0;
}

// Announces a part with its headers and length; the data follows through send_multipart_request().
// All parts should be added before the last announced one gets its data, because that call sends
// the request and closes it to further parts.
int add_multipart_part(int64_t request_id, const MultipartPartParameter* part, int32_t* index)
{
	if (int r = _failures.take("add_multipart_part"))
		return r;
	if (!part || !index || (part->header_num > 0 && !part->headers))
		return ERROR_INVALID_ARGUMENT;
	// Names may not hold a colon either, as it separates name from value in the body. The strchr()
	// comes last, after one_line() has ruled out a null name.
	for (size_t i = 0; i < part->header_num; ++i)
		if (!one_line(part->headers[i].name) || !one_line(part->headers[i].value) || strchr(part->headers[i].name, ':'))
			return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	auto it = _requests.find(request_id);
	if (it == _requests.end())
		return ERROR_REQUEST_NOT_FOUND;
	Request& r = it->second;
	if (!r.multipart || r.sent || r.parts.size() >= MULTIPART_PARTS_MAX)
		return ERROR_INVALID_ARGUMENT;
	Part p;
	for (size_t i = 0; i < part->header_num; ++i)
		p.headers.push_back(Header{part->headers[i].name, part->headers[i].value});
	p.length = part->content_length;
	// The part's number is the count after this push, so the first part is 1;
	// send_multipart_request() subtracts 1 again.
	r.parts.push_back(std::move(p));
	*index = static_cast<int32_t>(r.parts.size());
	return 0;
}

// Stores the data of one part and returns 0 while others are still missing. The call that
// completes the set does the sending, whatever the order: with three parts sent as 2, 1, 3, the
// call for part 3 builds the body and returns the result of the send.
int send_multipart_request(int64_t request_id, int32_t index, const void* data, size_t size)
{
	if (int r = _failures.take("send_multipart_request"))
		return r;
	if (size > 0 && !data)
		return ERROR_INVALID_ARGUMENT;
	Request* r = nullptr;
	int http_context = 0;
	Request copy;
	{
		std::lock_guard<std::mutex> hold(_lock);
		if (int e = send_locked_then(request_id, r, http_context))
			return e;
		if (!r->multipart)
			return ERROR_PROHIBITED_FUNCTION_CALL;
		if (index < 1 || index > static_cast<int32_t>(r->parts.size()))
			return ERROR_MULTIPART_PART_NOT_FOUND;
		Part& p = r->parts[static_cast<size_t>(index - 1)];
		// A part is sent whole, with the length it was added with.
		if (p.has_data || size != p.length)
			return ERROR_INVALID_ARGUMENT;
		p.data.assign(static_cast<const char*>(data), size);
		p.has_data = true;
		for (const Part& q : r->parts)
			if (!q.has_data)
				return 0;
		r->sent = true;
		copy = *r;
	}
	SystemString boundary;
	// Built from the copy, so joining large parts does not keep the lock.
	SystemString body = multipart_body(copy, boundary);
	return perform_and_put_back(request_id, http_context, copy, body, "multipart/mixed; boundary=" + boundary);
}

int get_http_status_code(int64_t request_id, int32_t* status)
{
	if (int r = _failures.take("get_http_status_code"))
		return r;
	if (!status)
		return ERROR_INVALID_ARGUMENT;
	int req = -1;
	{
		std::lock_guard<std::mutex> hold(_lock);
		auto it = _requests.find(request_id);
		if (it == _requests.end())
			return ERROR_REQUEST_NOT_FOUND;
		// Still -1 when the request was not sent, is being sent or failed to send. The HTTP
		// library then gets that -1, and its answer is passed on.
		req = it->second.http_request;
	}
	int s = 0;
	int e = http::get_status_code(req, &s);
	// The caller's variable is left alone on an error.
	if (e == 0)
		*status = s;
	return e;
}

int read_data(int64_t request_id, void* data, size_t size)
{
	if (int r = _failures.take("read_data"))
		return r;
	int req = -1;
	{
		std::lock_guard<std::mutex> hold(_lock);
		auto it = _requests.find(request_id);
		if (it == _requests.end())
			return ERROR_REQUEST_NOT_FOUND;
		req = it->second.http_request;
	}
	// Called without the lock, as reading the body may have to wait for the network. The result
	// goes back unchanged.
	return http::read_data(req, data, size);
}

int utility_parse_np_id(const char* text, np::NpId* np_id)
{
	if (!text || !np_id)
		return ERROR_INVALID_ARGUMENT;
	// Looks at one character more than allowed, enough to notice a text that is too long without
	// reading to its end. "ab" is too short, "abc" is accepted.
	const size_t n = strnlen(text, np::ONLINE_ID_MAX_LENGTH + 1);
	if (n < 3 || n > np::ONLINE_ID_MAX_LENGTH)
		return ERROR_INVALID_ARGUMENT;
	for (size_t i = 0; i < n; ++i) {
		const char c = text[i];
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
			return ERROR_INVALID_ARGUMENT;
	}
	// The target is written only after every character has passed, and the zeros fill whatever the
	// name leaves free.
	memset(np_id, 0, sizeof(*np_id));
	memcpy(np_id->handle.data, text, n);
	return 0;
}

int delete_request(int64_t request_id)
{
	std::lock_guard<std::mutex> hold(_lock);
	auto it = _requests.find(request_id);
	if (it == _requests.end())
		return ERROR_REQUEST_NOT_FOUND;
	// Must come before the erase, which drops the only record of the HTTP ids. During a send these
	// are still -1, and perform_and_put_back() closes the objects instead.
	close_http(it->second);
	_requests.erase(it);
	return 0;
}

namespace np_webapi_internal {

int make_filter(int lib_context, bool service, const char* service_name, const PushEventDataType* types, size_t n)
{
	if (n > 0 && !types)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	if (!_libs.count(lib_context))
		return ERROR_LIB_CONTEXT_NOT_FOUND;
	Filter f;
	f.lib_context = lib_context;
	f.service = service;
	f.service_name = service_name ? service_name : "";
	// A type may fill its array without a terminator, so its length is bounded by the array. A
	// filter with no types is accepted but matches no event.
	for (size_t i = 0; i < n; ++i)
		f.types.push_back(SystemString(types[i].val, strnlen(types[i].val, sizeof(types[i].val))));
	int id = new_id_locked();
	_filters[id] = std::move(f);
	return id;
}

int drop_filter(int lib_context, int32_t filter_id, bool service)
{
	std::lock_guard<std::mutex> hold(_lock);
	auto it = _filters.find(filter_id);
	if (it == _filters.end() || it->second.lib_context != lib_context || it->second.service != service)
		return ERROR_PUSH_EVENT_FILTER_NOT_FOUND;
	// Callbacks registered with the filter stay in _callbacks; check_callback() skips them because
	// it no longer finds their filter.
	_filters.erase(it);
	return 0;
}

int add_callback(int user_context, int32_t filter_id, PushEventCallback callback, void* arg, bool service)
{
	if (!callback)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	if (!_users.count(user_context))
		return ERROR_USER_CONTEXT_NOT_FOUND;
	auto f = _filters.find(filter_id);
	// A plain callback cannot be tied to a service filter, nor the other way round; both answer as
	// if the filter did not exist.
	if (f == _filters.end() || f->second.service != service)
		return ERROR_PUSH_EVENT_FILTER_NOT_FOUND;
	int id = new_id_locked();
	_callbacks[id] = Callback{user_context, filter_id, callback, arg, service};
	return id;
}

int drop_callback(int32_t callback_id, bool service)
{
	std::lock_guard<std::mutex> hold(_lock);
	auto it = _callbacks.find(callback_id);
	if (it == _callbacks.end() || it->second.service != service)
		return ERROR_PUSH_EVENT_CALLBACK_NOT_FOUND;
	_callbacks.erase(it);
	return 0;
}

}  // namespace np_webapi_internal

int create_push_event_filter(int lib_context, const PushEventDataType* types, size_t n)
{
	if (int r = _failures.take("create_push_event_filter"))
		return r;
	return make_filter(lib_context, false, nullptr, types, n);
}

int delete_push_event_filter(int lib_context, int32_t filter_id) { return drop_filter(lib_context, filter_id, false); }

int register_push_event_callback(int user_context, int32_t filter_id, PushEventCallback callback, void* arg)
{
	if (int r = _failures.take("register_push_event_callback"))
		return r;
	return add_callback(user_context, filter_id, callback, arg, false);
}

int unregister_push_event_callback(int, int32_t callback_id) { return drop_callback(callback_id, false); }

int create_service_push_event_filter(int lib_context, int handle, const char* service_name, uint32_t,
                                     const PushEventDataType* types, size_t n)
{
	// Shares the failure name of the plain form, so one injected failure hits whichever is called
	// first. The service registration below does the same.
	if (int r = _failures.take("create_push_event_filter"))
		return r;
	if (!service_name)
		return ERROR_INVALID_ARGUMENT;
	{
		// The block ends the lock before make_filter(), which takes the same mutex; holding it
		// across that call would deadlock.
		std::lock_guard<std::mutex> hold(_lock);
		if (!_handles.count(handle))
			return ERROR_HANDLE_NOT_FOUND;
	}
	return make_filter(lib_context, true, service_name, types, n);
}

int delete_service_push_event_filter(int lib_context, int32_t filter_id)
{
	return drop_filter(lib_context, filter_id, true);
}

int register_service_push_event_callback(int user_context, int32_t filter_id, PushEventCallback callback, void* arg)
{
	if (int r = _failures.take("register_push_event_callback"))
		return r;
	return add_callback(user_context, filter_id, callback, arg, true);
}

int unregister_service_push_event_callback(int, int32_t callback_id) { return drop_callback(callback_id, true); }

// Works in two steps: under the lock it takes the whole queue and lists who gets what, then it
// calls the callbacks without the lock, so they may use this library themselves. Events are
// delivered in the order they were queued, and for each event callbacks run by ascending id.
int check_callback()
{
	struct Delivery {
		// A copy, so the call still works if an earlier callback unregisters this one; it is then
		// called once more in this round.
		Callback callback;
		int32_t id;
		const Event* event;
	};
	SystemVector<Event> events;
	SystemVector<Delivery> deliveries;
	{
		std::lock_guard<std::mutex> hold(_lock);
		// Each event is taken once, and one that nobody wants is dropped. Events queued by a
		// callback wait for the next check_callback(). The local vector does not change after
		// this, so the pointers kept in deliveries stay valid.
		events.swap(_events);
		for (const Event& e : events) {
			SystemString type(e.type.val, strnlen(e.type.val, sizeof(e.type.val)));
			for (const auto& c : _callbacks) {
				auto f = _filters.find(c.second.filter);
				auto u = _users.find(c.second.user_context);
				// Callbacks whose filter or user context has been deleted are passed over here,
				// and so are those of the other kind than the event.
				if (f == _filters.end() || u == _users.end() || f->second.service != e.service)
					continue;
				if (e.service && f->second.service_name != e.service_name)
					continue;
				// Only callbacks of the player the event is addressed to get it; the compare is
				// limited to the array's size, as an id may fill it.
				if (strncmp(u->second.online_id.data, e.to.online_id.data, sizeof(e.to.online_id.data)) != 0)
					continue;
				bool wanted = false;
				for (const SystemString& t : f->second.types)
					wanted = wanted || t == type;
				if (wanted)
					deliveries.push_back(Delivery{c.second, static_cast<int32_t>(c.first), &e});
			}
		}
	}
	for (const Delivery& d : deliveries)
		d.callback.callback(d.callback.user_context, d.id, d.callback.filter, &d.event->to, &d.event->from,
		                    &d.event->type, d.event->data.data(), d.event->data.size(), d.callback.arg);
	return 0;
}

void set_base_address(const char* address)
{
	std::lock_guard<std::mutex> hold(_lock);
	_base = address ? address : "";
	// Trailing slashes go because make_request_locked() adds its own. Null, an empty text or one
	// made only of slashes leaves no base, and creating a request then answers
	// ERROR_NO_BASE_ADDRESS.
	while (!_base.empty() && _base.back() == '/')
		_base.pop_back();
}

void inject_push_event(const PeerAddress& to, const PeerAddress& from, const char* data_type, const void* data,
                       size_t size, const char* service_name)
{
	std::lock_guard<std::mutex> hold(_lock);
	Event e;
	e.to = to;
	e.from = from;
	memset(&e.type, 0, sizeof(e.type));
	// A type name longer than PUSH_EVENT_DATA_TYPE_LEN_MAX is cut, and then matches only a filter
	// type that reads the same as the cut name.
	strncpy(e.type.val, data_type, PUSH_EVENT_DATA_TYPE_LEN_MAX);
	e.data.assign(static_cast<const char*>(data), size);
	// A null service name makes a plain event. An empty one still makes a service event, for
	// filters whose service name is empty too.
	e.service = service_name != nullptr;
	e.service_name = service_name ? service_name : "";
	_events.push_back(std::move(e));
}

unsigned open_objects()
{
	std::lock_guard<std::mutex> hold(_lock);
	// Events still waiting are not counted, nor are the HTTP objects behind the requests.
	return static_cast<unsigned>(_libs.size() + _handles.size() + _users.size() + _requests.size() + _filters.size() +
	                             _callbacks.size());
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	// Closes the HTTP objects while their ids are still known. A request being sent at this moment
	// is closed by perform_and_put_back(), which no longer finds its entry.
	for (auto& r : _requests)
		close_http(r.second);
	_libs.clear();
	_handles.clear();
	_users.clear();
	_requests.clear();
	_filters.clear();
	_callbacks.clear();
	_events.clear();
	// Unlike the id counter, which keeps running, the base address is forgotten and must be set
	// again before the next request is created.
	_base.clear();
	_failures.clear();
}

}  // namespace platform::np_webapi
