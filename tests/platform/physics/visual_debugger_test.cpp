// The visual-debugger connection: a TCP connection to a loopback listener of
// the test, over which nothing is sent, that disconnecting closes; other hosts
// are refused without a packet leaving the machine.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/visual_debugger.h"

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace physics_test;

// A listening socket on 127.0.0.1 and a free port.
struct Listener {
	// Binding with port 0 left in the zeroed address lets the kernel choose a free port, and
	// getsockname reads the choice back. The constructor stops short of listening, so a test can
	// either call listen itself or use the port as one that refuses connections.
	Listener()
	{
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
		socklen_t length = sizeof(a);
		getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
		port = ntohs(a.sin_port);
	}
	~Listener() { close(fd); }
	int fd;
	// In host byte order, as create_connection is given it.
	int port;
};

class VisualDebuggerConnection : public PhysicsKit {};

TEST_F(VisualDebuggerConnection, connects_to_a_loopback_listener_and_closes_on_disconnect)
{
	Listener listener;
	// The kernel completes the handshake from the backlog, so create_connection can succeed on
	// this same thread before accept is called.
	ASSERT_EQ(0, listen(listener.fd, 1));
	px::PvdConnectionManager* manager = physics->get_pvd_connection_manager();
	ASSERT_NE(nullptr, manager);
	px::VisualDebugger* debugger = physics->get_visual_debugger();
	EXPECT_EQ(nullptr, debugger->get_pvd_connection(*scene));
	px::PvdConnection* connection = px::visual_debugger_ext::create_connection(
	    *manager, "127.0.0.1", listener.port, 200, px::ConnectionFlag::DEBUG | px::ConnectionFlag::PROFILE);
	ASSERT_NE(nullptr, connection);
	EXPECT_TRUE(connection->is_connected());
	EXPECT_EQ(connection, debugger->get_pvd_connection(*scene));
	int peer = accept(listener.fd, nullptr, nullptr);
	ASSERT_GE(peer, 0);

	debugger->update_camera("Scene 0x1", px::Vec3(1, 2, 3), px::Vec3(0, 0, 1), px::Vec3(1, 3, 3));
	char name[64];
	px::Vec3 origin, up, target;
	ASSERT_TRUE(debugger->last_camera(name, sizeof(name), origin, up, target));
	EXPECT_STREQ("Scene 0x1", name);
	EXPECT_EQ(px::Vec3(1, 3, 3), target);

	// Nothing is sent; disconnecting closes the connection.
	debugger->disconnect();
	EXPECT_EQ(nullptr, debugger->get_pvd_connection(*scene));
	// The poll bounds the wait to one second, so a connection left open fails the test instead of
	// hanging it in recv.
	pollfd p{peer, POLLIN, 0};
	ASSERT_EQ(1, poll(&p, 1, 1000));
	char byte;
	// A result of 0 means end of stream. Had the camera update or the connect sent even one byte,
	// recv would return 1 here, so this checks both the silence and the close.
	EXPECT_EQ(0, recv(peer, &byte, 1, 0));
	close(peer);
}

TEST_F(VisualDebuggerConnection, other_hosts_and_closed_ports_are_warned_about_and_give_no_connection)
{
	px::PvdConnectionManager& manager = *physics->get_pvd_connection_manager();
	Listener closed;  // bound, not listening: connecting is refused
	for (const char* host : {"10.1.2.3", "example.com", "::2"}) {
		// Cleared for each host, so the count of 1 below belongs to a single attempt.
		errors.clear();
		EXPECT_EQ(nullptr, px::visual_debugger_ext::create_connection(manager, host, 5425, 200, 0)) << host;
		EXPECT_EQ(1, errors.count(px::ErrorCode::DEBUG_WARNING)) << host;
	}
	errors.clear();
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(nullptr, px::visual_debugger_ext::create_connection(manager, "localhost", closed.port, 200, 0));
	// The limit lies well above the 200 passed as the timeout, to tolerate a slow machine while
	// still catching a connect that blocks.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
	EXPECT_EQ(1, errors.count(px::ErrorCode::DEBUG_WARNING));
	EXPECT_FALSE(manager.is_connected());
	errors.clear();
}

}  // namespace
