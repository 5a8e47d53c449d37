#pragma once
// The matching server's state, shared by matching_server.cpp (its thread,
// connections and test hooks) and matching_server_requests.cpp (what it does
// with a client's lines). Everything here is touched under `State::lock`.

#include "platform/kernel/system_allocator.h"
#include "platform/np/np.h"
#include "platform/np_matching2/matching_server.h"
#include "platform/np_matching2/np_matching2.h"
#include "platform/np_matching2/np_matching2_wire.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace platform::np_matching2 {

constexpr RoomId FIRST_ROOM_ID = 0x100000001ull;
// Ids of the searchable integers.
constexpr AttributeId FIRST_INT = 0x4C;
constexpr unsigned NUM_INTS = 8;

struct StoredBlob {
	AttributeId id;
	SystemBytes data;
};

struct StoredMember {
	RoomMemberId id;
	np::NpId np_id;
	// The client's index, or -1 for a member no client speaks for.
	int client;
	uint32_t address;
};

struct StoredRoom {
	RoomId id;
	WorldId world;
	uint32_t max_slots;
	uint32_t flags;
	RoomMemberId owner;
	RoomMemberId next_member;
	SystemVector<StoredMember> members;
	SystemVector<StoredBlob> external;
	SystemVector<StoredBlob> internal;
	uint32_t ints[NUM_INTS];
};

struct StoredClient {
	int fd = -1;
	bool hello = false;
	// Its queue passed the bound: it does not read, and is closed at the
	// next safe point; nothing more is queued for it meanwhile.
	bool overflowed = false;
	// On the server's clock: when the connection came, when it last sent anything.
	uint64_t connected_ms = 0;
	uint64_t heard_ms = 0;
	np::NpId np_id{};
	// Where the connection comes from (host order), which its bounds count by.
	uint32_t peer = 0;
	// The peer-to-peer address it greeted with (host order).
	uint32_t address = 0;
	wire::LineBuffer in;
	SystemString out;
};

// A user the server knows: signed in by a live connection, or whose last
// connection closed less than the hold time ago. Its id is taken only with
// its token.
struct StoredIdentity {
	np::NpId np_id;
	uint8_t token[wire::TOKEN_BYTES];
	// The address of the connection that signed it in, which its bound counts.
	uint32_t peer;
	unsigned connections;
	// On the server's clock, when its last connection closed.
	uint64_t released_ms;
};

struct StoredFailure {
	char kind[16];
	int code;
	unsigned times;
};

// The system's monotonic clock in milliseconds, the time-outs' default clock.
uint64_t monotonic_ms(void*);

// The bytes the attributes hold, as a client's bound counts them.
size_t attribute_bytes(const SystemVector<StoredBlob>& blobs);

// Sets the attribute `id`, adding it when the room has none of that id.
void set_blob(SystemVector<StoredBlob>& blobs, AttributeId id, const void* data, size_t size);

struct MatchingServer::State {
	std::mutex lock;
	unsigned num_worlds = 1;
	unsigned max_rooms_per_client = 8;
	size_t max_attribute_bytes_per_client = 16 * 1024;
	size_t max_queued_bytes_per_client = 256 * 1024;
	unsigned max_connections_per_address = 16;
	unsigned max_identities_per_address = 64;
	unsigned hello_timeout_ms = 5000;
	unsigned idle_timeout_ms = 60000;
	unsigned identity_hold_ms = 300000;
	uint64_t (*clock_ms)(void*) = monotonic_ms;
	void* clock_arg = nullptr;
	RoomId next_room = FIRST_ROOM_ID;
	SystemVector<StoredRoom> rooms;
	SystemVector<StoredClient> clients;
	SystemVector<StoredIdentity> identities;
	SystemVector<StoredFailure> failures;
	unsigned malformed = 0;
	// Bytes queued for all clients, now and at most since the start.
	size_t queued = 0;
	size_t peak_queued = 0;

	StoredRoom* find_room(RoomId id)
	{
		for (StoredRoom& r : rooms)
			if (r.id == id)
				return &r;
		return nullptr;
	}

	int take_failure(const char* kind)
	{
		for (size_t i = 0; i < failures.size(); ++i) {
			if (strcmp(failures[i].kind, kind) != 0)
				continue;
			const int code = failures[i].code;
			if (--failures[i].times == 0)
				failures.erase(failures.begin() + static_cast<long>(i));
			return code;
		}
		return 0;
	}

	// Queues a line for the client. One whose queue would pass its bound
	// does not read what it is sent: it is marked to be closed, and its
	// queue grows no more.
	void send_to(int client, const SystemString& line)
	{
		if (client < 0 || static_cast<size_t>(client) >= clients.size() || clients[client].fd < 0)
			return;
		StoredClient& c = clients[client];
		if (c.overflowed)
			return;
		if (c.out.size() + line.size() > max_queued_bytes_per_client) {
			c.overflowed = true;
			return;
		}
		c.out.append(line);
		queued += line.size();
		if (queued > peak_queued)
			peak_queued = queued;
	}

	// The bytes sent from the front of the client's queue.
	void sent(StoredClient& c, size_t n)
	{
		c.out.erase(0, n);
		queued -= n;
	}

	void send_to_members(const StoredRoom& room, const SystemString& line, RoomMemberId except)
	{
		for (const StoredMember& m : room.members)
			if (m.id != except)
				send_to(m.client, line);
	}

	static void write_member(wire::Writer& w, const StoredMember& m)
	{
		w.number(m.id);
		w.blob(&m.np_id, sizeof(m.np_id));
		w.number(m.address);
	}

	static void write_blobs(wire::Writer& w, const SystemVector<StoredBlob>& blobs)
	{
		w.number(blobs.size());
		for (const StoredBlob& b : blobs) {
			w.number(b.id);
			w.blob(b.data.data(), b.data.size());
		}
	}

	static void write_external(wire::Writer& w, const StoredRoom& room)
	{
		w.number(room.id);
		w.number(room.max_slots);
		w.number(room.members.size());
		w.number(room.flags);
		write_blobs(w, room.external);
		w.number(NUM_INTS);
		for (unsigned i = 0; i < NUM_INTS; ++i) {
			w.number(FIRST_INT + i);
			w.number(room.ints[i]);
		}
	}

	unsigned count_members(WorldId world)
	{
		unsigned n = 0;
		for (const StoredRoom& r : rooms)
			if (r.world == world)
				n += static_cast<unsigned>(r.members.size());
		return n;
	}

	unsigned count_rooms(WorldId world)
	{
		unsigned n = 0;
		for (const StoredRoom& r : rooms)
			if (r.world == world)
				++n;
		return n;
	}

	// A member leaves for `cause`; an empty room goes, and a room whose owner
	// left gets the first member left as its owner.
	void remove_member(RoomId id, RoomMemberId member, EventCause cause)
	{
		StoredRoom* room = find_room(id);
		if (!room)
			return;
		for (size_t i = 0; i < room->members.size(); ++i) {
			if (room->members[i].id != member)
				continue;
			room->members.erase(room->members.begin() + static_cast<long>(i));
			break;
		}
		if (room->members.empty()) {
			for (size_t i = 0; i < rooms.size(); ++i)
				if (rooms[i].id == id) {
					rooms.erase(rooms.begin() + static_cast<long>(i));
					break;
				}
			return;
		}
		wire::Writer left;
		left.word("EV");
		left.number(id);
		left.word("LEFT");
		left.number(member);
		left.number(cause);
		send_to_members(*room, left.finish(), 0);
		if (room->owner == member) {
			const RoomMemberId previous = room->owner;
			room->owner = room->members[0].id;
			wire::Writer owner;
			owner.word("EV");
			owner.number(id);
			owner.word("OWNER");
			owner.number(previous);
			owner.number(room->owner);
			send_to_members(*room, owner.finish(), 0);
		}
	}

	StoredMember* member_of(StoredRoom& room, int client)
	{
		for (StoredMember& m : room.members)
			if (m.client == client)
				return &m;
		return nullptr;
	}

	void drop_client(int index)
	{
		StoredClient& c = clients[index];
		if (c.fd >= 0)
			::close(c.fd);
		c.fd = -1;
		queued -= c.out.size();
		if (c.hello)
			if (StoredIdentity* held = identity_of(c.np_id))
				if (--held->connections == 0)
					held->released_ms = now();
		for (size_t r = 0; r < rooms.size();) {
			StoredMember* m = member_of(rooms[r], index);
			if (!m) {
				++r;
				continue;
			}
			const RoomId id = rooms[r].id;
			const size_t before = rooms.size();
			remove_member(id, m->id, EVENT_CAUSE_MEMBER_DISAPPEARED);
			if (rooms.size() == before)
				++r;
		}
		c = StoredClient();
	}

	// Closes the clients that stopped reading; their leaving can queue
	// lines that others do not read either.
	void drop_overflowed_clients()
	{
		for (bool again = true; again;) {
			again = false;
			for (size_t i = 0; i < clients.size(); ++i)
				if (clients[i].fd >= 0 && clients[i].overflowed) {
					drop_client(static_cast<int>(i));
					again = true;
				}
		}
	}

	unsigned connections_from(uint32_t peer)
	{
		unsigned n = 0;
		for (const StoredClient& c : clients)
			if (c.fd >= 0 && c.peer == peer)
				++n;
		return n;
	}

	bool identity_expired(const StoredIdentity& id, uint64_t t)
	{
		return id.connections == 0 && t - id.released_ms >= identity_hold_ms;
	}

	// The identity that holds the id (live or held), or null.
	StoredIdentity* identity_of(const np::NpId& np_id);
	// A new identity signed in from `peer` with a fresh token, into `out`;
	// SERVER_ERROR_REQUEST_OVERFLOW when the address, or the server, holds
	// as many as it may keep, SERVER_ERROR_INTERNAL_SERVER_ERROR when no
	// token can be drawn.
	int new_identity(const np::NpId& np_id, uint32_t peer, StoredIdentity*& out);

	uint64_t now() { return clock_ms(clock_arg); }

	unsigned rooms_of(int client)
	{
		unsigned n = 0;
		for (StoredRoom& r : rooms)
			if (member_of(r, client))
				++n;
		return n;
	}

	// The attribute bytes over the rooms the client is in, with `changed`
	// counted as holding `changed_bytes` instead of what it holds.
	size_t attribute_bytes_of(int client, const StoredRoom* changed, size_t changed_bytes)
	{
		size_t n = changed && !member_of(const_cast<StoredRoom&>(*changed), client) ? changed_bytes : 0;
		for (StoredRoom& r : rooms) {
			if (!member_of(r, client))
				continue;
			n += &r == changed ? changed_bytes : attribute_bytes(r.external) + attribute_bytes(r.internal);
		}
		return n;
	}

	// Closes connections that did not greet in time and clients gone silent,
	// and forgets the users held for longer than the hold time.
	void drop_late_clients()
	{
		const uint64_t t = now();
		for (size_t i = 0; i < clients.size(); ++i) {
			const StoredClient& c = clients[i];
			if (c.fd < 0)
				continue;
			if ((!c.hello && t - c.connected_ms >= hello_timeout_ms) || (c.hello && t - c.heard_ms >= idle_timeout_ms))
				drop_client(static_cast<int>(i));
		}
		for (size_t i = 0; i < identities.size();)
			if (identity_expired(identities[i], t))
				identities.erase(identities.begin() + static_cast<long>(i));
			else
				++i;
	}

	// Answers a line the server cannot serve: by its request id and kind
	// when it names them, otherwise with an error line of its own.
	void refuse(int client, const SystemString& text, int code)
	{
		wire::Reader r(text.data(), text.size());
		const char* word = nullptr;
		size_t size = 0;
		uint64_t request = 0;
		wire::Writer w;
		bool named = r.keyword("REQ") && (request = r.number(UINT32_MAX), r.ok()) && r.word(word, size) && size < 16;
		// The kind goes back only when it is a plain word.
		for (size_t i = 0; named && i < size; ++i)
			named = word[i] >= 'A' && word[i] <= 'Z';
		if (named) {
			char kind[16];
			memcpy(kind, word, size);
			kind[size] = 0;
			w.word("ANS");
			w.number(request);
			w.word(kind);
		} else {
			w.word("ERR");
		}
		w.number(static_cast<uint32_t>(code));
		send_to(client, w.finish());
	}

	void handle_line(int client, const SystemString& line);
	void handle_request(int client, wire::Reader& r, RequestId request, const char* kind);
};

}  // namespace platform::np_matching2
