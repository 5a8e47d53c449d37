/*
 * Pins the console wire format from both sides: build_frame must give exact bytes, and next_frame
 * must cut them apart again or refuse them. A frame opens with two big-endian words, a kind (1
 * with binary data, 0 without) and the number of bytes that follow them.
 */
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_frame.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;
using namespace kelvaron::console_protocol;

namespace {

std::string bytes(const Array<char>& a) { return std::string(a.begin(), a.end()); }
// The braces build the string from four chars, so zero bytes are kept; a C string would stop at
// the first.
std::string be(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

}  // namespace

TEST(ConsoleFrame, built_frames_are_byte_exact)
{
	Allocator& a = memory_globals::default_allocator();
	{
		Array<char> out(a);
		build_frame("{\"type\":\"x\"}", 12, nullptr, 0, out);
		EXPECT_EQ(be(0) + be(12) + "{\"type\":\"x\"}", bytes(out));
		EXPECT_EQ(20u, out.size());
	}
	{
		Array<char> out(a);
		build_frame("{\"type\":\"xy\"}", 13, nullptr, 0, out);
		// JSON is padded with zeros to a multiple of 4, and the size counts the padding: 13 bytes
		// become 16.
		EXPECT_EQ(be(0) + be(16) + "{\"type\":\"xy\"}" + std::string(3, '\0'), bytes(out));
	}
	{
		Array<char> out(a);
		build_frame("{\"type\":\"x\"}", 12, "ABCDE", 5, out);
		EXPECT_EQ(29u, out.size());
		// The offset counts from its own field: 4 + 12 = 16. The size adds the 5 data bytes, which
		// get no padding: 21, or 29 with the two leading words.
		EXPECT_EQ(be(1) + be(21) + be(16) + "{\"type\":\"x\"}" + "ABCDE", bytes(out));
	}
}

TEST(ConsoleFrame, cutting_frames)
{
	Allocator& a = memory_globals::default_allocator();
	Array<char> two(a);
	build_frame("{\"type\":\"x\"}", 12, "ABCDE", 5, two);
	// build_frame appends, so this frame starts at byte 29, off any 4-byte boundary.
	build_frame("{\"a\":1}", 7, nullptr, 0, two);

	Frame f;
	const char* error = nullptr;
	// Every prefix of the first frame waits for more.
	for (unsigned n = 0; n < 29; ++n)
		EXPECT_EQ(NEED_MORE, next_frame(two.begin(), n, f, &error)) << n;
	ASSERT_EQ(COMPLETE, next_frame(two.begin(), two.size(), f, &error));
	EXPECT_EQ(29u, f.frame_len);
	EXPECT_EQ(16u, f.data_offset);
	EXPECT_EQ("{\"type\":\"x\"}", std::string(f.json, f.json_len));
	EXPECT_EQ("ABCDE", std::string(f.data, f.data_len));
	ASSERT_EQ(COMPLETE, next_frame(two.begin() + 29, two.size() - 29, f, &error));
	EXPECT_EQ("{\"a\":1}", std::string(f.json, 7));
	EXPECT_EQ(nullptr, f.data);
}

TEST(ConsoleFrame, malformed_frames_are_refused)
{
	struct Case {
		const char* name;
		std::string bytes;
	};
	// The huge size must be refused from its header alone, not waited for; adding the 8 header
	// bytes in 32 bits would wrap it to 0. Valid offsets here lie between 4, the field's own
	// width, and the size.
	const Case cases[] = {
	    {"huge size", be(0) + be(0xFFFFFFF8u)},
	    {"binary without offset", be(1) + be(2) + "ab"},
	    {"offset below its own field", be(1) + be(8) + be(2) + "abcd"},
	    {"offset past the end", be(1) + be(8) + be(9) + "abcd"},
	};
	for (const Case& c : cases) {
		Frame f;
		const char* error = nullptr;
		EXPECT_EQ(MALFORMED, next_frame(c.bytes.data(), static_cast<unsigned>(c.bytes.size()), f, &error)) << c.name;
		EXPECT_NE(nullptr, error);
	}
}
