#pragma once
// Another console beside the matching transport's process: plain UDP sockets
// on a loopback address of its own, one per channel, each on the channel's
// virtual port as its port.

#include "platform/net/net.h"
#include "ps4/ps4_psn/psn/psn_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kelvaron::test {

class RemoteConsole {
public:
	RemoteConsole()
	{
		for (uint32_t ip = 0x7F0000F0u; ip < 0x7F0000FEu && address == 0; ++ip) {
			if (ip == platform::net::p2p_address())
				continue;
			int s0 = bound(ip, psn_transport::CHANNEL_PORTS[0]);
			int s1 = s0 >= 0 ? bound(ip, psn_transport::CHANNEL_PORTS[1]) : -1;
			if (s1 < 0) {
				if (s0 >= 0)
					::close(s0);
				continue;
			}
			fds[0] = s0;
			fds[1] = s1;
			address = ip;
		}
	}
	~RemoteConsole()
	{
		for (int fd : fds)
			if (fd >= 0)
				::close(fd);
	}
	// To the transport's process, on a channel.
	void send(unsigned channel, const std::string& data)
	{
		sockaddr_in to = in(platform::net::p2p_address(), psn_transport::CHANNEL_PORTS[channel]);
		::sendto(fds[channel], data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
	}
	// The next datagram on a channel, waiting up to a second; empty when none.
	std::string receive(unsigned channel, int timeout_ms = 1000)
	{
		pollfd p{fds[channel], POLLIN, 0};
		if (::poll(&p, 1, timeout_ms) <= 0)
			return std::string();
		char buffer[2048];
		ssize_t n = ::recv(fds[channel], buffer, sizeof(buffer), 0);
		return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
	}

	uint32_t address = 0;
	int fds[2] = {-1, -1};

private:
	static sockaddr_in in(uint32_t ip, uint16_t port)
	{
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(port);
		a.sin_addr.s_addr = htonl(ip);
		return a;
	}
	static int bound(uint32_t ip, uint16_t port)
	{
		int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_in a = in(ip, port);
		if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
			::close(s);
			return -1;
		}
		return s;
	}
};

}  // namespace kelvaron::test
