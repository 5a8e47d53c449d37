#pragma once
// The room a world's render state has before the render thread takes it:
// script calls that would draw past it are refused with a Lua error.

#include <cstdint>

struct lua_State;

namespace kelvaron {

class StateReflectionStream;

namespace script_render_state {

// Raises a Lua error when `bytes` more would take the state waiting in the
// world's stream past WorldRenderInterface::MAX_PENDING_BYTES. Nothing without
// a stream (a world that renders nothing has none).
void check_room(lua_State* L, const StateReflectionStream* srs, uint64_t bytes);

}  // namespace script_render_state

}  // namespace kelvaron
