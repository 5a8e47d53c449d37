/*
 * Carries the console's socket calls over Linux sockets, translating addresses, option numbers and
 * errors on the way in and out; a failed socket call ends in fail, which keeps the console's
 * number for the calling thread. Peer-to-peer sockets are UDP sockets recorded in a handle set:
 * bind, sendto, recvfrom and getsockname look a handle up there, then swap virtual ports and the
 * process's loopback address in or out. The handle sets and that address share _p2p_lock, which is
 * not recursive, so is_p2p must be called before the lock is taken. No call here checks that init
 * ran.
 */
#include "platform/net/net.h"

#include "platform/kernel/system_allocator.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

namespace platform::net {

namespace net_internal {

// Kept per thread, so a failure on one thread does not replace the number another is about to
// read. A successful call leaves the old value in place.
thread_local int _last_error = 0;
std::atomic<int> _users{0};
std::atomic<uint32_t> _broadcast_redirect{0};
// Pools and resolvers draw their numbers from this one counter, so a pool and a resolver do not
// share one.
std::atomic<int> _next_handle{1};

// The peer-to-peer sockets among the handles, and the process's address.
std::mutex _p2p_lock;
using HandleSet = std::set<int, std::less<int>, SystemAllocator<int>>;
// The caller holds _p2p_lock for as long as it uses the set.
HandleSet& p2p_sockets()
{
	static HandleSet s;
	return s;
}
// Sockets that hold a port on the process's address, guarded as above. While one is here the
// address must stay, since peers reach that socket by it.
HandleSet& p2p_bound()
{
	static HandleSet s;
	return s;
}
uint32_t _p2p_address = 0;  // host order
// True once set_p2p_address gave a non-zero address: bind_p2p then tries that address alone.
bool _p2p_fixed = false;

constexpr uint32_t LOOPBACK = 0x7F000001u;
constexpr uint32_t FIRST_P2P_ADDRESS = 0x7F000002u;
constexpr uint32_t LAST_P2P_ADDRESS = 0x7F0000FEu;

bool is_p2p(int s)
{
	std::lock_guard<std::mutex> hold(_p2p_lock);
	return p2p_sockets().count(s) > 0;
}

// Numbers without a case pass through as Linux has them. EAGAIN, 11 on Linux, becomes 35.
int console_errno(int e)
{
	switch (e) {
	case EAGAIN: return EWOULDBLOCK_;
	case EINPROGRESS: return EINPROGRESS_;
	case EALREADY: return EALREADY_;
	case ECONNRESET: return ECONNRESET_;
	case EISCONN: return EISCONN_;
	case ENOTCONN: return 57;
	case ECONNREFUSED: return 61;
	case ETIMEDOUT: return 60;
	case EADDRINUSE: return 48;
	case EADDRNOTAVAIL: return 49;
	case EPIPE: return 32;
	case EBADF: return 9;
	case EINVAL: return 22;
	case EINTR: return 4;
	case EMSGSIZE: return 40;
	case ENETUNREACH: return 51;
	case EHOSTUNREACH: return 65;
	default: return e;
	}
}

// Call it straight after the failure, before anything else can change errno. The console's number
// goes into the low bits of the result: EAGAIN gives a last error of 35 (0x23) and the result
// 0x80410123, which is negative as an int.
int fail()
{
	_last_error = console_errno(errno);
	return static_cast<int>(0x80410100u | static_cast<unsigned>(_last_error));
}

// The console's calls are never cut short by a signal: a call that a signal
// of this process interrupted is made again.
template <class Call>
auto restarting(Call call)
{
	auto r = call();
	while (r < 0 && errno == EINTR)
		r = call();
	return r;
}

// A blocking connect that a signal interrupted goes on by itself: its end is
// waited for as a connect would wait.
int finish_interrupted_connect(int s)
{
	pollfd p{s, POLLOUT, 0};
	if (restarting([&] { return ::poll(&p, 1, -1); }) < 0)
		return -1;
	// The socket turns writable when the connect ends, well or badly, so poll alone does not tell
	// the outcome. SO_ERROR does, and it goes into errno for the caller's fail.
	int error = 0;
	socklen_t length = sizeof(error);
	if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
		return -1;
	errno = error;
	return error ? -1 : 0;
}

// A new handle the descriptor sets cannot hold is given back at once: the
// console has no such handles.
int keep_in_sets(int h)
{
	// A handle of 1024 or more would index past the 16 words of an FdSet. A negative h, from a
	// call that failed, passes through with its errno untouched.
	if (h >= FD_SETSIZE_) {
		::close(h);
		// Set after the close, which may itself change errno.
		errno = EMFILE;
		return -1;
	}
	return h;
}

// Port and address are copied as they are, being in network byte order on both sides; the virtual
// port has no place in the Linux record and is dropped.
sockaddr_in to_linux(const SockaddrIn& a)
{
	sockaddr_in out;
	memset(&out, 0, sizeof(out));
	out.sin_family = AF_INET;
	out.sin_port = a.sin_port;
	out.sin_addr.s_addr = a.sin_addr;
	uint32_t redirect = _broadcast_redirect.load();
	// The broadcast address is all ones, so it compares the same in either byte order. The
	// redirect is kept in host order and needs htonl.
	if (redirect && a.sin_addr == 0xFFFFFFFFu)
		out.sin_addr.s_addr = htonl(redirect);
	return out;
}

// The memset also leaves sin_vport at 0; getsockname fills it in afterwards for a peer-to-peer
// socket.
void from_linux(const sockaddr_in& a, SockaddrIn* out)
{
	memset(out, 0, sizeof(*out));
	out->sin_len = 16;
	out->sin_family = AF_INET_;
	out->sin_port = a.sin_port;
	out->sin_addr = a.sin_addr.s_addr;
}

// Binds a peer-to-peer socket: its virtual port on the process's address.
// An address the process picked itself is picked again while it holds no
// bound socket, in case another process took the port meanwhile.
int bind_p2p(int s, const SockaddrIn& address)
{
	const uint16_t vport = __builtin_bswap16(address.sin_vport);
	// Linux would read port 0 as a request for a port of its own choice, so a virtual port must be
	// named.
	if (vport == 0) {
		errno = EINVAL;
		return fail();
	}
	std::lock_guard<std::mutex> hold(_p2p_lock);
	const bool keep = _p2p_fixed || !p2p_bound().empty();
	const uint32_t first = keep ? _p2p_address : FIRST_P2P_ADDRESS;
	const uint32_t last = keep ? _p2p_address : LAST_P2P_ADDRESS;
	for (uint32_t ip = first; ip <= last; ++ip) {
		sockaddr_in a;
		memset(&a, 0, sizeof(a));
		a.sin_family = AF_INET;
		a.sin_port = htons(vport);
		a.sin_addr.s_addr = htonl(ip);
		if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
			_p2p_address = ip;
			p2p_bound().insert(s);
			return 0;
		}
		// Only a taken port is worth another address; a different error would come back on each of
		// them.
		if (errno != EADDRINUSE)
			break;
	}
	return fail();
}

// Where a peer-to-peer datagram goes: the virtual port of the address named.
sockaddr_in p2p_destination(const SockaddrIn& to)
{
	sockaddr_in a;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = to.sin_vport;
	a.sin_addr.s_addr = to.sin_addr;
	if (ntohl(to.sin_addr) == LOOPBACK) {
		std::lock_guard<std::mutex> hold(_p2p_lock);
		// Before the first bind there may be no address yet; the datagram then stays addressed to
		// 127.0.0.1.
		if (_p2p_address)
			a.sin_addr.s_addr = htonl(_p2p_address);
	}
	return a;
}

}  // namespace net_internal

using namespace net_internal;

// Calls nest: after two inits it takes two terms for is_initialized to turn false.
int init()
{
	++_users;
	return 0;
}

int term()
{
	if (_users > 0)
		--_users;
	return 0;
}

bool is_initialized() { return _users.load() > 0; }

int socket(const char*, int family, int type, int protocol)
{
	if (family != AF_INET_) {
		errno = EINVAL;
		return fail();
	}
	// Every type but SOCK_STREAM_ becomes a datagram socket, SOCK_DGRAM_P2P included; what sets
	// the latter apart is its entry in p2p_sockets.
	int kind = type == SOCK_STREAM_ ? SOCK_STREAM : SOCK_DGRAM;
	int s = keep_in_sets(::socket(AF_INET, kind | SOCK_CLOEXEC, 0));
	if (s < 0)
		return fail();
	(void)protocol;
	if (type == SOCK_DGRAM_P2P) {
		std::lock_guard<std::mutex> hold(_p2p_lock);
		p2p_sockets().insert(s);
	}
	return s;
}

int close(int s)
{
	{
		// Forget the handle before closing it. Once closed, its number can go to a socket another
		// thread opens, and erasing late would strip that new socket of its peer-to-peer mark.
		std::lock_guard<std::mutex> hold(_p2p_lock);
		p2p_sockets().erase(s);
		p2p_bound().erase(s);
	}
	if (::close(s) != 0)
		return fail();
	return 0;
}

int setsockopt(int s, int level, int option, const void* value, unsigned length)
{
	int v = 0;
	if (length >= sizeof(int))
		memcpy(&v, value, sizeof(int));
	int r;
	if (level == SOL_SOCKET_ && option == SO_NBIO) {
		// The other file flags are read first and written back, so that only O_NONBLOCK changes.
		int flags = fcntl(s, F_GETFL, 0);
		r = flags < 0 ? -1 : fcntl(s, F_SETFL, v ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
	} else if (level == IPPROTO_TCP_ && option == TCP_NODELAY_) {
		r = ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &v, sizeof(v));
	} else if (level == SOL_SOCKET_) {
		int linux_option;
		switch (option) {
		case SO_REUSEADDR_: linux_option = SO_REUSEADDR; break;
		case SO_BROADCAST_: linux_option = SO_BROADCAST; break;
		case SO_SNDBUF_: linux_option = SO_SNDBUF; break;
		case SO_RCVBUF_:
			// A process that may go past the system's maximum (net.core.rmem_max)
			// gets the size it asks for; any other gets as much as the maximum lets.
			if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &v, sizeof(v)) == 0)
				return 0;
			linux_option = SO_RCVBUF;
			break;
		default: errno = EINVAL; return fail();
		}
		r = ::setsockopt(s, SOL_SOCKET, linux_option, &v, sizeof(v));
	} else {
		errno = EINVAL;
		return fail();
	}
	return r < 0 ? fail() : 0;
}

int bind(int s, const SockaddrIn* address, unsigned)
{
	// The lock is_p2p took is released by now; bind_p2p takes it again.
	if (is_p2p(s))
		return bind_p2p(s, *address);
	sockaddr_in a = to_linux(*address);
	return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0 ? fail() : 0;
}

int listen(int s, int backlog) { return ::listen(s, backlog) < 0 ? fail() : 0; }

int accept(int s, SockaddrIn* address, unsigned* length)
{
	sockaddr_in a;
	socklen_t n = sizeof(a);
	// An accepted handle goes through the same limit as a new one: past it the connection is
	// closed and the caller sees EMFILE.
	int c = keep_in_sets(
	    restarting([&] { return ::accept4(s, reinterpret_cast<sockaddr*>(&a), &n, SOCK_CLOEXEC); }));
	if (c < 0)
		return fail();
	if (address)
		from_linux(a, address);
	if (length)
		*length = sizeof(SockaddrIn);
	return c;
}

int connect(int s, const SockaddrIn* address, unsigned)
{
	sockaddr_in a = to_linux(*address);
	// Not wrapped in restarting: after a signal the connect is still under way, and a second call
	// would report EALREADY instead of the outcome.
	int r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
	if (r < 0 && errno == EINTR)
		r = finish_interrupted_connect(s);
	return r < 0 ? fail() : 0;
}

// A peer that left must not end the process with SIGPIPE.
int send(int s, const void* data, unsigned length, int)
{
	ssize_t n = restarting([&] { return ::send(s, data, length, MSG_NOSIGNAL); });
	return n < 0 ? fail() : static_cast<int>(n);
}

int recv(int s, void* data, unsigned length, int)
{
	ssize_t n = restarting([&] { return ::recv(s, data, length, 0); });
	// For a stream, 0 means the peer has closed its side; it is not a failure.
	return n < 0 ? fail() : static_cast<int>(n);
}

int sendto(int s, const void* data, unsigned length, int, const SockaddrIn* to, unsigned)
{
	// The destination is worked out once, before the send, and a repeat after a signal uses the
	// same one.
	sockaddr_in a = is_p2p(s) ? p2p_destination(*to) : to_linux(*to);
	ssize_t n = restarting(
	    [&] { return ::sendto(s, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof(a)); });
	return n < 0 ? fail() : static_cast<int>(n);
}

int recvfrom(int s, void* data, unsigned length, int, SockaddrIn* from, unsigned* from_length)
{
	sockaddr_in a;
	memset(&a, 0, sizeof(a));
	iovec part{data, length};
	// recvmsg is used because it reports in msg_flags whether the datagram was cut.
	msghdr message;
	memset(&message, 0, sizeof(message));
	message.msg_name = &a;
	message.msg_namelen = sizeof(a);
	message.msg_iov = &part;
	message.msg_iovlen = 1;
	ssize_t r = restarting([&] { return ::recvmsg(s, &message, 0); });
	if (r < 0)
		return fail();
	// A datagram only read in part would reach the caller as a shorter, valid
	// looking one.
	if (message.msg_flags & MSG_TRUNC) {
		errno = EMSGSIZE;
		return fail();
	}
	if (from) {
		from_linux(a, from);
		// Senders are named by their address and the peer-to-peer port; the
		// process's own address reads as loopback, as it was written.
		if (is_p2p(s)) {
			// The sender's real UDP port, which is its virtual port, is overwritten here and does
			// not reach the caller.
			from->sin_port = htons(P2P_PORT);
			std::lock_guard<std::mutex> hold(_p2p_lock);
			if (_p2p_address && ntohl(from->sin_addr) == _p2p_address)
				from->sin_addr = htonl(LOOPBACK);
		}
	}
	if (from_length)
		*from_length = sizeof(SockaddrIn);
	return static_cast<int>(r);
}

int getsockname(int s, SockaddrIn* address, unsigned* length)
{
	sockaddr_in a;
	socklen_t n = sizeof(a);
	if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) < 0)
		return fail();
	from_linux(a, address);
	if (is_p2p(s)) {
		address->sin_vport = a.sin_port;
		address->sin_port = htons(P2P_PORT);
	}
	*length = sizeof(SockaddrIn);
	return 0;
}

int getpeername(int s, SockaddrIn* address, unsigned* length)
{
	sockaddr_in a;
	socklen_t n = sizeof(a);
	if (::getpeername(s, reinterpret_cast<sockaddr*>(&a), &n) < 0)
		return fail();
	from_linux(a, address);
	*length = sizeof(SockaddrIn);
	return 0;
}

int get_last_error() { return _last_error; }

int select(int nfds, FdSet* read, FdSet* write, FdSet* except, const Timeval* timeout)
{
	// The upper bound on nfds keeps both the set lookups and the fds array below within their 1024
	// entries.
	if (nfds < 0 || nfds > FD_SETSIZE_ || except) {
		errno = EINVAL;
		return fail();
	}
	auto has = [](const FdSet* set, int h) { return set && (set->bits[h / 64] >> (h % 64)) & 1; };
	pollfd fds[FD_SETSIZE_];
	unsigned n = 0;
	// Handles in neither set are left out, so fds holds only what is waited for. Handle 70 is
	// looked up at bit 6 of word 1.
	for (int h = 0; h < nfds; ++h) {
		const short events = static_cast<short>((has(read, h) ? POLLIN : 0) | (has(write, h) ? POLLOUT : 0));
		if (events)
			fds[n++] = pollfd{h, events, 0};
	}
	// Rounded up to whole milliseconds, so that a short wait does not turn into a poll that
	// returns at once: 1500 microseconds become 2 ms, and 1 microsecond becomes 1 ms.
	const int timeout_ms =
	    timeout ? static_cast<int>((timeout->tv_sec * 1000000 + timeout->tv_usec + 999) / 1000) : -1;
	// What is left of the time-out when a signal cuts the wait short.
	timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	int r = ::poll(fds, n, timeout_ms);
	while (r < 0 && errno == EINTR) {
		timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		// Measured from the first start, not from the last interruption, so repeated signals do
		// not stretch the wait: with 100 ms asked and 30 gone, 70 are left.
		const int64_t waited_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
		const int left_ms = timeout_ms < 0 ? timeout_ms : waited_ms < timeout_ms ? int(timeout_ms - waited_ms) : 0;
		r = ::poll(fds, n, left_ms);
	}
	if (r < 0)
		return fail();
	// As select reads readiness: a hang-up reads, an error both reads and writes.
	FdSet ready_read{}, ready_write{};
	int ready = 0;
	for (unsigned i = 0; i < n; ++i) {
		const int h = fds[i].fd;
		const short got = fds[i].revents;
		// Returns before the caller's sets are written, so on failure they keep what was asked.
		if (got & POLLNVAL) {
			errno = EBADF;
			return fail();
		}
		// poll reports hang-ups and errors even when not asked for, so the events wanted are
		// checked too; a handle waited on only for writing does not show up as readable.
		if ((fds[i].events & POLLIN) && (got & (POLLIN | POLLHUP | POLLERR))) {
			ready_read.bits[h / 64] |= uint64_t(1) << (h % 64);
			++ready;
		}
		if ((fds[i].events & POLLOUT) && (got & (POLLOUT | POLLERR))) {
			ready_write.bits[h / 64] |= uint64_t(1) << (h % 64);
			++ready;
		}
	}
	// Written also after a time-out: the sets are then empty and the result is 0.
	if (read)
		*read = ready_read;
	if (write)
		*write = ready_write;
	return ready;
}

int pool_create(const char*, unsigned, int) { return _next_handle++; }
int pool_destroy(int) { return 0; }
int resolver_create(const char*, int, int) { return _next_handle++; }
int resolver_destroy(int) { return 0; }

int resolver_start_ntoa(int, const char* hostname, uint32_t* address, int, int, int)
{
	addrinfo hints;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	addrinfo* result = nullptr;
	// Resolver failures do not come through errno, so fail is not used; whatever went wrong, the
	// last error is 2 and the result carries the same 2.
	if (getaddrinfo(hostname, nullptr, &hints, &result) != 0 || !result) {
		_last_error = 2;
		return static_cast<int>(0x80410102u);
	}
	*address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
	freeaddrinfo(result);
	return 0;
}

void set_broadcast_redirect(uint32_t address) { _broadcast_redirect = address; }

void set_p2p_address(uint32_t address)
{
	std::lock_guard<std::mutex> hold(_p2p_lock);
	_p2p_address = address;
	// Passing 0 lifts the pin, and bind_p2p searches the range again while no socket is bound.
	_p2p_fixed = address != 0;
}

uint32_t p2p_address()
{
	std::lock_guard<std::mutex> hold(_p2p_lock);
	return _p2p_address;
}

}  // namespace platform::net
