/*
 * Runs a ConsoleServer against real loopback sockets and checks the exact bytes it frames, how
 * received messages are dispatched, and when connections are accepted or dropped. ServerFixture
 * holds a server of its own, and its helpers call server.update() in bounded loops because the
 * server advances on the test's thread. LoopbackPeer plays the tool at the other end and takes the
 * pump as a callback, so both sides move while it waits for bytes. The ConsoleServerGlobal tests
 * use the process-wide server instead and pair init with shutdown. Assertion tests run in a child
 * process and match its error output.
 */
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/callstack.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_server.h"
#include "foundation/thread/thread_manager.h"
#include "tests/foundation/network/console_messages.h"
#include "tests/foundation/network/loopback_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;
using test::LoopbackPeer;
using test::message_of_type;
using test::Received;

namespace {

// Each byte becomes two lowercase digits, high half first, so 0x0c gives "0c" and a framing
// mismatch prints readably.
std::string hex(const std::string& s)
{
	static const char* digits = "0123456789abcdef";
	std::string out;
	// The loop variable is unsigned because byte 0xff in a signed char would be -1 and make c >> 4
	// a negative index.
	for (unsigned char c : s) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

// A listening server on a free loopback port with a tool connected to it.
struct ServerFixture : testing::Test {
	// Port 0 lets the system pick a free port, so test processes running in parallel do not
	// collide.
	ConsoleServer server{0};
	// Members are initialised in declaration order, so this must stay below the server whose port
	// it reads.
	int port = server.socket_address().port();

	// Returns only after the server has counted the new connection, so a test can send at once
	// without losing the message. The expectation fails if the tool was not let in within the
	// loop.
	LoopbackPeer connect_tool()
	{
		// Taken before connecting, since the loop below recognises the new tool by a change in
		// this count.
		unsigned before = server.num_connected_clients();
		LoopbackPeer peer = LoopbackPeer::connect_to(port);
		EXPECT_TRUE(peer.valid());
		// At most 2000 rounds with a 200 microsecond sleep each, so a server that never accepts
		// costs about 0.4 s of sleeping instead of a hang.
		for (int i = 0; i < 2000 && server.num_connected_clients() == before; ++i) {
			server.update();
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		EXPECT_EQ(before + 1, server.num_connected_clients());
		return peer;
	}
	// The returned function holds a pointer to the fixture, so it must not be kept beyond the
	// test.
	std::function<void()> pump()
	{
		return [this] { server.update(); };
	}
	// Gives up silently after 4000 rounds, at least 0.8 s of sleeping, so callers must check the
	// outcome themselves. The condition is tested before each pump; if it already holds, the
	// server is not touched.
	void pump_until(const std::function<bool()>& done)
	{
		for (int i = 0; i < 4000 && !done(); ++i) {
			server.update();
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	}
};

}  // namespace

TEST_F(ServerFixture, listens_on_loopback_by_default)
{
	EXPECT_EQ(IPAddress::loopback(), server.socket_address().address());
	EXPECT_NE(0, port);
	EXPECT_TRUE(server.no_connected_clients());
	EXPECT_EQ(OutputStatus::ALL_WRITTEN, server.update_output());
}

TEST_F(ServerFixture, frames_sent_to_a_tool_byte_for_byte)
{
	LoopbackPeer tool = connect_tool();
	// The writer's single-line text of this object is the 12 characters { "a" : "b"}.
	DynamicConfigValue v(memory_globals::default_allocator());
	v.set_empty_object();
	v["a"] = "b";
	const std::string json = "{ \"a\" : \"b\"}";
	ASSERT_EQ(12u, json.size());

	server.send(v);
	std::string frame;
	ASSERT_TRUE(tool.read_frame(frame, pump()));
	// Type 0, then size 12 (0x0c), then the JSON: 8 header bytes + 12 = 20. Twelve is already a
	// multiple of four, so no padding follows.
	EXPECT_EQ("00000000" "0000000c" + hex(json), hex(frame));
	EXPECT_EQ(20u, frame.size());

	server.send_with_binary_data(v, "\x01\x02\x03\x04\x05", 5, false);
	ASSERT_TRUE(tool.read_frame(frame, pump()));
	// The size 0x15 = 21 covers the 4-byte offset field, 12 bytes of JSON and 5 of data. The
	// offset 0x10 = 16 counts from the start of that field, 4 + 12. The data's end is not padded,
	// which leaves the frame at 8 + 21 = 29 bytes.
	EXPECT_EQ("00000001" "00000015" "00000010" + hex(json) + "0102030405", hex(frame));
	EXPECT_EQ(29u, frame.size());

	v["a"] = "bc";
	server.send(v);
	ASSERT_TRUE(tool.read_frame(frame, pump()));
	// One more letter makes 13 characters, padded with three zero bytes to 16 (0x10). The size
	// field includes the padding, so a reader must strip the zeros itself.
	EXPECT_EQ("00000000" "00000010" + hex("{ \"a\" : \"bc\"}") + "000000", hex(frame));
}

TEST_F(ServerFixture, messages_reach_their_receiver_on_the_pumping_thread)
{
	Received r;
	server.hook_receiver("ping", &Received::receive, &r);
	LoopbackPeer tool = connect_tool();
	// Two whole frames in one write, then one frame split across writes, then a
	// binary frame with data offset 16 and size 21.
	ASSERT_TRUE(tool.write(test::console_frame("{\"type\":\"ping\",\"n\":1}") +
	                       test::console_frame("{\"type\":\"ping\",\"n\":2}")));
	std::string split = test::console_frame("{\"type\":\"ping\",\"n\":3}");
	// Five bytes are less than the 8-byte header, so the server has to keep a frame whose size it
	// cannot know yet across the update below.
	ASSERT_TRUE(tool.write(split.substr(0, 5)));
	server.update();
	ASSERT_TRUE(tool.write(split.substr(5)));
	std::string binary = test::console_frame("{\"type\":\"ping\"}", "12345");
	// The 15 characters of JSON get one zero byte so that the data starts on a multiple of four.
	// The offset is then 4 + 16 = 20 and the size 20 + 5 = 25, or 0x19.
	ASSERT_EQ("00000001" "00000019", hex(binary.substr(0, 8)));
	ASSERT_TRUE(tool.write(test::console_frame("{\"type\":\"ping\"}", "hello")));
	pump_until([&] { return r.types.size() >= 4; });
	ASSERT_EQ(4u, r.types.size());
	EXPECT_EQ("", r.binary[0]);
	// Frames arrive in the order written, so index 3 is the binary one.
	EXPECT_EQ("hello", r.binary[3]);
	// Receivers run inside server.update(), so they may touch the test's data without a lock.
	for (ThreadID t : r.threads)
		EXPECT_EQ(ThreadManager::current_thread_id(), t);
	// The receiver is a local that dies before the fixture's server, so its hook is removed first.
	server.unhook_receiver("ping");
}

TEST_F(ServerFixture, received_binary_frame_with_data_offset_16)
{
	Received r;
	server.hook_receiver("a", &Received::receive, &r);
	LoopbackPeer tool = connect_tool();
	// Built by hand rather than with console_frame. The JSON is 12 characters, so 4 + 12 = 16 is
	// the offset and 16 + 5 = 21 the size, with no padding needed.
	std::string frame = test::be32(1) + test::be32(21) + test::be32(16) + "{\"type\":\"a\"}" + "hello";
	ASSERT_EQ(29u, frame.size());
	ASSERT_TRUE(tool.write(frame));
	pump_until([&] { return !r.types.empty(); });
	ASSERT_EQ(1u, r.types.size());
	EXPECT_EQ("a", r.types[0]);
	EXPECT_EQ("hello", r.binary[0]);
	server.unhook_receiver("a");
}

TEST_F(ServerFixture, unknown_types_go_to_the_catch_all)
{
	Received known, any;
	server.hook_receiver("known", &Received::receive, &known);
	server.hook_receiver("", &Received::receive, &any);
	LoopbackPeer tool = connect_tool();
	ASSERT_TRUE(tool.write(test::console_frame("{\"type\":\"other\"}") + test::console_frame("{\"type\":\"known\"}") +
	                       test::console_frame("{\"no_type\":1}")));
	// Waits on the sum of both receivers, because a message delivered to the wrong one should end
	// the wait and fail the comparisons below, not run into the limit.
	pump_until([&] { return known.types.size() + any.types.size() >= 3; });
	EXPECT_EQ(std::vector<std::string>({"known"}), known.types);
	EXPECT_EQ(std::vector<std::string>({"other", ""}), any.types);

	DynamicConfigValue injected = message_of_type("known");
	// An injected message needs no connection and no pump: the receiver has run by the time the
	// call returns, taking its count from 1 to 2.
	server.inject(injected);
	EXPECT_EQ(2u, known.types.size());
}

TEST_F(ServerFixture, one_client_accepted_per_pump_and_all_receive)
{
	// Both connects succeed before the server accepts anything, since the system completes them in
	// the listening queue.
	LoopbackPeer a = LoopbackPeer::connect_to(port);
	LoopbackPeer b = LoopbackPeer::connect_to(port);
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	server.update();
	// Two tools are waiting here, yet one update lets in just one of them.
	EXPECT_EQ(1u, server.num_connected_clients());
	server.update();
	EXPECT_EQ(2u, server.num_connected_clients());
	server.send(message_of_type("both"));
	std::string fa, fb;
	ASSERT_TRUE(a.read_frame(fa, pump()));
	ASSERT_TRUE(b.read_frame(fb, pump()));
	// The same frame goes to both connections, byte for byte.
	EXPECT_EQ(fa, fb);
}

TEST_F(ServerFixture, malformed_input_closes_only_that_connection)
{
	struct Case {
		const char* name;
		std::string bytes;
	};
	// In the first case 0xFFFFFFF8 plus the 8 header bytes is 2^32, which wraps to 0 in 32 bits
	// and would make the frame look complete. In the next two the offset, 200 or 2, lies outside
	// the valid part of an 8-byte payload, whose first 4 bytes are the offset field. In the
	// fourth, 2 bytes cannot hold that field. The last frame is well formed, but its JSON is cut
	// short.
	const Case cases[] = {
	    {"huge size", test::be32(0) + test::be32(0xFFFFFFF8u) + "{}"},
	    {"data offset beyond the frame", test::be32(1) + test::be32(8) + test::be32(200) + "{}  "},
	    {"data offset inside its own field", test::be32(1) + test::be32(8) + test::be32(2) + "{}  "},
	    {"binary frame shorter than its offset field", test::be32(1) + test::be32(2) + "{}"},
	    {"not JSON", test::console_frame("{\"type\":")},
	};
	// Stays connected through all the cases, so a count that returns to 1 means only the bad peer
	// went.
	LoopbackPeer watcher = connect_tool();
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		LoopbackPeer bad = connect_tool();
		ASSERT_TRUE(bad.write(c.bytes));
		EXPECT_TRUE(bad.wait_closed(pump()));
		EXPECT_EQ(1u, server.num_connected_clients());
	}
	// The count alone does not show that the remaining connection works, so a message is sent
	// through it.
	server.send(message_of_type("still_here"));
	std::string frame;
	ASSERT_TRUE(watcher.read_frame(frame, pump()));
	EXPECT_NE(std::string::npos, frame.find("still_here"));
}

TEST(ConsoleServerGlobal, parse_errors_are_logged_to_the_tools)
{
	// The fixture is not used here because log lines go to the process-wide server.
	console_server::init(0);
	ConsoleServer& server = *console_server::get();
	int port = server.socket_address().port();
	LoopbackPeer watcher = LoopbackPeer::connect_to(port);
	auto pump = [&] { server.update(); };
	// The watcher is let in first, so that it is already connected when the bad message is logged.
	for (int i = 0; i < 1000 && server.no_connected_clients(); ++i)
		server.update();
	LoopbackPeer bad = LoopbackPeer::connect_to(port);
	for (int i = 0; i < 1000 && server.num_connected_clients() < 2; ++i)
		server.update();
	// The frame's header is correct, so the failure comes from the JSON parser and not from the
	// framing.
	ASSERT_TRUE(bad.write(test::console_frame("not json at all {")));
	EXPECT_TRUE(bad.wait_closed(pump));
	std::string frame, json;
	bool found = false;
	// Other log lines may arrive before the one sought, so frames are skipped until it turns up or
	// 500 ms pass without one. The loop stops on the match, which leaves json holding that message
	// for the checks below.
	while (!found && watcher.read_frame(frame, pump, 500)) {
		json = LoopbackPeer::json_of(frame);
		found = json.find("Error parsing console message: ") != std::string::npos;
	}
	EXPECT_TRUE(found) << json;
	EXPECT_NE(std::string::npos, json.find("\"error\""));
	EXPECT_NE(std::string::npos, json.find("\"message\""));
	// The other test of this suite starts by expecting that no global server exists.
	console_server::shutdown();
}

TEST_F(ServerFixture, a_tool_that_leaves_mid_frame_is_dropped)
{
	Received r;
	server.hook_receiver("", &Received::receive, &r);
	LoopbackPeer tool = connect_tool();
	std::string frame = test::console_frame("{\"type\":\"x\"}");
	// Ten bytes are the whole 8-byte header and 2 of the 12 bytes of JSON, so the server knows how
	// much is missing when the tool leaves.
	ASSERT_TRUE(tool.write(frame.substr(0, 10)));
	server.update();
	tool.close();
	pump_until([&] { return server.no_connected_clients(); });
	EXPECT_TRUE(server.no_connected_clients());
	// The catch-all receiver saw nothing: a partial frame is discarded with its connection.
	EXPECT_TRUE(r.types.empty());
	// Sending to nobody is harmless.
	server.send(message_of_type("late"));
	EXPECT_EQ(OutputStatus::ALL_WRITTEN, server.update_output());
}

TEST_F(ServerFixture, sending_to_a_tool_that_left_does_not_end_the_program)
{
	// On POSIX, writing to a socket whose other end is gone raises SIGPIPE, which by default ends
	// the process. Getting to the last line is therefore part of what is tested.
	LoopbackPeer tool = connect_tool();
	tool.close();
	std::string big(100000, 'x');
	// The first write after the close can still succeed, because the reset comes back only later.
	// Hence the repeated sends until the server notices.
	for (int i = 0; i < 50 && !server.no_connected_clients(); ++i) {
		server.send_with_binary_data(message_of_type("data"), big.data(), 1000, false);
		server.update();
	}
	EXPECT_TRUE(server.no_connected_clients());
}

TEST_F(ServerFixture, a_slow_tool_is_dropped_when_its_queue_overflows)
{
	LoopbackPeer slow = connect_tool();
	LoopbackPeer fast = connect_tool();
	// The slow tool never reads: once the kernel's buffers are full its queue
	// overflows and it is dropped; the tool that reads keeps up.
	std::string block(50000, 'y');
	// Offers up to 400 * 50000 = 20 million bytes, so the loop ends even if no tool is ever
	// dropped.
	for (int i = 0; i < 400 && server.num_connected_clients() == 2; ++i) {
		server.send_with_binary_data(message_of_type("bulk"), block.data(), static_cast<unsigned>(block.size()), false);
		server.update();
		fast.poll_read();
		fast.received().clear();
	}
	// The count does not say which tool is left; the frame read from the fast one below does.
	EXPECT_EQ(1u, server.num_connected_clients());
	server.send(message_of_type("after"));
	std::string frame;
	ASSERT_TRUE(fast.read_frame(frame, pump()));
	EXPECT_NE(std::string::npos, frame.find("after"));
}

// Tools that declare large frames and send them slowly share one budget for
// the bytes held: past it the tool whose pending frame began first is dropped,
// and the others' frames still arrive whole.
TEST_F(ServerFixture, input_held_for_all_tools_stays_within_one_budget)
{
	// Two partial frames of 35008 bytes make 70016 and fit; the third brings the total to 105024
	// and passes the limit.
	server.set_input_budget(100000);
	Received r;
	server.hook_receiver("big", &Received::receive, &r);
	// The text around the padding takes 23 characters, 21 before it and 2 after, so the JSON is
	// exactly 50000 long and needs no zero bytes.
	const std::string json = "{\"type\":\"big\",\"pad\":\"" + std::string(50000 - 23, 'x') + "\"}";
	ASSERT_EQ(50000u, json.size());
	const std::string frame = test::console_frame(json);
	// The 8-byte header plus 35000 bytes of JSON, which leaves 15000 to be sent later.
	const size_t part = 35008;

	LoopbackPeer first = connect_tool();
	LoopbackPeer second = connect_tool();
	LoopbackPeer third = connect_tool();
	for (LoopbackPeer* tool : {&first, &second, &third}) {
		// Each tool's partial frame is read in a pump of its own, in this order.
		ASSERT_TRUE(tool->write(frame.substr(0, part)));
		for (int i = 0; i < 20; ++i)
			server.update();
	}
	EXPECT_TRUE(first.wait_closed(pump()));
	EXPECT_EQ(2u, server.num_connected_clients());

	// The remaining 15000 bytes raise the 70016 held to 85016, still within the budget, so
	// finishing this frame costs nobody a connection.
	ASSERT_TRUE(second.write(frame.substr(part)));
	pump_until([&] { return r.types.size() == 1; });
	ASSERT_TRUE(third.write(frame.substr(part)));
	pump_until([&] { return r.types.size() == 2; });
	EXPECT_EQ(2u, r.types.size());
	EXPECT_EQ(2u, server.num_connected_clients());
}

TEST_F(ServerFixture, send_buffer_usage_counts_the_fullest_queue)
{
	EXPECT_EQ(0u, server.send_buffer_usage(0));
	// The argument is counted as if it were queued too, and the result is a percentage: 65536
	// giving 50 means a full queue is 131072 bytes.
	EXPECT_EQ(50u, server.send_buffer_usage(65536));
	LoopbackPeer tool = connect_tool();
	// Queued without a pump, nothing is written yet: 65536 bytes of data plus
	// the frame's few bytes of header and JSON.
	std::string block(65536, 'z');
	server.send_with_binary_data(message_of_type("q"), block.data(), static_cast<unsigned>(block.size()), false);
	EXPECT_EQ(50u, server.send_buffer_usage(0));
	// 65536 queued and 65536 asked about fill the queue; the few bytes of header and JSON are too
	// little to show in a whole percentage.
	EXPECT_EQ(100u, server.send_buffer_usage(65536));
	std::string frame;
	// update_output() alone is enough to empty the queue.
	ASSERT_TRUE(tool.read_frame(frame, [this] { server.update_output(); }));
	EXPECT_EQ("z", frame.substr(frame.size() - 1));
	EXPECT_EQ(OutputStatus::ALL_WRITTEN, server.update_output());
	EXPECT_EQ(0u, server.send_buffer_usage(0));
}

TEST_F(ServerFixture, wait_for_connection_returns_at_once_without_time)
{
	// Any bound shows that nothing waits; this one leaves a loaded machine room.
	auto start = std::chrono::steady_clock::now();
	server.wait_for_connection(0.0f, 0.0f);
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(ServerFixture, wait_for_connection_stops_when_a_tool_connects)
{
	// The tool stays connected until the server has been looked at.
	std::atomic<bool> checked{false};
	// The delay lets the wait below begin before there is a tool to find.
	std::thread t([this, &checked] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		LoopbackPeer p = LoopbackPeer::connect_to(port);
		while (!checked)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	});
	// A wait far longer than a loaded machine takes to connect the tool.
	auto start = std::chrono::steady_clock::now();
	server.wait_for_connection(60.0f, 0.0f);
	// The bound is well under the 60 s allowed, so passing it means the connection ended the wait
	// and not the clock.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
	EXPECT_FALSE(server.no_connected_clients());
	// Must come before the join, as the thread loops until it sees this flag.
	checked = true;
	t.join();
}

TEST(ConsoleServerGlobal, log_lines_and_call_stacks_reach_connected_tools)
{
	EXPECT_FALSE(console_server::exists());
	console_server::init(0);
	ASSERT_TRUE(console_server::exists());
	ConsoleServer& server = *console_server::get();
	LoopbackPeer tool = LoopbackPeer::connect_to(server.socket_address().port());
	auto pump = [&] { server.update(); };
	// Logging lets a waiting tool in before it sends.
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	logging::warning("Test", "hello %d", 42);
	std::string frame;
	ASSERT_TRUE(tool.read_frame(frame, pump));
	std::string json = LoopbackPeer::json_of(frame);
	for (const char* part : {"\"message\"", "\"warning\"", "\"Test\"", "\"hello 42\"", "\"level\"", "\"system\""})
		EXPECT_NE(std::string::npos, json.find(part)) << part << " in " << json;

	// Made-up addresses, which are printed as plain numbers and never followed. They are padded to
	// 16 digits in both the printed text and the message.
	StackEntry entries[2] = {reinterpret_cast<StackEntry>(0x1234), reinterpret_cast<StackEntry>(0xabcdef)};
	testing::internal::CaptureStdout();
	callstack::print_stack(2, entries);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ("Kelvaron engine callstack:\n0x0000000000001234\n0x0000000000abcdef\n", out);
	ASSERT_TRUE(tool.read_frame(frame, pump));
	json = LoopbackPeer::json_of(frame);
	for (const char* part : {"\"call_stack\"", "\"ps4\"", "\"0x0000000000001234\"", "\"0x0000000000abcdef\"", "\"entries\""})
		EXPECT_NE(std::string::npos, json.find(part)) << part << " in " << json;

	// An empty stack still produces a message, with an empty list.
	callstack::print_stack(0, entries);
	ASSERT_TRUE(tool.read_frame(frame, pump));
	json = LoopbackPeer::json_of(frame);
	EXPECT_NE(std::string::npos, json.find("[]")) << json;

	console_server::shutdown();
	EXPECT_FALSE(console_server::exists());
	// No pump is passed because the server is already gone; the tool only has to see the close.
	EXPECT_TRUE(tool.wait_closed(nullptr));
}

TEST_F(ServerFixture, binary_file_message)
{
	LoopbackPeer tool = connect_tool();
	server.send_binary_file("dump.bin", "abc", 3);
	std::string frame;
	ASSERT_TRUE(tool.read_frame(frame, pump()));
	EXPECT_EQ(1u, test::read_be32(frame, 0));
	std::string json = LoopbackPeer::json_of(frame);
	for (const char* part : {"\"binary_file_data\"", "\"dump.bin\"", "\"file_name\"", "\"binary_data_length\"",
	                         "\"platform\"", "\"ps4\"", "\"big_endian\"", "false"})
		EXPECT_NE(std::string::npos, json.find(part)) << part << " in " << json;
	// The data ends the frame with no padding after it, so its last 3 bytes are the file's
	// contents.
	EXPECT_EQ("abc", frame.substr(frame.size() - 3));
}

TEST(ConsoleServerRelay, connects_out_and_reconnects)
{
	int listener = ::socket(AF_INET, SOCK_STREAM, 0);
	int one = 1;
	setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
	ASSERT_EQ(0, ::listen(listener, 4));
	socklen_t len = sizeof(a);
	// The address was bound with port 0, so the port the system chose has to be read back.
	getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
	int port = ntohs(a.sin_port);

	ConsoleServer server("127.0.0.1", port);
	EXPECT_TRUE(server.relay_mode());
	// The constructor has already connected out. The listening queue completes the connection, so
	// this holds before accept is called.
	EXPECT_EQ(1u, server.num_connected_clients());
	LoopbackPeer relay(::accept(listener, nullptr, nullptr));
	ASSERT_TRUE(relay.valid());
	auto pump = [&] { server.update(); };
	server.send(message_of_type("over_relay"));
	std::string frame;
	ASSERT_TRUE(relay.read_frame(frame, pump));
	EXPECT_NE(std::string::npos, frame.find("over_relay"));

	relay.close();
	for (int i = 0; i < 2000 && !server.no_connected_clients(); ++i) {
		server.update();
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	EXPECT_TRUE(server.no_connected_clients());
	// After half a second the server connects out again.
	for (int i = 0; i < 400 && server.no_connected_clients(); ++i) {
		server.update();
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	EXPECT_EQ(1u, server.num_connected_clients());
	::close(listener);
}

TEST(ConsoleServerDeath, hooking_a_type_twice_asserts)
{
	// The statement runs in a child process, and the pattern is matched against what it writes to
	// stderr. The brackets are escaped because it is a regular expression.
	EXPECT_EXIT(
	    {
		    ConsoleServer server(0);
		    server.hook_receiver("twice", &Received::receive, nullptr);
		    server.hook_receiver("twice", &Received::receive, nullptr);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: !_receivers.has\\(IdString64\\(type\\)\\)");
	EXPECT_EXIT(
	    {
		    ConsoleServer server(0);
		    server.unhook_receiver("never");
	    },
	    testing::ExitedWithCode(1), "Assertion failed: _receivers.has\\(IdString64\\(type\\)\\)");
}

TEST(ConsoleServerDeathSlow, an_assertion_report_and_its_call_stack_reach_the_tool)
{
	EXPECT_EXIT(
	    {
		    console_server::init(0);
		    int port = console_server::get()->socket_address().port();
		    std::thread tool([port] {
			    // The thread reads while the main thread runs into the assertion. It is detached
			    // because the assertion ends the process, which leaves nobody to join it.
			    LoopbackPeer p = LoopbackPeer::connect_to(port);
			    std::string frame;
			    // No pump is passed and nothing calls update(), so the assertion itself has to get
			    // its report out to the tool.
			    while (p.read_frame(frame, nullptr, 5000)) {
				    std::string json = LoopbackPeer::json_of(frame);
				    if (json.find("Assertion failed: false") != std::string::npos)
					    fprintf(stderr, "tool received the report\n");
				    // Checked apart from the report, since the two come as messages of their own;
				    // the expected pattern also fixes their order.
				    if (json.find("\"call_stack\"") != std::string::npos)
					    fprintf(stderr, "tool received the call stack\n");
			    }
		    });
		    tool.detach();
		    KV_ASSERT(false, "over the console");
	    },
	    testing::ExitedWithCode(1), "tool received the report.*tool received the call stack");
}
