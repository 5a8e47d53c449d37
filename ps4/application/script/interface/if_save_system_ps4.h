#pragma once
// The SaveSystem and SaveSystemDialog Lua modules: a script's Lua values kept
// in named saves by jobs of the save manager, polled by id, and the console's
// save-data dialog over the same manager.

#include <cstdint>

namespace kelvaron {

class LuaEnvironment;
class LuaStack;

namespace script_interface_save {

void load(LuaEnvironment& env);
// The jobs the game started and never freed, at its end: each is waited for
// and freed, with a warning line naming it.
void unload(LuaEnvironment& env);

// Pushes the Lua value of one save file: a 16-byte header (payload size,
// type 0, version 1, 0) and the value serializer's bytes. A file that is not
// one raises "Corrupt save file <path>". `data` is 16-byte aligned.
void read_save_file(LuaStack& stack, const void* data, uint32_t size, const char* path);

}  // namespace script_interface_save

}  // namespace kelvaron
