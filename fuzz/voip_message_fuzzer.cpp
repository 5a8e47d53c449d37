// Voice chat datagrams as other consoles send them: any bytes give a message
// or false, never a read past the datagram, and a message read writes back to
// the same bytes.

#include "ps4/ps4_psn/psn/voip/voip_messages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace kelvaron;
namespace vm = kelvaron::voip_messages;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size > 4096)
		return 0;
	// A block of exactly the datagram's size, so that a read past it is seen.
	char* datagram = static_cast<char*>(malloc(size ? size : 1));
	if (size)
		memcpy(datagram, data, size);
	vm::Message m;
	if (vm::read(datagram, static_cast<unsigned>(size), m)) {
		char out[vm::MAX_MESSAGE_SIZE];
		unsigned n = 0;
		switch (m.type) {
		case vm::MSG_ROOM_MEMBERS: n = vm::write_room_members(out, m.room, m.members, m.num_members); break;
		case vm::MSG_ROOM_CLIENT_PING: n = vm::write_room_client_ping(out, m.room); break;
		case vm::MSG_CLIENT_ROOM_PING: n = vm::write_client_room_ping(out, m.room, m.members_hash); break;
		case vm::MSG_CLIENT_CLIENT_ACK: n = vm::write_client_client_ack(out, m.sequence); break;
		case vm::MSG_CLIENT_VOICE: n = vm::write_client_voice(out, m.voice, m.voice_size); break;
		}
		// What was read is a prefix of the datagram, but for the count's top bit.
		if (n == 0 || n > size)
			__builtin_trap();
		out[0] = datagram[0];
		if (m.type == vm::MSG_ROOM_MEMBERS)
			out[9] = datagram[9];
		if (memcmp(out, datagram, n) != 0)
			__builtin_trap();
	}
	free(datagram);
	return 0;
}
