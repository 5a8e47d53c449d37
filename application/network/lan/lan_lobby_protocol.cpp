/*
 * Builds and parses the datagrams that a lobby and its browser exchange. A data block is cut into
 * numbered chunks, each with the block's total size, so a receiver can place one without having
 * seen the others. The functions keep no state of their own: the caller passes the socket and a
 * buffer of at least Datagram::MTU bytes, whose old content is overwritten.
 */
#include "application/network/lan/lan_lobby_protocol.h"

#include "foundation/collection/murmur_hash.h"
#include "foundation/network/socket.h"

namespace kelvaron::lan_lobby_protocol {

uint64_t hash(const void* data, unsigned size) { return murmur_hash_64(data, static_cast<int>(size), 0); }

void send_chunks(Socket& socket, char* buffer, Code code, const KeyValueData& data, const SocketAddress& to)
{
	const unsigned total = data.size();
	// Rounds up: 2500 bytes make 3 chunks of 1024, 1024 and 452 bytes. An empty block makes none,
	// so nothing is sent for it.
	const unsigned chunks = (total + CHUNK_SIZE - 1) / CHUNK_SIZE;
	for (unsigned i = 0; i < chunks; ++i) {
		const unsigned length = i + 1 < chunks ? CHUNK_SIZE : total - i * CHUNK_SIZE;
		NetworkStream s(buffer, Datagram::MTU);
		pack<unsigned char>(s, code);
		pack<unsigned>(s, total);
		pack<unsigned short>(s, static_cast<unsigned short>(i));
		pack_bytes(s, data.begin() + i * CHUNK_SIZE, length);
		socket.sendto(buffer, static_cast<int>(size(s)), to);
	}
}

bool store_chunk(NetworkStream& in, KeyValueData& data)
{
	unsigned total = 0;
	unsigned short index = 0;
	unpack<unsigned>(in, total);
	unpack<unsigned short>(in, index);
	if (in.error || total == 0 || total > MAX_DATA_SIZE)
		return false;
	// A total of 0 has to be refused before this, as the subtraction would wrap to a huge index
	// and let every chunk number pass.
	const unsigned last = (total + CHUNK_SIZE - 1) / CHUNK_SIZE - 1;
	if (index > last)
		return false;
	const unsigned begin = index * CHUNK_SIZE;
	const unsigned length = index == last ? total - begin : CHUNK_SIZE;
	if (capacity_left(in) < length)
		return false;
	// Resized only after all the checks, so that a refused chunk leaves the block as it was.
	data.resize(total);
	unpack_bytes(in, data.begin() + begin, length);
	return true;
}

void send_reply(Socket& socket, char* buffer, Code code, PeerId id, uint64_t h, const SocketAddress& to)
{
	NetworkStream s(buffer, Datagram::MTU);
	pack<unsigned char>(s, code);
	pack<unsigned long long>(s, id);
	pack<unsigned long long>(s, h);
	socket.sendto(buffer, static_cast<int>(size(s)), to);
}

const char* code_name(unsigned char code)
{
	// Indexed by the code's value, so the order must follow the Code enum.
	static const char* const NAMES[] = {"LOBBY_REQUEST_JOIN",       "LOBBY_REQUEST_JOIN_REPLY", "LOBBY_LEAVE",
	                                    "LOBBY_MIGRATE",            "LOBBY_KICK",               "LOBBY_FIND_LOBBIES",
	                                    "LOBBY_FIND_LOBBIES_REPLY", "LOBBY_MEMBERS",            "LOBBY_MEMBERS_REPLY",
	                                    "LOBBY_DATA",               "LOBBY_DATA_REPLY",         "LOBBY_MEMBER_DATA",
	                                    "LOBBY_MEMBER_DATA_REPLY"};
	return code < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[code] : "an unknown message";
}

void send_code(Socket& socket, char* buffer, Code code, const SocketAddress& to)
{
	buffer[0] = static_cast<char>(code);
	socket.sendto(buffer, 1, to);
}

}  // namespace kelvaron::lan_lobby_protocol
