#include "foundation/network/ip_address.h"

#include "foundation/error/error.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

IPAddress::IPAddress(const char* text) : _ip(0)
{
	int a = 0, b = 0, c = 0, d = 0;
	sscanf(text, "%i.%i.%i.%i", &a, &b, &c, &d);
	_ip = static_cast<unsigned>(a) << 24 | static_cast<unsigned>(b) << 16 | static_cast<unsigned>(c) << 8 |
	      static_cast<unsigned>(d);
}

void IPAddress::to_string(char* out) const
{
	snprintf(out, 16, "%i.%i.%i.%i", (*this)[0], (*this)[1], (*this)[2], (*this)[3]);
}

bool IPAddress::valid_address(const char* text)
{
	int a, b, c, d;
	return sscanf(text, "%i.%i.%i.%i", &a, &b, &c, &d) == 4;
}

bool IPAddress::is_dotted_quad(const char* text)
{
	int parts = 0;
	const char* p = text;
	while (true) {
		int value = 0, digits = 0;
		while (*p >= '0' && *p <= '9' && digits < 4) {
			value = value * 10 + (*p - '0');
			++digits;
			++p;
		}
		if (digits == 0 || digits > 3 || value > 255)
			return false;
		++parts;
		if (*p == 0)
			return parts == 4;
		if (*p != '.' || parts == 4)
			return false;
		++p;
	}
}

SocketAddress::SocketAddress(const SockaddrIn& a)
    : _virtual_port(__builtin_bswap16(a.sin_vport)), _ip(IPAddress::from_network(a.sin_addr)),
      _port(__builtin_bswap16(a.sin_port))
{
}

SocketAddress::SocketAddress(const char* text) : _virtual_port(0), _ip(), _port(0)
{
	int a = 0, b = 0, c = 0, d = 0, port = 0;
	int converted = sscanf(text, "%i.%i.%i.%i:%i", &a, &b, &c, &d, &port);
	KV_ASSERT(converted == 5, "Invalid socket address string %s", text);
	_ip = IPAddress(a, b, c, d);
	_port = port;
}

SockaddrIn SocketAddress::to_sockaddr_in() const
{
	SockaddrIn a;
	memset(&a, 0, sizeof(a));
	a.sin_len = 16;
	a.sin_family = 2;
	a.sin_port = __builtin_bswap16(static_cast<uint16_t>(_port));
	a.sin_vport = __builtin_bswap16(static_cast<uint16_t>(_virtual_port));
	a.sin_addr = _ip.to_in_addr();
	return a;
}

void SocketAddress::to_string(char* out) const
{
	snprintf(out, 22, "%i.%i.%i.%i:%i", _ip[0], _ip[1], _ip[2], _ip[3], _port);
}

bool SocketAddress::valid_address(const char* text)
{
	int a, b, c, d, port;
	return sscanf(text, "%i.%i.%i.%i:%i", &a, &b, &c, &d, &port) == 5;
}

}  // namespace kelvaron
