#pragma once
// How the HTTP and web API managers take a response in: the whole body, read
// into the room it has left (grown by at least 32 KiB once full), and what
// they log of an answer outside 200 to 300.

#include "foundation/collection/array.h"
#include "foundation/error/log.h"
#include "ps4/ps4_psn/psn/check_error.h"

namespace kelvaron::psn {

constexpr unsigned RESPONSE_READ_SIZE = 32768;

// Reads through `read(buffer, size)` (bytes read, 0 at the end, negative on a
// failure, logged with the name `call`) until the end, at most
// RESPONSE_READ_SIZE bytes a read: the body holds exactly the bytes read. The body grows only once it is full, so the read that finds
// the end fits in the room left rather than doubling the body, and copying
// it, to learn nothing more.
template <class Read>
bool read_response_body(Array<char>& body, const char* call, Read read)
{
	for (;;) {
		unsigned at = body.size();
		if (body.capacity() == at)
			body.reserve(at + RESPONSE_READ_SIZE);
		// Never more than one read's worth at a time, whatever room the
		// body's growth left.
		const unsigned left = body.capacity() - at;
		const unsigned room = left < RESPONSE_READ_SIZE ? left : RESPONSE_READ_SIZE;
		body.resize(at + room);
		int n = read(body.begin() + at, room);
		body.resize(n > 0 ? at + static_cast<unsigned>(n) : at);
		if (n == 0)
			return true;
		if (!check_error(call, n))
			return false;
	}
}

// Statuses 200 to 300 succeed; any other is logged as a warning of `system`.
inline bool response_succeeded(const char* system, int request, int status)
{
	bool success = status >= 200 && status <= 300;
	if (!success)
		logging::warning(system, "Response %d failed with status code %d.", request, status);
	return success;
}

// A failed answer's body as information, with the count of a terminating zero.
inline void log_failed_body(const char* system, Array<char>& body)
{
	body.push_back(0);
	logging::info(system, "%d bytes. Content:\n%s", static_cast<int>(body.size()), body.begin());
	body.pop_back();
}

}  // namespace kelvaron::psn
