/*
 * Turns a message's type byte into a fixed log name, from a table for the session's types and a
 * switch for the connection's items.
 */
#include "application/network/message_type.h"

namespace kelvaron::network {

const char* message_type_to_string(uint8_t type)
{
	// Indexed by the type's value, so the order must follow MessageType.
	static const char* const session[NUM_MESSAGE_TYPES] = {
	    "RPC", "PEERS", "KICKED_OUT", "SHUTDOWN_GAME_SESSION", "LEAVE", "CREATE_GAME_OBJECT", "DESTROY_GAME_OBJECT",
	    "UPDATE_GAME_OBJECT", "MIGRATE_GAME_OBJECT", "PEER_CONNECTION_ERROR"};
	if (type < NUM_MESSAGE_TYPES)
		return session[type];
	switch (type) {
	case PING_ITEM: return "PING";
	case PONG_ITEM: return "PONG";
	case NACK_ITEM: return "NACK";
	case RESEND_ITEM: return "RESEND";
	case RESEND_BUFFER_ITEM: return "RESEND_BUFFER";
	default: return "UNKNOWN";
	}
}

}  // namespace kelvaron::network
