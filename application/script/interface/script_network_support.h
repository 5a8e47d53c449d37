#pragma once
// What the Lua network modules share: the application's network service, the
// userdata through which scripts hold sessions, LAN clients, lobbies and
// browsers, and the callbacks that carry received messages and game-object
// events to a script's callback object during a network call.
//
// Every such userdata holds the object and the serial it was handed out
// under; the object is looked up again on each use, so a handle whose object
// has gone raises "<type> has been released" instead of reaching freed memory.

#include "application/network/network_types.h"
#include "foundation/collection/callback.h"

#include <cstdint>

#include <lua.hpp>

namespace kelvaron {

class Application;
class IConnection;
class IGameSession;
class LuaStack;
class Network;
struct NetworkConfig;

namespace script_network_support {

// Stored once when the modules load.
void set_application(Application& app);
Application& application();
// Null before the application made its network service.
Network* network_service();
// A resource id as scripts read one from an object field or a message: its
// 16 hexadecimal digits.
void push_resource_id(LuaStack& stack, uint64_t id);
// luaL_error formats %f its own way; the module texts are printf's.
[[noreturn]] void raise_formatted(lua_State* L, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Raises "Network backend has not been set".
Network& network_with_backend(lua_State* L);
// Raises "Network must be initialized".
IConnection& connection(lua_State* L);

struct Handle {
	void* object;
	uint64_t serial;
};
uint64_t next_serial();
void push_handle(LuaStack& stack, void* object, uint64_t serial, const char* type);
// The handle at i (a userdata of that type, else Lua's "bad argument").
Handle& handle(LuaStack& stack, int i, const char* type);

// The session the service runs now, handed out as "GameSession".
void push_session(LuaStack& stack, IGameSession* session);
// The live session a "GameSession" at i stands for, else the released error.
IGameSession& session(LuaStack& stack, int i);
// Raises "Reached maximum amount of game objects per peer: %u" when this peer
// owns as many game objects as the session lets one peer make: the session
// would stop the program on one more, whoever asks for it.
void refuse_past_own_game_objects(lua_State* L, IGameSession& session);
// Every session handle handed out so far stops working.
void forget_sessions();

// What a received message can do wrong that the module writes a line for.
enum MessageWarning : unsigned {
	WRONG_SESSION,
	MALFORMED_MESSAGE_DROPPED,
	MALFORMED_BLOCK_DROPPED,
};
// True the first time `sender` sends a message with this fault while
// `session` (null without one) runs: a sender repeating it is dropped each
// time but written to the log once, so a flood of it fills no log.
bool first_message_warning(const IGameSession* session, PeerId sender, MessageWarning kind);
// A session the game left running at its end: ended with a warning line
// naming it, a replay closed, a game session shut down.
void end_session_left_open();

// While a callback scope lives, received messages and events are being
// delivered from inside the service: calls that would run or end its objects
// then raise "Cannot call %s from a network callback".
void refuse_in_callback(lua_State* L, const char* function);

// A script's callback object held for one network call: a registry reference
// made on entry, the two callbacks over it, and the first error a callback
// met. Errors are kept for finish(), which raises them once the engine's
// network code has returned: a Lua error must not unwind through it.
class CallbackScope {
public:
	CallbackScope(LuaStack& stack, int object_index, bool with_session);
	~CallbackScope();
	Callback32& message_callback() { return _message; }
	Callback32& object_callback() { return _object; }
	// Frees the reference, then raises the kept error, if any.
	void finish();

	// The configuration and session are those of the call's start: nothing
	// that could replace them may run inside a callback.
	struct State {
		lua_State* L;
		int reference;
		const NetworkConfig* config;
		IGameSession* session;
		bool failed;
		char error[256];
	};

	CallbackScope(const CallbackScope&) = delete;
	CallbackScope& operator=(const CallbackScope&) = delete;

private:
	State _state;
	Callback32 _message;
	Callback32 _object;
};

}  // namespace script_network_support

namespace callback {

using State = script_network_support::CallbackScope::State;

// One received remote procedure message at p (its index byte first) with
// `left` bytes to the end of the block: calls the callback object's method of
// that name. Returns the position behind it, or null to drop the rest.
const char* receive_message_callback(void* data, PeerId sender, const char* p, unsigned left);
// A game-object event for the callback object's method of that name.
void game_object_callback(void* data, unsigned id, int code, PeerId peer);
void game_object_do_nothing(void* data, unsigned id, int code, PeerId peer);

}  // namespace callback

}  // namespace kelvaron
