// The room data block: entries written in place, found by their key's hash,
// and blocks from other consoles read without trusting their bytes.

#include "ps4/ps4_psn/psn/room_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kelvaron;

namespace room_data_test {

std::string hex(const char* block, unsigned n)
{
	static const char* digits = "0123456789abcdef";
	std::string out;
	for (unsigned i = 0; i < n; ++i) {
		if (i)
			out += ' ';
		out += digits[static_cast<unsigned char>(block[i]) >> 4];
		out += digits[static_cast<unsigned char>(block[i]) & 15];
	}
	return out;
}

}  // namespace room_data_test

using namespace room_data_test;

TEST(RoomData, a_key_set_again_moves_to_the_end_with_its_new_value)
{
	char block[room_data::BLOCK_SIZE] = {};
	EXPECT_EQ(0u, room_data::used_bytes(block));
	ASSERT_EQ(room_data::SetResult::OK, room_data::set(block, "a", "1"));
	ASSERT_EQ(room_data::SetResult::OK, room_data::set(block, "b", "2"));
	ASSERT_EQ(room_data::SetResult::OK, room_data::set(block, "a", "3"));
	ASSERT_EQ(12u, room_data::used_bytes(block));
	EXPECT_EQ("62 00 00 00 32 00 61 00 00 00 33 00", hex(block, 12));
	for (unsigned i = 12; i < room_data::BLOCK_SIZE; ++i)
		ASSERT_EQ(0, block[i]) << i;
	EXPECT_STREQ("3", room_data::find(block, "a"));
	EXPECT_STREQ("2", room_data::find(block, "b"));
	EXPECT_EQ(nullptr, room_data::find(block, "c"));
	// h = h * 16777619 ^ byte, wrapping.
	EXPECT_EQ((0x61u * 16777619u) ^ 0x62u, room_data::key_hash("ab"));
}

TEST(RoomData, entries_that_cannot_be_kept_are_refused_and_leave_the_block_as_it_was)
{
	char block[room_data::BLOCK_SIZE] = {};
	ASSERT_EQ(room_data::SetResult::OK, room_data::set(block, "a", "1"));
	char before[room_data::BLOCK_SIZE];
	memcpy(before, block, sizeof(block));
	// A key whose hash ends in a zero byte would end the block where it lies.
	std::string bad;
	for (char c = 'a'; c <= 'z' && bad.empty(); ++c)
		for (char d = 'a'; d <= 'z' && bad.empty(); ++d) {
			const std::string k{c, d};
			if ((room_data::key_hash(k.c_str()) & 0xFF) == 0)
				bad = k;
		}
	ASSERT_FALSE(bad.empty());
	EXPECT_FALSE(room_data::storable_key(bad.c_str()));
	EXPECT_EQ(room_data::SetResult::BAD_KEY, room_data::set(block, bad.c_str(), "x"));
	EXPECT_EQ(room_data::SetResult::TOO_LONG, room_data::set(block, "b", std::string(251, 'v').c_str()));
	EXPECT_EQ(room_data::SetResult::OK, room_data::set(block, "b", std::string(240, 'v').c_str()));
	memcpy(before, block, sizeof(block));
	EXPECT_EQ(room_data::SetResult::NO_ROOM, room_data::set(block, "c", "123456"));
	EXPECT_EQ(0, memcmp(before, block, sizeof(block)));
	// Replacing a value makes room for itself.
	EXPECT_EQ(room_data::SetResult::OK, room_data::set(block, "b", "short"));
	EXPECT_EQ(room_data::SetResult::OK, room_data::set(block, "c", "123456"));
	EXPECT_STREQ("123456", room_data::find(block, "c"));
}

TEST(RoomData, blocks_from_other_consoles_are_walked_inside_their_256_bytes)
{
	struct Case {
		const char* what;
		void (*fill)(char* block);
		unsigned used;
		bool found;
		room_data::SetResult write;
	};
	const Case cases[] = {
	    {"a value without its zero to the end", [](char* b) {
		     const uint32_t h = room_data::key_hash("a");
		     memcpy(b, &h, 4);
		     memset(b + 4, 'x', room_data::BLOCK_SIZE - 4);
	     },
	     // Written to, the broken last value is dropped.
	     room_data::BLOCK_SIZE, false, room_data::SetResult::OK},
	    // Entries end at 251; one that starts there is not read.
	    {"an entry starting at offset 251", [](char* b) {
		     memcpy(b, "yyyyv", 5);
		     for (unsigned at = 6; at <= 246; at += 5)
			     memcpy(b + at, "yyyy", 4);
		     const uint32_t h = room_data::key_hash("a");
		     memcpy(b + 251, &h, 4);
	     },
	     251, false, room_data::SetResult::NO_ROOM},
	    {"all zero", [](char*) {}, 0, false, room_data::SetResult::OK},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		char block[room_data::BLOCK_SIZE] = {};
		c.fill(block);
		EXPECT_EQ(c.used, room_data::used_bytes(block));
		EXPECT_EQ(c.found, room_data::find(block, "a") != nullptr);
		// Writing to it keeps only whole entries, and what is written is found.
		ASSERT_EQ(c.write, room_data::set(block, "z", "1"));
		if (c.write == room_data::SetResult::OK)
			EXPECT_STREQ("1", room_data::find(block, "z"));
	}
}
