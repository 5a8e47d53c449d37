#pragma once
// The loopback matching server: the matching service that the matching
// stand-in (np_matching2.h) talks to. It keeps worlds, rooms with their
// members, owner, flags, searchable integers and binary attributes, answers
// searches by filters and by player, tells the members of a room of each
// other's peer-to-peer addresses and sends them the room's events. It runs on
// a thread of its own and listens on 127.0.0.1 unless it is given another
// address. The test hooks change its rooms as other consoles and the service
// itself would.
//
// Clients are outsiders: each is bounded in the rooms and attribute bytes it
// holds and in what waits to be sent to it (one that does not read is
// closed), each address in its connections, greeted or not, so that one
// address cannot lock the others out; a client must greet in time and must
// not fall silent, and every line it sends that the server cannot serve is
// answered with an error ("ANS <id> <kind> <code>" when the line names a
// request id and kind, "ERR <code>" when not). No answer is longer than a
// line that a client reads: a search or room list that would be carries the
// rooms that fit.
// A greeting names a user; the user's first connection is given a random
// token ("STARTED <token>"), and while any connection of the user lives, and
// for the hold time after its last one closed, another greeting with that id
// is refused (SERVER_ERROR_FORBIDDEN) unless it shows the token. A connection
// leaves only its own memberships, or its user's that no live connection
// holds.

#include "platform/np/np.h"
#include "platform/np_matching2/np_matching2.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace platform::np_matching2 {

class MatchingServer {
public:
	struct Config {
		// Host order; loopback unless the user names another address.
		uint32_t address = INADDR_LOOPBACK;
		// 0 lets the system choose; port() tells which.
		uint16_t port = 0;
		// None is allowed: a service without worlds, as consoles may meet one.
		unsigned num_worlds = 1;
		// What one client may hold: rooms it is in (made or joined) and bytes
		// of binary attributes over those rooms (each attribute counts its
		// data and ATTRIBUTE_OVERHEAD). A request past either is refused with
		// SERVER_ERROR_REQUEST_OVERFLOW and changes nothing.
		unsigned max_rooms_per_client = 8;
		size_t max_attribute_bytes_per_client = 16 * 1024;
		// The answers and events waiting to be sent to one client: one whose
		// queue would pass this does not read, and is closed. A member's
		// change of a room's internal data that another member has half this
		// waiting for it is refused with SERVER_ERROR_REQUEST_OVERFLOW.
		size_t max_queued_bytes_per_client = 256 * 1024;
		// Connections from one address, greeted or not; further ones are
		// closed as they come.
		unsigned max_connections_per_address = 16;
		// Users signed in from one address and not yet forgotten (live or
		// held); a greeting of another user from it is refused with
		// SERVER_ERROR_REQUEST_OVERFLOW until one is forgotten.
		unsigned max_identities_per_address = 64;
		// A connection that has not greeted within hello_timeout_ms, or a
		// client that has sent nothing for idle_timeout_ms, is closed.
		// Clients keep their connection alive with a line now and then.
		unsigned hello_timeout_ms = 5000;
		unsigned idle_timeout_ms = 60000;
		// How long a user whose last connection closed keeps its id (and
		// token) for itself.
		unsigned identity_hold_ms = 300000;
		// The clock of the time-outs in milliseconds; null: the system's
		// monotonic clock. Tests give their own.
		uint64_t (*clock_ms)(void* arg) = nullptr;
		void* clock_arg = nullptr;
	};
	// What an attribute costs beyond its bytes, so that empty ones are not free.
	static constexpr size_t ATTRIBUTE_OVERHEAD = 8;

	MatchingServer();
	~MatchingServer();

	// False (and a reason in error()) when it cannot listen.
	bool start(const Config& config);
	void stop();
	uint16_t port() const { return _port; }
	const char* error() const { return _error; }

	// Test hooks, from any thread.
	// A room made by a console that is not connected, with `players` members
	// of its own (online ids "member<N>").
	RoomId add_room(WorldId world, unsigned max_slots, unsigned players, const char* name, const void* data,
	                size_t data_size, const uint32_t int_data[8], uint32_t flags);
	// A member that is not connected joins (its peer-to-peer address in host
	// order); its id, or 0 when there is no such room.
	RoomMemberId add_member(RoomId room, const np::NpId& np_id, uint32_t address);
	bool kick(RoomId room, RoomMemberId member);
	bool destroy_room(RoomId room);
	// The next request of that kind ("JOIN", "CREATE", "SEARCH", ...) is
	// answered with `code`, `times` times.
	void fail_next(const char* kind, int code, unsigned times = 1);
	// The bytes of a room's binary attribute as the server keeps them (0
	// for none), copied into out up to capacity.
	size_t attribute(RoomId room, AttributeId id, void* out, size_t capacity);
	unsigned num_rooms();
	unsigned num_members(RoomId room);
	unsigned num_clients();
	// Lines from clients that were no request of the protocol.
	unsigned malformed_lines();
	// The most bytes that waited to be sent to all clients at once.
	size_t peak_queued_bytes();

	MatchingServer(const MatchingServer&) = delete;
	MatchingServer& operator=(const MatchingServer&) = delete;

	struct State;

private:
	static void* thread_main(void* self);
	void run();

	State* _state;
	int _listen_fd = -1;
	int _wake[2] = {-1, -1};
	bool _running = false;
	uint64_t _thread = 0;
	uint16_t _port = 0;
	char _error[128] = {};
};

}  // namespace platform::np_matching2
