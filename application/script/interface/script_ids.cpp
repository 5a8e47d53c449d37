/*
 * Raises the Lua error for an id that failed its check, with separate wording for ended objects
 * and unknown ids.
 */
#include "application/script/interface/script_ids.h"

namespace kelvaron::script_ids {

void refuse(LuaStack& stack, unsigned id, EndedIds::State state, const Names& names)
{
	if (state == EndedIds::ENDED)
		luaL_error(stack.state(), "%s %u has been %s", names.capitalized, id, names.ended);
	else
		luaL_error(stack.state(), "No %s has the id %u", names.kind, id);
	__builtin_unreachable();
}

}  // namespace kelvaron::script_ids
