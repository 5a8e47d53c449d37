#pragma once
// The LAN lobby's messages over UDP: one message per datagram, the code in the
// first byte, numbers big-endian, IPv4 addresses as u32 with the first octet
// in the most significant byte. The three replicated data sets (the member
// list, the lobby data and each member's member data) are resent every second
// until every receiver acknowledges the MurmurHash64A (seed 0) of what it holds.

#include "application/network/lan/key_value_data.h"
#include "application/network/network_types.h"
#include "foundation/network/network_stream.h"

#include <cstdint>

namespace kelvaron {

class Socket;
class SocketAddress;

namespace lan_lobby_protocol {

enum Code : uint8_t {
	LOBBY_REQUEST_JOIN = 0,
	LOBBY_REQUEST_JOIN_REPLY = 1,
	LOBBY_LEAVE = 2,
	LOBBY_MIGRATE = 3,
	LOBBY_KICK = 4,
	LOBBY_FIND_LOBBIES = 5,
	LOBBY_FIND_LOBBIES_REPLY = 6,
	LOBBY_MEMBERS = 7,
	LOBBY_MEMBERS_REPLY = 8,
	LOBBY_DATA = 9,
	LOBBY_DATA_REPLY = 10,
	LOBBY_MEMBER_DATA = 11,
	LOBBY_MEMBER_DATA_REPLY = 12,
};

constexpr unsigned CHUNK_SIZE = 1024;
// code, u32 total, u16 index.
constexpr unsigned CHUNK_HEADER_SIZE = 7;
// {u64 peer id, u32 address, u16 lobby port, u16 game port}.
constexpr unsigned MEMBER_ENTRY_SIZE = 16;
// The largest data block a lobby takes from a peer: the announced size is
// checked before anything is allocated for it.
constexpr unsigned MAX_DATA_SIZE = 64 * 1024;
// Seconds between resends of a data set not yet acknowledged.
constexpr float REFRESH_TIME = 1.0f;
// The most sendings of the lobby data to one browser for one search.
constexpr unsigned MAX_BROWSER_SEND_TRIES = 31;
// How long a browser's search lasts. A lobby answers one sender's searches
// once in that time for each version of its data, with a reply of the
// search's own size; a browser that then asks for the data (LOBBY_DATA_REPLY
// with what it holds) is sent it at most once every REFRESH_TIME within the
// search's time.
constexpr float SEARCH_TIME = 3.0f;
// The most browsers a lobby serves at once, and the most lobbies a browser lists.
constexpr unsigned MAX_BROWSERS = 128;
constexpr unsigned MAX_LOBBIES = 256;
// The one size of a join request: code, peer id, game port.
constexpr unsigned JOIN_REQUEST_SIZE = 11;
// A member from which the host has had none of the lobby's own datagrams (an
// acknowledgement or its member data) for PROBE_TIME is sent the member list
// again, which it answers; one that sent none for MEMBER_TIMEOUT is removed,
// whatever else it sent, and whether or not a game session has it.
constexpr float MEMBER_PROBE_TIME = 3.0f;
constexpr float MEMBER_TIMEOUT = 10.0f;
// The most datagrams a lobby or a browser reads in one update: what arrived,
// up to a bound a flood cannot pass.
constexpr unsigned MAX_READS_PER_UPDATE = 256;

// MurmurHash64A with seed 0: 0 for an empty block.
uint64_t hash(const void* data, unsigned size);

// Sends every chunk of a non-empty block (code LOBBY_DATA or
// LOBBY_MEMBER_DATA) to the address, built in `buffer`.
void send_chunks(Socket& socket, char* buffer, Code code, const KeyValueData& data, const SocketAddress& to);

// Stores the chunk that follows the code byte into the block. False, changing
// nothing, when the chunk does not lie within the announced total, the total
// is larger than MAX_DATA_SIZE or the datagram ends before the chunk does.
bool store_chunk(NetworkStream& in, KeyValueData& data);

// A reply carrying a peer id and a hash (codes 8, 10 and 12), 17 bytes.
void send_reply(Socket& socket, char* buffer, Code code, PeerId id, uint64_t hash, const SocketAddress& to);

// The message's name ("LOBBY_KICK"), or "an unknown message".
const char* code_name(unsigned char code);

// One byte: the code alone (codes 3 to 6).
void send_code(Socket& socket, char* buffer, Code code, const SocketAddress& to);

}  // namespace lan_lobby_protocol

}  // namespace kelvaron
