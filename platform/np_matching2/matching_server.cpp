#include "platform/np_matching2/matching_server.h"

#include "platform/kernel/system_allocator.h"
#include "platform/np_matching2/np_matching2_wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform::np_matching2 {

namespace matching_server_internal {

constexpr RoomId FIRST_ROOM_ID = 0x100000001ull;
constexpr unsigned MAX_RESULTS = 20;
constexpr unsigned MAX_CLIENTS = 256;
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
	// On the server's clock: when the connection came, when it last sent anything.
	uint64_t connected_ms = 0;
	uint64_t heard_ms = 0;
	np::NpId np_id{};
	// Shared by every live connection of the user, issued to the first.
	uint8_t token[wire::TOKEN_BYTES] = {};
	uint32_t address = 0;
	wire::LineBuffer in;
	SystemString out;
};

struct StoredFailure {
	char kind[16];
	int code;
	unsigned times;
};

uint64_t monotonic_ms(void*)
{
	timespec t{};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

size_t attribute_bytes(const SystemVector<StoredBlob>& blobs)
{
	size_t n = 0;
	for (const StoredBlob& b : blobs)
		n += b.data.size() + MatchingServer::ATTRIBUTE_OVERHEAD;
	return n;
}

// The bytes `blobs` would hold once `changes` are set into them.
size_t attribute_bytes_after(const SystemVector<StoredBlob>& blobs, const SystemVector<StoredBlob>& changes)
{
	size_t n = attribute_bytes(blobs);
	for (size_t i = 0; i < changes.size(); ++i) {
		const StoredBlob& c = changes[i];
		// A later change of the same id in the request replaces this one.
		bool later = false;
		for (size_t k = i + 1; k < changes.size() && !later; ++k)
			later = changes[k].id == c.id;
		if (later)
			continue;
		const StoredBlob* old = nullptr;
		for (const StoredBlob& b : blobs)
			if (b.id == c.id)
				old = &b;
		n += c.data.size() + MatchingServer::ATTRIBUTE_OVERHEAD;
		if (old)
			n -= old->data.size() + MatchingServer::ATTRIBUTE_OVERHEAD;
	}
	return n;
}

bool same_np_id(const np::NpId& a, const np::NpId& b)
{
	return strncmp(a.handle.data, b.handle.data, sizeof(a.handle.data)) == 0;
}

// Compares in time independent of where the first difference lies.
bool same_token(const uint8_t* a, const uint8_t* b)
{
	uint8_t difference = 0;
	for (size_t i = 0; i < wire::TOKEN_BYTES; ++i)
		difference |= static_cast<uint8_t>(a[i] ^ b[i]);
	return difference == 0;
}

bool random_token(uint8_t* out)
{
	size_t got = 0;
	while (got < wire::TOKEN_BYTES) {
		const ssize_t n = getrandom(out + got, wire::TOKEN_BYTES - got, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		got += static_cast<size_t>(n);
	}
	return true;
}

void set_blob(SystemVector<StoredBlob>& blobs, AttributeId id, const void* data, size_t size)
{
	for (StoredBlob& b : blobs)
		if (b.id == id) {
			b.data.assign(data, size);
			return;
		}
	StoredBlob b;
	b.id = id;
	b.data.assign(data, size);
	blobs.push_back(std::move(b));
}

}  // namespace matching_server_internal

using namespace matching_server_internal;

struct MatchingServer::State {
	std::mutex lock;
	unsigned num_worlds = 1;
	unsigned max_rooms_per_client = 8;
	size_t max_attribute_bytes_per_client = 16 * 1024;
	unsigned hello_timeout_ms = 5000;
	unsigned idle_timeout_ms = 60000;
	uint64_t (*clock_ms)(void*) = monotonic_ms;
	void* clock_arg = nullptr;
	RoomId next_room = FIRST_ROOM_ID;
	SystemVector<StoredRoom> rooms;
	SystemVector<StoredClient> clients;
	SystemVector<StoredFailure> failures;
	unsigned malformed = 0;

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

	void send_to(int client, const SystemString& line)
	{
		if (client < 0 || static_cast<size_t>(client) >= clients.size() || clients[client].fd < 0)
			return;
		clients[client].out.append(line);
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

	// Closes connections that did not greet in time and clients gone silent.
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

void MatchingServer::State::handle_line(int client, const SystemString& text)
{
	wire::Reader r(text.data(), text.size());
	StoredClient& c = clients[client];
	if (!c.hello) {
		if (!r.keyword("HELLO")) {
			++malformed;
			refuse(client, text, SERVER_ERROR_BAD_REQUEST);
			return;
		}
		np::NpId id{};
		const size_t n = r.blob(&id, sizeof(id));
		const uint32_t address = static_cast<uint32_t>(r.number(UINT32_MAX));
		uint8_t token[wire::TOKEN_BYTES] = {};
		const bool shown = r.ok() && !r.done();
		if (shown && r.blob(token, sizeof(token)) != sizeof(token))
			r.fail();
		if (!r.done() || n != sizeof(id)) {
			++malformed;
			refuse(client, text, SERVER_ERROR_BAD_REQUEST);
			return;
		}
		// An identity a live connection holds is that user's: another
		// connection takes it only with the user's token. One nobody holds
		// is signed in afresh, with a new token.
		const StoredClient* holder = nullptr;
		for (size_t i = 0; i < clients.size() && !holder; ++i)
			if (static_cast<int>(i) != client && clients[i].fd >= 0 && clients[i].hello &&
			    same_np_id(clients[i].np_id, id))
				holder = &clients[i];
		if (holder && !(shown && same_token(token, holder->token))) {
			refuse(client, text, SERVER_ERROR_FORBIDDEN);
			return;
		}
		if (holder)
			memcpy(c.token, holder->token, sizeof(c.token));
		else if (!random_token(c.token)) {
			refuse(client, text, SERVER_ERROR_INTERNAL_SERVER_ERROR);
			return;
		}
		c.hello = true;
		c.np_id = id;
		c.address = address;
		wire::Writer started;
		started.word("STARTED");
		started.blob(c.token, sizeof(c.token));
		send_to(client, started.finish());
		return;
	}
	// A client's keep-alive: it only says that the client is there.
	if (r.keyword("PING") && r.done())
		return;
	wire::Reader request_line(text.data(), text.size());
	const char* word = nullptr;
	size_t size = 0;
	RequestId request = 0;
	bool plain = request_line.keyword("REQ") &&
	             (request = static_cast<RequestId>(request_line.number(UINT32_MAX)), request_line.ok()) &&
	             request_line.word(word, size) && size < 16;
	for (size_t i = 0; plain && i < size; ++i)
		plain = word[i] >= 'A' && word[i] <= 'Z';
	if (!plain) {
		++malformed;
		refuse(client, text, SERVER_ERROR_BAD_REQUEST);
		return;
	}
	char kind[16];
	memcpy(kind, word, size);
	kind[size] = 0;
	handle_request(client, request_line, request, kind);
}

void MatchingServer::State::handle_request(int client, wire::Reader& r, RequestId request, const char* kind)
{
	wire::Writer w;
	w.word("ANS");
	w.number(request);
	w.word(kind);
	auto answer_error = [&](int code, bool with_room, RoomId room) {
		w.number(static_cast<uint32_t>(code));
		if (with_room)
			w.number(room);
		send_to(client, w.finish());
	};
	const bool known = strcmp(kind, "WORLDS") == 0 || strcmp(kind, "CREATE") == 0 || strcmp(kind, "JOIN") == 0 ||
	                   strcmp(kind, "LEAVE") == 0 || strcmp(kind, "SEARCH") == 0 || strcmp(kind, "USERS") == 0 ||
	                   strcmp(kind, "ROOMLIST") == 0 || strcmp(kind, "SETEXT") == 0 || strcmp(kind, "SETINT") == 0;
	if (!known) {
		++malformed;
		answer_error(SERVER_ERROR_BAD_REQUEST, false, 0);
		return;
	}
	const bool leave = strcmp(kind, "LEAVE") == 0;

	// Arguments first, so that a malformed request is refused whole.
	uint64_t a[5] = {};
	SystemVector<StoredBlob> blobs;
	SystemVector<IntAttr> ints;
	SystemVector<IntSearchFilter> filters;
	SystemVector<RoomId> ids;
	np::NpId np_id{};
	auto read_blobs = [&]() {
		const uint64_t n = r.number(64);
		for (uint64_t i = 0; i < n && r.ok(); ++i) {
			StoredBlob b;
			b.id = static_cast<AttributeId>(r.number(UINT16_MAX));
			uint8_t data[wire::MAX_BLOB];
			const size_t size = r.blob(data, sizeof(data));
			b.data.assign(data, size);
			blobs.push_back(std::move(b));
		}
	};
	auto read_ints = [&]() {
		const uint64_t n = r.number(64);
		for (uint64_t i = 0; i < n && r.ok(); ++i) {
			IntAttr v{};
			v.id = static_cast<AttributeId>(r.number(UINT16_MAX));
			v.num = static_cast<uint32_t>(r.number(UINT32_MAX));
			ints.push_back(v);
		}
	};
	if (strcmp(kind, "CREATE") == 0) {
		a[0] = r.number(UINT32_MAX);
		a[1] = r.number(UINT32_MAX);
		a[2] = r.number(UINT32_MAX);
		read_blobs();
		read_ints();
	} else if (strcmp(kind, "JOIN") == 0 || leave) {
		a[0] = r.number(UINT64_MAX);
	} else if (strcmp(kind, "SEARCH") == 0) {
		for (int i = 0; i < 5; ++i)
			a[i] = r.number(UINT32_MAX);
		const uint64_t n = r.number(64);
		for (uint64_t i = 0; i < n && r.ok(); ++i) {
			IntSearchFilter f{};
			f.search_operator = static_cast<uint8_t>(r.number(UINT8_MAX));
			f.attr.id = static_cast<AttributeId>(r.number(UINT16_MAX));
			f.attr.num = static_cast<uint32_t>(r.number(UINT32_MAX));
			filters.push_back(f);
		}
	} else if (strcmp(kind, "USERS") == 0) {
		if (r.blob(&np_id, sizeof(np_id)) != sizeof(np_id))
			r.fail();
	} else if (strcmp(kind, "ROOMLIST") == 0) {
		const uint64_t n = r.number(1024);
		for (uint64_t i = 0; i < n && r.ok(); ++i)
			ids.push_back(r.number(UINT64_MAX));
	} else if (strcmp(kind, "SETEXT") == 0) {
		a[0] = r.number(UINT64_MAX);
		read_blobs();
		read_ints();
	} else if (strcmp(kind, "SETINT") == 0) {
		a[0] = r.number(UINT64_MAX);
		a[1] = r.number(UINT32_MAX);
		a[2] = r.number(UINT32_MAX);
		read_blobs();
	}
	if (!r.done()) {
		++malformed;
		answer_error(SERVER_ERROR_BAD_REQUEST, leave, a[0]);
		return;
	}
	if (int code = take_failure(kind)) {
		answer_error(code, leave, a[0]);
		return;
	}

	if (strcmp(kind, "WORLDS") == 0) {
		w.number(0);
		w.number(num_worlds);
		for (unsigned i = 1; i <= num_worlds; ++i) {
			w.number(i);
			w.number(count_rooms(i));
			w.number(count_members(i));
		}
		send_to(client, w.finish());
	} else if (strcmp(kind, "CREATE") == 0 || strcmp(kind, "JOIN") == 0) {
		const bool create = kind[0] == 'C';
		StoredRoom* room = nullptr;
		if (rooms_of(client) >= max_rooms_per_client)
			return answer_error(SERVER_ERROR_REQUEST_OVERFLOW, false, 0);
		if (create) {
			if (a[0] < 1 || a[0] > num_worlds)
				return answer_error(SERVER_ERROR_NO_SUCH_WORLD, false, 0);
			if (a[1] < 1 || a[1] > MAX_ROOM_MEMBERS)
				return answer_error(SERVER_ERROR_BAD_REQUEST, false, 0);
			SystemVector<StoredBlob> none;
			if (attribute_bytes_of(client, nullptr, 0) + attribute_bytes_after(none, blobs) >
			    max_attribute_bytes_per_client)
				return answer_error(SERVER_ERROR_REQUEST_OVERFLOW, false, 0);
			StoredRoom fresh{};
			fresh.id = next_room++;
			fresh.world = static_cast<WorldId>(a[0]);
			fresh.max_slots = static_cast<uint32_t>(a[1]);
			fresh.flags = static_cast<uint32_t>(a[2]);
			fresh.next_member = 1;
			for (StoredBlob& b : blobs)
				set_blob(fresh.external, b.id, b.data.data(), b.data.size());
			for (const IntAttr& v : ints)
				if (v.id >= FIRST_INT && v.id < FIRST_INT + NUM_INTS)
					fresh.ints[v.id - FIRST_INT] = v.num;
			rooms.push_back(std::move(fresh));
			room = &rooms.back();
		} else {
			room = find_room(a[0]);
			if (!room)
				return answer_error(SERVER_ERROR_NO_SUCH_ROOM, false, 0);
			for (const StoredMember& m : room->members)
				if (m.client == client || same_np_id(m.np_id, clients[client].np_id))
					return answer_error(ERROR_ALREADY_JOINED, false, 0);
			if (room->members.size() >= room->max_slots)
				return answer_error(SERVER_ERROR_ROOM_FULL, false, 0);
		}
		StoredMember me{};
		me.id = room->next_member++;
		me.np_id = clients[client].np_id;
		me.client = client;
		me.address = clients[client].address;
		if (create)
			room->owner = me.id;
		wire::Writer joined;
		joined.word("EV");
		joined.number(room->id);
		joined.word("JOINED");
		write_member(joined, me);
		send_to_members(*room, joined.finish(), 0);
		room->members.push_back(me);
		w.number(0);
		w.number(room->id);
		w.number(room->world);
		w.number(room->max_slots);
		w.number(room->flags);
		w.number(room->owner);
		w.number(me.id);
		w.number(room->members.size());
		for (const StoredMember& m : room->members)
			write_member(w, m);
		write_blobs(w, room->internal);
		send_to(client, w.finish());
	} else if (leave) {
		StoredRoom* room = find_room(a[0]);
		// Also a membership of the same user that no live connection holds,
		// left from an earlier run; a live connection's stays its own.
		StoredMember* m = room ? member_of(*room, client) : nullptr;
		for (size_t i = 0; room && !m && i < room->members.size(); ++i)
			if (room->members[i].client < 0 && same_np_id(room->members[i].np_id, clients[client].np_id))
				m = &room->members[i];
		if (!m)
			return answer_error(room ? SERVER_ERROR_NO_SUCH_USER : SERVER_ERROR_NO_SUCH_ROOM, true, a[0]);
		remove_member(a[0], m->id, EVENT_CAUSE_LEAVE_ACTION);
		answer_error(0, true, a[0]);
	} else if (strcmp(kind, "SEARCH") == 0) {
		const uint32_t start = a[1] ? static_cast<uint32_t>(a[1]) : 1;
		const uint32_t max = a[2] && a[2] < MAX_RESULTS ? static_cast<uint32_t>(a[2]) : MAX_RESULTS;
		const uint32_t flag_filter = static_cast<uint32_t>(a[3]);
		const uint32_t flag_attr = static_cast<uint32_t>(a[4]);
		SystemVector<const StoredRoom*> found;
		for (const StoredRoom& room : rooms) {
			if (room.world != a[0] || (room.flags & flag_filter) != (flag_attr & flag_filter))
				continue;
			bool pass = true;
			for (const IntSearchFilter& f : filters) {
				if (f.attr.id < FIRST_INT || f.attr.id >= FIRST_INT + NUM_INTS) {
					pass = false;
					break;
				}
				const uint32_t v = room.ints[f.attr.id - FIRST_INT];
				const uint32_t x = f.attr.num;
				switch (f.search_operator) {
				case OPERATOR_EQ: pass = v == x; break;
				case OPERATOR_NE: pass = v != x; break;
				case OPERATOR_LT: pass = v < x; break;
				case OPERATOR_LE: pass = v <= x; break;
				case OPERATOR_GT: pass = v > x; break;
				case OPERATOR_GE: pass = v >= x; break;
				default: pass = false;
				}
				if (!pass)
					break;
			}
			if (pass)
				found.push_back(&room);
		}
		w.number(0);
		w.number(found.size());
		const size_t first = start - 1 < found.size() ? start - 1 : found.size();
		const size_t count = found.size() - first < max ? found.size() - first : max;
		w.number(count);
		for (size_t i = 0; i < count; ++i)
			write_external(w, *found[first + i]);
		send_to(client, w.finish());
	} else if (strcmp(kind, "USERS") == 0) {
		SystemVector<RoomId> in;
		bool known_user = false;
		for (const StoredClient& other : clients)
			if (other.fd >= 0 && other.hello && same_np_id(other.np_id, np_id))
				known_user = true;
		for (const StoredRoom& room : rooms)
			for (const StoredMember& m : room.members)
				if (same_np_id(m.np_id, np_id)) {
					in.push_back(room.id);
					known_user = true;
					break;
				}
		if (!known_user)
			return answer_error(SERVER_ERROR_NO_SUCH_USER, false, 0);
		w.number(0);
		w.number(1);
		w.blob(&np_id, sizeof(np_id));
		w.number(in.size());
		for (RoomId id : in) {
			w.number(SESSION_TYPE_ROOM);
			w.number(id);
		}
		send_to(client, w.finish());
	} else if (strcmp(kind, "ROOMLIST") == 0) {
		SystemVector<const StoredRoom*> found;
		for (RoomId id : ids)
			if (const StoredRoom* room = find_room(id))
				found.push_back(room);
		w.number(0);
		w.number(found.size());
		for (const StoredRoom* room : found)
			write_external(w, *room);
		send_to(client, w.finish());
	} else {
		const bool external = strcmp(kind, "SETEXT") == 0;
		StoredRoom* room = find_room(a[0]);
		if (!room)
			return answer_error(SERVER_ERROR_NO_SUCH_ROOM, false, 0);
		StoredMember* m = member_of(*room, client);
		if (!m)
			return answer_error(SERVER_ERROR_NO_SUCH_USER, false, 0);
		const size_t after = external ? attribute_bytes_after(room->external, blobs) + attribute_bytes(room->internal)
		                              : attribute_bytes(room->external) + attribute_bytes_after(room->internal, blobs);
		if (attribute_bytes_of(client, room, after) > max_attribute_bytes_per_client)
			return answer_error(SERVER_ERROR_REQUEST_OVERFLOW, false, 0);
		if (external) {
			for (StoredBlob& b : blobs)
				set_blob(room->external, b.id, b.data.data(), b.data.size());
			for (const IntAttr& v : ints)
				if (v.id >= FIRST_INT && v.id < FIRST_INT + NUM_INTS)
					room->ints[v.id - FIRST_INT] = v.num;
		} else {
			const uint32_t filter = static_cast<uint32_t>(a[1]);
			room->flags = (room->flags & ~filter) | (static_cast<uint32_t>(a[2]) & filter);
			for (StoredBlob& b : blobs)
				set_blob(room->internal, b.id, b.data.data(), b.data.size());
			if (!blobs.empty()) {
				wire::Writer changed;
				changed.word("EV");
				changed.number(room->id);
				changed.word("INTERNAL");
				write_blobs(changed, blobs);
				send_to_members(*room, changed.finish(), m->id);
			}
		}
		answer_error(0, false, 0);
	}
}

MatchingServer::MatchingServer() : _state(system_new<State>()) {}

MatchingServer::~MatchingServer()
{
	stop();
	system_delete(_state);
}

bool MatchingServer::start(const Config& config)
{
	if (_running) {
		snprintf(_error, sizeof(_error), "already running");
		return false;
	}
	{
		std::lock_guard<std::mutex> hold(_state->lock);
		_state->num_worlds = config.num_worlds;
		_state->max_rooms_per_client = config.max_rooms_per_client;
		_state->max_attribute_bytes_per_client = config.max_attribute_bytes_per_client;
		_state->hello_timeout_ms = config.hello_timeout_ms;
		_state->idle_timeout_ms = config.idle_timeout_ms;
		_state->clock_ms = config.clock_ms ? config.clock_ms : monotonic_ms;
		_state->clock_arg = config.clock_arg;
	}
	_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (_listen_fd < 0) {
		snprintf(_error, sizeof(_error), "socket: %s", strerror(errno));
		return false;
	}
	const int one = 1;
	setsockopt(_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(config.address);
	a.sin_port = htons(config.port);
	socklen_t length = sizeof(a);
	if (::bind(_listen_fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 || ::listen(_listen_fd, 64) != 0 ||
	    ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || ::pipe2(_wake, O_CLOEXEC) != 0) {
		snprintf(_error, sizeof(_error), "cannot listen on port %u: %s", unsigned(config.port), strerror(errno));
		::close(_listen_fd);
		_listen_fd = -1;
		return false;
	}
	_port = ntohs(a.sin_port);
	pthread_t thread;
	if (pthread_create(&thread, nullptr, &MatchingServer::thread_main, this) != 0) {
		snprintf(_error, sizeof(_error), "cannot start its thread");
		::close(_listen_fd);
		::close(_wake[0]);
		::close(_wake[1]);
		_listen_fd = _wake[0] = _wake[1] = -1;
		return false;
	}
	_thread = static_cast<uint64_t>(thread);
	_running = true;
	return true;
}

void MatchingServer::stop()
{
	if (!_running)
		return;
	const char byte = 0;
	while (::write(_wake[1], &byte, 1) < 0 && errno == EINTR) {
	}
	pthread_join(static_cast<pthread_t>(_thread), nullptr);
	_running = false;
	::close(_listen_fd);
	::close(_wake[0]);
	::close(_wake[1]);
	_listen_fd = _wake[0] = _wake[1] = -1;
	std::lock_guard<std::mutex> hold(_state->lock);
	for (StoredClient& c : _state->clients)
		if (c.fd >= 0)
			::close(c.fd);
	_state->clients.clear();
	_state->rooms.clear();
}

void* MatchingServer::thread_main(void* self)
{
	static_cast<MatchingServer*>(self)->run();
	return nullptr;
}

void MatchingServer::run()
{
	SystemVector<pollfd> fds;
	SystemVector<int> owners;
	for (;;) {
		fds.clear();
		owners.clear();
		fds.push_back(pollfd{_wake[0], POLLIN, 0});
		fds.push_back(pollfd{_listen_fd, POLLIN, 0});
		{
			std::lock_guard<std::mutex> hold(_state->lock);
			for (size_t i = 0; i < _state->clients.size(); ++i) {
				const StoredClient& c = _state->clients[i];
				if (c.fd < 0)
					continue;
				fds.push_back(pollfd{c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
				owners.push_back(static_cast<int>(i));
			}
		}
		// Test hooks queue lines without waking the thread: a short wait
		// sends them soon enough.
		if (::poll(fds.data(), fds.size(), 5) < 0 && errno != EINTR)
			return;
		if (fds[0].revents)
			return;
		std::lock_guard<std::mutex> hold(_state->lock);
		if (fds[1].revents & POLLIN) {
			const int fd = ::accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
			if (fd >= 0) {
				const int one = 1;
				setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
				int slot = -1;
				for (size_t i = 0; i < _state->clients.size(); ++i)
					if (_state->clients[i].fd < 0) {
						slot = static_cast<int>(i);
						break;
					}
				if (slot < 0 && _state->clients.size() < MAX_CLIENTS) {
					_state->clients.emplace_back();
					slot = static_cast<int>(_state->clients.size() - 1);
				}
				if (slot < 0) {
					::close(fd);
				} else {
					_state->clients[slot].fd = fd;
					_state->clients[slot].connected_ms = _state->clients[slot].heard_ms = _state->now();
				}
			}
		}
		for (size_t k = 2; k < fds.size(); ++k) {
			const int index = owners[k - 2];
			if (_state->clients[index].fd != fds[k].fd)
				continue;
			if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
				char buffer[16384];
				const ssize_t n = ::recv(fds[k].fd, buffer, sizeof(buffer), 0);
				if (n < 0 && (errno == EAGAIN || errno == EINTR))
					continue;
				if (n <= 0 || !_state->clients[index].in.append(buffer, static_cast<size_t>(n))) {
					_state->drop_client(index);
					continue;
				}
				_state->clients[index].heard_ms = _state->now();
				SystemString line;
				while (_state->clients[index].fd >= 0 && _state->clients[index].in.next_line(line))
					_state->handle_line(index, line);
				if (_state->clients[index].in.overflowed())
					_state->drop_client(index);
			}
		}
		_state->drop_late_clients();
		// Everything queued, to every client, the hooks' lines included.
		for (size_t i = 0; i < _state->clients.size(); ++i) {
			StoredClient& c = _state->clients[i];
			while (c.fd >= 0 && !c.out.empty()) {
				const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
				if (n < 0 && errno == EINTR)
					continue;
				if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
					break;
				if (n <= 0) {
					_state->drop_client(static_cast<int>(i));
					break;
				}
				c.out.erase(0, static_cast<size_t>(n));
			}
		}
	}
}

RoomId MatchingServer::add_room(WorldId world, unsigned max_slots, unsigned players, const char* name,
                                const void* data, size_t data_size, const uint32_t int_data[8], uint32_t flags)
{
	std::lock_guard<std::mutex> hold(_state->lock);
	StoredRoom room{};
	room.id = _state->next_room++;
	room.world = world;
	room.max_slots = max_slots;
	room.flags = flags;
	room.next_member = 1;
	if (name)
		set_blob(room.external, 0x55, name, strlen(name) + 1);
	if (data)
		set_blob(room.external, 0x56, data, data_size < wire::MAX_BLOB ? data_size : wire::MAX_BLOB);
	if (int_data)
		memcpy(room.ints, int_data, sizeof(room.ints));
	for (unsigned i = 0; i < players; ++i) {
		StoredMember m{};
		m.id = room.next_member++;
		snprintf(m.np_id.handle.data, sizeof(m.np_id.handle.data), "member%u", unsigned(m.id));
		m.client = -1;
		room.members.push_back(m);
	}
	room.owner = players ? 1 : 0;
	_state->rooms.push_back(std::move(room));
	return _state->rooms.back().id;
}

RoomMemberId MatchingServer::add_member(RoomId id, const np::NpId& np_id, uint32_t address)
{
	std::lock_guard<std::mutex> hold(_state->lock);
	StoredRoom* room = _state->find_room(id);
	if (!room)
		return 0;
	StoredMember m{};
	m.id = room->next_member++;
	m.np_id = np_id;
	m.client = -1;
	m.address = address;
	wire::Writer joined;
	joined.word("EV");
	joined.number(id);
	joined.word("JOINED");
	State::write_member(joined, m);
	_state->send_to_members(*room, joined.finish(), 0);
	room->members.push_back(m);
	return m.id;
}

bool MatchingServer::kick(RoomId id, RoomMemberId member)
{
	std::lock_guard<std::mutex> hold(_state->lock);
	StoredRoom* room = _state->find_room(id);
	if (!room)
		return false;
	for (const StoredMember& m : room->members) {
		if (m.id != member)
			continue;
		wire::Writer kicked;
		kicked.word("EV");
		kicked.number(id);
		kicked.word("KICKED");
		kicked.number(EVENT_CAUSE_KICKOUT_ACTION);
		kicked.number(0);
		_state->send_to(m.client, kicked.finish());
		_state->remove_member(id, member, EVENT_CAUSE_KICKOUT_ACTION);
		return true;
	}
	return false;
}

bool MatchingServer::destroy_room(RoomId id)
{
	std::lock_guard<std::mutex> hold(_state->lock);
	for (size_t i = 0; i < _state->rooms.size(); ++i) {
		if (_state->rooms[i].id != id)
			continue;
		wire::Writer destroyed;
		destroyed.word("EV");
		destroyed.number(id);
		destroyed.word("DESTROYED");
		destroyed.number(EVENT_CAUSE_SERVER_INTERNAL);
		destroyed.number(0);
		_state->send_to_members(_state->rooms[i], destroyed.finish(), 0);
		_state->rooms.erase(_state->rooms.begin() + static_cast<long>(i));
		return true;
	}
	return false;
}

void MatchingServer::fail_next(const char* kind, int code, unsigned times)
{
	std::lock_guard<std::mutex> hold(_state->lock);
	StoredFailure f{};
	snprintf(f.kind, sizeof(f.kind), "%s", kind);
	f.code = code;
	f.times = times ? times : 1;
	_state->failures.push_back(f);
}

size_t MatchingServer::attribute(RoomId id, AttributeId attribute, void* out, size_t capacity)
{
	std::lock_guard<std::mutex> hold(_state->lock);
	const StoredRoom* room = _state->find_room(id);
	if (!room)
		return 0;
	for (const SystemVector<StoredBlob>* blobs : {&room->external, &room->internal})
		for (const StoredBlob& b : *blobs)
			if (b.id == attribute) {
				if (out)
					memcpy(out, b.data.data(), b.data.size() < capacity ? b.data.size() : capacity);
				return b.data.size();
			}
	return 0;
}

unsigned MatchingServer::num_rooms()
{
	std::lock_guard<std::mutex> hold(_state->lock);
	return static_cast<unsigned>(_state->rooms.size());
}

unsigned MatchingServer::num_members(RoomId id)
{
	std::lock_guard<std::mutex> hold(_state->lock);
	const StoredRoom* room = _state->find_room(id);
	return room ? static_cast<unsigned>(room->members.size()) : 0;
}

unsigned MatchingServer::num_clients()
{
	std::lock_guard<std::mutex> hold(_state->lock);
	unsigned n = 0;
	for (const StoredClient& c : _state->clients)
		if (c.fd >= 0)
			++n;
	return n;
}

unsigned MatchingServer::malformed_lines()
{
	std::lock_guard<std::mutex> hold(_state->lock);
	return _state->malformed;
}

}  // namespace platform::np_matching2
