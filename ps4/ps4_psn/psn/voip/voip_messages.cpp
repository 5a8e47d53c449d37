#include "ps4/ps4_psn/psn/voip/voip_messages.h"

#include "foundation/collection/murmur_hash.h"

#include <cstring>

namespace kelvaron::voip_messages {

namespace voip_messages_internal {

char header(Destination d, Type t) { return static_cast<char>(d | (t << 1)); }

void put64(char* p, uint64_t v)
{
	for (int i = 0; i < 8; ++i)
		p[i] = static_cast<char>(v >> (56 - 8 * i));
}

void put32(char* p, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		p[i] = static_cast<char>(v >> (24 - 8 * i));
}

uint64_t get64(const char* p)
{
	uint64_t v = 0;
	for (int i = 0; i < 8; ++i)
		v = v << 8 | static_cast<unsigned char>(p[i]);
	return v;
}

uint32_t get32(const char* p)
{
	uint32_t v = 0;
	for (int i = 0; i < 4; ++i)
		v = v << 8 | static_cast<unsigned char>(p[i]);
	return v;
}

// Which destination each type is sent to.
Destination destination_of(Type t) { return t == MSG_CLIENT_ROOM_PING ? MSG_DESTINATION_ROOM : MSG_DESTINATION_CLIENT; }

}  // namespace voip_messages_internal

using namespace voip_messages_internal;

unsigned write_room_members(char* out, RoomId room, const PeerId* members, unsigned count)
{
	if (count > MAX_MEMBERS)
		return 0;
	out[0] = header(MSG_DESTINATION_CLIENT, MSG_ROOM_MEMBERS);
	put64(out + 1, room);
	out[9] = static_cast<char>(count);
	for (unsigned i = 0; i < count; ++i)
		put64(out + 10 + 8 * i, members[i]);
	return 10 + 8 * count;
}

unsigned write_room_client_ping(char* out, RoomId room)
{
	out[0] = header(MSG_DESTINATION_CLIENT, MSG_ROOM_CLIENT_PING);
	put64(out + 1, room);
	return 9;
}

unsigned write_client_room_ping(char* out, RoomId room, uint64_t hash)
{
	out[0] = header(MSG_DESTINATION_ROOM, MSG_CLIENT_ROOM_PING);
	put64(out + 1, room);
	put64(out + 9, hash);
	return 17;
}

unsigned write_client_client_ack(char* out, uint32_t sequence)
{
	out[0] = header(MSG_DESTINATION_CLIENT, MSG_CLIENT_CLIENT_ACK);
	put32(out + 1, sequence);
	return 5;
}

unsigned write_client_voice(char* out, const void* voice, unsigned size)
{
	if (size > MAX_VOICE_BYTES)
		return 0;
	out[0] = header(MSG_DESTINATION_CLIENT, MSG_CLIENT_VOICE);
	if (size)
		memcpy(out + 1, voice, size);
	return 1 + size;
}

bool read(const char* data, unsigned size, Message& out)
{
	if (size < 1)
		return false;
	const unsigned char h = static_cast<unsigned char>(data[0]);
	const Type type = static_cast<Type>((h >> 1) & 7);
	if ((h & 0xF0) != 0 || type > MSG_CLIENT_VOICE)
		return false;
	const Destination destination = static_cast<Destination>(h & 1);
	if (destination != destination_of(type))
		return false;
	out.destination = destination;
	out.type = type;
	out.room = 0;
	out.members_hash = 0;
	out.sequence = 0;
	out.num_members = 0;
	out.voice = nullptr;
	out.voice_size = 0;
	switch (type) {
	case MSG_ROOM_MEMBERS: {
		if (size < 10)
			return false;
		out.room = get64(data + 1);
		// The count's top bit is not part of it.
		const unsigned count = static_cast<unsigned char>(data[9]) & 0x7F;
		if (size - 10 < 8 * count)
			return false;
		out.num_members = count;
		for (unsigned i = 0; i < count; ++i)
			out.members[i] = get64(data + 10 + 8 * i);
		return true;
	}
	case MSG_ROOM_CLIENT_PING:
		if (size < 9)
			return false;
		out.room = get64(data + 1);
		return true;
	case MSG_CLIENT_ROOM_PING:
		if (size < 17)
			return false;
		out.room = get64(data + 1);
		out.members_hash = get64(data + 9);
		return true;
	case MSG_CLIENT_CLIENT_ACK:
		if (size < 5)
			return false;
		out.sequence = get32(data + 1);
		return true;
	case MSG_CLIENT_VOICE:
		if (size - 1 > MAX_VOICE_BYTES)
			return false;
		out.voice = data + 1;
		out.voice_size = size - 1;
		return true;
	}
	return false;
}

uint64_t members_hash(const PeerId* sorted_members, unsigned count)
{
	uint64_t h = 0;
	for (unsigned i = 0; i < count; ++i) {
		unsigned char key[8];
		for (int b = 0; b < 8; ++b)
			key[b] = static_cast<unsigned char>(sorted_members[i] >> (8 * b));
		h = murmur_hash_64(key, 8, h);
	}
	return h;
}

}  // namespace kelvaron::voip_messages
