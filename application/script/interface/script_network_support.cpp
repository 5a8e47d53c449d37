/*
 * Looks up the application's network service afresh on each use and hands its session to scripts
 * as userdata stamped with a serial, which is compared again when a script passes one back. A
 * session keeps its serial until a different one is pushed or forget_sessions clears the stamp. A
 * network call is wrapped in a CallbackScope, which holds the script's callback object in the
 * registry and sets a flag that refuse_in_callback tests. set_application has to run before
 * application() is used.
 */
#include "application/script/interface/script_network_support.h"

#include "application/application.h"
#include "application/network/game_session.h"
#include "application/network/i_game_session.h"
#include "application/network/network.h"
#include "application/network/warning_gate.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/vector.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelvaron::script_network_support {

namespace script_network_support_internal {

Application* _application = nullptr;
// Incremented before it is handed out, so the first serial is 1 and 0 is free to mean that no
// session is stamped.
uint64_t _serial = 0;
// The session that session handles of _session_serial stand for.
IGameSession* _stamped_session = nullptr;
uint64_t _session_serial = 0;

bool _in_callback_scope = false;

// The senders warned of while _warned_session runs.
WarningGate _message_warnings;
const IGameSession* _warned_session = nullptr;

constexpr const char* SESSION_TYPE = "GameSession";

}  // namespace script_network_support_internal

using namespace script_network_support_internal;

void set_application(Application& app) { _application = &app; }

void raise_formatted(lua_State* L, const char* format, ...)
{
	// A longer text is cut to 511 characters.
	char text[512];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	// Passed through "%s", so that a percent sign in the finished text is not read as a format
	// again.
	luaL_error(L, "%s", text);
	__builtin_unreachable();
}

Application& application() { return *_application; }

void push_resource_id(LuaStack& stack, uint64_t id)
{
	char text[20];
	snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(id));
	stack.push_cstring(text);
}

Network* network_service() { return _application ? _application->network() : nullptr; }

Network& network_with_backend(lua_State* L)
{
	Network* n = network_service();
	if (!n || !n->has_backend())
		luaL_error(L, "Network backend has not been set");
	return *n;
}

IConnection& connection(lua_State* L)
{
	Network* n = network_service();
	if (!n || !n->connection())
		luaL_error(L, "Network must be initialized");
	return *n->connection();
}

uint64_t next_serial() { return ++_serial; }

void push_handle(LuaStack& stack, void* object, uint64_t serial, const char* type)
{
	Handle h{object, serial};
	stack.push_heavy_data(h, type);
}

Handle& handle(LuaStack& stack, int i, const char* type) { return *stack.get_heavy_data<Handle>(i, type); }

void push_session(LuaStack& stack, IGameSession* session)
{
	// The same session pushed again keeps its serial, so earlier handles go on working. A
	// different one draws a new serial: handles made under 3 stop matching once the session's
	// serial is 4.
	if (session != _stamped_session || _session_serial == 0) {
		_stamped_session = session;
		_session_serial = next_serial();
	}
	push_handle(stack, session, _session_serial, SESSION_TYPE);
}

IGameSession& session(LuaStack& stack, int i)
{
	Handle& h = handle(stack, i, SESSION_TYPE);
	Network* n = network_service();
	IGameSession* live = n ? n->game_session() : nullptr;
	// The address alone would not do, as a later session may be allocated where an ended one was;
	// the serial tells the two apart.
	if (!h.object || !live || h.object != live || h.serial != _session_serial || live != _stamped_session) {
		h.object = nullptr;
		luaL_error(stack.state(), "%s has been released", SESSION_TYPE);
	}
	return *static_cast<IGameSession*>(h.object);
}

void refuse_past_own_game_objects(lua_State* L, IGameSession& session)
{
	constexpr unsigned MOST = GameSession::MAX_GAME_OBJECTS_PER_PEER;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<unsigned> own(ta);
	session.objects_owned_by(session.me(), own);
	// Refuses at the limit itself, since the caller is about to add one more.
	if (own.size() >= MOST)
		raise_formatted(L, "Reached maximum amount of game objects per peer: %u", MOST);
}

bool first_message_warning(const IGameSession* session, PeerId sender, MessageWarning kind)
{
	// Null counts as a session here: going from a running session to none also starts an empty
	// gate.
	if (session != _warned_session) {
		_message_warnings = WarningGate();
		_warned_session = session;
	}
	return _message_warnings.first(sender, kind);
}

void forget_sessions()
{
	_stamped_session = nullptr;
	// _serial itself is not reset, so no later session can match a handle handed out before.
	_session_serial = 0;
}

void end_session_left_open()
{
	Network* n = network_service();
	if (!n || !n->game_session())
		return;
	if (n->replaying()) {
		logging::warning("Network", "The game ended with its replay session open; it is closed");
		n->shutdown_replay_session();
	} else {
		logging::warning("Network", "The game ended with its game session running; it is shut down");
		n->shutdown_game_session();
	}
	forget_sessions();
}

void refuse_in_callback(lua_State* L, const char* function)
{
	if (_in_callback_scope)
		luaL_error(L, "Cannot call %s from a network callback", function);
}

CallbackScope::CallbackScope(LuaStack& stack, int object_index, bool with_session)
{
	// Raises before the flag or the reference is set, so a refused nested scope leaves the outer
	// one as it was.
	refuse_in_callback(stack.state(), "a network update");
	_in_callback_scope = true;
	_state.L = stack.state();
	_state.reference = stack.make_script_reference(object_index);
	Network* n = network_service();
	_state.config = n ? n->config() : nullptr;
	_state.session = n ? n->game_session() : nullptr;
	_state.failed = false;
	_state.error[0] = 0;
	// Both callbacks keep this pointer into the scope, so they must not be called after it is
	// gone.
	State* s = &_state;
	_message = Callback32(&callback::receive_message_callback, s);
	_object = with_session ? Callback32(&callback::game_object_callback, s)
	                       : Callback32(&callback::game_object_do_nothing, s);
}

CallbackScope::~CallbackScope()
{
	// Covers a scope left without finish(), which sets the reference to LUA_NOREF so that it is
	// not freed twice.
	_in_callback_scope = false;
	if (_state.reference != LUA_NOREF)
		luaL_unref(_state.L, LUA_REGISTRYINDEX, _state.reference);
}

void CallbackScope::finish()
{
	_in_callback_scope = false;
	luaL_unref(_state.L, LUA_REGISTRYINDEX, _state.reference);
	_state.reference = LUA_NOREF;
	if (_state.failed) {
		// The flag and reference are already given up, so nothing is left to undo if raising skips
		// the destructor.
		char text[sizeof(_state.error)];
		memcpy(text, _state.error, sizeof(text));
		luaL_error(_state.L, "%s", text);
	}
}

}  // namespace kelvaron::script_network_support
