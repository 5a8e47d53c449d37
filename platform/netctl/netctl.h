#pragma once
// Stand-in for the console's network control library: the state of the
// console's network connection, and callbacks, delivered from check_callback,
// when it changes. Here the network is the machine's loopback, which is always
// there: the state is IP_OBTAINED unless a test says otherwise.

namespace platform::netctl {

constexpr int STATE_DISCONNECTED = 0;
constexpr int STATE_CONNECTING = 1;
constexpr int STATE_IPOBTAINING = 2;
constexpr int STATE_IPOBTAINED = 3;

// Events a callback hears.
constexpr int EVENT_TYPE_DISCONNECTED = 1;
constexpr int EVENT_TYPE_DISCONNECT_REQ_FINISHED = 2;
constexpr int EVENT_TYPE_IPOBTAINED = 3;

constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80412101u);
constexpr int ERROR_CALLBACK_MAX = static_cast<int>(0x80412104u);
constexpr int ERROR_ID_NOT_FOUND = static_cast<int>(0x80412105u);
constexpr int ERROR_INVALID_ID = static_cast<int>(0x80412106u);
constexpr int ERROR_INVALID_ADDR = static_cast<int>(0x80412107u);

using Callback = void (*)(int event_type, void* arg);

// At most 8 callbacks; the id is written to *id.
int register_callback(Callback callback, void* arg, int* id);
int unregister_callback(int id);
// Runs the callbacks for every change since the last check, in order.
int check_callback();
int get_state(int* state);

// Test hooks.
// Sets the state; callbacks hear of a change at the next check.
void set_state(int state);
int registered_callbacks();
// The next call whose name equals `call` ("register_callback",
// "unregister_callback", "check_callback", "get_state") returns `code`.
void inject_failure(const char* call, int code);
void clear_injected_failures();
// IP_OBTAINED, no callbacks, nothing pending.
void reset();

}  // namespace platform::netctl
