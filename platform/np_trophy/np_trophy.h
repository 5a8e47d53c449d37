#pragma once
// Stand-in for the console's trophy library: a context per user and title,
// registered before use, through which the game's trophies are unlocked and
// their unlock state read, with handles for the calls in between.
//
// Here a user's unlocked trophies are a file under a root the program chooses
// (by default the user's data directory): <root>/<user>/<service label>, the
// flag words as they are read back. They outlive the process. Calls may come
// from any thread.

#include "platform/kernel/system_allocator.h"

#include <cstdint>

namespace platform::np_trophy {

using Context = int32_t;
using Handle = int32_t;
using TrophyId = int32_t;
using UserId = int32_t;

constexpr Context INVALID_CONTEXT = -1;
constexpr Handle INVALID_HANDLE = -1;
constexpr unsigned NUM_MAX = 128;

constexpr int ERROR_UNKNOWN = static_cast<int>(0x80551600u);
constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x80551604u);
constexpr int ERROR_EXCEEDS_MAX = static_cast<int>(0x80551606u);
constexpr int ERROR_INVALID_HANDLE = static_cast<int>(0x80551608u);
constexpr int ERROR_INVALID_CONTEXT = static_cast<int>(0x80551609u);
constexpr int ERROR_INVALID_TROPHY_ID = static_cast<int>(0x8055160Au);
constexpr int ERROR_TROPHY_ALREADY_UNLOCKED = static_cast<int>(0x8055160Cu);
constexpr int ERROR_NOT_REGISTERED = static_cast<int>(0x8055160Fu);
constexpr int ERROR_ALREADY_REGISTERED = static_cast<int>(0x80551610u);
constexpr int ERROR_INSUFFICIENT_SPACE = static_cast<int>(0x80551612u);

// One bit a trophy: trophy i is bit i % 32 of word i / 32.
struct FlagArray {
	uint32_t flag_bits[NUM_MAX / 32];
};

int create_context(Context* context, UserId user, uint32_t service_label, uint64_t options);
int destroy_context(Context context);
int create_handle(Handle* handle);
int destroy_handle(Handle handle);
int register_context(Context context, Handle handle, uint64_t options);
// The platinum trophy unlocked with it goes to platinum_id, else -1.
int unlock_trophy(Context context, Handle handle, TrophyId trophy_id, TrophyId* platinum_id);
// count: the trophies the title has.
int get_trophy_unlock_state(Context context, Handle handle, FlagArray* flags, uint32_t* count);

// Where the unlock states are kept; an empty or null root goes back to the
// default: $XDG_DATA_HOME/tarnvel2/trophies, else ~/.local/share/tarnvel2/trophies.
void set_root(const char* root);

// Test hooks.
unsigned open_contexts();
unsigned open_handles();
// The next call whose name equals `call` ("create_context", "destroy_context",
// "create_handle", "destroy_handle", "register_context", "unlock_trophy",
// "get_trophy_unlock_state") returns `code`.
void inject_failure(const char* call, int code);
// While held, context creation waits (on the calling thread) until released.
void hold_context_creation(bool hold);
// Forgets contexts, handles and injected failures, as a restarted console
// would; the unlock states on disk stay.
void reset();

}  // namespace platform::np_trophy
