#pragma once
// The arguments of a remote procedure message as Lua values: checked against
// the message's parameters (raising the first error), then packed, in the
// order and bits the peers read them.

#include <lua.hpp>

namespace kelvaron {

class StringStream;
struct Message;
struct NetworkBitStream;
struct NetworkConfig;

namespace script_game_session {

// Raises what packing the values at `first`, `first` + 1, ... would fail on;
// allocates nothing.
void check_arguments(lua_State* L, int first, const NetworkConfig& nc, const Message& m);
// Packs values that passed check_arguments; appends their text to log when
// it is not null. Raises nothing: a full stream sets its error.
void pack_arguments(lua_State* L, int first, const NetworkConfig& nc, const Message& m, NetworkBitStream& nbs,
                    StringStream* log);

}  // namespace script_game_session

}  // namespace kelvaron
