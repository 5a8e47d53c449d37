#pragma once
// What the matching stand-in does with one line from the server: the answer
// or event it carries becomes the matching library's callback, and the
// members' peer-to-peer addresses go to the signalling table. A line that is
// not well formed is dropped whole; no callback sees any part of it.

#include "platform/np_matching2/np_matching2.h"

#include <cstddef>

namespace platform::np_matching2 {

// True when the line was well formed (and delivered).
bool handle_server_line(const char* line, size_t size);

namespace events {

struct Callbacks {
	ContextCallback context;
	void* context_arg;
	RequestCallback request;
	void* request_arg;
	RoomEventCallback room;
	void* room_arg;
	SignalingCallback signaling;
	void* signaling_arg;
};

Callbacks callbacks();
// The server took the greeting and gave the user this token.
void mark_started(const uint8_t* token);
// Whether the context waits for the answer to its greeting.
bool greeting_pending();
// The server refused the greeting: the connection is closed.
void greeting_refused();

}  // namespace events

}  // namespace platform::np_matching2
