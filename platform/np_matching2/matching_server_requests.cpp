/*
 * Turns one line from a client into changes of the server's state and a queued answer. handle_line
 * demands a greeting first, binds the connection to a user's identity, and afterwards passes
 * well-formed requests to handle_request. That function reads all arguments, applies injected
 * failures, checks limits, and only then changes rooms and queues events for the other members.
 * The code here takes no lock itself: it works on the shared state in the server's loop, which
 * holds State::lock around each call.
 */
#include "platform/np_matching2/matching_server.h"

#include "platform/kernel/system_allocator.h"
#include "platform/np/np.h"
#include "platform/np_matching2/matching_server_state.h"
#include "platform/np_matching2/np_matching2_wire.h"

#include <cerrno>
#include <sys/random.h>

#include <cstdint>
#include <cstring>

namespace platform::np_matching2 {

namespace matching_server_requests_internal {

constexpr unsigned MAX_RESULTS = 20;
// Users the server keeps at once, live or held, from every address.
constexpr size_t MAX_IDENTITIES = 4096;
// Room for an answer's words before its rooms ("ANS <id> <kind> 0 <found>
// <count>"), so that the line stays one that clients read.
constexpr size_t ANSWER_HEAD_BYTES = 128;

// The bytes `blobs` would hold once `changes` are set into them.
size_t attribute_bytes_after(const SystemVector<StoredBlob>& blobs, const SystemVector<StoredBlob>& changes)
{
	// Starts from the present total and swaps sizes one id at a time. With id 1 holding 10 bytes
	// the total is 18; setting id 1 to 4 bytes and adding an empty id 2 gives 18 + 12 - 18 + 8 =
	// 20. The new size is added before the old one is taken off, and the old one is part of the
	// total, so the unsigned sum cannot wrap.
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

// Only the handle decides, up to its terminator or the full array; differences in the other bytes
// of the id do not make another user.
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

// getrandom may be interrupted or return fewer bytes than asked, so it is called until the token
// is full. On false the buffer may be partly written and must not be used.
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

// Writes up to `count` rooms from `first` into `out`, as many as fit in one
// answer line; how many it wrote.
size_t write_rooms_that_fit(wire::Writer& out, const SystemVector<const StoredRoom*>& rooms, size_t first,
                            size_t count)
{
	// The caller must keep first + count within the list. Each room is written first and measured
	// afterwards; the one that goes past the limit is cut off again, so the output always ends on
	// a whole room. It stops there, even if a later, smaller room would still fit.
	size_t n = 0;
	for (; n < count; ++n) {
		const size_t before = out.size();
		MatchingServer::State::write_external(out, *rooms[first + n]);
		if (ANSWER_HEAD_BYTES + out.size() > wire::MAX_LINE) {
			out.truncate(before);
			break;
		}
	}
	return n;
}

}  // namespace matching_server_requests_internal

using namespace matching_server_requests_internal;

// An expired identity counts as absent even while it is still stored; new_identity then erases it,
// so the user does not end up in the list twice.
StoredIdentity* MatchingServer::State::identity_of(const np::NpId& np_id)
{
	const uint64_t t = now();
	for (StoredIdentity& id : identities)
		if (same_np_id(id.np_id, np_id) && !identity_expired(id, t))
			return &id;
	return nullptr;
}

// On success out points into the identities vector and holds only until that vector changes again.
// On failure out is null and no identity has been added, though expired ones are gone.
int MatchingServer::State::new_identity(const np::NpId& np_id, uint32_t peer, StoredIdentity*& out)
{
	out = nullptr;
	// A user held past its time is forgotten before its place is counted.
	const uint64_t t = now();
	unsigned from_peer = 0;
	for (size_t i = 0; i < identities.size();) {
		if (identity_expired(identities[i], t)) {
			identities.erase(identities.begin() + static_cast<long>(i));
			continue;
		}
		from_peer += identities[i].peer == peer;
		++i;
	}
	// A held user is never forgotten early to make room: that would hand
	// its id to whoever asks next.
	if (from_peer >= max_identities_per_address || identities.size() >= MAX_IDENTITIES)
		return SERVER_ERROR_REQUEST_OVERFLOW;
	StoredIdentity id{};
	id.np_id = np_id;
	id.peer = peer;
	// Without a random token the greeting fails; going on would leave the zeroed token, which
	// anybody could show.
	if (!random_token(id.token))
		return SERVER_ERROR_INTERNAL_SERVER_ERROR;
	identities.push_back(id);
	out = &identities.back();
	return 0;
}

// A connection's first line must be HELLO with the whole NpId, its address and, optionally, the
// token from an earlier STARTED. A refused greeting leaves hello false, so the client may try
// again on the same connection until the hello time-out.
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
		// Anything left after the address is taken as a token, and it must then have the full
		// length. This keeps a greeting without a token apart from one with a damaged token.
		const bool shown = r.ok() && !r.done();
		if (shown && r.blob(token, sizeof(token)) != sizeof(token))
			r.fail();
		if (!r.done() || n != sizeof(id)) {
			++malformed;
			refuse(client, text, SERVER_ERROR_BAD_REQUEST);
			return;
		}
		// An identity that a live connection holds, or held a short while
		// ago, is that user's: another connection takes it only with the
		// user's token. One nobody holds is signed in afresh, with a new
		// token.
		StoredIdentity* user = identity_of(id);
		if (user && !(shown && same_token(token, user->token))) {
			refuse(client, text, SERVER_ERROR_FORBIDDEN);
			return;
		}
		if (!user)
			if (int code = new_identity(id, c.peer, user)) {
				refuse(client, text, code);
				return;
			}
		// Counted only once all refusals are behind, so a rejected greeting does not keep
		// somebody's identity alive.
		++user->connections;
		c.hello = true;
		c.np_id = id;
		c.address = address;
		wire::Writer started;
		started.word("STARTED");
		started.blob(user->token, sizeof(user->token));
		send_to(client, started.finish());
		return;
	}
	// A client's keep-alive: it only says that the client is there.
	if (r.keyword("PING") && r.done())
		return;
	// A fresh reader, because the PING test has already used r.
	wire::Reader request_line(text.data(), text.size());
	const char* word = nullptr;
	size_t size = 0;
	RequestId request = 0;
	// The kind is echoed in the answer, so it is held to capital letters before use. A size below
	// 16 leaves space for the terminator in kind[16]: 15 letters are the most that fit.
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

// The answer w starts with the request id and kind, and each path then adds the code and its
// results and sends it once. Errors must be answered before any result is written to w, or the
// code would land in the wrong place.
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
	// The kind must be known before its arguments are read, since their layout depends on it.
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
	// The numbers in a mean different things for each kind: for CREATE they are world, slots and
	// flags; for SEARCH world, start, maximum, flag filter and flag values; for SETINT room, flag
	// filter and flag values.
	SystemVector<StoredBlob> blobs;
	SystemVector<IntAttr> ints;
	SystemVector<IntSearchFilter> filters;
	SystemVector<RoomId> ids;
	np::NpId np_id{};
	auto read_blobs = [&]() {
		const uint64_t n = r.number(64);
		// The test of r.ok() ends the loop at the first bad item instead of going through the rest
		// of the announced count.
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
	// Nothing has been changed up to here, so a line with missing, bad or surplus arguments has no
	// effect. Answers to LEAVE carry the room id even when they are errors.
	if (!r.done()) {
		++malformed;
		answer_error(SERVER_ERROR_BAD_REQUEST, leave, a[0]);
		return;
	}
	// Asked only after the line has parsed, so a malformed request does not use up an injected
	// failure.
	if (int code = take_failure(kind)) {
		answer_error(code, leave, a[0]);
		return;
	}

	if (strcmp(kind, "WORLDS") == 0) {
		w.number(0);
		w.number(num_worlds);
		// Worlds are numbered from 1, which matches the range that CREATE accepts.
		for (unsigned i = 1; i <= num_worlds; ++i) {
			w.number(i);
			w.number(count_rooms(i));
			w.number(count_members(i));
		}
		send_to(client, w.finish());
	} else if (strcmp(kind, "CREATE") == 0 || strcmp(kind, "JOIN") == 0) {
		const bool create = kind[0] == 'C';
		StoredRoom* room = nullptr;
		// Checked before the room is looked up, so a client at its limit gets this error even for
		// a room that does not exist.
		if (rooms_of(client) >= max_rooms_per_client)
			return answer_error(SERVER_ERROR_REQUEST_OVERFLOW, false, 0);
		if (create) {
			if (a[0] < 1 || a[0] > num_worlds)
				return answer_error(SERVER_ERROR_NO_SUCH_WORLD, false, 0);
			if (a[1] < 1 || a[1] > MAX_ROOM_MEMBERS)
				return answer_error(SERVER_ERROR_BAD_REQUEST, false, 0);
			SystemVector<StoredBlob> none;
			// The new room has no attributes yet, so the request's blobs are measured against an
			// empty list, which also counts a repeated id once.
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
			// Integer ids outside the searchable range are ignored, not refused; the test also
			// keeps the index within fresh.ints.
			for (const IntAttr& v : ints)
				if (v.id >= FIRST_INT && v.id < FIRST_INT + NUM_INTS)
					fresh.ints[v.id - FIRST_INT] = v.num;
			rooms.push_back(std::move(fresh));
			// Taken after push_back, since growing the vector may move the rooms and leave older
			// pointers dangling.
			room = &rooms.back();
		} else {
			room = find_room(a[0]);
			if (!room)
				return answer_error(SERVER_ERROR_NO_SUCH_ROOM, false, 0);
			// Compares the user as well as the connection, so a second connection of the same user
			// cannot join a room that the first is in.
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
		// Sent before the newcomer is in the list, so it learns of its own entry from the answer
		// alone. For a new room the list is still empty and nobody is told.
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
		// m points into the room's members and must not be used after this call.
		remove_member(a[0], m->id, EVENT_CAUSE_LEAVE_ACTION);
		answer_error(0, true, a[0]);
	} else if (strcmp(kind, "SEARCH") == 0) {
		// Positions start at 1, and 0 is read as 1. A maximum of 0 or of 20 and more becomes 20,
		// so 5 stays 5 and 50 becomes 20.
		const uint32_t start = a[1] ? static_cast<uint32_t>(a[1]) : 1;
		const uint32_t max = a[2] && a[2] < MAX_RESULTS ? static_cast<uint32_t>(a[2]) : MAX_RESULTS;
		const uint32_t flag_filter = static_cast<uint32_t>(a[3]);
		const uint32_t flag_attr = static_cast<uint32_t>(a[4]);
		SystemVector<const StoredRoom*> found;
		for (const StoredRoom& room : rooms) {
			// Only the flag bits named by the filter are compared: with filter 6 and wanted value
			// 2, a room with flags 10 passes, since 10 & 6 is 2, and one with flags 12 fails,
			// since 12 & 6 is 4. A filter of 0 lets every room of the world through.
			if (room.world != a[0] || (room.flags & flag_filter) != (flag_attr & flag_filter))
				continue;
			bool pass = true;
			// A room must pass every filter, and no filters at all let it pass. An integer id out
			// of range or an unknown operator matches nothing.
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
		// A start past the end is held to the size of the list: with 3 rooms and start 5, first is
		// 3 and no room is listed. The answer still reports the full number found, so a client can
		// ask for the next page.
		const size_t first = start - 1 < found.size() ? start - 1 : found.size();
		// The rooms go into a writer of their own because their count comes before them in the
		// line and is known only once it is clear how many fit.
		wire::Writer listed;
		const size_t count =
		    write_rooms_that_fit(listed, found, first, found.size() - first < max ? found.size() - first : max);
		w.number(count);
		w.words(listed);
		send_to(client, w.finish());
	} else if (strcmp(kind, "USERS") == 0) {
		SystemVector<RoomId> in;
		// A user is known when greeted on a live connection or when a member of some room; one who
		// is connected but in no room gets an answer with 0 rooms.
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
		// Ids without a room are left out silently, so the answer may hold fewer rooms than were
		// asked for. The pointers stay good because nothing here changes the rooms.
		for (RoomId id : ids)
			if (const StoredRoom* room = find_room(id))
				found.push_back(room);
		wire::Writer listed;
		const size_t count = write_rooms_that_fit(listed, found, 0, found.size());
		w.number(0);
		w.number(count);
		w.words(listed);
		send_to(client, w.finish());
	} else {
		const bool external = strcmp(kind, "SETEXT") == 0;
		StoredRoom* room = find_room(a[0]);
		if (!room)
			return answer_error(SERVER_ERROR_NO_SUCH_ROOM, false, 0);
		StoredMember* m = member_of(*room, client);
		if (!m)
			return answer_error(SERVER_ERROR_NO_SUCH_USER, false, 0);
		// The request changes only one of the two lists, so its future size is added to the
		// present size of the other. The limit is thus checked before anything is stored.
		const size_t after = external ? attribute_bytes_after(room->external, blobs) + attribute_bytes(room->internal)
		                              : attribute_bytes(room->external) + attribute_bytes_after(room->internal, blobs);
		if (attribute_bytes_of(client, room, after) > max_attribute_bytes_per_client)
			return answer_error(SERVER_ERROR_REQUEST_OVERFLOW, false, 0);
		// An internal change goes to every other member. One that a member is
		// already far behind on is refused, so that nobody's changes can fill
		// another's queue until that one is closed; half the queue stays for
		// the room's other events.
		SystemString changed_line;
		if (!external && !blobs.empty()) {
			wire::Writer changed;
			changed.word("EV");
			changed.number(room->id);
			changed.word("INTERNAL");
			write_blobs(changed, blobs);
			changed_line = changed.finish();
			// With a queue limit of 256 KiB the bound is 128 KiB: 127 KiB waiting and a line of 2
			// KiB make 129 and the request is refused. All members are checked before the room is
			// touched, so a refusal leaves flags and attributes as they were.
			for (const StoredMember& other : room->members)
				if (other.id != m->id && other.client >= 0 &&
				    clients[other.client].out.size() + changed_line.size() > max_queued_bytes_per_client / 2)
					return answer_error(SERVER_ERROR_REQUEST_OVERFLOW, false, 0);
		}
		if (external) {
			for (StoredBlob& b : blobs)
				set_blob(room->external, b.id, b.data.data(), b.data.size());
			for (const IntAttr& v : ints)
				if (v.id >= FIRST_INT && v.id < FIRST_INT + NUM_INTS)
					room->ints[v.id - FIRST_INT] = v.num;
		} else {
			const uint32_t filter = static_cast<uint32_t>(a[1]);
			// Bits outside the filter keep their value: flags 12 with filter 6 and value 2 become
			// (12 & ~6) | 2 = 10.
			room->flags = (room->flags & ~filter) | (static_cast<uint32_t>(a[2]) & filter);
			for (StoredBlob& b : blobs)
				set_blob(room->internal, b.id, b.data.data(), b.data.size());
			// The line is empty when the request carried no blobs, so a change of flags alone
			// sends no event.
			if (!changed_line.empty())
				send_to_members(*room, changed_line, m->id);
		}
		answer_error(0, false, 0);
	}
}

}  // namespace platform::np_matching2
