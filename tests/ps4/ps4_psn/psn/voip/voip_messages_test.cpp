// The voice chat's messages: their bytes as other consoles read them, and
// datagrams from other consoles that are short or malformed refused whole.

#include "ps4/ps4_psn/psn/voip/voip_messages.h"

#include "foundation/collection/murmur_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvaron;
namespace vm = kelvaron::voip_messages;

namespace voip_messages_test {

// Writes two lower-case digits for each byte, the high half first.
std::string hex(const char* p, unsigned n)
{
	static const char* digits = "0123456789abcdef";
	std::string out;
	for (unsigned i = 0; i < n; ++i) {
		// A plain char may be signed, and a byte such as 0xA0 would then give a negative index. As
		// unsigned it gives digits[10] and digits[0], "a0".
		out += digits[static_cast<unsigned char>(p[i]) >> 4];
		out += digits[static_cast<unsigned char>(p[i]) & 15];
	}
	return out;
}

// Eight different bytes, so that a swapped byte order shows in the expected text.
constexpr vm::RoomId ROOM = 0x0102030405060708ull;

}  // namespace voip_messages_test

using namespace voip_messages_test;

TEST(VoipMessages, headers_and_big_endian_numbers_as_they_go_on_the_wire)
{
	char out[vm::MAX_MESSAGE_SIZE];
	const PeerId members[] = {0x1111111111111111ull, 0xA0B0C0D0E0F00102ull};
	// One header byte, the room in eight, the member count in one and then eight for each member:
	// 26 bytes here. The header's low bit is set for messages to a client and clear for those to a
	// room, as in 04 below.
	EXPECT_EQ("01" "0102030405060708" "02" "1111111111111111" "a0b0c0d0e0f00102",
	          hex(out, vm::write_room_members(out, ROOM, members, 2)));
	EXPECT_EQ("03" "0102030405060708", hex(out, vm::write_room_client_ping(out, ROOM)));
	EXPECT_EQ("04" "0102030405060708" "00000000deadbeef", hex(out, vm::write_client_room_ping(out, ROOM, 0xDEADBEEFull)));
	EXPECT_EQ("07" "00010203", hex(out, vm::write_client_client_ack(out, 0x00010203u)));
	EXPECT_EQ("09" "616263", hex(out, vm::write_client_voice(out, "abc", 3)));

	// 127 members fit in 1026 bytes; 128 are not written.
	std::vector<PeerId> many(128);
	for (unsigned i = 0; i < many.size(); ++i)
		many[i] = i + 1;
	// 1 + 8 + 1 + 127 * 8 = 1026. The count has seven bits, so 127 is also the most it can
	// express. A writer that cannot fit its message returns 0.
	EXPECT_EQ(1026u, vm::write_room_members(out, ROOM, many.data(), 127));
	EXPECT_EQ(0u, vm::write_room_members(out, ROOM, many.data(), 128));
	// The header takes one byte, so 1149 bytes of voice fill a datagram of 1150 and one more does
	// not fit.
	EXPECT_EQ(1150u, vm::write_client_voice(out, std::string(1149, 'v').data(), 1149));
	EXPECT_EQ(0u, vm::write_client_voice(out, std::string(1150, 'v').data(), 1150));
}

// `out` and `m` are used again for each message, so the fields are checked before the next one is
// written.
TEST(VoipMessages, what_is_written_reads_back)
{
	char out[vm::MAX_MESSAGE_SIZE];
	const PeerId members[] = {3, 5, 0xFFFFFFFFFFFFFFFFull};
	vm::Message m;
	ASSERT_TRUE(vm::read(out, vm::write_room_members(out, ROOM, members, 3), m));
	EXPECT_EQ(vm::MSG_ROOM_MEMBERS, m.type);
	EXPECT_EQ(vm::MSG_DESTINATION_CLIENT, m.destination);
	EXPECT_EQ(ROOM, m.room);
	ASSERT_EQ(3u, m.num_members);
	EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, m.members[2]);
	ASSERT_TRUE(vm::read(out, vm::write_client_room_ping(out, ROOM, 99), m));
	EXPECT_EQ(vm::MSG_DESTINATION_ROOM, m.destination);
	EXPECT_EQ(99u, m.members_hash);
	ASSERT_TRUE(vm::read(out, vm::write_client_client_ack(out, 77), m));
	EXPECT_EQ(77u, m.sequence);
	ASSERT_TRUE(vm::read(out, vm::write_client_voice(out, "xyz", 3), m));
	// Voice data is read with its size, as it has no terminator.
	EXPECT_EQ("xyz", std::string(m.voice, m.voice_size));
}

TEST(VoipMessages, short_or_malformed_datagrams_are_refused)
{
	char out[vm::MAX_MESSAGE_SIZE];
	const PeerId members[] = {3, 5};
	const unsigned members_size = vm::write_room_members(out, ROOM, members, 2);
	// A valid list of 26 bytes, from which several of the cases are cut or altered.
	const std::string list(out, members_size);
	struct Case {
		const char* what;
		std::string bytes;
	};
	// Strings with zero bytes are given their length, or they would end at the first zero. The
	// list without its count is header and room, 9 bytes. For the high header bits, 0x13 keeps the
	// low half of a valid 0x03 ping, so only the upper bits are wrong.
	const Case cases[] = {
	    {"empty", ""},
	    {"a member list one byte short", list.substr(0, list.size() - 1)},
	    {"a member list without its count", list.substr(0, 9)},
	    {"a ping without its room", std::string("\x03\x01\x02", 3)},
	    {"a room ping without its hash", std::string("\x04", 1) + std::string(12, '\0')},
	    {"an ack without its number", std::string("\x07\x00\x01", 3)},
	    {"an unknown type", std::string("\x0b", 1) + std::string(16, '\0')},
	    {"high header bits", std::string("\x13", 1) + std::string(16, '\0')},
	    {"a members list sent to the room", std::string("\x00", 1) + list.substr(1)},
	    {"a room ping sent to a client", std::string("\x05", 1) + std::string(16, '\0')},
	    {"voice beyond a datagram", std::string("\x09", 1) + std::string(1150, 'v')},
	};
	for (const Case& c : cases) {
		vm::Message m;
		EXPECT_FALSE(vm::read(c.bytes.data(), static_cast<unsigned>(c.bytes.size()), m)) << c.what;
	}
	// The count's top bit is not part of it: 0x82 is two members.
	std::string flagged = list;
	// The count follows the header byte and the eight of the room, at offset 9. Of 0x82 the low
	// seven bits remain, which is 2.
	flagged[9] = static_cast<char>(0x82);
	vm::Message m;
	ASSERT_TRUE(vm::read(flagged.data(), static_cast<unsigned>(flagged.size()), m));
	EXPECT_EQ(2u, m.num_members);
}

TEST(VoipMessages, the_members_hash_chains_murmur_over_the_sorted_ids)
{
	const PeerId members[] = {2, 9};
	// The hash takes each id with its lowest byte first, unlike the messages, which send the
	// highest first.
	const unsigned char two[8] = {2, 0, 0, 0, 0, 0, 0, 0}, nine[8] = {9, 0, 0, 0, 0, 0, 0, 0};
	// The hash of one id is the seed for the next, starting from 0, and so an empty list hashes to
	// 0.
	EXPECT_EQ(murmur_hash_64(nine, 8, murmur_hash_64(two, 8, 0)), vm::members_hash(members, 2));
	EXPECT_EQ(0u, vm::members_hash(members, 0));
	const PeerId reversed[] = {9, 2};
	EXPECT_NE(vm::members_hash(members, 2), vm::members_hash(reversed, 2)) << "the order is the caller's to keep";
}
