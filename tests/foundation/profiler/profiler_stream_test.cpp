/*
 * Runs the profiler and the loading profiler against a console server with a loopback client and
 * checks the frames that the client receives. Each test records events, calls update() on the
 * profiler to send them, then pumps the server through ConnectedTool::next until a frame of the
 * wanted type arrives. The console server and the loading profiler are both global, so small
 * holder structs create them and shut them down with the test's scope. The holder of the tool is
 * declared after the profiler, so the server goes down first.
 */
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_server.h"
#include "foundation/profiler/loading_profiler.h"
#include "foundation/profiler/profiler.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tests/foundation/thread/threading_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using namespace kelvaron;
using test::LoopbackPeer;

namespace {

// A console server with one tool connected, for the life of a test.
struct ConnectedTool {
	ConnectedTool()
	{
		// Port 0 asks for any free port, so the real one is read back from the socket below.
		console_server::init(0);
		server = console_server::get();
		tool = LoopbackPeer::connect_to(server->socket_address().port());
		// The server takes in the client only while it is updated, so it is pumped here, for at
		// most 2000 rounds with 100 microseconds between them.
		for (int i = 0; i < 2000 && server->no_connected_clients(); ++i) {
			server->update();
			std::this_thread::sleep_for(std::chrono::microseconds(100));
		}
	}
	~ConnectedTool() { console_server::shutdown(); }

	// The next frame whose JSON names `type`.
	bool next(const char* type, std::string& frame, int timeout_ms = 1000)
	{
		// The type is matched together with its quotes. Frames of other types met on the way are
		// dropped, so a test must ask for frames in the order in which they are sent.
		std::string needle = std::string("\"") + type + "\"";
		while (tool.read_frame(frame, [this] { server->update(); }, timeout_ms))
			if (LoopbackPeer::json_of(frame).find(needle) != std::string::npos)
				return true;
		return false;
	}
	// The length at offset 8 is added to that same offset to find where the data begins: a value
	// of 100 puts it at byte 108.
	std::string data_of(const std::string& frame) { return frame.substr(8 + test::read_be32(frame, 8)); }

	ConsoleServer* server = nullptr;
	LoopbackPeer tool;
};

// Copies the bytes rather than casting the pointer, because the offset need not be aligned for T.
// The bytes are taken in host order, so the result is right only on a little-endian machine.
template <class T>
T read_le(const std::string& s, size_t at)
{
	T v;
	memcpy(&v, s.data() + at, sizeof(T));
	return v;
}

// An event carries the name's pointer, and that address goes over the wire, so the tests must
// submit and compare these same pointers.
const char* const scope_a = "scope_a";
const char* const scope_b = "scope_b";

void submit_three(Profiler& p)
{
	Array<ProfilerEvent> events(memory_globals::default_allocator());
	const char* names[3] = {scope_a, scope_b, scope_b};
	int types[3] = {ProfilerEvent::START, ProfilerEvent::START, ProfilerEvent::STOP};
	for (int i = 0; i < 3; ++i) {
		ProfilerEvent e;
		e.type = types[i];
		e.name = names[i];
		// The events lie one second apart, so scope_b lasts a full second, far too long to be
		// dropped as a tiny scope. The first scope stays open.
		e.time = 1000000 + i * p.frequency();
		e.rdtsc = e.time + 1;
		e.thread_hash = ThreadHash{0xabc};
		e.core_id = 3;
		events.push_back(e);
	}
	// Submitting can print a stall warning for scopes this long, so warnings go off first.
	p.set_stall_warnings_enabled(false);
	p.submit(events);
}

std::string address_key(const char* p)
{
	// Holds "0x", 16 hex digits and the final zero, 19 bytes in all. The prefix is cut off below,
	// since the string table's keys lack it: 0x4010a0 becomes 4010a0.
	char text[20];
	snprintf(text, sizeof(text), "%p", static_cast<const void*>(p));
	return text[1] == 'x' ? std::string(text + 2) : std::string(text);
}

}  // namespace

TEST(ProfilerStream, strings_threads_and_data_in_the_wire_layout)
{
	test::ThreadingSetup threading;
	Profiler p(memory_globals::debug_allocator(), *threading.manager);
	ConnectedTool c;
	p.start();
	submit_three(p);
	p.update();

	std::string frame;
	// Asking for names, then threads, then data also proves the order of sending, as a frame that
	// came too early would have been dropped by the call before.
	ASSERT_TRUE(c.next("profiler_strings", frame));
	std::string json = LoopbackPeer::json_of(frame);
	EXPECT_NE(std::string::npos, json.find("\"" + address_key(scope_a) + "\" : \"scope_a\"")) << json;
	EXPECT_NE(std::string::npos, json.find("\"" + address_key(scope_b) + "\" : \"scope_b\"")) << json;

	// No thread was registered under the made-up hash 0xabc, so it is listed with an empty name.
	ASSERT_TRUE(c.next("profiler_threads", frame));
	EXPECT_NE(std::string::npos, LoopbackPeer::json_of(frame).find("\"abc\" : \"\"")) << LoopbackPeer::json_of(frame);

	ASSERT_TRUE(c.next("profiler_data", frame));
	json = LoopbackPeer::json_of(frame);
	char frequency[32];
	snprintf(frequency, sizeof(frequency), "\"frequency\" : \"%lld\"", static_cast<long long>(p.frequency()));
	for (std::string part : {std::string("\"binary_data_length\" : 120"), std::string(frequency),
	                         std::string("\"big_endian\" : false"), std::string("\"platform_32_bit\" : false")})
		EXPECT_NE(std::string::npos, json.find(part)) << part << " in " << json;
	std::string data = c.data_of(frame);
	// Three records of 40 bytes each. Offset 80 is the start of the third record, and 88 its name
	// pointer.
	ASSERT_EQ(120u, data.size());
	EXPECT_EQ(ProfilerEvent::START, read_le<int32_t>(data, 0));
	EXPECT_EQ(0u, read_le<uint32_t>(data, 4));
	EXPECT_EQ(reinterpret_cast<uint64_t>(scope_a), read_le<uint64_t>(data, 8));
	EXPECT_EQ(1000000, read_le<int64_t>(data, 16));
	EXPECT_EQ(1000001, read_le<int64_t>(data, 24));
	EXPECT_EQ(0xabcu, read_le<uint32_t>(data, 32));
	EXPECT_EQ(3, read_le<int32_t>(data, 36));
	EXPECT_EQ(ProfilerEvent::STOP, read_le<int32_t>(data, 80));
	EXPECT_EQ(reinterpret_cast<uint64_t>(scope_b), read_le<uint64_t>(data, 88));

	// Names go once per connection, until streaming is restarted.
	std::this_thread::sleep_for(std::chrono::milliseconds(15));
	submit_three(p);
	p.update();
	ASSERT_TRUE(c.next("profiler_data", frame));
	EXPECT_EQ(std::string::npos, frame.find("profiler_strings"));
	p.stop();
	p.start();
	std::this_thread::sleep_for(std::chrono::milliseconds(15));
	submit_three(p);
	p.update();
	ASSERT_TRUE(c.next("profiler_strings", frame));
}

TEST(ProfilerStream, losing_the_tool_stops_streaming_and_ends_a_pause)
{
	test::ThreadingSetup threading;
	Profiler p(memory_globals::debug_allocator(), *threading.manager);
	{
		ConnectedTool c;
		p.start();
		p.update();
		EXPECT_TRUE(p.is_sending());
		// Closed before the pause, so that the single update() below has to find the connection
		// gone, leave the pause and stop sending.
		c.tool.close();
		p.pause();
		auto start = std::chrono::steady_clock::now();
		p.update();
		// Without the lost tool noticed, the pause would hold for ever.
		EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
		EXPECT_FALSE(p.is_paused());
		EXPECT_FALSE(p.is_sending());
	}
	// The server is shut down by now, so one update() must undo both a new start and a new pause.
	p.start();
	p.pause();
	p.update();
	EXPECT_FALSE(p.is_sending());
	EXPECT_FALSE(p.is_paused());
}

namespace {

// Gives each test an empty loading profiler of its own. shutdown() asserts that setup() has run,
// so the two calls stay paired.
struct LoadingProfilerSetup {
	LoadingProfilerSetup() { LoadingProfiler::setup(); }
	~LoadingProfilerSetup() { LoadingProfiler::shutdown(); }
	LoadingProfiler& lp() { return LoadingProfiler::get(); }
};

// Records of 56 bytes follow one another without gaps, so record 2 starts at byte 112. The index
// must be below data.size() / 56.
LoadingProfilerEvent record_at(const std::string& data, unsigned i)
{
	LoadingProfilerEvent e;
	memcpy(&e, data.data() + i * 56, 56);
	return e;
}

}  // namespace

TEST(LoadingProfiler, record_layout_and_names_cut_at_19_bytes)
{
	// Records are sent as raw memory, which makes these offsets part of the protocol. The name
	// takes the last 20 bytes, from 36 to the end at 56.
	EXPECT_EQ(0u, offsetof(LoadingProfilerEvent, time));
	EXPECT_EQ(8u, offsetof(LoadingProfilerEvent, id));
	EXPECT_EQ(16u, offsetof(LoadingProfilerEvent, resource));
	EXPECT_EQ(32u, offsetof(LoadingProfilerEvent, type));
	EXPECT_EQ(36u, offsetof(LoadingProfilerEvent, name));

	LoadingProfilerSetup s;
	ConnectedTool c;
	s.lp().set_send_data(true);
	s.lp().start_event("abcdefghijklmnopqrstuvwxy", ResourceLocator(IdString64(0x11ull), IdString64(0x22ull)), 9);
	// 18 ASCII bytes and a two-byte character: the character does not fit.
	s.lp().start_operation("abcdefghijklmnopqr\xc3\xa9", 4);
	s.lp().update();
	std::string frame;
	ASSERT_TRUE(c.next("loading_profiler_data", frame));
	std::string json = LoopbackPeer::json_of(frame);
	EXPECT_NE(std::string::npos, json.find("\"binary_data_length\" : 112")) << json;
	EXPECT_NE(std::string::npos, json.find("\"big_endian\" : false")) << json;
	std::string data = c.data_of(frame);
	ASSERT_EQ(112u, data.size());
	// The field holds 19 bytes of text and a final zero, so the 25 letters are cut after "s".
	EXPECT_EQ(std::string("abcdefghijklmnopqrs") + '\0', data.substr(36, 20));
	EXPECT_EQ(9u, record_at(data, 0).id);
	EXPECT_EQ(0x11ull, record_at(data, 0).resource.type.id());
	EXPECT_EQ(0x22ull, record_at(data, 0).resource.name.id());
	// Keeping just the first byte of the last character would fill the 19 bytes but leave broken
	// UTF-8, so the name ends after "r" and two zeros fill the field.
	EXPECT_EQ(std::string("abcdefghijklmnopqr") + std::string(2, '\0'), data.substr(56 + 36, 20));
	EXPECT_EQ(static_cast<uint32_t>(LoadingProfilerEvent::OPERATION_START), record_at(data, 1).type);
	EXPECT_EQ(0ull, record_at(data, 1).resource.type.id());
}

TEST(LoadingProfiler, without_a_tool_the_ring_keeps_the_newest_records)
{
	LoadingProfilerSetup s;
	ResourceLocator r;
	for (unsigned i = 1; i <= 4000; ++i)
		s.lp().start_event("e", r, i);
	EXPECT_EQ(4000u, s.lp().num_events());
	// The ring holds 4000 records. Adding one more drops the two oldest, which leaves 4000 - 2 + 1
	// = 3999, with ids 3 to 4001.
	s.lp().start_event("e", r, 4001);
	EXPECT_EQ(3999u, s.lp().num_events());

	ConnectedTool c;
	s.lp().set_send_data(true);
	s.lp().update();
	// The oldest kept record is 3; nothing is lost and the tool stays connected,
	// although the history is larger than a tool's output queue.
	std::string frame, all;
	// The history may come in several frames, so their data is joined until all 223944 bytes are
	// there or no further frame arrives in time.
	while (all.size() < 3999u * 56 && c.next("loading_profiler_data", frame, 500))
		all += c.data_of(frame);
	ASSERT_EQ(3999u * 56, all.size());
	EXPECT_EQ(3u, record_at(all, 0).id);
	EXPECT_EQ(4001u, record_at(all, 3998).id);
	for (unsigned i = 1; i < 3999; ++i)
		ASSERT_EQ(record_at(all, i - 1).id + 1, record_at(all, i).id);
	EXPECT_FALSE(c.server->no_connected_clients());
}

TEST(LoadingProfiler, a_readable_stretch_goes_out_as_one_message_however_long)
{
	LoadingProfilerSetup s;
	ConnectedTool c;
	s.lp().set_send_data(true);
	for (unsigned i = 0; i < 3000; ++i)
		s.lp().start_event("c", ResourceLocator(), i);
	s.lp().update();
	// More than a tool's output queue holds; the tool gets it whole and stays.
	std::string frame;
	ASSERT_TRUE(c.next("loading_profiler_data", frame));
	EXPECT_NE(std::string::npos, LoopbackPeer::json_of(frame).find("\"binary_data_length\" : 168000"))
	    << LoopbackPeer::json_of(frame);
	const std::string data = c.data_of(frame);
	ASSERT_EQ(168000u, data.size());
	EXPECT_EQ(0u, record_at(data, 0).id);
	EXPECT_EQ(2999u, record_at(data, 2999).id);
	// No second message follows, which shows that the stretch was not split.
	EXPECT_FALSE(c.next("loading_profiler_data", frame, 50));
	EXPECT_FALSE(c.server->no_connected_clients());
}

TEST(LoadingProfiler, a_wrapped_ring_goes_out_as_two_messages)
{
	LoadingProfilerSetup s;
	ConnectedTool c;
	s.lp().set_send_data(true);
	ResourceLocator r;
	std::string frame;
	// 3000 records, sent; then 1500 more wrap around the end of the ring.
	for (unsigned i = 0; i < 3000; ++i)
		s.lp().start_event("a", r, i);
	s.lp().update();
	// Takes in all frames of the first batch, so that the next one read belongs to the second.
	while (c.next("loading_profiler_data", frame, 100)) {
	}
	for (unsigned i = 0; i < 1500; ++i)
		s.lp().start_event("b", r, 10000 + i);
	s.lp().update();
	// After 3000 records, 1000 places are left before the end of the ring. Ids 10000 to 10999 fill
	// them and make the first message; the other 500, from 11000 on, start again at the front and
	// make the second.
	ASSERT_TRUE(c.next("loading_profiler_data", frame));
	EXPECT_NE(std::string::npos, LoopbackPeer::json_of(frame).find("\"binary_data_length\" : 56000")) << LoopbackPeer::json_of(frame);
	EXPECT_EQ(10000u, record_at(c.data_of(frame), 0).id);
	ASSERT_TRUE(c.next("loading_profiler_data", frame));
	EXPECT_NE(std::string::npos, LoopbackPeer::json_of(frame).find("\"binary_data_length\" : 28000")) << LoopbackPeer::json_of(frame);
	EXPECT_EQ(11000u, record_at(c.data_of(frame), 0).id);
}

TEST(LoadingProfiler, one_message_per_update_while_sending)
{
	LoadingProfilerSetup s;
	ConnectedTool c;
	s.lp().set_send_data(true);
	for (unsigned i = 0; i < 10; ++i)
		s.lp().set_event("ten", ResourceLocator());
	s.lp().update();
	std::string frame;
	ASSERT_TRUE(c.next("loading_profiler_data", frame));
	EXPECT_NE(std::string::npos, LoopbackPeer::json_of(frame).find("\"binary_data_length\" : 560"));
	// The first update emptied the ring, so this one has nothing to send.
	s.lp().update();
	EXPECT_FALSE(c.next("loading_profiler_data", frame, 50));

	c.tool.close();
	// The server must first notice the closed connection in its own update; only then can the
	// profiler's update turn sending off.
	for (int i = 0; i < 1000 && !c.server->no_connected_clients(); ++i)
		c.server->update();
	s.lp().update();
	EXPECT_FALSE(s.lp().send_data());
}

TEST(LoadingProfiler, scopes_count_ids_with_or_without_a_profiler)
{
	uint64_t scope_id, operation_id;
	{
		// Ids are drawn even though no loading profiler exists yet. Scopes and operations count
		// separately, so each kind goes up by exactly one below.
		LoadingProfileScope before("before", ResourceLocator());
		LoadingProfileOperation op("op");
		scope_id = before.id();
		operation_id = op.id();
	}
	LoadingProfilerSetup s;
	EXPECT_EQ(0u, s.lp().num_events());
	{
		LoadingProfileScope scope("load", ResourceLocator());
		EXPECT_EQ(scope_id + 1, scope.id());
		LoadingProfileOperation op("op");
		EXPECT_EQ(operation_id + 1, op.id());
	}
	// One scope and one operation, each with a start and a stop record.
	EXPECT_EQ(4u, s.lp().num_events());
}

TEST(LoadingProfilerDeath, a_full_ring_while_sending_asserts)
{
	// Unlike the ring that isn't sending, a sending one may not drop unsent records, so the 4001st
	// event trips the assertion.
	EXPECT_EXIT(
	    {
		    LoadingProfiler::setup();
		    LoadingProfiler::get().set_send_data(true);
		    for (unsigned i = 0; i < 4001; ++i)
			    LoadingProfiler::get().set_event("x", ResourceLocator());
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: _buffer.can_fit\\(sizeof\\(LoadingProfilerEvent\\)\\)\n\nLoading profiler buffer is full");
	// The setup() above ran in the child process only, so there is still no loading profiler here
	// to destroy.
	EXPECT_EXIT(LoadingProfiler::shutdown(), testing::ExitedWithCode(1),
	            "Cannot destroy LoadingProfiler when it hasn't been created");
}
