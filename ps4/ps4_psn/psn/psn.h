#pragma once
// The game's platform online services: the title's online identity, sign-in
// and network state, the invitation dialog, and the service managers made at
// set-up and updated once a frame. Main thread only.

#include "foundation/collection/array.h"
#include "foundation/collection/pair.h"

namespace kelvaron {

class ThreadManager;
class ConstConfigItem;
class Application;
class LuaEnvironment;

namespace psn {

// Sign-in state by platform user, one entry per user the platform ever
// reported; made by setup, null before and after.
using NpStates = Array<Pair<int, int>>;
extern NpStates* np_states;

struct CtlState {
	enum Enum { DISCONNECTED = 0, CONNECTING = 1, IPOBTAINING = 2, IPOBTAINED = 3, UNKNOWN = 4 };
};
extern CtlState::Enum ctl_state;
extern int net_ctl_callback_id;

struct InviteStatus {
	enum Enum { RUNNING = 0, SENT = 1, ABORTED = 2 };
};
extern InviteStatus::Enum invite_status;

// A platform step that fails is logged and ends the set-up: the program then
// runs without the service managers.
void setup(ThreadManager& thread_manager, ConstConfigItem& settings, Application& application);
// Delivers the platform's callbacks, follows the invitation dialog and updates
// the managers.
void update();
void shutdown();

// Opens the invitation dialog for the session; the user picks at most
// max_invitees players.
void invite_to_session(const char* session_id, const char* message, int max_invitees);
unsigned num_invited();
// The i-th invited player's online id, i from 1 to num_invited(); any other i
// is an assertion failure and answers null.
const char* get_invited(unsigned i);

}  // namespace psn

namespace script_interface_psn {

// Registers the online services' Lua tables: every table with its constants,
// and the account, sign-in and network functions.
void load(LuaEnvironment& environment, Application& application);
// Ends what the game left running of the online services when it ends (a
// matching client, its session), each with a warning line.
void unload(LuaEnvironment& environment);

}  // namespace script_interface_psn

}  // namespace kelvaron
