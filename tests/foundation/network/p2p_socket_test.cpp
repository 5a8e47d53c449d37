// Peer-to-peer datagram sockets: UDP on the process's own loopback address,
// one socket per virtual port, senders named by address and the
// peer-to-peer port.

#include "foundation/network/ip_address.h"
#include "foundation/network/socket.h"
#include "platform/net/net.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

using namespace kelvaron;

namespace p2p_socket_test {

namespace net = platform::net;

constexpr int GAME_PORT = 9001, VOICE_PORT = 10413;

// Reads one datagram, waiting a little for it.
int receive(Socket& s, char* buffer, int size, SocketAddress& from)
{
	int n = -1;
	test::eventually(
	    [&] {
		    n = s.recvfrom(buffer, size, from);
		    return n > 0;
	    },
	    std::chrono::seconds(5));
	return n;
}

}  // namespace p2p_socket_test

using namespace p2p_socket_test;

TEST(P2PSocket, each_virtual_port_is_its_own_socket_on_the_process_address)
{
	Socket game(Socket::UDPP2P), voice(Socket::UDPP2P);
	game.set_mode_blocking(false);
	voice.set_mode_blocking(false);
	ASSERT_TRUE(game.attempt_bind(SocketAddress(IPAddress::any(), net::P2P_PORT, GAME_PORT)));
	ASSERT_TRUE(voice.attempt_bind(SocketAddress(IPAddress::any(), net::P2P_PORT, VOICE_PORT)));
	const uint32_t own = net::p2p_address();
	ASSERT_GE(own, 0x7F000002u);
	ASSERT_LE(own, 0x7F0000FEu);
	const SocketAddress name = game.getsockname();
	EXPECT_EQ(IPAddress::from_host(own), name.address());
	EXPECT_EQ(int(net::P2P_PORT), name.port());
	EXPECT_EQ(GAME_PORT, name.virtual_port());

	// To the loopback address: the process's own address; each channel gets
	// only what was sent to its virtual port.
	ASSERT_EQ(5, game.sendto("voice", 5, SocketAddress(IPAddress::loopback(), net::P2P_PORT, VOICE_PORT)));
	ASSERT_EQ(4, voice.sendto("game", 4, SocketAddress(IPAddress::from_host(own), net::P2P_PORT, GAME_PORT)));
	char buffer[64];
	SocketAddress from;
	ASSERT_EQ(4, receive(game, buffer, sizeof(buffer), from));
	EXPECT_EQ("game", std::string(buffer, 4));
	// The process's own address reads as loopback, as its own member's is written.
	EXPECT_EQ(IPAddress::loopback(), from.address());
	EXPECT_EQ(int(net::P2P_PORT), from.port());
	EXPECT_EQ(0, from.virtual_port());
	ASSERT_EQ(5, receive(voice, buffer, sizeof(buffer), from));
	EXPECT_EQ("voice", std::string(buffer, 5));
	EXPECT_EQ(from, SocketAddress(IPAddress::loopback(), net::P2P_PORT, 1234)) << "the virtual port is not compared";
	EXPECT_LE(game.recvfrom(buffer, sizeof(buffer), from), 0);

	// A second socket on a virtual port taken is refused.
	Socket again(Socket::UDPP2P);
	EXPECT_FALSE(again.attempt_bind(SocketAddress(IPAddress::any(), net::P2P_PORT, GAME_PORT)));
	// So is virtual port 0.
	Socket none(Socket::UDPP2P);
	EXPECT_FALSE(none.attempt_bind(SocketAddress(IPAddress::any(), net::P2P_PORT, 0)));
}

TEST(P2PSocket, a_datagram_longer_than_the_buffer_is_dropped_whole)
{
	Socket game(Socket::UDPP2P);
	game.set_mode_blocking(false);
	ASSERT_TRUE(game.attempt_bind(SocketAddress(IPAddress::any(), net::P2P_PORT, GAME_PORT)));
	const SocketAddress self(IPAddress::loopback(), net::P2P_PORT, GAME_PORT);
	const std::string large(1500, 'L');
	ASSERT_EQ(1500, game.sendto(large.data(), 1500, self));
	ASSERT_EQ(2, game.sendto("ok", 2, self));
	char buffer[1200];
	SocketAddress from;
	// The long one is taken off and refused, never handed out cut short.
	int n = -1;
	test::eventually([&] {
		n = game.recvfrom(buffer, sizeof(buffer), from);
		return n == 2;
	});
	EXPECT_EQ(2, n);
	EXPECT_EQ("ok", std::string(buffer, 2));
}
