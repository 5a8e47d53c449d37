#pragma once
// Readable Lua call stacks and the locals of every level, for error
// tracebacks, allocation traces and crash reports.

#include <lua.hpp>

namespace kelvaron {

class StringStream;

namespace lua_debugger {

void stack_dump(lua_State* L, StringStream& out, int level);
void local_dump(lua_State* L, StringStream& out, int level);
void stack_dump_with_locals(lua_State* L, StringStream& out, int level);
// Fills at most `max` records (levels level, level+1, ...) with "Snl" and
// returns how many it filled.
unsigned stack_dump(lua_State* L, int level, lua_Debug* records, unsigned max);

}  // namespace lua_debugger

}  // namespace kelvaron
