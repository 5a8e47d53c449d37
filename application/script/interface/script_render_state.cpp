/*
 * Refuses a script call with a Lua error when the bytes it would add to a render state stream do
 * not fit under a fixed limit. The per-object check runs the same test with REQUEST_BYTES on the
 * stream that the object reflects into.
 */
#include "application/script/interface/script_render_state.h"

#include "application/world/world_render_interface.h"
#include "engine/renderer/render_object.h"
#include "engine/renderer/state_reflection_stream.h"

#include <lua.hpp>

#include <cstdio>

namespace kelvaron {

void script_render_state::check_room(lua_State* L, const StateReflectionStream* srs, uint64_t bytes)
{
	if (!srs)
		return;
	const uint64_t held = srs->written_bytes();
	const uint64_t most = WorldRenderInterface::MAX_PENDING_BYTES;
	// Subtracting only after bytes <= most keeps the difference from wrapping, and held + bytes is
	// never formed. If the limit were 100 with 60 held, 40 more would pass and 41 would not.
	if (bytes <= most && held <= most - bytes)
		return;
	// Lua's own formatting has no 64-bit conversions.
	char message[256];
	snprintf(message, sizeof(message),
	         "The world's render state would pass %llu MiB before Application.render_world sends it on (%llu bytes "
	         "held, %llu more asked for)",
	         static_cast<unsigned long long>(most >> 20), static_cast<unsigned long long>(held),
	         static_cast<unsigned long long>(bytes));
	luaL_error(L, "%s", message);
}

void script_render_state::check_room_for_request(lua_State* L, const RenderStateObject& o)
{
	// An object without an sri has no stream to fill, so it passes.
	check_room(L, o.sri ? o.sri->srs : nullptr, REQUEST_BYTES);
}

}  // namespace kelvaron
