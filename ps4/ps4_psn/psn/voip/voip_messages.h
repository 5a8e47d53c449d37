#pragma once
// The voice chat's messages: one datagram each on the voice channel. Byte 0
// is the header (bit 0 the destination, bits 1-3 the type, the rest zero);
// room ids, peer ids, hashes and sequence numbers follow as whole bytes,
// big-endian. Messages come from other consoles: reading one checks its
// length and header and gives false for anything short or malformed.

#include "application/network/network_types.h"

#include <cstdint>

namespace kelvaron::voip_messages {

enum Destination : uint8_t { MSG_DESTINATION_ROOM = 0, MSG_DESTINATION_CLIENT = 1 };
enum Type : uint8_t {
	MSG_ROOM_MEMBERS = 0,
	MSG_ROOM_CLIENT_PING = 1,
	MSG_CLIENT_ROOM_PING = 2,
	MSG_CLIENT_CLIENT_ACK = 3,
	MSG_CLIENT_VOICE = 4,
};

using RoomId = uint64_t;

// A member list holds at most this many peers (the count's 7 bits).
constexpr unsigned MAX_MEMBERS = 127;
// The voice datagram's room for compressed voice after its header.
constexpr unsigned MAX_VOICE_BYTES = 1149;
// The largest message: a voice datagram.
constexpr unsigned MAX_MESSAGE_SIZE = 1 + MAX_VOICE_BYTES;

// Each writes one message into `out` (MAX_MESSAGE_SIZE bytes) and returns its
// size; members must be in ascending order. 0 when the message cannot be
// written (too many members, too much voice).
unsigned write_room_members(char* out, RoomId room, const PeerId* members, unsigned count);
unsigned write_room_client_ping(char* out, RoomId room);
unsigned write_client_room_ping(char* out, RoomId room, uint64_t members_hash);
unsigned write_client_client_ack(char* out, uint32_t sequence);
unsigned write_client_voice(char* out, const void* voice, unsigned size);

struct Message {
	Destination destination;
	Type type;
	RoomId room;
	uint64_t members_hash;
	uint32_t sequence;
	unsigned num_members;
	PeerId members[MAX_MEMBERS];
	// Into the datagram read.
	const char* voice;
	unsigned voice_size;
};

// False for a datagram that is empty, has a bad header, an unknown type, the
// destination another type goes to, or fewer bytes than its type needs.
// Bytes past a fixed-size message are ignored.
bool read(const char* data, unsigned size, Message& out);

// The hash of a member set: h = 0, then for each id in ascending order the
// 64-bit Murmur hash of its 8 little-endian bytes with h as the seed.
uint64_t members_hash(const PeerId* sorted_members, unsigned count);

}  // namespace kelvaron::voip_messages
