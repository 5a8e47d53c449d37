#pragma once
// The room a world's render state has before the render thread takes it:
// script calls that would draw past it are refused with a Lua error.

#include "application/script/lua_stack.h"

#include <cstdint>

struct lua_State;

namespace kelvaron {

class StateReflectionStream;
struct RenderStateObject;

namespace script_render_state {

// Raises a Lua error when `bytes` more would take the state waiting in the
// world's stream past WorldRenderInterface::MAX_PENDING_BYTES. Nothing without
// a stream (a world that renders nothing has none).
void check_room(lua_State* L, const StateReflectionStream* srs, uint64_t bytes);

// What one request to an object writes for the render side, rounded up: only
// the room left matters, which is far from a stream's end.
constexpr uint64_t REQUEST_BYTES = 256;
// check_room for one request to `o`, in the state of the world it reflects into.
void check_room_for_request(lua_State* L, const RenderStateObject& o);

// The object that `argument` reads, for a call that tells the render side of
// a change to it.
template <class T, T& (*argument)(LuaStack&)>
T& to_change(LuaStack& stack)
{
	T& o = argument(stack);
	check_room_for_request(stack.state(), o);
	return o;
}

}  // namespace script_render_state

}  // namespace kelvaron
