#pragma once
// Sockets over the console's network library: TCP, UDP and peer-to-peer UDP.
// A Socket owns its handle; copying transfers it.

#include "foundation/network/ip_address.h"

namespace kelvaron {

class Socket {
public:
	enum SocketType { TCP = 0, UDP = 1, UDPP2P = 2 };
	static constexpr int INVALID_SOCKET = -1;

	Socket() : _socket(INVALID_SOCKET) {}
	// A new socket; failing to make one is an assertion and leaves it invalid.
	explicit Socket(SocketType type);
	// Takes ownership of handle.
	explicit Socket(int handle) : _socket(handle) {}
	Socket(const Socket& o) : _socket(o._socket) { const_cast<Socket&>(o)._socket = INVALID_SOCKET; }
	Socket& operator=(const Socket& o)
	{
		if (this != &o) {
			close();
			_socket = o._socket;
			const_cast<Socket&>(o)._socket = INVALID_SOCKET;
		}
		return *this;
	}
	~Socket() { close(); }

	// Closes an owned handle; nothing for an invalid socket.
	void close();
	bool valid() const { return _socket != INVALID_SOCKET; }
	// Forgets the handle without closing it.
	void release() { _socket = INVALID_SOCKET; }
	int handle() const { return _socket; }

	// The option setters assert when the platform refuses.
	void set_mode_blocking(bool enable);
	void set_reuse_address(bool enable);
	void set_allow_broadcast(bool enable);
	void set_receive_buffer(int size);
	void set_send_buffer(int size);
	// A failure is an error report ("port in use?"); attempt_bind only answers false.
	void bind(const SocketAddress& address);
	bool attempt_bind(const SocketAddress& address);
	bool listen(int queue_size);
	// A connected socket (no delay on TCP) and the peer's address without its port;
	// an invalid socket when none is waiting or on error.
	Socket accept(SocketAddress& client_addr);
	// True when connected, also when it already was.
	bool connect(const SocketAddress& target);
	// One connect attempt on a non-blocking socket that completes within
	// `timeout` seconds.
	bool connect_within(const SocketAddress& target, float timeout);
	// The bytes moved, or a negative number on error (get_last_error says which);
	// 0 from recv when the peer has closed. Never raises SIGPIPE.
	int send(const void* data, int size);
	int recv(void* data, int size);
	int sendto(const void* data, int size, const SocketAddress& target);
	// source gets the sender's address and port.
	int recvfrom(void* data, int size, SocketAddress& source);
	// The local and the peer's address; an empty address after an assertion.
	SocketAddress getsockname();
	SocketAddress getpeername();
	// Not available on this platform: an error report, then 0xFFFFFFFF.
	unsigned available();

	// A bounded wait until one of the sockets is ready; returns how many are.
	static int select(unsigned num_read, Socket* read, unsigned num_write, Socket* write, float timeout);

	// The calling thread's last network error, and tests of it.
	static int get_last_error();
	static bool error_would_block();
	static bool error_in_progress();
	static bool error_connection_reset();
	static bool error_connection_established();

private:
	int _socket;
};

// Counted: the library starts with the first init and stops with the last
// shutdown. Not thread-safe.
namespace network_init {
void init();
void shutdown();
unsigned users();

class NetworkScope {
public:
	NetworkScope() { init(); }
	~NetworkScope() { shutdown(); }
	NetworkScope(const NetworkScope&) = delete;
	NetworkScope& operator=(const NetworkScope&) = delete;
};
}  // namespace network_init

template <class T>
class Vector;

namespace dns {
// Whether text is "a.b.c.d".
bool is_ipaddress(const char* text);
// Appends the host's address; false when it cannot be resolved. Blocks.
bool dns_lookup(const char* hostname, Vector<IPAddress>& addresses);
}  // namespace dns

}  // namespace kelvaron
