// Voice chat datagrams as other consoles send them: any bytes give a message
// or false, never a read past the datagram, and a message read writes back to
// the same bytes. A member list's hash, as a member reports it back to the
// host, reads back as it was written. Seeds are one datagram of each kind,
// written by the voice chat's own writers.

#include "fuzz/fuzz_support.h"
#include "ps4/ps4_psn/psn/voip/voip_messages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;
namespace vm = kelvaron::voip_messages;

namespace {

template <class Write>
std::vector<uint8_t> written(Write write)
{
	char out[vm::MAX_MESSAGE_SIZE];
	const unsigned n = write(out);
	return std::vector<uint8_t>(out, out + n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	const vm::RoomId room = 0xABCDEF0123456789ull;
	std::vector<PeerId> members = {0x10001, 0x20002, 0x30003};
	std::vector<PeerId> many(vm::MAX_MEMBERS);
	for (unsigned i = 0; i < vm::MAX_MEMBERS; ++i)
		many[i] = 0x1000000000ull + i;
	std::vector<uint8_t> voice(vm::MAX_VOICE_BYTES, 0x5A);
	fuzz::write_seeds(
	    *argc, *argv,
	    {
	        written([&](char* out) { return vm::write_room_members(out, room, members.data(), 3); }),
	        written([&](char* out) { return vm::write_room_members(out, room, nullptr, 0); }),
	        written([&](char* out) { return vm::write_room_members(out, room, many.data(), vm::MAX_MEMBERS); }),
	        written([&](char* out) { return vm::write_room_client_ping(out, room); }),
	        written([&](char* out) {
		        return vm::write_client_room_ping(out, room, vm::members_hash(members.data(), 3));
	        }),
	        written([&](char* out) { return vm::write_client_client_ack(out, 0x01020304u); }),
	        written([&](char* out) { return vm::write_client_voice(out, voice.data(), 40); }),
	        written([&](char* out) { return vm::write_client_voice(out, voice.data(), vm::MAX_VOICE_BYTES); }),
	    });
	return 0;
}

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
		if (m.type == vm::MSG_ROOM_MEMBERS) {
			// A member hashes the list as a set, in ascending order.
			std::vector<PeerId> sorted(m.members, m.members + m.num_members);
			std::sort(sorted.begin(), sorted.end());
			sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
			const uint64_t hash = vm::members_hash(sorted.data(), static_cast<unsigned>(sorted.size()));
			vm::Message ping;
			if (!vm::read(out, vm::write_client_room_ping(out, m.room, hash), ping) ||
			    ping.type != vm::MSG_CLIENT_ROOM_PING || ping.room != m.room || ping.members_hash != hash)
				__builtin_trap();
		}
	}
	free(datagram);
	return 0;
}
