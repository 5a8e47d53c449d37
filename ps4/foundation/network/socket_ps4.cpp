// Sockets on the console's network library.

#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/network/socket.h"
#include "platform/net/net.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

namespace socket_ps4_internal {

namespace net = platform::net;

// The engine and the platform library each have their own address record of the same size, so the
// bytes are copied across unchanged. The assertion catches a difference in size at compile time,
// but not one in field order.
net::SockaddrIn to_platform(const SocketAddress& a)
{
	SockaddrIn engine = a.to_sockaddr_in();
	net::SockaddrIn out;
	static_assert(sizeof(out) == sizeof(engine), "address records differ");
	memcpy(&out, &engine, sizeof(out));
	return out;
}

SockaddrIn to_engine(const net::SockaddrIn& a)
{
	SockaddrIn out;
	memcpy(&out, &a, sizeof(out));
	return out;
}

int set_int_option(int s, int level, int option, int value) { return net::setsockopt(s, level, option, &value, sizeof(value)); }

// Counts the init calls not yet matched by a shutdown; the library runs while it is above 0.
unsigned _users = 0;

}  // namespace socket_ps4_internal

using namespace socket_ps4_internal;

Socket::Socket(SocketType type) : _socket(INVALID_SOCKET)
{
	int kind;
	switch (type) {
	case TCP: kind = net::SOCK_STREAM_; break;
	case UDP: kind = net::SOCK_DGRAM_; break;
	case UDPP2P: kind = net::SOCK_DGRAM_P2P; break;
	default:
		KV_ERROR("Unsupported socket type.");
		// The handle is still INVALID_SOCKET here, so an unsupported type leaves a socket that
		// close ignores.
		return;
	}
	_socket = net::socket("socket", net::AF_INET_, kind, 0);
	// Folds the library's negative error codes into the one value that the check below compares
	// with.
	if (_socket < 0)
		_socket = INVALID_SOCKET;
	KV_ASSERT(_socket != INVALID_SOCKET, "");
	// Turns off the delay that gathers small TCP writes into larger packets. Accepted connections
	// get the same option in accept.
	if (type == TCP && valid())
		set_int_option(_socket, net::IPPROTO_TCP_, net::TCP_NODELAY_, 1);
}

void Socket::close()
{
	if (!valid())
		return;
	int result = net::close(_socket);
	// The handle is forgotten before the result is looked at, so a failed close is not tried again
	// on the same number.
	_socket = INVALID_SOCKET;
	if (result != 0)
		KV_ERROR("Close socket failed");
}

void Socket::set_mode_blocking(bool enable)
{
	// The option switches non-blocking mode on, so the flag is inverted: enabling blocking writes
	// 0.
	int result = set_int_option(_socket, net::SOL_SOCKET_, net::SO_NBIO, enable ? 0 : 1);
	KV_ASSERT(result >= 0, "");
}

void Socket::set_reuse_address(bool enable)
{
	int result = set_int_option(_socket, net::SOL_SOCKET_, net::SO_REUSEADDR_, enable ? 1 : 0);
	KV_ASSERT(result >= 0, "");
}

void Socket::set_allow_broadcast(bool enable)
{
	int result = set_int_option(_socket, net::SOL_SOCKET_, net::SO_BROADCAST_, enable ? 1 : 0);
	KV_ASSERT(result >= 0, "");
}

void Socket::set_receive_buffer(int size)
{
	int result = set_int_option(_socket, net::SOL_SOCKET_, net::SO_RCVBUF_, size);
	KV_ASSERT(result >= 0, "");
}

void Socket::set_send_buffer(int size)
{
	int result = set_int_option(_socket, net::SOL_SOCKET_, net::SO_SNDBUF_, size);
	KV_ASSERT(result >= 0, "");
}

void Socket::bind(const SocketAddress& address)
{
	net::SockaddrIn a = to_platform(address);
	// A failure is reported as an error here, whereas attempt_bind only returns false, which suits
	// a caller that tries several ports.
	if (net::bind(_socket, &a, sizeof(a)) < 0) {
		char text[22];
		address.to_string(text);
		KV_ERROR("Cannot bind to %s -- port in use?", text);
	}
}

bool Socket::attempt_bind(const SocketAddress& address)
{
	net::SockaddrIn a = to_platform(address);
	return net::bind(_socket, &a, sizeof(a)) >= 0;
}

bool Socket::listen(int queue_size)
{
	int result = net::listen(_socket, queue_size);
	KV_ASSERT(result >= 0, "");
	return result == 0;
}

Socket Socket::accept(SocketAddress& client_addr)
{
	net::SockaddrIn addr;
	memset(&addr, 0, sizeof(addr));
	unsigned addr_size = sizeof(addr);
	int handle = net::accept(_socket, &addr, &addr_size);
	// With no client waiting on a non-blocking socket this is the normal way out: the caller gets
	// a default socket and client_addr is left untouched.
	if (handle < 0)
		return Socket();
	set_int_option(handle, net::IPPROTO_TCP_, net::TCP_NODELAY_, 1);
	KV_ASSERT(addr_size == sizeof(addr), "");
	// Only the client's address is passed on, with 0 where recvfrom passes the sender's port.
	client_addr = SocketAddress(SocketAddress(to_engine(addr)).address(), 0, 0);
	return Socket(handle);
}

bool Socket::connect(const SocketAddress& target)
{
	net::SockaddrIn a = to_platform(target);
	if (net::connect(_socket, &a, sizeof(a)) >= 0)
		return true;
	// Connecting a socket that is already connected fails with its own error code, which counts as
	// success here. connect_within relies on this for its second call.
	return error_connection_established();
}

bool Socket::connect_within(const SocketAddress& target, float timeout)
{
	if (connect(target))
		return true;
	// A non-blocking connect first reports that it is in progress, and
	// already in progress when asked again too soon.
	int e = get_last_error();
	// Other errors mean that the attempt has failed, so there is nothing to wait for.
	if (e != net::EINPROGRESS_ && e != net::EALREADY_)
		return false;
	// A socket becomes writable once its connection attempt is over, whether it succeeded or not.
	// The result of the wait is therefore ignored, and the second connect tells which it was, or
	// fails if the time ran out.
	select(0, nullptr, 1, this, timeout);
	return connect(target);
}

int Socket::send(const void* data, int size) { return net::send(_socket, data, static_cast<unsigned>(size), 0); }
int Socket::recv(void* data, int size) { return net::recv(_socket, data, static_cast<unsigned>(size), 0); }

int Socket::sendto(const void* data, int size, const SocketAddress& target)
{
	net::SockaddrIn a = to_platform(target);
	return net::sendto(_socket, data, static_cast<unsigned>(size), 0, &a, sizeof(a));
}

int Socket::recvfrom(void* data, int size, SocketAddress& source)
{
	net::SockaddrIn a;
	unsigned length = sizeof(a);
	int result = net::recvfrom(_socket, data, static_cast<unsigned>(size), 0, &a, &length);
	// On failure, which includes having no data on a non-blocking socket, source keeps its old
	// value.
	if (result < 0)
		return result;
	SocketAddress from(to_engine(a));
	source = SocketAddress(from.address(), from.port(), 0);
	return result;
}

SocketAddress Socket::getsockname()
{
	net::SockaddrIn addr;
	unsigned addr_size = sizeof(addr);
	int result = net::getsockname(_socket, &addr, &addr_size);
	KV_ASSERT(result >= 0, "");
	KV_ASSERT(addr_size == sizeof(addr), "");
	return result >= 0 ? SocketAddress(to_engine(addr)) : SocketAddress();
}

SocketAddress Socket::getpeername()
{
	net::SockaddrIn addr;
	unsigned addr_size = sizeof(addr);
	int result = net::getpeername(_socket, &addr, &addr_size);
	KV_ASSERT(result >= 0, "");
	KV_ASSERT(addr_size == sizeof(addr), "");
	return result >= 0 ? SocketAddress(to_engine(addr)) : SocketAddress();
}

unsigned Socket::available()
{
	KV_ERROR("Not implemented!");
	return 0xFFFFFFFFu;
}

// Waits until a socket in either list is ready or the timeout, in seconds, runs out. The sets are
// local, so the caller learns how many are ready but not which ones. A failure returns 0, the same
// as a timeout.
int Socket::select(unsigned num_read, Socket* read, unsigned num_write, Socket* write, float timeout)
{
	net::FdSet read_set, write_set;
	memset(&read_set, 0, sizeof(read_set));
	memset(&write_set, 0, sizeof(write_set));
	int highest = -1;
	auto add = [&highest](net::FdSet& set, const Socket& s) {
		const int h = s._socket;
		// An invalid socket waits for nothing.
		if (h < 0)
			return;
		// The library hands out no handle that the sets cannot hold.
		KV_ASSERT_TEXT(h < net::FD_SETSIZE_, "h < FD_SETSIZE", "Socket handle %d beyond the descriptor sets", h);
		if (h >= net::FD_SETSIZE_)
			return;
		// Handles are bits in 64-bit words: handle 70 is bit 6 of word 1. The constant is widened
		// before the shift because a plain int could not reach the upper bits.
		set.bits[h / 64] |= uint64_t(1) << (h % 64);
		if (h > highest)
			highest = h;
	};
	for (unsigned i = 0; i < num_read; ++i)
		add(read_set, read[i]);
	for (unsigned i = 0; i < num_write; ++i)
		add(write_set, write[i]);
	net::Timeval t;
	// Splits the timeout into whole seconds and microseconds: 2.5 gives 2 and 500000.
	t.tv_sec = static_cast<int64_t>(timeout);
	t.tv_usec = static_cast<int64_t>((timeout - static_cast<float>(t.tv_sec)) * 1000000.0f);
	// The first argument is one more than the highest handle. With no usable socket it is 0, and
	// the call only waits out the time.
	int result = net::select(highest + 1, &read_set, &write_set, nullptr, &t);
	KV_ASSERT(result >= 0, "");
	return result < 0 ? 0 : result;
}

// The error tests below read the library's last error, so they must be called right after the
// failing call, before another one replaces it.
int Socket::get_last_error() { return net::get_last_error(); }
bool Socket::error_would_block() { return get_last_error() == net::EWOULDBLOCK_; }
bool Socket::error_in_progress() { return get_last_error() == net::EINPROGRESS_; }
bool Socket::error_connection_reset() { return get_last_error() == net::ECONNRESET_; }
bool Socket::error_connection_established() { return get_last_error() == net::EISCONN_; }

namespace network_init {

void init()
{
	// Calls nest: only the first one starts the library, and the matching last shutdown ends it.
	if (++_users == 1) {
		int result = net::init();
		KV_ASSERT(result == 0, "Failed initializing network");
	}
}

void shutdown()
{
	// An extra shutdown is ignored, because decrementing 0 would wrap the unsigned count to its
	// maximum.
	if (_users == 0)
		return;
	if (--_users == 0)
		net::term();
}

unsigned users() { return _users; }

}  // namespace network_init

namespace dns {

// Resolves a host name to at most one address, which is appended to the vector. It returns false
// and adds nothing when a step fails.
bool dns_lookup(const char* hostname, Vector<IPAddress>& addresses)
{
	int pool = net::pool_create("dns_lookup", 4096, 0);
	{
		int ret = pool;
		KV_ASSERT(ret >= 0, "sceNetPoolCreate() failed");
		if (ret < 0)
			return false;
	}
	int resolver = net::resolver_create("resolver", pool, 0);
	KV_ASSERT_TEXT(resolver >= 0, "resolver >= 0", "sceNetResolverCreate failed");
	bool ok = false;
	if (resolver >= 0) {
		uint32_t address = 0;
		// The address is filled in as network-order bytes, which from_network takes as they are.
		ok = net::resolver_start_ntoa(resolver, hostname, &address, 0, 0, 0) >= 0;
		if (ok)
			addresses.push_back(IPAddress::from_network(address));
		net::resolver_destroy(resolver);
	}
	// The resolver was created on this pool, so it is destroyed first. The pool is released even
	// if no resolver could be made.
	net::pool_destroy(pool);
	return ok;
}

}  // namespace dns

}  // namespace kelvaron
