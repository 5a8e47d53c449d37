#pragma once
// Stand-in for the console's matching library: a context per user, requests
// answered through the request callback, room events and signalling events
// through theirs. Here the matching service is the loopback matching server
// (matching_server.h), reached over TCP at the address set_server_address
// names (127.0.0.1 by default); the callbacks run on the thread that calls
// check_callback, never on another. The peer-to-peer address of each member
// that the server reports fills the signalling table
// (np_matching2_signaling.h).

#include "platform/np/np.h"
#include "platform/np_matching2/np_matching2_signaling.h"

#include <cstddef>
#include <cstdint>

namespace platform::np_matching2 {

using RequestId = uint32_t;
using ServerId = uint16_t;
using WorldId = uint32_t;
using LobbyId = uint64_t;
using AttributeId = uint16_t;
using Event = uint16_t;
using EventCause = uint8_t;

constexpr uint16_t MODULE_ID = 28;
constexpr unsigned MAX_ROOM_MEMBERS = 64;
constexpr unsigned SESSION_TYPE_ROOM = 2;

// Context events.
constexpr Event CONTEXT_EVENT_START_OVER = 0x6F01;
constexpr Event CONTEXT_EVENT_STARTED = 0x6F02;
constexpr Event CONTEXT_EVENT_STOPPED = 0x6F03;

// Request answers.
constexpr Event REQUEST_EVENT_GET_WORLD_INFO_LIST = 0x0002;
constexpr Event REQUEST_EVENT_SET_ROOM_DATA_EXTERNAL = 0x0004;
constexpr Event REQUEST_EVENT_GET_ROOM_DATA_EXTERNAL_LIST = 0x0005;
constexpr Event REQUEST_EVENT_GET_USER_INFO_LIST = 0x0008;
constexpr Event REQUEST_EVENT_CREATE_JOIN_ROOM = 0x0101;
constexpr Event REQUEST_EVENT_JOIN_ROOM = 0x0102;
constexpr Event REQUEST_EVENT_LEAVE_ROOM = 0x0103;
constexpr Event REQUEST_EVENT_SEARCH_ROOM = 0x0106;
constexpr Event REQUEST_EVENT_SET_ROOM_DATA_INTERNAL = 0x0109;

// Room events.
constexpr Event ROOM_EVENT_MEMBER_JOINED = 0x1101;
constexpr Event ROOM_EVENT_MEMBER_LEFT = 0x1102;
constexpr Event ROOM_EVENT_KICKEDOUT = 0x1103;
constexpr Event ROOM_EVENT_ROOM_DESTROYED = 0x1104;
constexpr Event ROOM_EVENT_ROOM_OWNER_CHANGED = 0x1105;
constexpr Event ROOM_EVENT_UPDATED_ROOM_DATA_INTERNAL = 0x1106;

// Signalling events.
constexpr Event SIGNALING_EVENT_DEAD = 0x5101;
constexpr Event SIGNALING_EVENT_ESTABLISHED = 0x5102;
constexpr Event SIGNALING_EVENT_NETINFO_RESULT = 0x5103;

// Event causes.
constexpr EventCause EVENT_CAUSE_LEAVE_ACTION = 1;
constexpr EventCause EVENT_CAUSE_KICKOUT_ACTION = 2;
constexpr EventCause EVENT_CAUSE_MEMBER_DISAPPEARED = 5;
constexpr EventCause EVENT_CAUSE_SERVER_INTERNAL = 6;
constexpr EventCause EVENT_CAUSE_CONNECTION_ERROR = 7;
constexpr EventCause EVENT_CAUSE_NP_SIGNED_OUT = 8;
constexpr EventCause EVENT_CAUSE_SYSTEM_ERROR = 9;

// Search operators.
constexpr uint8_t OPERATOR_EQ = 1;
constexpr uint8_t OPERATOR_NE = 2;
constexpr uint8_t OPERATOR_LT = 3;
constexpr uint8_t OPERATOR_LE = 4;
constexpr uint8_t OPERATOR_GT = 5;
constexpr uint8_t OPERATOR_GE = 6;

// Status codes: 0 is success, failures are negative.
constexpr int ERROR_ALREADY_INITIALIZED = static_cast<int>(0x80550C02u);
constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80550C03u);
constexpr int ERROR_CONTEXT_MAX = static_cast<int>(0x80550C04u);
constexpr int ERROR_CONTEXT_NOT_FOUND = static_cast<int>(0x80550C06u);
constexpr int ERROR_CONTEXT_ALREADY_STARTED = static_cast<int>(0x80550C07u);
constexpr int ERROR_CONTEXT_NOT_STARTED = static_cast<int>(0x80550C08u);
constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x80550C0Au);
constexpr int ERROR_CONNECTION_CLOSED_BY_SERVER = static_cast<int>(0x80550C1Eu);
constexpr int ERROR_ALREADY_JOINED = static_cast<int>(0x80550C24u);
constexpr int SERVER_ERROR_BAD_REQUEST = static_cast<int>(0x80550D01u);
constexpr int SERVER_ERROR_INTERNAL_SERVER_ERROR = static_cast<int>(0x80550D05u);
constexpr int SERVER_ERROR_FORBIDDEN = static_cast<int>(0x80550D07u);
constexpr int SERVER_ERROR_NO_SUCH_WORLD = static_cast<int>(0x80550D11u);
constexpr int SERVER_ERROR_NO_SUCH_ROOM = static_cast<int>(0x80550D13u);
constexpr int SERVER_ERROR_NO_SUCH_ROOM_INSTANCE = static_cast<int>(0x80550D15u);
constexpr int SERVER_ERROR_ROOM_FULL = static_cast<int>(0x80550D19u);
constexpr int SERVER_ERROR_NO_SUCH_USER = static_cast<int>(0x80550D1Cu);
constexpr int SERVER_ERROR_REQUEST_OVERFLOW = static_cast<int>(0x80550D2Fu);

struct World {
	WorldId world_id;
	uint32_t num_of_lobby;
	uint32_t max_num_of_total_lobby_member;
	uint32_t cur_num_of_total_lobby_member;
	uint32_t cur_num_of_room;
	uint32_t cur_num_of_total_room_member;
	uint8_t reserved[16];
};
static_assert(sizeof(World) == 40, "a world record is 40 bytes");

struct BinAttr {
	AttributeId id;
	const void* ptr;
	size_t size;
};

struct IntAttr {
	AttributeId id;
	uint32_t num;
};

struct IntSearchFilter {
	uint8_t search_operator;
	IntAttr attr;
};

struct RangeFilter {
	uint32_t start_index;
	uint32_t max;
};

struct Range {
	uint32_t start_index;
	uint32_t total;
	uint32_t size;
};

struct RoomMemberData {
	RoomMemberId member_id;
	np::NpId np_id;
};

struct RoomMemberList {
	const RoomMemberData* members;
	unsigned num;
	const RoomMemberData* me;
	const RoomMemberData* owner;
};

struct RoomDataInternal {
	RoomId room_id;
	WorldId world_id;
	uint32_t max_slot;
	uint32_t flag_attr;
	uint16_t cur_member_num;
	const BinAttr* room_bin_attr_internal;
	unsigned room_bin_attr_internal_num;
};

struct RoomDataExternal {
	RoomId room_id;
	uint16_t max_slot;
	uint16_t cur_member_num;
	uint32_t flag_attr;
	const IntAttr* room_searchable_int_attr_external;
	unsigned room_searchable_int_attr_external_num;
	const BinAttr* room_bin_attr_external;
	unsigned room_bin_attr_external_num;
};

// Answers (the data of the request callback, valid during the call).
struct GetWorldInfoListResponse {
	const World* world;
	unsigned world_num;
};

struct CreateJoinRoomResponse {
	const RoomDataInternal* room_data_internal;
	RoomMemberList member_list;
};
using JoinRoomResponse = CreateJoinRoomResponse;

struct SearchRoomResponse {
	Range range;
	const RoomDataExternal* room_data_external;
	unsigned room_data_external_num;
};

struct JoinedSessionInfo {
	uint8_t session_type;
	RoomId room_id;
};

struct UserInfo {
	np::NpId np_id;
	const JoinedSessionInfo* joined_session_info;
	unsigned joined_session_info_num;
};

struct GetUserInfoListResponse {
	const UserInfo* user_info;
	unsigned user_info_num;
};

struct GetRoomDataExternalListResponse {
	const RoomDataExternal* room_data_external;
	unsigned room_data_external_num;
};

// Room events (the data of the room event callback, valid during the call).
struct RoomMemberUpdateInfo {
	const RoomMemberData* room_member_data_internal;
	EventCause event_cause;
};

struct RoomUpdateInfo {
	EventCause event_cause;
	int error_code;
};

struct RoomOwnerUpdateInfo {
	RoomMemberId prev_owner;
	RoomMemberId new_owner;
};

struct RoomDataInternalUpdateInfo {
	const BinAttr* new_room_bin_attr_internal;
	unsigned new_room_bin_attr_internal_num;
};

// Requests.
struct CreateJoinRoomRequest {
	WorldId world_id;
	LobbyId lobby_id;
	uint32_t max_slot;
	uint32_t flag_attr;
	const BinAttr* room_bin_attr_external;
	unsigned room_bin_attr_external_num;
	const IntAttr* room_searchable_int_attr_external;
	unsigned room_searchable_int_attr_external_num;
	uint8_t sig_opt_param_type;
};

struct JoinRoomRequest {
	RoomId room_id;
};

struct LeaveRoomRequest {
	RoomId room_id;
};

struct SearchRoomRequest {
	int option;
	WorldId world_id;
	LobbyId lobby_id;
	RangeFilter range_filter;
	uint32_t flag_filter;
	uint32_t flag_attr;
	const IntSearchFilter* int_filter;
	unsigned int_filter_num;
	const AttributeId* attr_id;
	unsigned attr_id_num;
};

struct GetUserInfoListRequest {
	ServerId server_id;
	const np::NpId* np_id;
	unsigned np_id_num;
	const AttributeId* attr_id;
	unsigned attr_id_num;
};

struct GetRoomDataExternalListRequest {
	const RoomId* room_id;
	unsigned room_id_num;
	const AttributeId* attr_id;
	unsigned attr_id_num;
};

struct SetRoomDataExternalRequest {
	RoomId room_id;
	const IntAttr* room_searchable_int_attr_external;
	unsigned room_searchable_int_attr_external_num;
	const BinAttr* room_bin_attr_external;
	unsigned room_bin_attr_external_num;
};

struct SetRoomDataInternalRequest {
	RoomId room_id;
	uint32_t flag_filter;
	uint32_t flag_attr;
	const BinAttr* room_bin_attr_internal;
	unsigned room_bin_attr_internal_num;
};

using ContextCallback = void (*)(ContextId context, Event event, EventCause cause, int error_code, void* arg);
using RequestCallback = void (*)(ContextId context, RequestId request, Event event, int error_code,
                                 const void* data, void* arg);
using RoomEventCallback = void (*)(ContextId context, RoomId room, Event event, const void* data, void* arg);
using SignalingCallback = void (*)(ContextId context, RoomId room, RoomMemberId member, Event event,
                                   int error_code, void* arg);

// Where the matching server listens (host order); the default is
// 127.0.0.1 and the port the server program prints.
constexpr uint16_t DEFAULT_SERVER_PORT = 17625;
void set_server_address(uint32_t address, uint16_t port);

int initialize(size_t thread_stack_size);
int terminate();
// One context at a time.
int create_context(const np::NpId* np_id, unsigned service_label, ContextId* context);
int destroy_context(ContextId context);
int register_context_callback(ContextCallback callback, void* arg);
int set_default_request_opt_param(RequestCallback callback, void* arg, unsigned timeout_us);
int register_room_event_callback(RoomEventCallback callback, void* arg);
int register_signaling_callback(SignalingCallback callback, void* arg);
// Connects to the server; STARTED (or START_OVER when the server cannot be
// reached) follows through the context callback.
int context_start(ContextId context, unsigned timeout_us);
int context_stop(ContextId context);
int abort_context_start(ContextId context);

int get_server_id(ContextId context, ServerId* server);
int get_world_info_list(ContextId context, ServerId server, RequestId* request);
int create_join_room(ContextId context, const CreateJoinRoomRequest* params, RequestId* request);
int join_room(ContextId context, const JoinRoomRequest* params, RequestId* request);
int leave_room(ContextId context, const LeaveRoomRequest* params, RequestId* request);
int search_room(ContextId context, const SearchRoomRequest* params, RequestId* request);
int get_user_info_list(ContextId context, const GetUserInfoListRequest* params, RequestId* request);
int get_room_data_external_list(ContextId context, const GetRoomDataExternalListRequest* params,
                                RequestId* request);
int set_room_data_external(ContextId context, const SetRoomDataExternalRequest* params, RequestId* request);
int set_room_data_internal(ContextId context, const SetRoomDataInternalRequest* params, RequestId* request);

// Runs the callbacks of everything the server sent since the last check;
// when the context has sent nothing for the keep-alive interval, it sends a
// line that tells the server it is still there (the server closes silent
// connections).
int check_callback();
// Waits at most timeout_ms for the server to send something (for tests and
// tools that have nothing else to do meanwhile); true when something came.
bool wait_for_server(int timeout_ms);

// Test hook: back to the state of a fresh process (no context, no
// callbacks, no failures waiting, the default server address).
void reset();

// Test hook: the next call named `call` ("create_context", "context_start",
// "join_room", ...) returns `code`.
void inject_failure(const char* call, int code);

// How long a started context may send nothing before check_callback sends
// its keep-alive; a quarter of the server's default idle time-out.
constexpr unsigned DEFAULT_KEEPALIVE_MS = 15000;
// Test hook: another interval (reset() restores the default).
void set_keepalive_interval_ms(unsigned ms);

}  // namespace platform::np_matching2
