#pragma once
// The voice chat's Lua tables: PsnVoip (rooms, clients, the frame update and
// who is talking), PsnVoipRoom (a hosted room's members) and PsnVoipClient (a
// joined room seen by a member, a heavy value of that type).

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace psn {
class PsnVoip;
}

namespace script_interface_psn::voice {

// Without a voice chat object the functions raise "VoIP is not available.".
void load(LuaEnvironment& env, Application& application, psn::PsnVoip* voip);

}  // namespace script_interface_psn::voice
}  // namespace kelvaron
