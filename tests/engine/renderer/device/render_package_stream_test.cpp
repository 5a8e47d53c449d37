/*
 * Checks the byte stream that render packages are written to and read from. Each package is a
 * 16-byte header, a gap where the alignment asks for one, and the payload; the next header starts
 * on the next multiple of four. The tests write mostly through put() and read back through walk(),
 * which turns the headers into plain values to compare. Growth, sub streams, appending and the
 * planning of arrays inside a payload build on the same layout. The last two tests expect the
 * process to exit on a bad alignment or size.
 */
#include "engine/renderer/device/render_package_stream.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/engine/support/golden_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

using Header = RenderPackageStream::MessageHeader;

// One package as read back. It holds offsets and no pointers, so results can be compared even
// after the buffer has moved.
struct Walked {
	unsigned type;
	unsigned offset;
	unsigned size;
	unsigned data_offset;
	bool operator==(const Walked&) const = default;
};

// Serves the stream and the sub stream alike. `base` is the start of the whole buffer in both
// cases, so the offsets of a slice are stream offsets too.
template <class Reader>
std::vector<Walked> walk(Reader& reader, const char* base)
{
	std::vector<Walked> out;
	Header* h;
	void* data;
	while (reader.get_message(&h, &data)) {
		// The payload pointer handed out has to agree with the header's own data_offset.
		EXPECT_EQ(static_cast<char*>(data), reinterpret_cast<char*>(h) + h->data_offset);
		out.push_back({h->type, static_cast<unsigned>(reinterpret_cast<char*>(h) - base), h->size, h->data_offset});
	}
	return out;
}

std::vector<Walked> walk(RenderPackageStream& s)
{
	// Reading goes on from the read head, so it is rewound first; afterwards it stands at the end
	// of the written bytes.
	s.reset_read_head();
	return walk(s, s.data());
}

// A package of `payload` bytes at `align`; returns the payload's offset in the stream.
unsigned put(RenderPackageStream& s, unsigned type, unsigned payload, unsigned align)
{
	void* p;
	s.alloc_message(type, &p, payload, 0, align);
	// The payload is filled with the type number, so a byte in the buffer tells which package it
	// belongs to.
	memset(p, static_cast<int>(type), payload);
	// Taken after alloc_message(), which may have grown and moved the buffer.
	return static_cast<unsigned>(static_cast<char*>(p) - s.data());
}

// `user` is the int counter given to set_resize_callback().
void count_resize(void* user) { ++*static_cast<int*>(user); }

}  // namespace

TEST(RenderPackageStream, the_gap_puts_the_payload_at_its_alignment_from_the_buffer_start)
{
	struct Case {
		unsigned head;
		unsigned align;
		unsigned gap;
	};
	// The gap makes head + 16 + gap a multiple of the alignment: for {20, 16, 12}, 20 + 16 + 12 =
	// 48. The alignment need not be a power of two: for {0, 12, 8}, 16 + 8 = 24.
	const Case cases[] = {{4, 16, 12}, {0, 8, 0}, {0, 16, 0}, {4, 8, 4}, {4, 4, 0}, {20, 16, 12}, {24, 16, 8},
	                      {0, 1, 0},   {0, 12, 8}, {8, 12, 0}, {4, 24, 4}};
	for (const Case& c : cases)
		EXPECT_EQ(c.gap, RenderPackageStream::alignment_gap(c.head, c.align)) << c.head << " " << c.align;
}

TEST(RenderPackageStream, packages_follow_each_other_on_multiples_of_four)
{
	RenderPackageStream s(memory_globals::default_allocator(), 1024);
	// 5 bytes at alignment 4 from head 0: size 21, the next header at 24.
	EXPECT_EQ(16u, put(s, 1, 5, 4));
	EXPECT_EQ(24u, s.write_head());
	// At head 24 an 8-aligned payload needs no gap: 24 + 16 = 40.
	EXPECT_EQ(40u, put(s, 2, 8, 8));
	EXPECT_EQ(48u, s.write_head());
	// At head 48 a 16-aligned payload starts at 64, not 48 + 16 + 12.
	EXPECT_EQ(64u, put(s, 3, 3, 16));
	EXPECT_EQ(68u, s.write_head());
	// From head 68 (4 mod 16) a 16-aligned payload has the gap of 12: data_offset 28.
	EXPECT_EQ(96u, put(s, 4, 16, 16));

	// The size counts header, gap and payload but not the fill up to the next header: the third
	// package is 16 + 3 = 19 bytes from 48 and ends at 67, and the fourth starts at 68 and has 28
	// + 16 = 44.
	std::vector<Walked> expected = {{1, 0, 21, 16}, {2, 24, 24, 16}, {3, 48, 19, 16}, {4, 68, 44, 28}};
	EXPECT_EQ(expected, walk(s));
	EXPECT_EQ(112u, s.write_head());
	EXPECT_EQ(s.write_head(), s.read_head());

	// Hand-checked bytes of the first two packages; the reserved word and the
	// fill after the 5-byte payload are never written.
	EXPECT_GOLDEN_BYTES("01000000 15000000 10000000 ........ 0101010101 ......"
	                    "02000000 18000000 10000000 ........ 0202020202020202",
	                    s.data());
}

TEST(RenderPackageStream, a_size_of_zero_takes_the_structure_size)
{
	struct Payload {
		uint64_t a;
		uint32_t b;
	};
	RenderPackageStream s(memory_globals::default_allocator(), 64);
	Payload* p;
	s.alloc_message(7, &p);
	EXPECT_EQ(16u + sizeof(Payload), reinterpret_cast<Header*>(s.data())->size);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignof(Payload));

	// An explicit size wins over the structure's, and post_message copies that many bytes.
	const char text[] = "abcdefghij";
	// The 3 leaves out the rest of the text, so the header's size is 16 + 3 = 19.
	s.post_message(8, text, 3);
	Header* h;
	void* data;
	s.reset_read_head();
	ASSERT_TRUE(s.get_message(&h, &data));
	ASSERT_TRUE(s.get_message(&h, &data));
	EXPECT_EQ(19u, h->size);
	EXPECT_EQ(0, memcmp(data, "abc", 3));
	EXPECT_FALSE(s.get_message(&h, &data));
}

TEST(RenderPackageStream, growth_doubles_plus_ten_or_takes_what_is_needed)
{
	TraceAllocator a("test", memory_globals::default_allocator(), false);
	{
		RenderPackageStream s(a, 1024);
		// The new size is the larger of the request and twice the old size plus ten. Here 2 * 1024
		// + 10 = 2058 is too small for 3000; below, a request for 1500 gets the 2058.
		s.resize(3000);
		EXPECT_EQ(3000u, s.size());
	}
	{
		RenderPackageStream s(a, 1024);
		s.resize(1500);
		EXPECT_EQ(2058u, s.size());
		s.resize(2059);
		EXPECT_EQ(4126u, s.size());
		s.resize(4127);
		EXPECT_EQ(8262u, s.size());
	}
	{
		RenderPackageStream s(a, 10240);
		std::vector<unsigned> sizes;
		for (int i = 0; i < 3; ++i) {
			// One byte over the capacity is enough to set off a full step: 2 * 10240 + 10 = 20490.
			s.resize(s.size() + 1);
			sizes.push_back(s.size());
		}
		EXPECT_EQ((std::vector<unsigned>{20490, 40990, 81990}), sizes);
	}
	// The streams have left their scopes, so both their last buffers and the outgrown ones must be
	// back.
	EXPECT_EQ(0u, a.allocations());
}

TEST(RenderPackageStream, growing_keeps_the_packages_and_calls_back_before_the_move)
{
	RenderPackageStream s(memory_globals::default_allocator(), 64);
	int resizes = 0;
	s.set_resize_callback(count_resize, &resizes);
	put(s, 1, 20, 4);  // 36 bytes
	EXPECT_EQ(0, resizes);
	const char* before = s.data();
	put(s, 2, 40, 8);  // 36 + 4 fill + 56 > 64
	EXPECT_EQ(1, resizes);
	EXPECT_NE(before, s.data());
	// The second package would end at 96, less than 2 * 64 + 10 = 138, so doubling decides the
	// size.
	EXPECT_EQ(138u, s.size());
	std::vector<Walked> expected = {{1, 0, 36, 16}, {2, 36, 60, 20}};
	EXPECT_EQ(expected, walk(s));
	// The first payload byte of each package, at 16 and at 36 + 20 = 56, still holds its type
	// after the move.
	EXPECT_EQ(1, s.data()[16]);
	EXPECT_EQ(2, s.data()[56]);

	// Resetting keeps the capacity.
	s.reset_write_head();
	s.reset_read_head();
	EXPECT_EQ(138u, s.size());
	s.set_resize_callback(nullptr, nullptr);
	// 416 bytes do not fit in 138, so the stream grows, now without a callback to count it.
	put(s, 3, 400, 4);
	EXPECT_EQ(1, resizes);
}

TEST(RenderPackageStream, an_empty_stream_has_nothing_to_read)
{
	RenderPackageStream s(memory_globals::default_allocator(), 16);
	Header* h = nullptr;
	void* data = nullptr;
	EXPECT_FALSE(s.get_message(&h, &data));
	// A failed read leaves the caller's pointers as they were.
	EXPECT_EQ(nullptr, h);
	RenderPackageSubStream sub(s, 0, 0);
	EXPECT_FALSE(sub.get_message(&h, &data));
}

TEST(RenderPackageStream, a_sub_stream_reads_its_slice_only)
{
	RenderPackageStream s(memory_globals::default_allocator(), 256);
	put(s, 1, 4, 4);
	unsigned start = s.write_head();
	put(s, 2, 9, 8);
	put(s, 3, 1, 1);
	unsigned end = s.write_head();
	put(s, 4, 4, 4);

	// The slice runs from 20 to 72, package headers at both bounds. The first package in it has a
	// gap of 4, since 20 + 16 = 36 is not a multiple of 8.
	RenderPackageSubStream sub(s, start, end - start);
	std::vector<Walked> expected = {{2, 20, 29, 20}, {3, 52, 17, 16}};
	EXPECT_EQ(expected, walk(sub, s.data()));
	// The whole stream's read head is untouched.
	EXPECT_EQ(0u, s.read_head());
}

TEST(RenderPackageStream, append_copies_the_written_bytes_unchanged)
{
	RenderPackageStream a(memory_globals::default_allocator(), 32);
	RenderPackageStream b(memory_globals::default_allocator(), 256);
	RenderPackageStream empty(memory_globals::default_allocator(), 16);

	put(a, 1, 1, 1);  // write head 20: not a multiple of 16
	a.append(empty);
	EXPECT_EQ(20u, a.write_head());
	EXPECT_EQ(32u, a.size());

	put(b, 2, 16, 16);  // data_offset 16
	put(b, 3, 8, 8);    // head 32: data_offset 16
	unsigned b_head = b.write_head();
	// 20 + 56 = 76 bytes exceed the 32 of `a`, so this append has to grow it as well.
	a.append(b);
	EXPECT_EQ(20u + b_head, a.write_head());
	EXPECT_EQ(b_head, b.write_head());
	// The copies keep their data offsets, so a 16-aligned payload lands at 36.
	std::vector<Walked> expected = {{1, 0, 17, 16}, {2, 20, 32, 16}, {3, 52, 24, 16}};
	EXPECT_EQ(expected, walk(a));
	EXPECT_EQ(0, memcmp(a.data() + 20, b.data(), b_head));
}

TEST(RenderPackageStream, arrays_are_planned_behind_the_fixed_part)
{
	// A 12-byte part, then 3 u64 at 8 (from 12: 12 + 16 = 28, gap 4), then 5 bytes.
	unsigned size = 12, offset = 0;
	// `size` is the running total and `offset` the place of the new array, both counted from the
	// payload's start: 12 + 4 = 16, then 16 + 3 * 8 = 40.
	RenderPackageStream::calc_size_and_offset<uint64_t>(&size, &offset, 3, 8);
	EXPECT_EQ(16u, offset);
	EXPECT_EQ(40u, size);
	RenderPackageStream::calc_size_and_offset<char>(&size, &offset, 5, 1);
	EXPECT_EQ(40u, offset);
	EXPECT_EQ(45u, size);
	// The payload then starts on 16 and every array lies at its alignment.
	RenderPackageStream s(memory_globals::default_allocator(), 256);
	void* p;
	s.alloc_message(1, &p, size, 0, 8);
	EXPECT_EQ(0u, (reinterpret_cast<uintptr_t>(p) + 16) % 8);
}

TEST(RenderPackageStream, an_alignment_of_zero_is_reported)
{
	void* p;
	RenderPackageStream s(memory_globals::default_allocator(), 64);
	// The exit happens in the child process of EXPECT_EXIT, so the test itself goes on.
	EXPECT_EXIT(s.alloc_message(1, &p, 4, 0, 0), testing::ExitedWithCode(1),
	            "Assertion failed: alignment != 0\n\nRender package alignment 0 taken as 1");
}

TEST(RenderPackageStream, a_size_past_32_bits_is_fatal_and_never_wraps)
{
	void* p;
	RenderPackageStream s(memory_globals::default_allocator(), 64);
	put(s, 1, 4, 4);
	// 20 bytes are in the stream, and 20 + 16 + 0xFFFFFFF0 = 4294967316. In 32 bits the sum would
	// come out as 20 and seem to fit.
	EXPECT_EXIT(s.alloc_message(1, &p, 0xFFFFFFF0u, 0, 4), testing::ExitedWithCode(1),
	            "Assertion failed: end <= MAX_STREAM_SIZE\n\nRender package stream would grow past 4 GiB: "
	            "4294967316 bytes");
	unsigned size = 8, offset = 0;
	// 8 + 0x20000000 * 8 = 4294967304, which 32 bits would cut down to 8.
	EXPECT_EXIT(RenderPackageStream::calc_size_and_offset<uint64_t>(&size, &offset, 0x20000000u, 8),
	            testing::ExitedWithCode(1), "Render package stream would grow past 4 GiB: 4294967304 bytes");
}
