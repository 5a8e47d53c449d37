#pragma once
// IPv4 addresses and socket addresses (address, port and the console's virtual port).

#include <cstdint>

namespace kelvaron {

class IPAddress {
public:
	IPAddress() : _ip(0) {}
	explicit IPAddress(unsigned int ip) : _ip(ip) {}
	IPAddress(int a, int b, int c, int d)
	    : _ip(static_cast<unsigned>(a) << 24 | static_cast<unsigned>(b) << 16 | static_cast<unsigned>(c) << 8 |
	          static_cast<unsigned>(d))
	{
	}
	// "a.b.c.d"; parts that are missing or unreadable count 0.
	explicit IPAddress(const char* text);

	static IPAddress any() { return IPAddress(0u); }
	static IPAddress loopback() { return IPAddress(0x7F000001u); }
	static IPAddress broadcast() { return IPAddress(0xFFFFFFFFu); }
	// From a number in host or network byte order.
	static IPAddress from_host(unsigned int ip) { return IPAddress(ip); }
	static IPAddress from_network(unsigned int ip) { return IPAddress(__builtin_bswap32(ip)); }

	// In host byte order; to_in_addr in network byte order.
	unsigned int to_int() const { return _ip; }
	unsigned int to_in_addr() const { return __builtin_bswap32(_ip); }
	// Part i of a.b.c.d, 0 being a.
	int operator[](int i) const { return static_cast<int>((_ip >> (24 - 8 * i)) & 0xFF); }
	bool operator==(const IPAddress& o) const { return _ip == o._ip; }
	bool operator!=(const IPAddress& o) const { return _ip != o._ip; }
	// Writes "a.b.c.d"; `out` holds at least 16 bytes.
	void to_string(char* out) const;
	// Whether text reads as "a.b.c.d".
	static bool valid_address(const char* text);
	// Strictly four decimal numbers 0-255 separated by dots, nothing else: for
	// addresses that come from outside.
	static bool is_dotted_quad(const char* text);

private:
	unsigned int _ip;
};

// The console's 16-byte address record, numbers in network byte order.
struct SockaddrIn {
	uint8_t sin_len;
	uint8_t sin_family;
	uint16_t sin_port;
	uint32_t sin_addr;
	uint16_t sin_vport;
	char sin_zero[6];
};

class SocketAddress {
public:
	static constexpr int ANY_PORT = 0;

	SocketAddress() : _virtual_port(0), _ip(), _port(0) {}
	SocketAddress(const IPAddress& ip, int port, int virtual_port = 0) : _virtual_port(virtual_port), _ip(ip), _port(port) {}
	explicit SocketAddress(const SockaddrIn& a);
	// "a.b.c.d:port"; other text is an assertion.
	explicit SocketAddress(const char* text);

	const IPAddress& address() const { return _ip; }
	int port() const { return _port; }
	int virtual_port() const { return _virtual_port; }
	SockaddrIn to_sockaddr_in() const;
	// The virtual port is not compared.
	bool operator==(const SocketAddress& o) const { return _ip == o._ip && _port == o._port; }
	bool operator!=(const SocketAddress& o) const { return !(*this == o); }
	// Writes "a.b.c.d:port"; `out` holds at least 22 bytes.
	void to_string(char* out) const;
	// Whether text reads as "a.b.c.d:port".
	static bool valid_address(const char* text);

private:
	int _virtual_port;
	IPAddress _ip;
	int _port;
};

}  // namespace kelvaron
