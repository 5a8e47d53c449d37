/*
 * Hands out numbered contexts and handles from fixed tables and keeps each user's unlocked
 * trophies as flag words on disk. A caller creates a context and a handle, registers the context,
 * and may then unlock trophies or read their state. No flags are cached: each call reads the file,
 * so contexts with the same user and service label see each other's unlocks. One mutex guards the
 * tables, the root and the file work, and context creation can also be made to wait on a condition
 * variable.
 */
#include "platform/np_trophy/np_trophy.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/local_data.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::np_trophy {

namespace np_trophy_internal {

constexpr unsigned CONTEXT_MAX = 16;
constexpr unsigned HANDLE_MAX = 32;

struct ContextSlot {
	bool used = false;
	bool registered = false;
	UserId user = 0;
	uint32_t service_label = 0;
};

std::mutex _lock;
std::condition_variable _released;
bool _hold_contexts = false;
fault::InjectedFailure _failures;
SystemString _root;
// Slot i is known to callers as context i + 1, and handles are numbered the same way, so 0 is
// never a valid number.
ContextSlot _contexts[CONTEXT_MAX];
bool _handles[HANDLE_MAX] = {};

SystemString root_locked() { return _root.empty() ? default_local_data_directory("trophies") : _root; }

SystemString user_directory_locked(UserId user)
{
	char u[16];
	snprintf(u, sizeof(u), "%d", static_cast<int>(user));
	return root_locked() + "/" + u;
}

// The path depends on user and service label, not on the context number, so a context created
// later finds the same state.
SystemString state_path_locked(const ContextSlot& c)
{
	char label[16];
	snprintf(label, sizeof(label), "%u", c.service_label);
	return user_directory_locked(c.user) + "/" + label;
}

// A missing file is nothing unlocked yet; a file of another size is broken and
// reads as nothing unlocked too.
FlagArray read_state_locked(const ContextSlot& c)
{
	FlagArray flags{};
	int fd = ::open(state_path_locked(c).c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return flags;
	FlagArray in{};
	char extra;
	// The second read must meet the end of the file. The flags take 16 bytes: a file of 17 passes
	// the first read and fails here, a shorter one fails the first.
	if (::read(fd, &in, sizeof(in)) == static_cast<ssize_t>(sizeof(in)) && ::read(fd, &extra, 1) == 0)
		flags = in;
	::close(fd);
	return flags;
}

// Replaces the state in one step, so that a failed write keeps the last one.
bool write_state_locked(const ContextSlot& c, const FlagArray& flags)
{
	return replace_local_data_file(state_path_locked(c), &flags, sizeof(flags));
}

ContextSlot* find_context_locked(Context context)
{
	// The range is checked before the number is used as an index, as it comes from the caller.
	if (context < 1 || context > static_cast<Context>(CONTEXT_MAX) || !_contexts[context - 1].used)
		return nullptr;
	return &_contexts[context - 1];
}

bool valid_handle_locked(Handle handle)
{
	return handle >= 1 && handle <= static_cast<Handle>(HANDLE_MAX) && _handles[handle - 1];
}

// The checks every call on a registered context makes.
int check_locked(Context context, Handle handle, ContextSlot*& out)
{
	// The order decides which error is reported when several apply: context, then handle, then
	// registration. out may be set even when an error is returned.
	out = find_context_locked(context);
	if (!out)
		return ERROR_INVALID_CONTEXT;
	if (!valid_handle_locked(handle))
		return ERROR_INVALID_HANDLE;
	if (!out->registered)
		return ERROR_NOT_REGISTERED;
	return 0;
}

}  // namespace np_trophy_internal

using namespace np_trophy_internal;

int create_context(Context* context, UserId user, uint32_t service_label, uint64_t options)
{
	if (int r = _failures.take("create_context"))
		return r;
	if (!context || options != 0)
		return ERROR_INVALID_ARGUMENT;
	std::unique_lock<std::mutex> hold(_lock);
	// Waiting gives up _lock, so other calls go on meanwhile. The slot is looked for after the
	// wait, when the table may have changed.
	_released.wait(hold, [] { return !_hold_contexts; });
	for (unsigned i = 0; i < CONTEXT_MAX; ++i) {
		if (!_contexts[i].used) {
			// The lowest free slot is taken, so the number of a destroyed context is soon given
			// out again.
			_contexts[i] = ContextSlot{true, false, user, service_label};
			*context = static_cast<Context>(i + 1);
			return 0;
		}
	}
	return ERROR_EXCEEDS_MAX;
}

int destroy_context(Context context)
{
	if (int r = _failures.take("destroy_context"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	ContextSlot* c = find_context_locked(context);
	if (!c)
		return ERROR_INVALID_CONTEXT;
	*c = ContextSlot{};
	return 0;
}

int create_handle(Handle* handle)
{
	if (int r = _failures.take("create_handle"))
		return r;
	if (!handle)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	for (unsigned i = 0; i < HANDLE_MAX; ++i) {
		if (!_handles[i]) {
			_handles[i] = true;
			*handle = static_cast<Handle>(i + 1);
			return 0;
		}
	}
	return ERROR_EXCEEDS_MAX;
}

int destroy_handle(Handle handle)
{
	if (int r = _failures.take("destroy_handle"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (!valid_handle_locked(handle))
		return ERROR_INVALID_HANDLE;
	_handles[handle - 1] = false;
	return 0;
}

int register_context(Context context, Handle handle, uint64_t options)
{
	if (int r = _failures.take("register_context"))
		return r;
	if (options != 0)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	ContextSlot* c = find_context_locked(context);
	if (!c)
		return ERROR_INVALID_CONTEXT;
	// The handle only has to be open; it is not tied to the context, and later calls may pass
	// another.
	if (!valid_handle_locked(handle))
		return ERROR_INVALID_HANDLE;
	if (c->registered)
		return ERROR_ALREADY_REGISTERED;
	c->registered = true;
	return 0;
}

int unlock_trophy(Context context, Handle handle, TrophyId trophy_id, TrophyId* platinum_id)
{
	if (int r = _failures.take("unlock_trophy"))
		return r;
	if (!platinum_id)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	ContextSlot* c = nullptr;
	if (int r = check_locked(context, handle, c))
		return r;
	// Negative ids must be stopped here, before the id serves as a shift count and an array index.
	if (trophy_id < 0 || trophy_id >= static_cast<TrophyId>(NUM_MAX))
		return ERROR_INVALID_TROPHY_ID;
	*platinum_id = -1;
	// _lock is held from this read to the write below; otherwise two threads unlocking different
	// trophies could each write back flags that lack the other's.
	FlagArray flags = read_state_locked(*c);
	// Trophy 37 is bit 5 of word 1, so bit is 32.
	uint32_t bit = 1u << (trophy_id % 32);
	if (flags.flag_bits[trophy_id / 32] & bit)
		return ERROR_TROPHY_ALREADY_UNLOCKED;
	flags.flag_bits[trophy_id / 32] |= bit;
	// If the write fails, the trophy stays locked on disk and the unlock can be tried again.
	return write_state_locked(*c, flags) ? 0 : ERROR_INSUFFICIENT_SPACE;
}

int get_trophy_unlock_state(Context context, Handle handle, FlagArray* flags, uint32_t* count)
{
	if (int r = _failures.take("get_trophy_unlock_state"))
		return r;
	if (!flags || !count)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	// Both outputs are written after this check, so a failed call leaves them as they were.
	ContextSlot* c = nullptr;
	if (int r = check_locked(context, handle, c))
		return r;
	*flags = read_state_locked(*c);
	*count = NUM_MAX;
	return 0;
}

void set_root(const char* root)
{
	std::lock_guard<std::mutex> hold(_lock);
	_root = root ? root : "";
	// Paths are built by adding "/" to the root, so trailing slashes are dropped: "/data//"
	// becomes "/data". A lone "/" is kept, since an empty root would mean the default.
	while (_root.size() > 1 && _root.back() == '/')
		_root.pop_back();
}

unsigned open_contexts()
{
	std::lock_guard<std::mutex> hold(_lock);
	unsigned n = 0;
	for (const ContextSlot& c : _contexts)
		n += c.used ? 1 : 0;
	return n;
}

unsigned open_handles()
{
	std::lock_guard<std::mutex> hold(_lock);
	unsigned n = 0;
	for (bool h : _handles)
		n += h ? 1 : 0;
	return n;
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void hold_context_creation(bool h)
{
	{
		std::lock_guard<std::mutex> hold(_lock);
		_hold_contexts = h;
	}
	// Notified after the lock is released, so a woken thread need not block on it at once. When h
	// is true the waiters wake, see the flag and wait again.
	_released.notify_all();
}

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	_hold_contexts = false;
	// Threads waiting in create_context are let go as well, but they need _lock to continue, so
	// they pick their slots from the cleared table. The root stays as set.
	_released.notify_all();
	for (ContextSlot& c : _contexts)
		c = ContextSlot{};
	for (bool& h : _handles)
		h = false;
	_failures.clear();
}

}  // namespace platform::np_trophy
