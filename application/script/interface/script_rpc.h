#pragma once
// The arguments of a remote procedure message as Lua values: checked against
// the message's parameters (raising the first error) as they are packed, in
// the order and bits the peers read them.

#include <lua.hpp>

namespace kelvaron {

class StringStream;
struct Message;
struct NetworkBitStream;
struct NetworkConfig;

namespace script_game_session {

// Checks the values at `first`, `first` + 1, ... against the message's
// parameters, raising the first error, and packs them in the order and bits
// the peers read them; allocates nothing. A full stream sets its error.
void pack_arguments(lua_State* L, int first, const NetworkConfig& nc, const Message& m, NetworkBitStream& nbs);
// The text of values that pack_arguments took, as the message log shows them.
void describe_arguments(lua_State* L, int first, const NetworkConfig& nc, const Message& m, StringStream& log);

}  // namespace script_game_session

}  // namespace kelvaron
