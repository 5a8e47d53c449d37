#pragma once
// The check of the ids scripts hold for objects their owner hands out
// counting up (particle effects, sounds, GUI objects): one the owner never
// handed out, or whose object it ended, is a Lua error naming it.

#include "application/script/lua_stack.h"
#include "foundation/collection/ended_ids.h"

namespace kelvaron::script_ids {

// How an owner's ids are named in the errors: "No <kind> has the id 7",
// "<Kind> 7 has been <ended>".
struct Names {
	const char* kind;
	const char* capitalized;
	const char* ended;
};

[[noreturn]] void refuse(LuaStack& stack, unsigned id, EndedIds::State state, const Names& names);

// The id at i, of one `owner.id_state` tells handed out.
template <class Owner>
unsigned checked(LuaStack& stack, int i, const Owner& owner, const Names& names)
{
	const unsigned id = stack.get_id(i);
	const EndedIds::State state = owner.id_state(id);
	if (state != EndedIds::HANDED_OUT)
		refuse(stack, id, state, names);
	return id;
}

}  // namespace kelvaron::script_ids
