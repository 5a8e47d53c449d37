#pragma once
// Requests to the platform's web services on behalf of a signed-in user, as
// jobs on a command thread of their own: the main thread starts one, polls
// its status by id, reads the response body and frees it. Push events for the
// data types a user (or a service) subscribed to wait in a queue, oldest
// first, until the game takes them.

#include "platform/np/np.h"
#include "platform/np_webapi/np_webapi.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class ThreadManager;
class ResourceManager;

class IWebApi {
public:
	using Id = unsigned;

	struct Status {
		enum Enum { UNKNOWN = 0, STARTED = 1, COMPLETED = 2, ERROR = 3 };
	};

	struct RequestMethod {
		enum Enum { GET = 0, POST = 1, PUT = 2, DELETE = 3 };
	};

	// What the caller hands over, copied by send_request.
	struct Request {
		const char* api_group;
		const char* path;
		RequestMethod::Enum method;
		bool is_multipart;
		const void* content;
		unsigned content_length;
		// The second and third parts of a multipart request.
		const void* content2;
		unsigned content_length2;
		const void* content3;
		unsigned content_length3;
	};

	struct RequestResult {
		const char* response_body;
		uint32_t response_body_size;
	};

	struct PushEvent {
		platform::np_webapi::PeerAddress to;
		platform::np_webapi::PeerAddress from;
		platform::np_webapi::PushEventDataType data_type;
		char* data;
		unsigned data_size;
	};

	virtual ~IWebApi() {}
	// A loaded "data" resource's bytes and size; null and 0 when there is none.
	virtual const void* get_session_image(const char* path, int& out_size) = 0;
	virtual Id send_request(const platform::np::OnlineId& user, const Request& request) = 0;
	virtual bool has_request_result(Id id) = 0;
	// Only once has_request_result(id); valid until the job is freed.
	virtual RequestResult request_result(Id id) = 0;
	// Replaces the user's subscription with one to these data types.
	virtual void set_push_event_filters(const platform::np::OnlineId& user, const char** filters, unsigned n) = 0;
	virtual void set_service_push_event_filters(const platform::np::OnlineId& user, const char* service_name,
	                                            const char** filters, unsigned n) = 0;
	virtual bool has_push_event() = 0;
	// The oldest event; only while has_push_event().
	virtual const PushEvent& push_event() = 0;
	virtual void consume_push_event() = 0;
	// UNKNOWN for an id that names no job.
	virtual Status::Enum status(Id id) = 0;
	// A job that still runs is freed by the first update after it is done.
	virtual void free_job(Id id) = 0;
	// Frees what was freed while running, delivers push events and collects
	// finished jobs; once a frame.
	virtual void update() = 0;
};

extern IWebApi* web_api;

// The resource manager may be null: no session images then.
void setup_web_api(Allocator& a, ThreadManager& tm, const ResourceManager* rm, int http_context_id);
void shutdown_web_api(Allocator& a);

}  // namespace kelvaron
