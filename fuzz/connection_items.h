#pragma once
// What the network service does with a section a connection delivers, for
// the targets that feed connections: type 0 is a message of the game (skipped
// here with the rest of the section), types of 250 and above are the
// connection's own, read by the endpoint. A read that goes past the section
// or moves backwards is a finding.

#include "application/network/endpoint.h"
#include "foundation/network/network_bit_stream.h"

#include <cstdlib>

namespace kelvaron::fuzz {

inline void read_connection_items(Endpoint& e, char* bytes, unsigned length)
{
	NetworkBitStream s(bytes, length);
	while (capacity_left(s) > 0 && !s.error) {
		unsigned char type = 0;
		unpack<unsigned char>(s, type);
		if (s.error || type < 250)
			break;
		const unsigned before = size(s);
		e.connection_packet(type, s);
		if (size(s) > s.capacity || (!s.error && size(s) < before))
			abort();
	}
}

}  // namespace kelvaron::fuzz
