#pragma once
// Plain HTTP requests to any web address, sent as jobs on a command thread of
// their own: the main thread starts a request, polls its status by id, reads
// the response body and frees it. A request may also be carried out at once
// on the caller's thread, its response dropped. The manager owns the online
// services' network pool, SSL context and HTTP context.

#include "foundation/collection/array.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class ThreadManager;

class IHttpApi {
public:
	using Id = unsigned;

	struct Status {
		enum Enum { UNKNOWN = 0, STARTED = 1, COMPLETED = 2, ERROR = 3 };
	};

	struct RequestMethod {
		enum Enum { GET = 0, POST = 1, PUT = 2, DELETE = 3 };
	};

	struct Header {
		const char* header;
		const char* value;
	};

	// What the caller hands over, copied by send_request.
	struct Request {
		explicit Request(Allocator& a) : custom_headers(a) {}
		Array<Header> custom_headers;
		// The full URL.
		const char* path;
		RequestMethod::Enum method;
		const void* content;
		unsigned content_length;
	};

	struct RequestResult {
		const char* response_body;
		uint32_t response_body_size;
	};

	virtual ~IHttpApi() {}
	virtual int get_context_id() = 0;
	// The job's id; 0 for a synchronous request, done when this returns.
	virtual Id send_request(const Request& request, bool synchronous) = 0;
	// COMPLETED or ERROR: a failed request keeps what it read.
	virtual bool has_request_result(Id id) = 0;
	// Only once has_request_result(id); valid until the job is freed.
	virtual RequestResult request_result(Id id) = 0;
	// UNKNOWN for an id that names no job.
	virtual Status::Enum status(Id id) = 0;
	// A job that still runs is dropped once it is done.
	virtual void free_job(Id id) = 0;
	// Collects the jobs that finished; once a frame.
	virtual void update() = 0;
};

extern IHttpApi* http_api;

void setup_http_api(Allocator& a, ThreadManager& tm);
// The HTTP context, for the other services that send requests through it.
int get_http_context_id();
void shutdown_http_api(Allocator& a);

}  // namespace kelvaron
