#pragma once
// The one-byte types that start every message of the network layer: 0 to 9
// are the game session's messages, 251 to 255 the connection's own items.

#include <cstdint>

namespace kelvaron {

enum MessageType : uint8_t {
	MESSAGE_PACKET = 0,
	PEERS_PACKET = 1,
	KICKED_OUT_PACKET = 2,
	SHUTDOWN_GAME_SESSION_PACKET = 3,
	LEAVE_PACKET = 4,
	CREATE_GAME_OBJECT_PACKET = 5,
	DESTROY_GAME_OBJECT_PACKET = 6,
	UPDATE_GAME_OBJECT_PACKET = 7,
	MIGRATE_GAME_OBJECT_PACKET = 8,
	PEER_CONNECTION_ERROR_PACKET = 9,
	NUM_MESSAGE_TYPES = 10,
};

// The connection's items in the unreliable section; every type from
// FIRST_CONNECTION_ITEM on belongs to the connection.
enum ConnectionItem : uint8_t {
	FIRST_CONNECTION_ITEM = 250,
	PING_ITEM = 251,
	PONG_ITEM = 252,
	NACK_ITEM = 253,
	RESEND_ITEM = 254,
	RESEND_BUFFER_ITEM = 255,
};

namespace network {

// The log name of a type: "RPC", "PEERS", ..., "PING", "PONG", "NACK",
// "RESEND", "RESEND_BUFFER", else "UNKNOWN".
const char* message_type_to_string(uint8_t type);

}  // namespace network

}  // namespace kelvaron
