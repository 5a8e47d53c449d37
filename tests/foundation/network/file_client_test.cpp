/*
 * Tests the file client against a TestFileServer on loopback, checking both the values callers get
 * and the requests the server recorded. The fixture's connect() starts the server and then creates
 * the client, so a test sets the server's files and misbehaviour flags before calling it. Reads go
 * either through an InputBuffer, which fetches in chunks, or through a NetworkFile, whose
 * asynchronous reads are started and finished separately. The failure tests share one rule: a
 * broken reply or time-out fails the request at hand, and the connection is not used again.
 */
#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/file_client_implementation.h"
#include "foundation/network/network_file.h"
#include "foundation/network/network_file_input_buffer.h"
#include "tests/foundation/network/test_file_server.h"
#include "tests/foundation/thread/threading_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace kelvaron;

namespace {

std::string pattern(size_t n)
{
	std::string s(n, '\0');
	// Byte 0 is 0, byte 1 is 131 and byte 256 is 1: values do not repeat within a 256-byte block,
	// and each block is shifted by one from the block before.
	for (size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
	return s;
}

struct FileClientThreaded : testing::Test {
	test::ThreadingSetup threading;
	test::TestFileServer server;
	Allocator& a = memory_globals::default_allocator();
	// Stays null until connect() is called, which TearDown allows for.
	FileClientImplementation* client = nullptr;

	void SetUp() override
	{
		server.files["small.txt"] = "hello";
		server.files["big.bin"] = pattern(150000);
	}
	bool connect()
	{
		// Started here and not in SetUp, so that a test can still change the server's settings
		// first.
		server.start();
		// Assigned before the result of connecting is known, so TearDown also frees a client whose
		// connect was refused.
		client = a.make_new<FileClientImplementation>(*threading.manager, a);
		return client->connect("project", "win32", false, IPAddress::loopback(), server.port(), nullptr, false,
		                       nullptr, false, false);
	}
	void TearDown() override
	{
		// Deleted here, while the thread manager it was given and the server are still alive;
		// members are destroyed only after TearDown.
		if (client)
			a.make_delete(client);
	}
	// Reads a whole input buffer the way a reader that takes each window does.
	std::string read_all(InputBuffer& b)
	{
		std::string out;
		while (b.position() < b.size()) {
			// Asks for at least one byte, then takes everything the window holds, so each round
			// consumes a whole chunk.
			b.flush(1);
			out.append(b.ptr(), b.available());
			b.consume(b.available());
		}
		return out;
	}
};

}  // namespace

TEST_F(FileClientThreaded, connect_exists_size_and_the_requests_on_the_wire)
{
	ASSERT_TRUE(connect());
	EXPECT_TRUE(client->exists("small.txt"));
	EXPECT_FALSE(client->exists("missing.txt"));
	EXPECT_EQ(5u, client->size("small.txt"));
	EXPECT_EQ(150000u, client->size("big.bin"));

	std::vector<nlohmann::json> r = server.requests();
	// One connect, two exists and two size requests: each call sends exactly one, with nothing
	// cached or repeated.
	ASSERT_EQ(5u, r.size());
	EXPECT_EQ("connect", r[0]["command"]);
	EXPECT_EQ("ps4", r[0]["platform"]);
	EXPECT_EQ("win32", r[0]["source_platform"]);
	EXPECT_EQ("project", r[0]["project"]);
	EXPECT_EQ(false, r[0]["bundled"]);
	// Ids count up from 0 in sending order, the connect included.
	for (unsigned i = 0; i < r.size(); ++i)
		EXPECT_EQ(static_cast<int>(i), r[i]["id"].get<int>());
	EXPECT_EQ("exists", r[1]["command"]);
	EXPECT_EQ("missing.txt", r[2]["file"]);
	EXPECT_EQ("size", r[3]["command"]);
}

TEST_F(FileClientThreaded, refused_connect)
{
	server.accept_connect = false;
	EXPECT_FALSE(connect());
}

TEST_F(FileClientThreaded, a_file_is_read_in_chunks_of_65536)
{
	ASSERT_TRUE(connect());
	SharedPtr<InputBuffer> b = client->open_input("big.bin", a);
	ASSERT_TRUE(b);
	EXPECT_EQ(150000, b->size());
	EXPECT_EQ(pattern(150000), read_all(*b));
	// 65536 + 65536 + 18928 = 150000: the last request is cut to what remains of the file.
	EXPECT_EQ(std::vector<int>({65536, 65536, 18928}), server.read_sizes());
	EXPECT_EQ(std::vector<int>({0, 65536, 131072}), server.read_positions());
	// Dropping the reference closes the file, and the close is the last request the server has
	// seen.
	b.reset();
	EXPECT_EQ("close", server.requests().back()["command"]);
}

TEST_F(FileClientThreaded, replies_out_of_order_in_pieces_with_noise_lines)
{
	// The flags must be set before connect(), which starts the server.
	server.reverse_pairs = true;
	server.split_data = true;
	server.noise_lines = true;
	ASSERT_TRUE(connect());
	// Two callers; the server answers the second first.
	bool first = false, second = true;
	// The calls need two threads because exists() blocks until its reply arrives. Both results
	// start as the opposite of what is expected, so a call that leaves one unset is noticed.
	std::thread t([&] { second = client->exists("missing.txt"); });
	first = client->exists("small.txt");
	t.join();
	EXPECT_TRUE(first);
	EXPECT_FALSE(second);

	NetworkFile f = client->open_input("big.bin");
	std::string x(70000, '\0'), y(70000, '\0');
	// The replies are written straight into these strings, so they must stay alive and unresized
	// until both reads are finished.
	FileClientRequest rx = f.async_read(0, &x[0], 65536);
	FileClientRequest ry = f.async_read(65536, &y[0], 65536);
	// Finished in the opposite order to the start, so each reply has to be matched to its request
	// and not to the order of the calls.
	EXPECT_EQ(65536u, f.async_read_finish(ry));
	EXPECT_EQ(65536u, f.async_read_finish(rx));
	EXPECT_EQ(pattern(150000).substr(0, 65536), x.substr(0, 65536));
	EXPECT_EQ(pattern(150000).substr(65536, 65536), y.substr(0, 65536));
}

TEST_F(FileClientThreaded, set_position_keeps_fetched_bytes_only_inside_the_window)
{
	ASSERT_TRUE(connect());
	SharedPtr<InputBuffer> b = client->open_input("big.bin", a);
	std::string expected = pattern(150000);
	b->flush(100);
	// Asking for 100 bytes fetched a full chunk, which forms the window for the steps below.
	ASSERT_EQ(65536u, b->available());
	// Inside the window: the fetched bytes from 1000 on stay, and the next flush
	// asks for what follows them.
	b->set_position(1000);
	EXPECT_EQ(1000, b->position());
	// 64536 fetched bytes remain past position 1000, enough for these 10, while the request for
	// the next chunk goes out at 65536.
	b->flush(10);
	EXPECT_EQ(expected.substr(1000, 10), std::string(b->ptr(), 10));
	// At the window's first byte and outside it, the buffer fetches again.
	b->set_position(1000);
	b->flush(10);
	EXPECT_EQ(expected.substr(1000, 10), std::string(b->ptr(), 10));
	b->set_position(100000);
	b->flush(10);
	EXPECT_EQ(expected.substr(100000, 10), std::string(b->ptr(), 10));
	EXPECT_TRUE(b->can_flush_without_stalling());
	// In order: the first flush, the chunk that follows the window, the second move to 1000, which
	// fetched again, and the move outside the window.
	EXPECT_EQ(std::vector<int>({0, 65536, 1000, 100000}), server.read_positions());
}

TEST_F(FileClientThreaded, file_systems_forward_through_the_globals)
{
	ASSERT_TRUE(connect());
	// Only the global client is wanted here. The pointer is cleared as well, or TearDown would
	// delete the client twice.
	a.make_delete(client);
	client = nullptr;
	// The program's server sits on the fixed port; this one takes a free port,
	// so that parallel runs never collide.
	test::TestFileServer global;
	ASSERT_TRUE(global.bound());
	global.files["data/x.txt"] = "forwarded";
	global.start();
	ASSERT_TRUE(file_client_globals::init("127.0.0.1", "p", "win32", true, a, *threading.manager, nullptr, false,
	                                      nullptr, false, false, global.port()));
	ASSERT_TRUE(file_client_globals::use_file_client());
	{
		// The root does not exist on disk, so whatever is found must have come from the server.
		// The inner scope releases the input buffer before the client is shut down.
		FileSystem fs("/nonexistent-root");
		EXPECT_TRUE(fs.exists("data/x.txt"));
		EXPECT_FALSE(fs.exists("data/y.txt"));
		Error<unsigned> size = fs.size("data/x.txt");
		ASSERT_TRUE(size.is_some());
		EXPECT_EQ(9u, size.value());
		Error<SharedPtr<InputBuffer>> in = fs.open_input("data/x.txt", a, false);
		ASSERT_TRUE(in.is_some());
		EXPECT_EQ("forwarded", read_all(*in.value()));
		// With FORCE_LOCAL the same path is looked up on disk, where it is missing, although a
		// file client is active.
		FileSystem local("/nonexistent-root", FileSystem::FORCE_LOCAL);
		EXPECT_FALSE(local.exists("data/x.txt"));
	}
	file_client_globals::shutdown();
	EXPECT_FALSE(file_client_globals::use_file_client());
	EXPECT_EQ(nullptr, file_client_globals::file_client());
	// The first request is the connect, and it carries the true passed to init above.
	EXPECT_EQ(true, global.requests()[0]["bundled"]);
}

TEST(FileClientGlobals, no_host_no_client)
{
	test::ThreadingSetup threading;
	EXPECT_FALSE(file_client_globals::init("", "p", "win32", false, memory_globals::default_allocator(),
	                                       *threading.manager, nullptr, false, nullptr, false, false));
	EXPECT_FALSE(file_client_globals::init(nullptr, "p", "win32", false, memory_globals::default_allocator(),
	                                       *threading.manager, nullptr, false, nullptr, false, false));
	EXPECT_FALSE(file_client_globals::use_file_client());
	// A dotted address is turned into its four numbers and works without a client.
	EXPECT_EQ(IPAddress(10, 1, 2, 3), file_client_globals::ip_lookup(memory_globals::default_allocator(), "10.1.2.3"));
}

TEST_F(FileClientThreaded, a_silent_server_times_out_instead_of_hanging)
{
	server.silent_exists = true;
	ASSERT_TRUE(connect());
	// Set after connecting, so the short limit applies only to the requests that follow.
	client->set_timeout(0.2f);
	auto start = std::chrono::steady_clock::now();
	// The file does exist on the server: a time-out reads as false, the same as a missing file.
	EXPECT_FALSE(client->exists("small.txt"));
	// Far below the default time-out of a minute, far above what a loaded
	// machine adds to the 0.2 s.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
	// The connection is gone: later requests fail at once.
	EXPECT_EQ(0u, client->size("small.txt"));
}

TEST_F(FileClientThreaded, a_reply_that_does_not_parse_is_reported_and_breaks_the_connection)
{
	server.garbled_exists = true;
	ASSERT_TRUE(connect());
	// Capturing starts after the connect, so the text holds only what the failed request logged.
	testing::internal::CaptureStderr();
	EXPECT_FALSE(client->exists("small.txt"));
	const std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(std::string::npos, log.find("[FileClient] Error parsing file client request: Parse error '")) << log;
	// The stream cannot be trusted after it: later requests fail at once.
	EXPECT_EQ(0u, client->size("small.txt"));
}

TEST_F(FileClientThreaded, data_longer_than_the_buffer_breaks_the_connection)
{
	server.extra_data = 100;
	ASSERT_TRUE(connect());
	NetworkFile f = client->open_input("small.txt");
	ASSERT_EQ(5, f.size());
	// Exactly as large as the file, so any of the 100 extra bytes would land outside it if they
	// were stored.
	char buffer[5];
	FileClientRequest r = f.async_read(0, buffer, 5);
	EXPECT_EQ(0u, f.async_read_finish(r));
	// A result of 0 alone does not tell an error from an empty read; failed() does.
	EXPECT_TRUE(r.failed());
	EXPECT_FALSE(client->exists("small.txt"));
}

TEST_F(FileClientThreaded, a_server_that_hangs_up_fails_the_waiting_reads)
{
	server.hang_up_on_read = true;
	ASSERT_TRUE(connect());
	NetworkFile f = client->open_input("big.bin");
	std::string buffer(65536, '\0');
	FileClientRequest r = f.async_read(0, &buffer[0], 65536);
	// Returns when the connection drops instead of waiting for a reply that can no longer come.
	EXPECT_EQ(0u, f.async_read_finish(r));
	EXPECT_TRUE(r.failed());
}

TEST(FileClientDeath, opening_a_missing_file_asserts)
{
	// The thread manager, server and client are all built inside the child's statement, because a
	// forked child keeps only the thread that forked. The server is given no files, so the name is
	// sure to be missing.
	EXPECT_EXIT(
	    {
		    test::ThreadingSetup threading;
		    test::TestFileServer server;
		    server.start();
		    Allocator& a = memory_globals::default_allocator();
		    FileClientImplementation client(*threading.manager, a);
		    client.connect("p", "win32", false, IPAddress::loopback(), server.port(), nullptr, false, nullptr, false,
		                   false);
		    client.open_input("nothing.here", a);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: exists\\(file\\)\n\nFile does not exist nothing.here");
}
