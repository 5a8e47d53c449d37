/*
 * Runs the socket side of the matching server on one thread and offers the hooks that change its
 * rooms from other threads. Each turn of the loop polls, accepts connections, reads and serves
 * whole lines, drops late or overflowing clients, then sends what is queued. Lines read go to
 * State::handle_line, which queues answers in each client's out buffer; hooks queue events the
 * same way and never touch a socket. State is shared under State::lock, which the loop releases
 * while it waits in poll. start() and stop() bracket the thread's life, and stop() must join it
 * before the sockets and state are torn down.
 */
#include "platform/np_matching2/matching_server.h"

#include "platform/kernel/system_allocator.h"
#include "platform/np_matching2/matching_server_state.h"
#include "platform/np_matching2/np_matching2_wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform::np_matching2 {

namespace matching_server_internal {

constexpr unsigned MAX_CLIENTS = 256;
// Connections taken in one turn of the loop: a flood of them is taken, and
// the excess closed, without keeping the others' lines waiting long.
constexpr unsigned MAX_ACCEPTS_PER_TURN = 64;
// Twice the longest line (the system doubles it again for its bookkeeping).
constexpr int SEND_BUFFER_BYTES = 2 * static_cast<int>(wire::MAX_LINE);

}  // namespace matching_server_internal

using namespace matching_server_internal;

// Whole milliseconds, with the rest cut off: 12 s and 345,678,901 ns give 12,345. The unused
// argument makes the signature fit Config::clock_ms, for which this is the default.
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

// Replaces the data in place when the id is already there, so a list built through this function
// holds an id at most once. attribute_bytes_after counts on that when it subtracts the old size.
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

MatchingServer::MatchingServer() : _state(system_new<State>()) {}

MatchingServer::~MatchingServer()
{
	// The thread works on _state, so it has to be joined before the state is deleted.
	stop();
	system_delete(_state);
}

// Config is copied into the state before the thread exists, so its first turn already sees the
// limits. Each failure path closes what was opened and sets the descriptors back to -1, which lets
// start() be called again. _running is not guarded by the lock, so start() and stop() must not
// overlap.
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
		_state->max_queued_bytes_per_client = config.max_queued_bytes_per_client;
		_state->max_connections_per_address = config.max_connections_per_address;
		_state->max_identities_per_address = config.max_identities_per_address;
		_state->hello_timeout_ms = config.hello_timeout_ms;
		_state->idle_timeout_ms = config.idle_timeout_ms;
		_state->identity_hold_ms = config.identity_hold_ms;
		_state->queued = _state->peak_queued = 0;
		_state->clock_ms = config.clock_ms ? config.clock_ms : monotonic_ms;
		_state->clock_arg = config.clock_arg;
	}
	_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
	// The steps run in this order and stop at the first failure. getsockname overwrites the
	// address with the bound one, which is how port 0 becomes the number that the system chose.
	// pipe2 comes last, so on failure only the listening socket needs closing, after errno has
	// gone into the message.
	if (::bind(_listen_fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 || ::listen(_listen_fd, 64) != 0 ||
	    ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || ::pipe2(_wake, O_CLOEXEC) != 0) {
		snprintf(_error, sizeof(_error), "cannot listen on port %u: %s", unsigned(config.port), strerror(errno));
		::close(_listen_fd);
		_listen_fd = -1;
		return false;
	}
	_port = ntohs(a.sin_port);
	pthread_t thread;
	// pthread_create returns its error instead of setting errno, so the message carries no
	// strerror text.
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
	// Makes a second stop(), or one after a failed start(), do nothing.
	if (!_running)
		return;
	const char byte = 0;
	// One byte in the pipe makes fds[0] readable and ends run(). The read end stays open until
	// after the join, so the write works even if the thread has already returned.
	while (::write(_wake[1], &byte, 1) < 0 && errno == EINTR) {
	}
	// Joined without holding the state's lock: the thread may need that lock to finish its turn,
	// and waiting for it with the lock held would hang both.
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
	// Room numbering, injected failures and the malformed count are not reset here, so they carry
	// over to the next start().
	_state->clients.clear();
	_state->rooms.clear();
	_state->identities.clear();
	_state->queued = 0;
}

void* MatchingServer::thread_main(void* self)
{
	static_cast<MatchingServer*>(self)->run();
	return nullptr;
}

// The poll list is rebuilt each turn: entry 0 is the wake pipe, entry 1 the listening socket, and
// entry k from 2 on belongs to client slot owners[k - 2]. Slots with a negative fd are left out,
// so slot numbers and poll positions differ; with slot 0 closed and slot 1 live, fds[2] belongs to
// slot 1.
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
				// POLLOUT is asked for only while something is queued; a socket with free buffer
				// space is nearly always writable, and poll would otherwise return at once every
				// turn.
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
		// The listening socket does not block, so accept4 fails once no connection is left and the
		// loop breaks. Interrupted or aborted accepts use up a try but do not end the loop.
		for (unsigned k = 0; (fds[1].revents & POLLIN) && k < MAX_ACCEPTS_PER_TURN; ++k) {
			sockaddr_in from{};
			socklen_t from_length = sizeof(from);
			const int fd =
			    ::accept4(_listen_fd, reinterpret_cast<sockaddr*>(&from), &from_length, SOCK_CLOEXEC | SOCK_NONBLOCK);
			if (fd < 0) {
				if (errno == EINTR || errno == ECONNABORTED)
					continue;
				break;
			}
			const uint32_t peer = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
			int slot = -1;
			if (_state->connections_from(peer) < _state->max_connections_per_address) {
				// A free slot is reused before the list grows, because members refer to their
				// client by slot number and live slots must not move. A connection over either
				// limit finds no slot and is closed at once.
				for (size_t i = 0; i < _state->clients.size(); ++i)
					if (_state->clients[i].fd < 0) {
						slot = static_cast<int>(i);
						break;
					}
				if (slot < 0 && _state->clients.size() < MAX_CLIENTS) {
					_state->clients.emplace_back();
					slot = static_cast<int>(_state->clients.size() - 1);
				}
			}
			if (slot < 0) {
				::close(fd);
				continue;
			}
			const int one = 1;
			setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
			// A fixed send buffer, so that what the system holds for a client
			// that does not read is bounded too (it would grow to megabytes).
			setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SEND_BUFFER_BYTES, sizeof(SEND_BUFFER_BYTES));
			_state->clients[slot].fd = fd;
			_state->clients[slot].peer = peer;
			_state->clients[slot].connected_ms = _state->clients[slot].heard_ms = _state->now();
		}
		// Only clients that were in the poll list are read here; those accepted above wait for the
		// next turn. One recv per client and turn keeps a busy sender from holding up the rest,
		// and poll reports again whatever is left unread.
		for (size_t k = 2; k < fds.size(); ++k) {
			const int index = owners[k - 2];
			if (_state->clients[index].fd != fds[k].fd)
				continue;
			if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
				char buffer[16384];
				const ssize_t n = ::recv(fds[k].fd, buffer, sizeof(buffer), 0);
				if (n < 0 && (errno == EAGAIN || errno == EINTR))
					continue;
				// The test of n comes first, so that a result of -1 is never cast to a huge size.
				// Zero means that the peer has closed.
				if (n <= 0 || !_state->clients[index].in.append(buffer, static_cast<size_t>(n))) {
					_state->drop_client(index);
					continue;
				}
				_state->clients[index].heard_ms = _state->now();
				SystemString line;
				// A client whose answers pile up is served no further.
				while (_state->clients[index].fd >= 0 && !_state->clients[index].overflowed &&
				       _state->clients[index].in.next_line(line))
					_state->handle_line(index, line);
				// Checked after the whole lines have been served, so requests that arrived ahead
				// of an overlong one still take effect.
				if (_state->clients[index].fd >= 0 &&
				    (_state->clients[index].in.overflowed() || _state->clients[index].overflowed))
					_state->drop_client(index);
			}
		}
		_state->drop_late_clients();
		_state->drop_overflowed_clients();
		// Everything queued, to every client, the hooks' lines included.
		for (size_t i = 0; i < _state->clients.size(); ++i) {
			StoredClient& c = _state->clients[i];
			// Sends until the queue is empty or the socket would block; the rest waits for POLLOUT
			// on a later turn. The loop relies on sent() to take the n bytes off the queue.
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
				_state->sent(c, static_cast<size_t>(n));
			}
		}
	}
}

// Neither the world nor the player count is checked against the limits that clients meet. Members
// are numbered from 1 and carry client -1, meaning no connection, so with 2 players they are
// "member1" and "member2" and the first owns the room. Oversized data is cut to wire::MAX_BLOB.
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
	// Sent before the newcomer is added, so only those already in the room are told. Member ids
	// start at 1, so 0 as the id to leave out matches nobody.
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
		// The kicked member gets its own event first, while its membership still exists. The loop
		// must return right after remove_member, since that changes the list being walked.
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
		// The members are reached through the room, so the event has to be queued before the room
		// is erased.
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
	// A count of 0 is taken as 1.
	f.times = times ? times : 1;
	_state->failures.push_back(f);
}

// Looks through the external attributes before the internal ones and returns the full size even
// when less was copied: 10 stored bytes with a capacity of 4 copy 4 and return 10. A null out only
// asks for the size.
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

// Counts slots with an open socket, including connections that have not greeted yet.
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

size_t MatchingServer::peak_queued_bytes()
{
	std::lock_guard<std::mutex> hold(_state->lock);
	return _state->peak_queued;
}

}  // namespace platform::np_matching2
