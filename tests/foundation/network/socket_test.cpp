/*
 * Checks address parsing, name lookup and the socket wrapper against the host's real network
 * stack, over loopback. Sockets are mostly bound to port 0 and then asked for their name, so tests
 * do not compete for fixed ports. A handle has one owning Socket: copying moves it, and a Socket
 * built over a handle that another still owns has to be released before it goes out of scope.
 * Steps that depend on the other end wait through select, blocking reads or short bounded polls.
 */
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/socket.h"
#include "platform/net/net.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

TEST(IPAddress, text_forms)
{
	struct Case {
		const char* text;
		unsigned ip;
		bool valid;
	};
	const Case cases[] = {
	    {"127.0.0.1", 0x7F000001u, true},  {"010.0.0.1", 0x08000001u, true},
	    {"0x7f.0.0.1", 0x7F000001u, true}, {"1.2.3", 0x01020300u, false},
	    {"10.0.0.300", 0x0A00012Cu, true}, {"", 0u, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(c.ip, IPAddress(c.text).to_int());
		EXPECT_EQ(c.valid, IPAddress::valid_address(c.text));
	}
	char out[16];
	IPAddress(192, 168, 1, 20).to_string(out);
	EXPECT_STREQ("192.168.1.20", out);
	EXPECT_EQ(192, IPAddress(192, 168, 1, 20)[0]);
	EXPECT_EQ(20, IPAddress(192, 168, 1, 20)[3]);
	// Network order puts the bytes 7F 00 00 01 in memory, which a little-endian host reads as
	// 0x0100007F. Index 0 above is likewise the first part of the text.
	EXPECT_EQ(0x0100007Fu, IPAddress::loopback().to_in_addr());
	EXPECT_EQ(IPAddress::loopback(), IPAddress::from_network(0x0100007Fu));
}

TEST(SocketAddress, text_record_and_equality)
{
	SocketAddress a("10.0.0.2:14030");
	EXPECT_EQ(IPAddress(10, 0, 0, 2), a.address());
	EXPECT_EQ(14030, a.port());
	EXPECT_EQ(0, a.virtual_port());
	// Room for 15 address characters, the colon, five port digits and the terminator.
	char out[22];
	a.to_string(out);
	EXPECT_STREQ("10.0.0.2:14030", out);
	EXPECT_TRUE(SocketAddress::valid_address("1.2.3.4:5"));
	EXPECT_FALSE(SocketAddress::valid_address("1.2.3.4"));

	SocketAddress with_vport(IPAddress(1, 2, 3, 4), 80, 3);
	SockaddrIn r = with_vport.to_sockaddr_in();
	// Both ports are in network order, so 80 (0x50) shows as 0x5000 and virtual port 3 as 0x0300
	// on a little-endian host.
	EXPECT_EQ(16, r.sin_len);
	EXPECT_EQ(2, r.sin_family);
	EXPECT_EQ(0x5000, r.sin_port);
	EXPECT_EQ(0x0300, r.sin_vport);
	EXPECT_EQ(0x04030201u, r.sin_addr);
	SocketAddress back(r);
	EXPECT_EQ(3, back.virtual_port());
	EXPECT_EQ(with_vport, back);
	// Equality looks at address and port; the virtual port 0 against 3 makes no difference.
	EXPECT_EQ(SocketAddress(IPAddress(1, 2, 3, 4), 80, 0), with_vport);

	// Parsing needs five numbers, four for the address and one for the port. This text gives four,
	// so the constructor ends the process, where valid_address just returns false.
	EXPECT_EXIT(SocketAddress("1.2.3.4"), testing::ExitedWithCode(1),
	            "Assertion failed: converted == 5\n\nInvalid socket address string 1.2.3.4");
}

TEST(Dns, numeric_address_rule_and_loopback_lookup)
{
	struct Case {
		const char* text;
		bool is_address;
	};
	// The rule wants exactly four numeric parts between dots. Empty parts are passed over, so a
	// trailing or doubled dot does no harm, while a letter or a fifth part does.
	const Case cases[] = {{"1.2.3.4", true},  {"1.2.3.4.", true}, {"1..2.3.4", true},     {"1.2.3", false},
	                      {"1.2.3.4.5", false}, {"localhost", false}, {"1.2.3.4a", false}, {"", false}};
	for (const Case& c : cases)
		EXPECT_EQ(c.is_address, dns::is_ipaddress(c.text)) << c.text;

	Vector<IPAddress> found(memory_globals::default_allocator());
	EXPECT_TRUE(dns::dns_lookup("localhost", found));
	ASSERT_EQ(1u, found.size());
	EXPECT_EQ(127, found[0][0]);
	// Names under .invalid are reserved and do not resolve. The failed lookup must leave the
	// earlier result in the vector.
	EXPECT_FALSE(dns::dns_lookup("no-such-host.invalid", found));
	EXPECT_EQ(1u, found.size());
}

TEST(Socket, network_library_is_reference_counted)
{
	// Counts are compared with the starting value, since other users may already hold the library.
	// init and the scope add one each, and the scope gives its own back at the closing brace.
	unsigned before = network_init::users();
	network_init::init();
	{
		network_init::NetworkScope scope;
		EXPECT_EQ(before + 2, network_init::users());
	}
	EXPECT_EQ(before + 1, network_init::users());
	network_init::shutdown();
	EXPECT_EQ(before, network_init::users());
}

TEST(Socket, copying_transfers_the_handle)
{
	Socket a(Socket::TCP);
	ASSERT_TRUE(a.valid());
	int handle = a.handle();
	// The source gives up the handle, so two Sockets do not both own it. Assignment below behaves
	// the same way.
	Socket b(a);
	EXPECT_FALSE(a.valid());
	EXPECT_EQ(handle, b.handle());
	Socket c;
	c = b;
	EXPECT_FALSE(b.valid());
	EXPECT_EQ(handle, c.handle());
}

TEST(Socket, tcp_on_loopback_with_non_blocking_connect)
{
	Socket server(Socket::TCP);
	server.set_reuse_address(true);
	server.bind(SocketAddress(IPAddress::loopback(), SocketAddress::ANY_PORT));
	ASSERT_TRUE(server.listen(10));
	server.set_mode_blocking(false);
	SocketAddress bound = server.getsockname();
	EXPECT_EQ(IPAddress::loopback(), bound.address());
	ASSERT_NE(0, bound.port());

	SocketAddress from;
	// Nobody has connected yet, so the non-blocking accept returns an invalid socket at once, and
	// the error tells "not yet" from a real failure.
	EXPECT_FALSE(server.accept(from).valid());
	EXPECT_TRUE(Socket::error_would_block());

	Socket client(Socket::TCP);
	client.set_mode_blocking(false);
	// A non-blocking connect may still be under way when it returns. Calling it again with the
	// same address asks how it went, here for about a second at most.
	bool connected = client.connect(bound);
	for (int i = 0; i < 1000 && !connected; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		connected = client.connect(bound);
	}
	ASSERT_TRUE(connected);

	Socket accepted;
	for (int i = 0; i < 1000 && !accepted.valid(); ++i) {
		accepted = server.accept(from);
		if (!accepted.valid())
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	ASSERT_TRUE(accepted.valid());
	EXPECT_EQ(IPAddress::loopback(), from.address());

	EXPECT_EQ(5, client.send("hello", 5));
	// This second Socket borrows the handle for select while accepted stays its owner, hence the
	// release below.
	Socket readers[] = {Socket(accepted.handle())};
	EXPECT_EQ(1, Socket::select(1, readers, 0, nullptr, 1.0f));
	readers[0].release();
	// The zeroed buffer supplies the terminator that the string comparison needs.
	char buf[16] = {};
	EXPECT_EQ(5, accepted.recv(buf, sizeof(buf)));
	EXPECT_STREQ("hello", buf);
	EXPECT_EQ(bound, client.getpeername());

	// A peer that left: reading gives 0, writing fails without ending the process.
	client.close();
	// In blocking mode recv waits for the peer's close to arrive instead of reporting that it
	// would block.
	accepted.set_mode_blocking(true);
	EXPECT_EQ(0, accepted.recv(buf, sizeof(buf)));
	int result = 0;
	// The first send after the peer has gone can still succeed, because the refusal comes back
	// later. Repeating it reaches the failure, which by default would raise SIGPIPE and end the
	// process.
	for (int i = 0; i < 10 && result >= 0; ++i)
		result = accepted.send("xxxxxxxx", 8);
	EXPECT_LT(result, 0);
}

// Every socket of both lists is waited for, however long the lists are.
TEST(Socket, select_waits_on_every_socket_of_its_lists)
{
	constexpr unsigned N = 200;
	std::vector<Socket> sockets(N);
	for (Socket& s : sockets) {
		s = Socket(Socket::UDP);
		ASSERT_TRUE(s.attempt_bind(SocketAddress(IPAddress::loopback(), 0)));
	}
	// Every datagram socket has room to send.
	EXPECT_EQ(static_cast<int>(N), Socket::select(0, nullptr, N, sockets.data(), 0.0f));
	// Nothing to read until a datagram reaches the last socket of the list.
	EXPECT_EQ(0, Socket::select(N, sockets.data(), 0, nullptr, 0.0f));
	Socket sender(Socket::UDP);
	// The datagram goes to the last of the 200 sockets, so a select that stopped short of the
	// list's end would time out with 0.
	ASSERT_EQ(1, sender.sendto("x", 1, sockets.back().getsockname()));
	EXPECT_EQ(1, Socket::select(N, sockets.data(), 0, nullptr, 1.0f));
	// A socket in both lists counts once for each; invalid sockets wait for nothing.
	Socket both[2] = {Socket(sockets.back().handle()), Socket()};
	// The datagram is still unread, so the socket is readable as well as writable and counts
	// twice. The empty second entry adds nothing.
	EXPECT_EQ(2, Socket::select(2, both, 2, both, 0.0f));
	// sockets still owns this handle and must remain its one owner.
	both[0].release();
}

// The console's handles fit its 1024-descriptor sets: a socket that would need
// a higher one is refused, as the console refuses one past its last.
TEST(Socket, handles_stay_within_the_descriptor_sets)
{
	std::vector<int> held;
	int h = -1;
	// open returns the lowest free descriptor. Once it has handed out FD_SETSIZE_ - 1, all lower
	// ones are taken and the next socket would land outside the sets.
	while (h < platform::net::FD_SETSIZE_ - 1) {
		h = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
		if (h < 0)
			break;
		held.push_back(h);
	}
	// open failed before the sets were full, so the condition cannot be set up. The descriptors
	// are given back before skipping, since later tests in this process need them.
	if (h < platform::net::FD_SETSIZE_ - 1) {
		for (int f : held)
			::close(f);
		GTEST_SKIP() << "the process may not open 1024 files";
	}
	const int refused = platform::net::socket("socket", platform::net::AF_INET_, platform::net::SOCK_DGRAM_, 0);
	// Read before the descriptors are closed, because those calls could change the error.
	const int error = platform::net::get_last_error();
	for (int f : held)
		::close(f);
	EXPECT_LT(refused, 0);
	EXPECT_EQ(platform::net::EMFILE_, error);
	// With the low descriptors free again the same call works, so the refusal depended on the
	// handle and not on the socket's kind.
	const int fits = platform::net::socket("socket", platform::net::AF_INET_, platform::net::SOCK_DGRAM_, 0);
	EXPECT_GE(fits, 0);
	EXPECT_LT(fits, platform::net::FD_SETSIZE_);
	platform::net::close(fits);
}

TEST(Socket, udp_sendto_and_recvfrom)
{
	Socket a(Socket::UDP);
	Socket b(Socket::UDP);
	ASSERT_TRUE(a.attempt_bind(SocketAddress(IPAddress::loopback(), 0)));
	ASSERT_TRUE(b.attempt_bind(SocketAddress(IPAddress::loopback(), 0)));
	SocketAddress b_address = b.getsockname();
	EXPECT_EQ(3, a.sendto("abc", 3, b_address));
	char buf[8] = {};
	// Filled with nines so that the checks show recvfrom replacing every part, including the
	// virtual port, which becomes 0.
	SocketAddress source(IPAddress(9, 9, 9, 9), 9, 9);
	EXPECT_EQ(3, b.recvfrom(buf, sizeof(buf), source));
	EXPECT_EQ(a.getsockname(), source);
	EXPECT_EQ(0, source.virtual_port());

	b.set_mode_blocking(false);
	SocketAddress untouched(IPAddress(9, 9, 9, 9), 9, 9);
	// Nothing is waiting, so the call fails and must leave the caller's address as it was.
	EXPECT_LT(b.recvfrom(buf, sizeof(buf), untouched), 0);
	EXPECT_TRUE(Socket::error_would_block());
	EXPECT_EQ(9, untouched.port());
}

// A process that may go past the system's maximum receive buffer gets the one
// it asks for (the system books twice the size asked); any other gets the
// maximum.
TEST(Socket, a_receive_buffer_past_the_system_maximum_is_granted_where_the_process_may_have_it)
{
	FILE* f = fopen("/proc/sys/net/core/rmem_max", "r");
	long maximum = 0;
	// The upper limit of 64 MiB keeps the size asked for, and twice that size, within an int.
	if (!f || fscanf(f, "%ld", &maximum) != 1 || maximum <= 0 || maximum > 64L * 1024 * 1024) {
		if (f)
			fclose(f);
		GTEST_SKIP() << "the system's maximum receive buffer cannot be read, or is too large to pass";
	}
	fclose(f);
	const int asked = static_cast<int>(maximum) + 64 * 1024;
	int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(probe, 0);
	// SO_RCVBUFFORCE needs a privilege. Trying it on a separate plain socket tells which of the
	// two results to expect from the wrapper.
	const bool may_pass = setsockopt(probe, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof(asked)) == 0;
	close(probe);
	Socket s(Socket::UDP);
	s.set_receive_buffer(asked);
	int granted = 0;
	socklen_t length = sizeof(granted);
	ASSERT_EQ(0, getsockopt(s.handle(), SOL_SOCKET, SO_RCVBUF, &granted, &length));
	EXPECT_EQ(may_pass ? 2 * asked : 2 * static_cast<int>(maximum), granted);
}

namespace socket_test_internal {

// An empty handler, not SIG_IGN: an ignored signal is discarded and would not interrupt a system
// call.
void ignore(int) {}

// Interrupts the calling thread with a signal that restarts nothing, every
// half millisecond, for as long as it lives.
class Interrupter {
public:
	// The thread that constructs the object is the one interrupted, so the object must not outlive
	// it. The handler has to be installed before the sender starts, because the default action of
	// SIGUSR2 ends the process. The flags stay zero, without SA_RESTART, so blocking calls return
	// early with EINTR.
	Interrupter() : _target(pthread_self())
	{
		struct sigaction a {};
		a.sa_handler = &ignore;
		sigaction(SIGUSR2, &a, &_previous);
		_thread = std::thread([this] {
			while (!_stop.load()) {
				pthread_kill(_target, SIGUSR2);
				std::this_thread::sleep_for(std::chrono::microseconds(500));
			}
		});
	}
	// The sender is joined before the old action is restored; otherwise a last signal could arrive
	// under the default action.
	~Interrupter()
	{
		_stop.store(true);
		_thread.join();
		sigaction(SIGUSR2, &_previous, nullptr);
	}

private:
	pthread_t _target;
	struct sigaction _previous {};
	std::atomic<bool> _stop{false};
	std::thread _thread;
};

}  // namespace socket_test_internal

// The console's calls are not cut short by signals; here one that a signal
// of the process interrupts goes on.
TEST(Socket, waits_connects_and_reads_that_signals_interrupt_go_on)
{
	Socket listener(Socket::TCP);
	ASSERT_TRUE(listener.attempt_bind(SocketAddress(IPAddress::loopback(), 0)));
	ASSERT_TRUE(listener.listen(4));
	Socket quiet(Socket::UDP);
	ASSERT_TRUE(quiet.attempt_bind(SocketAddress(IPAddress::loopback(), 0)));
	// Created after the set-up, so the interruptions begin with the calls under test and last to
	// the end of the test.
	socket_test_internal::Interrupter interrupter;

	const auto start = std::chrono::steady_clock::now();
	// About 200 signals fall into this wait. Giving up at the first would return too early, and
	// starting the full time-out afresh after each would not end while they keep coming.
	EXPECT_EQ(0, Socket::select(1, &quiet, 0, nullptr, 0.1f)) << Socket::get_last_error();
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95)) << "the whole time-out";

	Socket client(Socket::TCP);
	ASSERT_TRUE(client.connect(listener.getsockname())) << Socket::get_last_error();
	SocketAddress from;
	Socket server = listener.accept(from);
	ASSERT_TRUE(server.valid());
	// The data is sent 30 ms late, so recv is already blocked and gets interrupted many times
	// before there is anything to read.
	std::thread later([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(30));
		client.send("late", 4);
	});
	char buffer[8] = {};
	EXPECT_EQ(4, server.recv(buffer, sizeof(buffer))) << Socket::get_last_error();
	// The thread uses client by reference, so it has to finish before client is destroyed.
	later.join();
	EXPECT_STREQ("late", buffer);
}

TEST(Socket, a_datagram_longer_than_the_buffer_is_refused_not_cut)
{
	Socket a(Socket::UDP);
	Socket b(Socket::UDP);
	ASSERT_TRUE(a.attempt_bind(SocketAddress(IPAddress::loopback(), 0)));
	ASSERT_TRUE(b.attempt_bind(SocketAddress(IPAddress::loopback(), 0)));
	SocketAddress b_address = b.getsockname();
	char big[1300];
	memset(big, 'x', sizeof(big));
	ASSERT_EQ(1300, a.sendto(big, sizeof(big), b_address));
	ASSERT_EQ(3, a.sendto("abc", 3, b_address));
	char buf[1200] = {};
	SocketAddress source;
	// The long datagram fails as a whole instead of giving its first 1200 bytes, which a caller
	// could mistake for a complete message. The error code is read before another socket call can
	// replace it.
	EXPECT_LT(b.recvfrom(buf, sizeof(buf), source), 0);
	EXPECT_EQ(40, Socket::get_last_error());
	// The long one is gone; the next arrives whole.
	EXPECT_EQ(3, b.recvfrom(buf, sizeof(buf), source));
	EXPECT_EQ(0, memcmp(buf, "abc", 3));
	// Exactly the buffer's size is not too long.
	ASSERT_EQ(1200, a.sendto(big, 1200, b_address));
	EXPECT_EQ(1200, b.recvfrom(buf, sizeof(buf), source));
}

TEST(Socket, bind_to_a_used_port_is_reported)
{
	Socket a(Socket::TCP);
	a.bind(SocketAddress(IPAddress::loopback(), 0));
	a.listen(1);
	SocketAddress taken = a.getsockname();
	Socket b(Socket::TCP);
	// attempt_bind leaves the decision to the caller by returning false, while bind below treats
	// the same conflict as fatal and names the address.
	EXPECT_FALSE(b.attempt_bind(taken));
	char text[22];
	taken.to_string(text);
	// The report names the port this process took, which a fresh process
	// would not share; no other thread runs, so the death test forks.
	GTEST_FLAG_SET(death_test_style, "fast");
	EXPECT_EXIT(b.bind(taken), testing::ExitedWithCode(1), std::string("Cannot bind to ") + text + " -- port in use\\?");
}
