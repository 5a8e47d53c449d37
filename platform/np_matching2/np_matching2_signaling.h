#pragma once
// Stand-in for the console's matching signalling: for each member of a room
// the state of the peer-to-peer connection to it and, once it is active, the
// member's address and port. Here the states are kept in a table that the
// matching back end (or a test) fills.

#include <cstdint>

namespace platform::np_matching2 {

using ContextId = uint16_t;
using RoomId = uint64_t;
using RoomMemberId = uint16_t;

constexpr int SIGNALING_CONN_STATUS_INACTIVE = 0;
constexpr int SIGNALING_CONN_STATUS_PENDING = 1;
constexpr int SIGNALING_CONN_STATUS_ACTIVE = 2;

constexpr int ERROR_SIGNALING_NOT_FOUND = static_cast<int>(0x80022B0Bu);

// 0 with the connection's status and, when ACTIVE, the member's address and
// port in network byte order; ERROR_SIGNALING_NOT_FOUND for a member the
// context knows nothing of.
int signaling_get_connection_status(ContextId context, RoomId room, RoomMemberId member, int* status,
                                    uint32_t* address, uint16_t* port);

// Sets what the status query answers for a member (address and port in host
// order); a status of INACTIVE with no address forgets the member.
void set_signaling_connection(ContextId context, RoomId room, RoomMemberId member, int status, uint32_t address,
                              uint16_t port);
void clear_signaling_connections();
// The next call whose name equals `call` ("signaling_get_connection_status")
// returns `code`.
void inject_signaling_failure(const char* call, int code);

}  // namespace platform::np_matching2

namespace platform::np_matching2 {

// Forgets every member of one room of a context, or of every room.
void forget_signaling_room(ContextId context, RoomId room);
void forget_signaling_context(ContextId context);

}  // namespace platform::np_matching2
