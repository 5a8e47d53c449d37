#pragma once
// FileClientRequest: one request to the file server on its way through the
// file client's queues; after the reply arrives its header is the reply.

#include "foundation/config/dynamic_config_value.h"

namespace kelvaron {

class Event;

struct FileClientRequest {
	explicit FileClientRequest(Allocator& a) : header(a) {}

	DynamicConfigValue header;
	unsigned request_id = 0;
	// Where the bytes of a "data" reply go, and how many fit there.
	void* data = nullptr;
	unsigned data_capacity = 0;
	Event* data_ready = nullptr;

	// True when the request could not be answered (the reply then holds "error").
	bool failed() const { return header.is_object() && header.has("error"); }
};

}  // namespace kelvaron
