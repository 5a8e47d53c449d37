#pragma once
// Strangers flooding a UDP port on loopback: small datagrams from many
// loopback addresses (127.0.0.2 onward), sent with plain POSIX sockets in
// batches, as many as the caller asks for at a time; and what the system
// books for the transports' receive buffer, which tells how many can wait.

#include "application/network/transport_frame.h"
#include "foundation/network/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace kelvaron::test {

// The system books some 830 bytes of receive buffer for a small datagram on loopback.
constexpr unsigned BOOKED_PER_SMALL_DATAGRAM = 830;

// What the system gives a socket that asks for the transports' receive buffer.
inline unsigned granted_receive_buffer()
{
	Socket s(Socket::UDP);
	s.set_receive_buffer(transport_frame::RECEIVE_BUFFER_SIZE);
	int size = 0;
	socklen_t length = sizeof(size);
	if (getsockopt(s.handle(), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
		return 0;
	return static_cast<unsigned>(size);
}

class StrangerFlood {
public:
	// Datagrams of `size` bytes to 127.0.0.1:port from `addresses` senders,
	// 127.0.0.(2 + first) onward.
	StrangerFlood(uint16_t port, unsigned first, unsigned addresses, unsigned size = 8) : _payload(size, 'x')
	{
		_target.sin_family = AF_INET;
		_target.sin_port = htons(port);
		_target.sin_addr.s_addr = htonl(0x7F000001u);
		for (unsigned i = 0; i < addresses; ++i) {
			const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
			sockaddr_in from{};
			from.sin_family = AF_INET;
			from.sin_addr.s_addr = htonl(0x7F000002u + first + i);
			if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0)
				_sockets.push_back(s);
			else if (s >= 0)
				::close(s);
		}
		_part = iovec{_payload.data(), _payload.size()};
		for (mmsghdr& m : _messages) {
			m.msg_hdr.msg_name = &_target;
			m.msg_hdr.msg_namelen = sizeof(_target);
			m.msg_hdr.msg_iov = &_part;
			m.msg_hdr.msg_iovlen = 1;
		}
	}
	~StrangerFlood()
	{
		for (int s : _sockets)
			::close(s);
	}
	unsigned addresses() const { return static_cast<unsigned>(_sockets.size()); }
	// What the system took, in all.
	uint64_t sent() const { return _sent; }

	// `count` datagrams, the senders taking turns a batch at a time.
	void send(unsigned count)
	{
		while (count > 0 && !_sockets.empty()) {
			const unsigned n = count < BATCH ? count : BATCH;
			const int r = ::sendmmsg(_sockets[_next++ % _sockets.size()], _messages, n, MSG_DONTWAIT);
			if (r > 0)
				_sent += static_cast<unsigned>(r);
			count -= n;
		}
	}

	StrangerFlood(const StrangerFlood&) = delete;
	StrangerFlood& operator=(const StrangerFlood&) = delete;

private:
	static constexpr unsigned BATCH = 32;
	std::vector<char> _payload;
	sockaddr_in _target{};
	iovec _part{};
	mmsghdr _messages[BATCH] = {};
	std::vector<int> _sockets;
	unsigned _next = 0;
	uint64_t _sent = 0;
};

}  // namespace kelvaron::test
