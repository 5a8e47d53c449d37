/*
 * Checks packing, patching and unpacking over an Array<char>, then swap_erase on Array and Vector.
 * Packing grows the array at its end, while patching overwrites bytes already there at an offset
 * that moves on, and unpacking moves a pointer in the same way. The expected bytes assume
 * little-endian memory.
 */
#include "foundation/collection/stream.h"
#include "foundation/collection/swap_erase.h"
#include "foundation/memory/memory_globals.h"
#include "tests/foundation/collection/counting_allocator.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;

namespace {
std::string bytes(const Array<char>& s) { return std::string(s.begin(), s.size()); }

struct Header {
	unsigned type, size;
	void endian_swap()
	{
		type = __builtin_bswap32(type);
		size = __builtin_bswap32(size);
	}
};
}  // namespace

TEST(Stream, PackAlignAndEndian)
{
	Array<char> s(A());
	stream::pack_align(s, 4);
	// An empty stream is already aligned, so no padding is added.
	EXPECT_EQ(s.size(), 0u);
	stream::pack<char>(s, 'x');
	stream::pack_bytes(s, "abcd", 4);
	stream::pack_align(s, 4);
	// Five bytes are in, so three zeros bring the size to 8.
	EXPECT_EQ(bytes(s), std::string("xabcd\0\0\0", 8));
	unsigned v = 0x44434241;  // A B C D in memory
	// The result is where the value starts, 8 and then 12, which is the offset a later patch
	// needs.
	EXPECT_EQ(stream::pack_endian(s, v, true), 8u);
	EXPECT_EQ(stream::pack_endian(s, v, false), 12u);
	EXPECT_EQ(bytes(s).substr(8), "DCBAABCD");
}

TEST(Stream, PatchWithARunningOffset)
{
	Array<char> s(A());
	unsigned header = stream::pack_endian(s, Header{0, 0}, false);
	stream::pack_bytes(s, "payload", 7);
	unsigned offset = header;
	stream::patch(s, offset, 7u);
	stream::patch(s, offset, 9u);
	EXPECT_EQ(offset, 8u);
	const char* p = s.begin();
	EXPECT_EQ(stream::unpack<unsigned>(p), 7u);
	unsigned second = 0;
	stream::unpack(p, second);
	EXPECT_EQ(second, 9u);
	EXPECT_EQ(p, s.begin() + 8);

	offset = header;
	stream::patch_endian(s, offset, Header{1, 0x10}, true);
	EXPECT_EQ(bytes(s).substr(0, 8), std::string("\0\0\0\1\0\0\0\x10", 8));
	char* w = s.begin();
	stream::unpack<unsigned>(w) = 5;
	EXPECT_EQ(*reinterpret_cast<unsigned*>(s.begin()), 5u);
}

TEST(SwapErase, ArrayAndVector)
{
	Array<char> a(A());
	for (char c : std::string("abc"))
		a.push_back(c);
	// The last element fills the hole, so "abc" without index 0 becomes "cb" and order is not
	// kept.
	swap_erase(a, 0u);
	EXPECT_EQ(bytes(a), "cb");
	swap_erase(a, a.begin() + 1);
	EXPECT_EQ(bytes(a), "c");

	test::CountingAllocator ca;
	{
		Vector<test::Owned> v(ca);
		for (int i = 0; i < 3; ++i)
			v.extend().value = i;
		swap_erase(v, 0u);
		ASSERT_EQ(v.size(), 2u);
		// Values 0, 1, 2 become 2, 1 once the last one has moved to the front.
		EXPECT_EQ(v[0].value, 2);
		EXPECT_EQ(v[1].value, 1);
		swap_erase(v, v.begin() + 1);
		EXPECT_EQ(v.size(), 1u);
		EXPECT_EQ(test::Owned::instances, 1);
	}
	EXPECT_EQ(ca.live, 0);
}

TEST(SwapEraseDeathTest, OutsideTheContainer)
{
	Array<char> a(A());
	a.push_back('x');
	EXPECT_EXIT(swap_erase(a, 1u), testing::ExitedWithCode(1), "Assertion failed: i < v.size\\(\\)");
	// The end iterator names no element, so it is refused like an index equal to the size.
	EXPECT_EXIT(swap_erase(a, a.end()), testing::ExitedWithCode(1),
	            "Assertion failed: v.begin\\(\\) <= it && it < v.end\\(\\)");
}
