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
	explicit Socket(SocketType type);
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

	void close();
	bool valid() const { return _socket != INVALID_SOCKET; }
	void release() { _socket = INVALID_SOCKET; }
	int handle() const { return _socket; }

	void set_mode_blocking(bool enable);
	void set_reuse_address(bool enable);
	void set_allow_broadcast(bool enable);
	void set_receive_buffer(int size);
	void set_send_buffer(int size);
	void bind(const SocketAddress& address);
	bool attempt_bind(const SocketAddress& address);
	bool listen(int queue_size);
	Socket accept(SocketAddress& client_addr);
	bool connect(const SocketAddress& target);
	// One connect attempt on a non-blocking socket that completes within
	// `timeout` seconds.
	bool connect_within(const SocketAddress& target, float timeout);
	int send(const void* data, int size);
	int recv(void* data, int size);
	int sendto(const void* data, int size, const SocketAddress& target);
	int recvfrom(void* data, int size, SocketAddress& source);
	SocketAddress getsockname();
	SocketAddress getpeername();
	unsigned available();

	// A bounded wait until one of the sockets is ready; returns how many are.
	static int select(unsigned num_read, Socket* read, unsigned num_write, Socket* write, float timeout);

	static int get_last_error();
	static bool error_would_block();
	static bool error_in_progress();
	static bool error_connection_reset();
	static bool error_connection_established();

private:
	int _socket;
};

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
bool is_ipaddress(const char* text);
bool dns_lookup(const char* hostname, Vector<IPAddress>& addresses);
}  // namespace dns

}  // namespace kelvaron
