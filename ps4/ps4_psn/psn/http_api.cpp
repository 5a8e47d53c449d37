#include "ps4/ps4_psn/psn/http_api.h"

#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/command_thread.h"
#include "platform/http/http.h"
#include "platform/net_pool/net_pool.h"
#include "platform/ssl/ssl.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/command_queue.h"
#include "ps4/ps4_psn/psn/job_list.h"
#include "ps4/ps4_psn/psn/response_body.h"

#include <cstring>

namespace kelvaron {

IHttpApi* http_api = nullptr;

namespace http_api_internal {

namespace http = platform::http;

constexpr unsigned QUEUE_SIZE = 64;
constexpr int NET_HEAP_SIZE = 16384;
constexpr size_t SSL_HEAP_SIZE = 262144;
constexpr size_t HTTP_HEAP_SIZE = 65536;
const char* const USER_AGENT = "-kelvaron-agent/0.1";
const char* const SYSTEM = "HttpApi";
// Requests often come back to back (one sent as the last is collected): the
// thread looks this long for the next before it sleeps.
constexpr unsigned IDLE_SPIN_MICROSECONDS = 50;

using Status = IHttpApi::Status;

int library_method(IHttpApi::RequestMethod::Enum m)
{
	switch (m) {
	case IHttpApi::RequestMethod::GET: return http::METHOD_GET;
	case IHttpApi::RequestMethod::POST: return http::METHOD_POST;
	case IHttpApi::RequestMethod::PUT: return http::METHOD_PUT;
	default: return http::METHOD_DELETE;
	}
}

// One request, copied whole into one block of the manager's allocator: the
// URL, the body and every header's name and value.
class RequestJob : public CommandThreadJob {
public:
	RequestJob(Allocator& a, IHttpApi::Id id, int context, const IHttpApi::Request& request)
	    : _allocator(a), _id(id), _http_api_context_id(context), _request(a), _body(a)
	{
		size_t bytes = strlen(request.path) + 1 + request.content_length;
		for (const IHttpApi::Header& h : request.custom_headers)
			bytes += strlen(h.header) + strlen(h.value) + 2;
		_copy = static_cast<char*>(a.allocate(bytes, 4));
		char* at = _copy;
		_request.path = text(at, request.path);
		_request.method = request.method;
		_request.content_length = request.content_length;
		_request.content = at;
		if (request.content_length > 0)
			memcpy(at, request.content, request.content_length);
		at += request.content_length;
		for (const IHttpApi::Header& h : request.custom_headers) {
			const char* name = text(at, h.header);
			const char* value = text(at, h.value);
			_request.custom_headers.push_back(IHttpApi::Header{name, value});
		}
	}

	~RequestJob() override { _allocator.deallocate(_copy); }

	void thread_execute() override { _internal_status = perform() ? Status::COMPLETED : Status::ERROR; }

	bool main_collect() override
	{
		_external_status = _internal_status;
		return _freed;
	}

	IHttpApi::Id id() const { return _id; }
	Status::Enum status() const { return _external_status; }
	void drop() { _freed = true; }
	IHttpApi::RequestResult result() const
	{
		return {_body.empty() ? "" : _body.begin(), static_cast<uint32_t>(_body.size())};
	}

private:
	static const char* text(char*& at, const char* s)
	{
		size_t n = strlen(s) + 1;
		memcpy(at, s, n);
		const char* copy = at;
		at += n;
		return copy;
	}

	bool perform();

	Allocator& _allocator;
	IHttpApi::Id _id;
	int _http_api_context_id;
	IHttpApi::Request _request;
	char* _copy = nullptr;
	Status::Enum _internal_status = Status::STARTED;
	Status::Enum _external_status = Status::STARTED;
	Array<char> _body;
	bool _freed = false;
};

bool RequestJob::perform()
{
	int tmpl = -1, connection = -1, request = -1;
	bool ok = false;
	do {
		tmpl = http::create_template(_http_api_context_id, USER_AGENT, http::VERSION_1_1, 1);
		if (!psn::check_error("sceHttpCreateTemplate", tmpl))
			break;
		connection = http::create_connection_with_url(tmpl, _request.path, 0);
		if (!psn::check_error("sceHttpCreateConnectionWithURL", connection))
			break;
		request = http::create_request_with_url(connection, library_method(_request.method), _request.path,
		                                        _request.content_length);
		if (!psn::check_error("sceHttpCreateRequestWithURL", request))
			break;
		bool headers = true;
		for (const IHttpApi::Header& h : _request.custom_headers) {
			// A User-Agent of the caller's replaces the template's.
			int mode = strncmp(h.header, "User-Agent", 10) == 0 ? http::HEADER_OVERWRITE : http::HEADER_ADD;
			headers = psn::check_error("sceHttpAddRequestHeader", http::add_request_header(request, h.header, h.value, mode));
			if (!headers)
				break;
		}
		if (!headers)
			break;
		http::set_cookie_enabled(request, 0);
		if (!psn::check_error("sceHttpSendRequest",
		                      http::send_request(request, _request.content, _request.content_length)))
			break;
		int status = 0;
		if (!psn::check_error("sceHttpGetStatusCode", http::get_status_code(request, &status)))
			break;
		bool success = psn::response_succeeded(SYSTEM, request, status);
		if (!psn::read_response_body(_body, "sceHttpReadData",
		                             [&](char* to, unsigned n) { return http::read_data(request, to, n); }))
			break;
		if (!success) {
			psn::log_failed_body(SYSTEM, _body);
			break;
		}
		bool deleted = psn::check_error("sceHttpDeleteRequest", http::delete_request(request));
		request = -1;
		deleted = deleted && psn::check_error("sceHttpDeleteConnection", http::delete_connection(connection));
		connection = deleted ? -1 : connection;
		deleted = deleted && psn::check_error("sceHttpDeleteTemplate", http::delete_template(tmpl));
		tmpl = deleted ? -1 : tmpl;
		ok = deleted;
	} while (false);
	if (request >= 0)
		http::delete_request(request);
	if (connection >= 0)
		http::delete_connection(connection);
	if (tmpl >= 0)
		http::delete_template(tmpl);
	return ok;
}

class HttpApi : public IHttpApi {
public:
	explicit HttpApi(ThreadManager& tm)
	    : _allocator("http_api", memory_globals::default_allocator(), true), _next_id(0),
	      _thread(_allocator, tm, QUEUE_SIZE, "HttpApi"), _jobs(_allocator)
	{
		_thread.set_idle_spin_microseconds(IDLE_SPIN_MICROSECONDS);
		int pool = platform::net_pool::create("httpapi", NET_HEAP_SIZE, 0);
		if (!psn::check_error("sceNetPoolCreate", pool))
			return;
		_net_pool_id = pool;
		int ssl = platform::ssl::init(SSL_HEAP_SIZE);
		if (!psn::check_error("sceSslInit", ssl))
			return;
		_ssl_context_id = ssl;
		int context = http::init(_net_pool_id, _ssl_context_id, HTTP_HEAP_SIZE);
		if (!psn::check_error("sceHttpInit", context))
			return;
		_http_context_id = context;
	}

	~HttpApi() override
	{
		// The requests still queued run first: the contexts they use go after.
		_thread.stop_thread();
		_thread.update();
		for (RequestJob* job : _jobs)
			_thread.allocator().make_delete(job);
		_jobs.clear();
		if (_http_context_id > 0 && !psn::check_error("sceHttpTerm", http::term(_http_context_id)))
			return;
		if (_ssl_context_id > 0 && !psn::check_error("sceSslTerm", platform::ssl::term(_ssl_context_id)))
			return;
		if (_net_pool_id > 0)
			psn::check_error("sceNetPoolDestroy", platform::net_pool::destroy(_net_pool_id));
	}

	int get_context_id() override { return _http_context_id; }

	Id send_request(const Request& request, bool synchronous) override
	{
		Id id = ++_next_id;
		RequestJob* job = _thread.allocator().make_new<RequestJob>(_allocator, id, _http_context_id, request);
		if (synchronous) {
			job->thread_execute();
			_thread.allocator().make_delete(job);
			return 0;
		}
		_jobs.push_back(job);
		psn::queue_job(_thread, job);
		return id;
	}

	bool has_request_result(Id id) override
	{
		RequestJob* job = find(id);
		return job && (job->status() == Status::COMPLETED || job->status() == Status::ERROR);
	}

	RequestResult request_result(Id id) override
	{
		KV_ASSERT(has_request_result(id), "has_request_result(id)");
		RequestJob* job = find(id);
		return job ? job->result() : RequestResult{"", 0};
	}

	Status::Enum status(Id id) override
	{
		RequestJob* job = find(id);
		return job ? job->status() : Status::UNKNOWN;
	}

	// The command thread may be running it: its collection deletes it.
	void free_job(Id id) override { psn::release_job(_jobs, id, _thread, Status::STARTED); }

	void update() override { _thread.update(); }

private:
	RequestJob* find(Id id) { return psn::find_job(_jobs, id); }

	TraceAllocator _allocator;
	Id _next_id;
	CommandThread _thread;
	Array<RequestJob*> _jobs;
	int _http_context_id = 0;
	int _ssl_context_id = 0;
	int _net_pool_id = 0;
};

}  // namespace http_api_internal

using namespace http_api_internal;

void setup_http_api(Allocator& a, ThreadManager& tm)
{
	KV_ASSERT(http_api == nullptr, "http_api == nullptr");
	http_api = a.make_new<HttpApi>(tm);
}

int get_http_context_id()
{
	KV_ASSERT(http_api != nullptr, "http_api != nullptr");
	return http_api ? http_api->get_context_id() : 0;
}

void shutdown_http_api(Allocator& a)
{
	KV_ASSERT(http_api != nullptr, "http_api != nullptr");
	a.make_delete(http_api);
	http_api = nullptr;
}

}  // namespace kelvaron
