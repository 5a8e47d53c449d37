#pragma once
// The Lua network modules: the Network table with the console command
// "network", the RPC table, GameSession and UnitSynchronizer; and the LAN
// backend's functions with LanClient, LanLobby and LanLobbyBrowser.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_network {
void load(LuaEnvironment& env, Application& app);
}

namespace script_network {
void load(LuaEnvironment& env);
}

namespace script_game_session {
void load(LuaEnvironment& env);
}

namespace script_unit_synchronizer {
void load(LuaEnvironment& env);
}

namespace script_interface_lan {
void load(LuaEnvironment& env, Application& app);
// What the game left running when it ends, each with a warning line: the
// session is ended (a replay closed) and the LAN client shut down, its last
// reliable data sent.
void unload(LuaEnvironment& env);
}

}  // namespace kelvaron
