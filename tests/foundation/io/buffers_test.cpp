// Input and output buffers: the window contract and the in-memory buffers.

#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvaron {
namespace {

// Counts flushes and never supplies data.
class CountingInputBuffer : public InputBuffer {
public:
	// The size is 100 but no window is ever set, so an unwanted flush is visible in the counter
	// alone.
	CountingInputBuffer() : InputBuffer(100) {}
	void flush(unsigned) override { ++flushes; }
	bool can_flush_without_stalling() override { return true; }
	int flushes = 0;
};

// Sizes the vector from stored_size() first, so the count returned by read() must equal it. The
// check is non-fatal and the bytes are returned either way.
std::vector<char> read_all(MemoryOutputBuffer& b)
{
	std::vector<char> out(static_cast<size_t>(b.stored_size()));
	EXPECT_EQ(b.read(out.data(), out.size()), out.size());
	return out;
}

// Follows the output contract for one byte at a time: ensure() makes room, ptr() is fetched only
// after that, and produce() counts the byte as written.
void write_bytes(MemoryOutputBuffer& b, std::initializer_list<int> bytes)
{
	for (int v : bytes) {
		b.ensure(1);
		*b.ptr() = static_cast<char>(v);
		b.produce(1);
	}
}

TEST(InputBuffer, EnsureZeroNeverFlushes)
{
	CountingInputBuffer b;
	b.ensure(0);
	EXPECT_EQ(b.flushes, 0);
	EXPECT_EQ(b.size(), 100);
	EXPECT_EQ(b.position(), 0);
}

TEST(InputBuffer, BaseSetPositionIsNotSupported)
{
	EXPECT_EXIT(
	    {
		    CountingInputBuffer b;
		    b.set_position(3);
	    },
	    testing::ExitedWithCode(1), "set_position\\(\\) not supported");
}

TEST(MemoryInputBuffer, WindowIsTheWholeBlock)
{
	char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	// The byte values equal their positions, so reading 4 at position 4 proves the window moved
	// with it.
	MemoryInputBuffer b(data, 10);
	b.ensure(10);
	EXPECT_EQ(b.available(), 10u);
	b.set_position(4);
	EXPECT_EQ(b.available(), 6u);
	EXPECT_EQ(b.position(), 4);
	EXPECT_EQ(*b.ptr(), 4);
	b.consume(6);
	EXPECT_EQ(b.available(), 0u);
	EXPECT_TRUE(b.can_flush_without_stalling());
}

TEST(MemoryInputBuffer, EnsurePastTheEndFails)
{
	char data[10] = {};
	// Eleven is one more than the block holds. ensure() and consume() are tried separately, and
	// both must refuse it with the same condition.
	EXPECT_EXIT(
	    {
		    MemoryInputBuffer b(data, 10);
		    b.ensure(11);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: bytes <= available\\(\\)");
	EXPECT_EXIT(
	    {
		    MemoryInputBuffer b(data, 10);
		    b.consume(11);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: bytes <= available\\(\\)");
}

TEST(MemoryOutputBuffer, ManySmallWritesBecomeWindowSizedChunks)
{
	MemoryOutputBuffer b(memory_globals::default_allocator());
	std::vector<char> expected(40000);
	for (size_t i = 0; i < expected.size(); ++i) {
		expected[i] = static_cast<char>(i * 13);
		b.ensure(1);
		*b.ptr() = expected[i];
		b.produce(1);
	}
	EXPECT_EQ(b.position(), 40000);
	// The 40000 bytes split into 32768 and 7232. The chunks are counted after read(), and the
	// second is then listed although it does not fill a window.
	std::vector<char> out(40000);
	b.read(out.data());
	ASSERT_EQ(b.num_chunks(), 2u);
	EXPECT_EQ(b.chunk_size(0), 32768u);
	EXPECT_EQ(b.chunk_size(1), 7232u);
	EXPECT_EQ(out, expected);
}

TEST(MemoryOutputBuffer, EmptyWritesStoreNothing)
{
	MemoryOutputBuffer b(memory_globals::default_allocator());
	b.write("x", 0);
	EXPECT_EQ(b.num_chunks(), 0u);
	// A marker that must survive: with nothing stored, read() may not write to its destination.
	char untouched = 'u';
	b.read(&untouched);
	EXPECT_EQ(untouched, 'u');
	EXPECT_EQ(b.num_chunks(), 0u);
}

TEST(MemoryOutputBuffer, PositioningBackOverwrites)
{
	struct Case {
		std::initializer_list<int> first;
		bool flush_between;
		int position;
		std::initializer_list<int> second;
		std::vector<char> expected;
	};
	// The rows cover an overwrite in data already flushed, one in the middle that keeps the bytes
	// behind it, one that runs past the old end and grows four bytes to five, and a plain append
	// at the end.
	const Case cases[] = {
	    {{10, 20}, true, 1, {99}, {10, 99}},
	    {{10, 20, 30, 40}, false, 1, {99}, {10, 99, 30, 40}},
	    {{10, 20, 30, 40}, false, 0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
	    {{10, 20, 30, 40}, false, 4, {50}, {10, 20, 30, 40, 50}},
	};
	for (const Case& c : cases) {
		MemoryOutputBuffer b(memory_globals::default_allocator());
		write_bytes(b, c.first);
		if (c.flush_between)
			b.flush();
		b.set_position(c.position);
		write_bytes(b, c.second);
		// Moving back must not shorten the data: in the second row one byte is written at 1 and
		// the size stays 4.
		EXPECT_EQ(b.stored_size(), c.expected.size());
		EXPECT_EQ(read_all(b), c.expected) << "position " << c.position;
	}
}

TEST(MemoryOutputBuffer, PositionOnABoundarySplitsNothing)
{
	MemoryOutputBuffer b(memory_globals::default_allocator());
	write_bytes(b, {1, 2});
	b.flush();
	write_bytes(b, {3, 4});
	b.flush();
	ASSERT_EQ(b.num_chunks(), 2u);
	// The chunks hold {1, 2} and {3, 4}. Position 2 falls between them and needs no cut, while
	// position 1 lies inside the first and splits it, giving three. The content is the same
	// afterwards.
	b.set_position(2);
	EXPECT_EQ(b.num_chunks(), 2u);
	b.set_position(1);
	EXPECT_EQ(b.num_chunks(), 3u);
	EXPECT_EQ(read_all(b), (std::vector<char>{1, 2, 3, 4}));
}

TEST(MemoryOutputBuffer, PositionPastTheEndLeavesAZeroGap)
{
	MemoryOutputBuffer b(memory_globals::default_allocator());
	write_bytes(b, {1});
	// One byte is stored, so going to 3 leaves bytes 1 and 2 unwritten, and they must read as
	// zero.
	b.set_position(3);
	write_bytes(b, {7});
	EXPECT_EQ(b.position(), 4);
	EXPECT_EQ(read_all(b), (std::vector<char>{1, 0, 0, 7}));
}

}  // namespace
}  // namespace kelvaron
