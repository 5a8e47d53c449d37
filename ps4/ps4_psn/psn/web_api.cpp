#include "ps4/ps4_psn/psn/web_api.h"

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/command_thread.h"
#include "platform/np/np.h"
#include "platform/np_webapi/np_webapi.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/command_queue.h"
#include "ps4/ps4_psn/psn/job_list.h"
#include "ps4/ps4_psn/psn/response_body.h"

#include <cstring>

namespace kelvaron {

IWebApi* web_api = nullptr;

namespace web_api_internal {

namespace webapi = platform::np_webapi;
using platform::np::OnlineId;

constexpr unsigned QUEUE_SIZE = 16;
constexpr size_t NP_WEBAPI_POOL_SIZE = 1048576;
const char* const JSON = "application/json; charset=utf-8";
const char* const SYSTEM = "WebApi";

using Status = IWebApi::Status;

int library_method(IWebApi::RequestMethod::Enum m)
{
	switch (m) {
	case IWebApi::RequestMethod::GET: return webapi::METHOD_GET;
	case IWebApi::RequestMethod::POST: return webapi::METHOD_POST;
	case IWebApi::RequestMethod::PUT: return webapi::METHOD_PUT;
	default: return webapi::METHOD_DELETE;
	}
}

bool same_user(const OnlineId& a, const OnlineId& b) { return strncmp(a.data, b.data, sizeof(a.data)) == 0; }

struct User {
	OnlineId user;
	int context_id;
	int filter_id;
	int callback_id;
};

struct Service {
	OnlineId user;
	IdString64 service_name;
	int filter_id;
	int callback_id;
};

// One request, its texts and parts copied into one block of the manager's
// allocator.
class RequestJob : public CommandThreadJob {
public:
	RequestJob(Allocator& a, IWebApi::Id id, int user_context, const IWebApi::Request& request)
	    : _allocator(a), _id(id), _user_context(user_context), _request(request),
	      _body(a)
	{
		unsigned n2 = request.is_multipart ? request.content_length2 : 0;
		unsigned n3 = request.is_multipart ? request.content_length3 : 0;
		size_t bytes = strlen(request.api_group) + strlen(request.path) + 2 + request.content_length + n2 + n3;
		_copy = static_cast<char*>(a.allocate(bytes, 4));
		char* at = _copy;
		_request.api_group = text(at, request.api_group);
		_request.path = text(at, request.path);
		_request.content = bytes_of(at, request.content, request.content_length);
		_request.content2 = bytes_of(at, request.content2, n2);
		_request.content_length2 = n2;
		_request.content3 = bytes_of(at, request.content3, n3);
		_request.content_length3 = n3;
	}

	~RequestJob() override { _allocator.deallocate(_copy); }

	void thread_execute() override { _internal_status = perform() ? Status::COMPLETED : Status::ERROR; }

	bool main_collect() override
	{
		_external_status = _internal_status;
		return false;
	}

	IWebApi::Id id() const { return _id; }
	Status::Enum status() const { return _external_status; }
	void schedule_remove() { _schedule_remove = true; }
	bool scheduled() const { return _schedule_remove; }
	IWebApi::RequestResult result() const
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

	static const void* bytes_of(char*& at, const void* from, unsigned n)
	{
		if (n > 0)
			memcpy(at, from, n);
		const void* copy = at;
		at += n;
		return copy;
	}

	bool send(int64_t& request);
	bool perform();

	Allocator& _allocator;
	IWebApi::Id _id;
	int _user_context;
	IWebApi::Request _request;
	char* _copy = nullptr;
	bool _schedule_remove = false;
	Status::Enum _internal_status = Status::STARTED;
	Status::Enum _external_status = Status::STARTED;
	Array<char> _body;
};

bool RequestJob::send(int64_t& request)
{
	int method = library_method(_request.method);
	if (!_request.is_multipart) {
		webapi::ContentParameter content{_request.content_length, JSON};
		if (!psn::check_error("sceNpWebApiCreateRequest", webapi::create_request(_user_context, _request.api_group,
		                                                                           _request.path, method, &content,
		                                                                           &request)))
			return false;
		return psn::check_error("sceNpWebApiSendRequest",
		                        webapi::send_request(request, _request.content, _request.content_length));
	}
	if (!psn::check_error("sceNpWebApiCreateMultipartRequest",
	                      webapi::create_multipart_request(_user_context, _request.api_group, _request.path, method,
	                                                       &request)))
		return false;
	const webapi::HttpHeader session[] = {{"Content-Type", JSON}, {"Content-Description", "session-request"}};
	const webapi::HttpHeader image[] = {{"Content-Type", "image/jpeg"},
	                                    {"Content-Description", "session-image"},
	                                    {"Content-Disposition", "attachment"}};
	const webapi::HttpHeader data[] = {{"Content-Type", "application/octet-stream"},
	                                   {"Content-Description", "changeable-session-data"},
	                                   {"Content-Disposition", "attachment"}};
	const webapi::MultipartPartParameter parts[] = {{session, 2, _request.content_length},
	                                                {image, 3, _request.content_length2},
	                                                {data, 3, _request.content_length3}};
	const void* contents[] = {_request.content, _request.content2, _request.content3};
	int32_t index[3] = {};
	for (int i = 0; i < 3; ++i)
		if (!psn::check_error("sceNpWebApiAddMultipartPart", webapi::add_multipart_part(request, &parts[i], &index[i])))
			return false;
	for (int i = 0; i < 3; ++i)
		if (!psn::check_error("sceNpWebApiSendMultipartRequest",
		                      webapi::send_multipart_request(request, index[i], contents[i], parts[i].content_length)))
			return false;
	return true;
}

bool RequestJob::perform()
{
	if (_user_context < 0)
		return false;
	int64_t request = -1;
	bool ok = false;
	do {
		if (!send(request))
			break;
		int32_t status = 0;
		if (!psn::check_error("sceNpWebApiGetHttpStatusCode", webapi::get_http_status_code(request, &status)))
			break;
		bool success = psn::response_succeeded(SYSTEM, static_cast<int>(request), status);
		if (!psn::read_response_body(_body, "sceNpWebApiReadData",
		                             [&](char* to, unsigned n) { return webapi::read_data(request, to, n); }))
			break;
		if (!success) {
			psn::log_failed_body(SYSTEM, _body);
			break;
		}
		ok = psn::check_error("sceNpWebApiDeleteRequest", webapi::delete_request(request));
		request = -1;
	} while (false);
	if (request >= 0)
		webapi::delete_request(request);
	return ok;
}

class WebApi : public IWebApi {
public:
	WebApi(ThreadManager& tm, const ResourceManager* rm, int http_context_id)
	    : _allocator("web_api", memory_globals::default_allocator(), true), _resource_manager(rm), _next_id(0),
	      _thread(_allocator, tm, QUEUE_SIZE, "WebApi"), _jobs(_allocator), _http_context_id(http_context_id),
	      _users(_allocator), _services(_allocator), _push_events(_allocator)
	{
		int context = webapi::initialize(_http_context_id, NP_WEBAPI_POOL_SIZE);
		if (!psn::check_error("sceNpWebApiInitialize", context))
			return;
		_web_api_context = context;
		int handle = webapi::create_handle(_web_api_context);
		if (psn::check_error("sceNpWebApiCreateHandle", handle))
			_handle_id = handle;
	}

	~WebApi() override
	{
		// The requests still queued run first: the contexts they use go after.
		_thread.stop_thread();
		_thread.update();
		for (RequestJob* job : _jobs)
			_thread.allocator().make_delete(job);
		_jobs.clear();
		for (Service& s : _services) {
			if (s.filter_id >= 0)
				psn::check_error("sceNpWebApiDeleteServicePushEventFilter",
				                 webapi::delete_service_push_event_filter(_web_api_context, s.filter_id));
			if (s.callback_id >= 0)
				psn::check_error("sceNpWebApiUnregisterServicePushEventCallback",
				                 webapi::unregister_service_push_event_callback(_web_api_context, s.callback_id));
		}
		_services.clear();
		for (User& u : _users) {
			if (u.callback_id >= 0)
				psn::check_error("sceNpWebApiUnregisterPushEventCallback",
				                 webapi::unregister_push_event_callback(u.context_id, u.callback_id));
			if (u.filter_id >= 0)
				psn::check_error("sceNpWebApiDeletePushEventFilter",
				                 webapi::delete_push_event_filter(_web_api_context, u.filter_id));
			if (u.context_id >= 0)
				psn::check_error("sceNpWebApiDeleteContext", webapi::delete_context(u.context_id));
		}
		_users.clear();
		while (has_push_event())
			consume_push_event();
		if (_web_api_context > 0 &&
		    psn::check_error("sceNpWebApiDeleteHandle", webapi::delete_handle(_web_api_context, _handle_id)))
			psn::check_error("sceNpWebApiTerminate", webapi::terminate(_web_api_context));
	}

	const void* get_session_image(const char* path, int& out_size) override
	{
		out_size = 0;
		IdString64 type("data"), name(path);
		if (!_resource_manager || !_resource_manager->can_get(type, name))
			return nullptr;
		const char* blob = static_cast<const char*>(_resource_manager->get_void_ptr(type, name));
		if (!blob)
			return nullptr;
		uint32_t size = 0;
		memcpy(&size, blob, sizeof(size));
		out_size = static_cast<int>(size);
		return blob + 16;
	}

	Id send_request(const OnlineId& user, const Request& request) override
	{
		User& u = find_or_make_user(user);
		Id id = ++_next_id;
		RequestJob* job = _thread.allocator().make_new<RequestJob>(_allocator, id, u.context_id, request);
		_jobs.push_back(job);
		psn::queue_job(_thread, job);
		return id;
	}

	bool has_request_result(Id id) override
	{
		RequestJob* job = find(id);
		return job && job->status() == Status::COMPLETED;
	}

	RequestResult request_result(Id id) override
	{
		KV_ASSERT(has_request_result(id), "has_request_result(id)");
		RequestJob* job = find(id);
		return job ? job->result() : RequestResult{"", 0};
	}

	void set_push_event_filters(const OnlineId& user, const char** filters, unsigned n) override
	{
		User& u = find_or_make_user(user);
		Array<webapi::PushEventDataType> types(_allocator);
		if (!data_types(filters, n, types))
			return;
		if (u.callback_id >= 0) {
			if (!psn::check_error("sceNpWebApiUnregisterPushEventCallback",
			                      webapi::unregister_push_event_callback(u.context_id, u.callback_id)))
				return;
			u.callback_id = -1;
		}
		if (u.filter_id >= 0) {
			if (!psn::check_error("sceNpWebApiDeletePushEventFilter",
			                      webapi::delete_push_event_filter(_web_api_context, u.filter_id)))
				return;
			u.filter_id = -1;
		}
		int filter = webapi::create_push_event_filter(_web_api_context, types.begin(), types.size());
		if (!psn::check_error("sceNpWebApiCreatePushEventFilter", filter))
			return;
		u.filter_id = filter;
		int callback = webapi::register_push_event_callback(u.context_id, u.filter_id, &WebApi::on_push_event, this);
		if (psn::check_error("sceNpWebApiRegisterPushEventCallback", callback))
			u.callback_id = callback;
	}

	void set_service_push_event_filters(const OnlineId& user, const char* service_name, const char** filters,
	                                    unsigned n) override
	{
		User& u = find_or_make_user(user);
		Service& s = find_or_make_service(user, service_name);
		Array<webapi::PushEventDataType> types(_allocator);
		if (!data_types(filters, n, types))
			return;
		if (s.filter_id >= 0) {
			if (!psn::check_error("sceNpWebApiDeleteServicePushEventFilter",
			                      webapi::delete_service_push_event_filter(_web_api_context, s.filter_id)))
				return;
			s.filter_id = -1;
		}
		int filter = webapi::create_service_push_event_filter(_web_api_context, _handle_id, service_name, 0,
		                                                      types.begin(), types.size());
		if (!psn::check_error("sceNpWebApiCreateServicePushEventFilter", filter))
			return;
		s.filter_id = filter;
		if (s.callback_id >= 0) {
			if (!psn::check_error("sceNpWebApiUnregisterServicePushEventCallback",
			                      webapi::unregister_service_push_event_callback(_web_api_context, s.callback_id)))
				return;
			s.callback_id = -1;
		}
		int callback =
		    webapi::register_service_push_event_callback(u.context_id, s.filter_id, &WebApi::on_push_event, this);
		if (psn::check_error("sceNpWebApiRegisterServicePushEventCallback", callback))
			s.callback_id = callback;
	}

	bool has_push_event() override { return _push_events.size() > 0; }

	const PushEvent& push_event() override
	{
		KV_ASSERT(has_push_event(), "has_push_event()");
		return _push_events[0];
	}

	void consume_push_event() override
	{
		KV_ASSERT(has_push_event(), "has_push_event()");
		if (!has_push_event())
			return;
		_allocator.deallocate(_push_events[0].data);
		for (unsigned i = 1; i < _push_events.size(); ++i)
			_push_events[i - 1] = _push_events[i];
		_push_events.pop_back();
	}

	Status::Enum status(Id id) override
	{
		RequestJob* job = find(id);
		return job ? job->status() : Status::UNKNOWN;
	}

	void free_job(Id id) override
	{
		for (unsigned i = 0; i < _jobs.size(); ++i) {
			RequestJob* job = _jobs[i];
			if (job->id() != id)
				continue;
			if (job->status() == Status::STARTED) {
				logging::info("WebAPI", "Schedule delete job");
				job->schedule_remove();
				return;
			}
			remove(i);
			return;
		}
	}

	void update() override
	{
		for (unsigned i = 0; i < _jobs.size();) {
			if (_jobs[i]->scheduled() && _jobs[i]->status() != Status::STARTED) {
				logging::info("WebAPI", "Delete old job");
				remove(i);
			} else {
				++i;
			}
		}
		psn::check_error("sceNpCheckCallback", platform::np::check_callback());
		webapi::check_callback();
		_thread.update();
	}

private:
	static void on_push_event(int32_t, int32_t, int32_t, const webapi::PeerAddress* to,
	                          const webapi::PeerAddress* from, const webapi::PushEventDataType* data_type,
	                          const char* data, size_t size, void* arg)
	{
		WebApi& self = *static_cast<WebApi*>(arg);
		PushEvent e;
		e.to = *to;
		e.from = *from;
		e.data_type = *data_type;
		e.data_type.val[webapi::PUSH_EVENT_DATA_TYPE_LEN_MAX] = 0;
		e.data_size = static_cast<unsigned>(size);
		e.data = static_cast<char*>(self._allocator.allocate(size > 0 ? size : 1, 4));
		if (size > 0)
			memcpy(e.data, data, size);
		self._push_events.push_back(e);
	}

	// The filter names as data types; a name longer than a data type holds is
	// an assertion, and the subscription is left as it is.
	bool data_types(const char** filters, unsigned n, Array<webapi::PushEventDataType>& out)
	{
		for (unsigned i = 0; i < n; ++i) {
			size_t length = strlen(filters[i]);
			KV_ASSERT(length <= webapi::PUSH_EVENT_DATA_TYPE_LEN_MAX,
			          "strlen32(filters[i]) <= SCE_NP_WEBAPI_PUSH_EVENT_DATA_TYPE_LEN_MAX");
			if (length > webapi::PUSH_EVENT_DATA_TYPE_LEN_MAX)
				return false;
			webapi::PushEventDataType t;
			memset(&t, 0, sizeof(t));
			memcpy(t.val, filters[i], length);
			out.push_back(t);
		}
		return true;
	}

	User& find_or_make_user(const OnlineId& user)
	{
		for (User& u : _users)
			if (same_user(u.user, user))
				return u;
		int context = webapi::create_context(_web_api_context, &user);
		psn::check_error("sceNpWebApiCreateContext", context);
		_users.push_back(User{user, context, -1, -1});
		return _users.back();
	}

	Service& find_or_make_service(const OnlineId& user, const char* service_name)
	{
		IdString64 name(service_name);
		for (Service& s : _services)
			if (same_user(s.user, user) && s.service_name == name)
				return s;
		_services.push_back(Service{user, name, -1, -1});
		return _services.back();
	}

	void remove(unsigned i)
	{
		RequestJob* job = _jobs[i];
		_jobs[i] = _jobs.back();
		_jobs.pop_back();
		_thread.allocator().make_delete(job);
	}

	RequestJob* find(Id id) { return psn::find_job(_jobs, id); }

	TraceAllocator _allocator;
	const ResourceManager* _resource_manager;
	Id _next_id;
	CommandThread _thread;
	Array<RequestJob*> _jobs;
	int _http_context_id;
	int _web_api_context = 0;
	int _handle_id = 0;
	Array<User> _users;
	Array<Service> _services;
	Array<PushEvent> _push_events;
};

}  // namespace web_api_internal

using namespace web_api_internal;

void setup_web_api(Allocator& a, ThreadManager& tm, const ResourceManager* rm, int http_context_id)
{
	KV_ASSERT(web_api == nullptr, "web_api == nullptr");
	web_api = a.make_new<WebApi>(tm, rm, http_context_id);
}

void shutdown_web_api(Allocator& a)
{
	KV_ASSERT(web_api != nullptr, "web_api != nullptr");
	a.make_delete(web_api);
	web_api = nullptr;
}

}  // namespace kelvaron
