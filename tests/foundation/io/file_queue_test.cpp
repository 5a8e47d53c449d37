// The asynchronous file queue, asynchronous file buffers and future archives,
// on the real "file_queue" thread. A FIFO "gate" holds the worker inside a
// read until the test opens it, so every ordering below is deterministic.

#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_queue.h"
#include "foundation/io/file_system.h"
#include "foundation/io/future_input_archive.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/semaphore.h"
#include "tests/foundation/io/file_queue_gate.h"
#include "platform/fs/fs.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/default_allocator.h"
#include "tests/support/profiled_scopes.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelvaron {
namespace {

using io_test::Gate;
using io_test::TempDirectory;


// A file queue on a thread manager for one test.
struct QueueSetup {
	// The members are built before this body runs and destroyed after the destructor's body, so
	// the pool and the thread manager exist for the queue's whole life.
	QueueSetup() { file_queue::init(alloc(), *threading.manager); }
	~QueueSetup() { file_queue::shutdown(alloc()); }
	// A type of its own, so that the pool is set up before threading, the next member, and shut
	// down after it.
	struct Pool {
		Pool() { init_global_waiting_queue_resource_pool(alloc()); }
		~Pool() { shutdown_global_waiting_queue_resource_pool(alloc()); }
	} pool;
	test::ThreadingSetup threading;
};

SystemFile open_file(const std::string& path)
{
	return SystemFile(platform::fs::open(path.c_str(), platform::fs::OPEN_READ_ONLY, 0),
	                  static_cast<int64_t>(std::filesystem::file_size(path)));
}

// Waits until every request submitted before it is done.
void drain()
{
	// A read of no bytes still takes its place in the queue, so when it is done the requests ahead
	// of it are done too.
	static SystemFile none;
	char c;
	file_queue::read_wait_and_free(none, 0, &c, 0);
}

// Listing the directory opens a descriptor that is counted as well. That does not matter as long
// as results are compared only with one another.
int open_descriptors() { return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {})); }

TEST(FileQueueThreaded, ReadsAreCopiedOnlyWhenTheRequesterObservesThem)
{
	QueueSetup q;
	TempDirectory dir;
	io_test::write_file(dir / "f", "0123456789");
	SystemFile f = open_file(dir / "f");

	char destination[4] = {'.', '.', '.', '.'};
	unsigned first = file_queue::read(f, 2, destination, 4);
	// A read of zero bytes gets an id like any other and must be waited for and freed the same
	// way.
	unsigned second = file_queue::read(f, 6, destination, 0);
	EXPECT_EQ(second, first + 1);
	drain();
	// The worker has finished, but the destination is only written by ready().
	EXPECT_EQ(std::string(destination, 4), "....");
	EXPECT_TRUE(file_queue::ready(first));
	EXPECT_EQ(std::string(destination, 4), "2345");
	EXPECT_EQ(file_queue::bytes_read(first), 4u);
	// Changes the delivered data by hand, so that a second copy by ready() would put the "2" back
	// and be noticed.
	destination[0] = 'x';
	EXPECT_TRUE(file_queue::ready(first));  // already observed: nothing copied again
	EXPECT_EQ(destination[0], 'x');
	file_queue::wait(second);
	file_queue::free(second);
	file_queue::free(first);
	file_queue::free(first);  // no longer live: ignored

	char direct[3] = {};
	EXPECT_EQ(file_queue::read_wait_and_free(f, 7, direct, 3), 3u);
	EXPECT_EQ(std::string(direct, 3), "789");
	// The file has 10 bytes, so a read of 3 at offset 8 brings 2.
	EXPECT_EQ(file_queue::read_wait_and_free(f, 8, direct, 3), 2u);
	file_queue::close(f);
}

TEST(FileQueueThreaded, CancelledReadsAreSweptWithoutTouchingTheirDestination)
{
	QueueSetup q;
	TempDirectory dir;
	io_test::write_file(dir / "f", "abcdef");
	SystemFile f = open_file(dir / "f");
	char destination[3] = {'.', '.', '.'};
	unsigned cancelled;
	unsigned waiting;
	{
		// With the worker held, the first read is certain to be unfinished when it is freed.
		Gate gate(dir);
		cancelled = file_queue::read(f, 0, destination, 3);
		EXPECT_FALSE(file_queue::ready(cancelled));
		file_queue::free(cancelled);
		// The two reads share memory on purpose. A copy of the cancelled one would leave letters
		// from "abc" at either end, while this one puts "d" in the middle, giving ".d.".
		waiting = file_queue::read(f, 3, destination + 1, 1);
		gate.open();
	}
	file_queue::wait(waiting);  // sweeps the cancelled read once the worker is past it
	file_queue::free(waiting);
	EXPECT_EQ(std::string(destination, 3), ".d.");
	file_queue::close(f);
}

TEST(FileQueueThreaded, ClosesRunAfterEverythingBeforeThem)
{
	QueueSetup q;
	TempDirectory dir;
	io_test::write_file(dir / "f", "xyz");
	// Counted before the file and the gate are opened, so both would show up in the later count.
	int before = open_descriptors();
	SystemFile f = open_file(dir / "f");
	char c = 0;
	Gate gate(dir);
	unsigned id = file_queue::read(f, 1, &c, 1);
	// The close is queued behind the read. Closing the descriptor at once would pull it away from
	// a read that the worker has not reached yet.
	file_queue::close(f);
	gate.open();
	file_queue::wait(id);
	EXPECT_EQ(c, 'y');
	file_queue::free(id);
	// close() returns no id to wait on, so an empty read queued after it shows that it has run.
	drain();
	EXPECT_EQ(open_descriptors(), before + 1);  // only the gate remains
}

TEST(FileQueueThreaded, AsynchronousBuffersReadOneChunkAhead)
{
	// Declared first and so destroyed last: the input buffer below goes while the queue is still
	// running.
	QueueSetup q;
	TempDirectory dir;
	std::string bytes = io_test::pattern_bytes(100000);
	io_test::write_file(dir / "f", bytes);
	FileSystem fs(dir.c_str());
	SharedPtr<InputBuffer> in = fs.open_input("f", alloc(), true).value();
	{
		Gate gate(dir);
		in->flush(0);  // starts the first read and returns before its data arrives
		EXPECT_EQ(in->available(), 0u);
		EXPECT_FALSE(in->can_flush_without_stalling());
		gate.open();
	}
	// The data has arrived by now, but the window stays empty until the next flush(), which the
	// two checks that follow tell apart.
	drain();
	EXPECT_TRUE(in->can_flush_without_stalling());
	EXPECT_EQ(in->available(), 0u);
	in->flush(0);  // shows the first chunk and starts the second
	EXPECT_EQ(in->available(), 32768u);
	EXPECT_EQ(std::string(in->ptr(), 16), bytes.substr(0, 16));
	std::string got;
	// The 100000 bytes come as three chunks of 32768 and a last one of 1696. The loop condition
	// keeps ensure(1) from being called at the end, where nothing could satisfy it.
	while (in->position() < in->size()) {
		in->ensure(1);
		got.append(in->ptr(), in->available());
		in->consume(in->available());
	}
	EXPECT_EQ(got, bytes);
}

TEST(FileQueueThreaded, DestroyingABufferAbandonsItsReadInFlight)
{
	QueueSetup q;
	TempDirectory dir;
	io_test::write_file(dir / "f", io_test::pattern_bytes(70000));
	FileSystem fs(dir.c_str());
	int before = open_descriptors();
	{
		// The gate keeps the read from starting, so the buffer is destroyed while its request is
		// still in the queue.
		Gate gate(dir);
		{
			SharedPtr<InputBuffer> in = fs.open_input("f", alloc(), true).value();
			in->flush(0);
		}
		gate.open();
	}
	// The second drain waits for work that was queued only while the first was under way, so the
	// count below is not taken too early.
	drain();
	drain();
	EXPECT_EQ(open_descriptors(), before);
}

TEST(FileQueueThreaded, FutureArchivesOpenOnTheWorker)
{
	QueueSetup q;
	TempDirectory dir;
	std::string bytes = io_test::pattern_bytes(5000);
	io_test::write_file(dir / "f", bytes);
	FileSystem fs(dir.c_str());

	FutureInputArchive whole(fs, "f");
	Error<InputArchive> a = whole.archive();
	ASSERT_TRUE(a.is_some());
	EXPECT_EQ(a.value().size(), 5000);
	EXPECT_EQ(a.value().position(), 0);

	// Made behind the gate: made before it, the worker could finish the open before the test looks.
	std::optional<Gate> gate;
	// Held in an optional so that the gate can be closed before the archive is taken, while the
	// future made behind it lives on.
	gate.emplace(dir);
	FutureInputArchive part(fs, "f");
	{
		FutureInputArchive pending(fs, "f");
		EXPECT_FALSE(pending.ready());
		pending.cancel();
		// The range is set while the open is still waiting. The archive then starts at byte 1000
		// of the file and is 200 bytes long.
		part.set_offset(1000, 200);
		EXPECT_FALSE(part.ready());
		gate->open();
	}
	gate.reset();
	Error<InputArchive> sub = part.archive();
	ASSERT_TRUE(sub.is_some());
	InputArchive& s = sub.value();
	EXPECT_EQ(s.size(), 200);
	std::string got(200, 0);
	s.read(got.data(), 200);
	EXPECT_EQ(got, bytes.substr(1000, 200));

	// Covers the other order: the open has finished and nobody has taken its archive when cancel()
	// comes.
	FutureInputArchive ready_then_cancelled(fs, "f");
	ready_then_cancelled.wait();
	EXPECT_TRUE(ready_then_cancelled.ready());
	ready_then_cancelled.cancel();
	drain();
}

// Taking the archive is a profiler scope of its own, whether the open worked or not.
TEST(FileQueueThreaded, TakingAFutureArchiveIsAProfilerScope)
{
	QueueSetup q;
	TempDirectory dir;
	io_test::write_file(dir / "f", "abc");
	FileSystem fs(dir.c_str());
	for (const char* name : {"f", "missing"}) {
		FutureInputArchive future(fs, name);
		// The future is made outside the lambda, so its construction is not among the recorded
		// scopes. The archive itself is dropped, as only the scopes are compared.
		std::vector<std::string> scopes = test::profiled_scopes(*q.threading.manager, [&] { future.archive(); });
		EXPECT_EQ((std::vector<std::string>{"FutureInputArchive::archive", "profiled_scopes"}), scopes) << name;
	}
}

TEST(FileQueueThreaded, FailedOpensComeBackToTheRequester)
{
	QueueSetup q;
	TempDirectory dir;
	FileSystem fs(dir.c_str());
	// Construction succeeds even for a missing file. The error comes out of archive(), and its
	// text gives the name as it was passed in, without the directory.
	FutureInputArchive missing(fs, "missing");
	Error<InputArchive> a = missing.archive();
	ASSERT_TRUE(a.is_error());
	EXPECT_STREQ(a.error(), "File does not exist missing");

	// The longest name accepted: the limit requires length + 1 to be below 256, and 254 gives 255.
	std::string name(254, 'n');
	io_test::write_file(dir / name, "long");
	FutureInputArchive long_name(fs, name.c_str());
	Error<InputArchive> b = long_name.archive();
	ASSERT_TRUE(b.is_some());
	EXPECT_EQ(b.value().size(), 4);
}

TEST(FileQueueThreaded, CancelledOpensCloseTheirFiles)
{
	QueueSetup q;
	TempDirectory dir;
	io_test::write_file(dir / "f", "data");
	FileSystem fs(dir.c_str());
	int before = open_descriptors();
	{
		Gate gate(dir);
		FutureInputArchive cancelled(fs, "f");
		cancelled.cancel();
		gate.open();
	}
	drain();  // sweeps the cancelled open: its buffer queues the close
	drain();
	EXPECT_EQ(open_descriptors(), before);
}

TEST(FileQueueThreaded, CancelledFailedOpensLeaveNothingBehind)
{
	QueueSetup q;  // its allocator must be empty when the queue shuts down
	TempDirectory dir;
	FileSystem fs(dir.c_str());
	{
		// Here the cancel comes before the worker has tried the open, so the failure has no
		// requester left to go to.
		Gate gate(dir);
		FutureInputArchive cancelled(fs, "missing");
		cancelled.cancel();
		gate.open();
	}
	drain();
	// Now the failure is already known when cancel() is called, and the error must be released
	// from there.
	FutureInputArchive observed(fs, "missing");
	observed.wait();
	observed.cancel();
}

TEST(FileQueueThreaded, AFileThatShrinksWhileReadAheadEndsWhereItEnded)
{
	QueueSetup q;
	TempDirectory dir;
	std::string bytes = io_test::pattern_bytes(100000);
	io_test::write_file(dir / "f", bytes);
	FileSystem fs(dir.c_str());
	SharedPtr<InputBuffer> in = fs.open_input("f", alloc(), true).value();
	in->ensure(1);
	// The new end at 40000 lies in the second chunk, 7232 bytes after the first one's 32768.
	ASSERT_EQ(truncate((dir / "f").c_str(), 40000), 0);
	// The short read is reported, and its missing bytes are never counted as read.
	std::string got;
	// size() has to be asked again on each pass because it drops to 40000 on the way. A loop up to
	// the old 100000 would call ensure(1) past the end and stop the program, as the last check
	// shows.
	while (in->position() < in->size()) {
		in->ensure(1);
		got.append(in->ptr(), in->available());
		in->consume(in->available());
	}
	EXPECT_EQ(in->size(), 40000);
	EXPECT_EQ(got, bytes.substr(0, 40000));
	EXPECT_EXIT(in->ensure(1), testing::ExitedWithCode(1), "Assertion failed: available\\(\\) >= ensure");
}

TEST(FileQueueThreaded, ManyRequestersShareTheQueue)
{
	QueueSetup q;
	TempDirectory dir;
	std::string bytes = io_test::pattern_bytes(1 << 16);
	io_test::write_file(dir / "f", bytes);
	SystemFile f = open_file(dir / "f");
	constexpr int THREADS = 4;
	constexpr int READS = 200;
	std::vector<std::thread> threads;
	// One counter per thread, so they need no lock; they are read only after the joins.
	std::vector<int> wrong(THREADS, 0);
	for (int t = 0; t < THREADS; ++t) {
		threads.emplace_back([&, t] {
			// Separate buffers for the kept, the dropped and the direct read, so that no two
			// requests of a thread share a destination.
			char destination[3][512];
			for (int i = 0; i < READS; ++i) {
				// The remainder stays below 65024, which leaves room for a full 512 bytes before
				// the end of the file.
				int64_t at = (t * 7919 + i * 523) % ((1 << 16) - 512);
				unsigned kept = file_queue::read(f, at, destination[0], 512);
				unsigned dropped = file_queue::read(f, at, destination[1], 512);
				file_queue::free(dropped);  // given up: swept by some later call
				// Odd passes block in wait() and even ones poll ready(), so both ways of observing
				// a read run against each other.
				if (i % 2)
					file_queue::wait(kept);
				else
					while (!file_queue::ready(kept)) {
					}
				if (file_queue::bytes_read(kept) != 512 || memcmp(destination[0], bytes.data() + at, 512) != 0)
					++wrong[t];
				file_queue::free(kept);
				if (file_queue::read_wait_and_free(f, at, destination[2], 512) != 512 ||
				    memcmp(destination[2], bytes.data() + at, 512) != 0)
					++wrong[t];
			}
		});
	}
	for (std::thread& t : threads)
		t.join();
	drain();
	EXPECT_EQ(wrong, std::vector<int>(THREADS, 0));
	file_queue::close(f);
}

// The queue keeps freed temp buffers and hands them out again; a reused block
// may be larger than the read, which must still bring exactly its own bytes.
TEST(FileQueueThreaded, RecycledTempBuffersCarryExactlyTheirReads)
{
	QueueSetup q;
	TempDirectory dir;
	constexpr unsigned FILE_SIZE = 1 << 18;
	std::string bytes = io_test::pattern_bytes(FILE_SIZE);
	io_test::write_file(dir / "f", bytes);
	SystemFile f = open_file(dir / "f");
	// Small sizes follow large ones, such as 4096 after 200000, so that a block being reused can
	// be larger than its read. Zero and the whole file are the two extremes.
	const unsigned sizes[] = {65536, 1, 4096, 65536, 65536, 7, 200000, 4096, 4096, 4096, 4096, 0, 65535, 3, FILE_SIZE};
	constexpr unsigned GUARD = 16;
	constexpr unsigned DEPTH = 3;
	struct Read {
		unsigned id;
		int64_t at;
		unsigned size;
		// Room for the largest read plus the guard, so the bytes after any read can be checked
		// without leaving the vector.
		std::vector<char> destination = std::vector<char>(FILE_SIZE + GUARD);
	};
	std::vector<Read> reads(DEPTH);
	unsigned wrong = 0;
	for (unsigned round = 0; round < 4; ++round) {
		// Odd rounds keep several reads in flight, even rounds one at a time.
		unsigned depth = round % 2 ? DEPTH : 1;
		unsigned in_flight = 0;
		for (size_t i = 0; i < std::size(sizes); ++i) {
			Read& r = reads[in_flight++];
			r.size = sizes[i];
			// Keeps the read inside the file. The added 1 matters for the read of the whole file:
			// the divisor is then 1 and the offset 0, where it would otherwise divide by zero.
			r.at = static_cast<int64_t>((i * 4099 + round * 17) % (FILE_SIZE - r.size + 1));
			std::fill(r.destination.begin(), r.destination.end(), '#');
			r.id = file_queue::read(f, r.at, r.destination.data(), r.size);
			// Collects reads until the depth is reached. The test for the last size sends off a
			// batch that is not full; 15 sizes in threes leave none, but a changed list could.
			if (in_flight < depth && i + 1 < std::size(sizes))
				continue;
			for (unsigned k = 0; k < in_flight; ++k) {
				Read& done = reads[k];
				file_queue::wait(done.id);
				file_queue::free(done.id);
				// The first half finds bytes that are wrong or missing, the second finds a copy
				// that ran on past the size asked for.
				if (memcmp(done.destination.data(), bytes.data() + done.at, done.size) != 0 ||
				    std::string(done.destination.data() + done.size, GUARD) != std::string(GUARD, '#'))
					++wrong;
			}
			in_flight = 0;
		}
	}
	EXPECT_EQ(wrong, 0u);
	file_queue::close(f);
}

TEST(FileQueueDeathTest, ProgrammingErrors)
{
	QueueSetup q;
	TempDirectory dir;
	FileSystem fs(dir.c_str());
	// One character over the limit: 255 + 1 is not below 256.
	std::string name(255, 'n');
	EXPECT_EXIT(FutureInputArchive(fs, name.c_str()), testing::ExitedWithCode(1),
	            "Assertion failed: strlen32\\(file\\) \\+ 1 < MAX_FILENAME_LENGTH");
	EXPECT_EXIT(file_queue::init(alloc(), *q.threading.manager), testing::ExitedWithCode(1),
	            "Assertion failed: _global_file_queue == nullptr");
	EXPECT_EXIT(file_queue::ready(12345), testing::ExitedWithCode(1), "Internal error: request not found");
	io_test::write_file(dir / "f", "abc");
	SystemFile f = open_file(dir / "f");
	char c;
	unsigned id = file_queue::read(f, 0, &c, 1);
	file_queue::wait(id);
	file_queue::free(id);
	// A freed id is as unknown to ready() as one that was never issued, although freeing it twice
	// is ignored.
	EXPECT_EXIT(file_queue::ready(id), testing::ExitedWithCode(1), "Internal error: request not found");
	file_queue::close(f);
}

// There is no QueueSetup here. Reading and closing still work, the read directly in the calling
// thread, while calls that need a queue stop the program.
TEST(FileQueueDeathTest, WithoutAQueue)
{
	TempDirectory dir;
	io_test::write_file(dir / "f", "abc");
	SystemFile f = open_file(dir / "f");
	char c[2] = {};
	EXPECT_EQ(file_queue::read_wait_and_free(f, 1, c, 2), 2u);
	EXPECT_EQ(std::string(c, 2), "bc");
	file_queue::close(f);
	EXPECT_EXIT(file_queue::ready(0), testing::ExitedWithCode(1), "Assertion failed: _global_file_queue");
	EXPECT_EXIT(file_queue::shutdown(alloc()), testing::ExitedWithCode(1),
	            "Assertion failed: _global_file_queue != nullptr");
}

}  // namespace
}  // namespace kelvaron
