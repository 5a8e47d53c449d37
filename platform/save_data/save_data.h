#pragma once
// Stand-in for the console's save data library: each save is a directory of a
// user's (and title's) save data, mounted to be read or written, with its
// parameters (title, subtitle, detail), an icon and a size in blocks counted
// against the user's quota.
//
// Here a save is a directory under a root the program chooses (by default
// the user's data directory): <root>/<user>/<title>/<dir>/, its files in
// files/, its parameters and size in param, its icon in icon.png. Title ids
// and directory names that could leave the root are refused.
// A mount point is the path of the directory the files are read and written
// in. A save mounted for writing gets a staging directory of its own; the
// stored save is replaced by it in one step at umount, so a save that fails
// half way leaves the data it had. The save it replaced, emptied of its
// files, stays there for the next save of that slot to be staged in, and goes
// with the save when it is deleted. Calls may come from any thread.

#include "platform/kernel/system_allocator.h"

#include <cstddef>
#include <cstdint>

namespace platform::save_data {

using UserId = int32_t;
using Blocks = uint64_t;

constexpr unsigned BLOCK_SIZE = 32768;
constexpr unsigned TITLE_ID_DATA_SIZE = 10;
constexpr unsigned DIRNAME_DATA_MAXSIZE = 32;
constexpr unsigned MOUNT_POINT_DATA_MAXSIZE = 1024;
constexpr unsigned TITLE_MAXSIZE = 128;
constexpr unsigned SUBTITLE_MAXSIZE = 128;
constexpr unsigned DETAIL_MAXSIZE = 1024;
// Mounted at once, by every user.
constexpr unsigned MOUNT_MAX = 16;
// The quota of one user's save data until a test sets another: 1 GiB.
constexpr Blocks DEFAULT_QUOTA_BLOCKS = 32768;

// Mount modes, combined.
constexpr uint32_t MOUNT_MODE_RDONLY = 1;
constexpr uint32_t MOUNT_MODE_RDWR = 2;
constexpr uint32_t MOUNT_MODE_CREATE = 4;

// Parameter types of set_param.
constexpr uint32_t PARAM_TYPE_ALL = 0;

constexpr int ERROR_PARAMETER = static_cast<int>(0x809F0001u);
constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x809F0002u);
constexpr int ERROR_BUSY = static_cast<int>(0x809F0003u);
constexpr int ERROR_NOT_MOUNTED = static_cast<int>(0x809F0004u);
// Reading or writing the machine's files failed.
constexpr int ERROR_INTERNAL = static_cast<int>(0x809F0006u);
constexpr int ERROR_NOT_FOUND = static_cast<int>(0x809F0008u);
// The user's quota does not hold the blocks asked for.
constexpr int ERROR_NO_SPACE = static_cast<int>(0x809F0009u);
// The machine's disk is full.
constexpr int ERROR_NO_SPACE_FS = static_cast<int>(0x809F000Au);
constexpr int ERROR_MOUNT_FULL = static_cast<int>(0x809F000Eu);
// The save's parameters are missing or unreadable.
constexpr int ERROR_BROKEN = static_cast<int>(0x809F000Fu);

struct TitleId {
	char data[TITLE_ID_DATA_SIZE];
	char padding[6];
};

struct DirName {
	char data[DIRNAME_DATA_MAXSIZE];
};

struct MountPoint {
	char data[MOUNT_POINT_DATA_MAXSIZE];
};

struct InitParams {
	int32_t priority;
};

// Title ids and directory names hold letters, digits, "-" and "_"; a null
// title id is the running program's own.
struct Mount {
	UserId user_id;
	const TitleId* title_id;
	const DirName* dir_name;
	const void* fingerprint;
	// The save's size; a save mounted for writing keeps the larger of this and
	// what it had.
	Blocks blocks;
	uint32_t mount_mode;
};

struct MountResult {
	MountPoint mount_point;
	// With ERROR_NO_SPACE, the blocks the quota lacks.
	Blocks required_blocks;
	uint32_t mount_status;
};

struct Param {
	char title[TITLE_MAXSIZE];
	char sub_title[SUBTITLE_MAXSIZE];
	char detail[DETAIL_MAXSIZE];
	uint32_t user_param;
	int64_t mtime;
	uint8_t reserved[32];
};

struct Icon {
	const void* buf;
	size_t buf_size;
	size_t data_size;
};

struct Delete {
	UserId user_id;
	const TitleId* title_id;
	const DirName* dir_name;
};

int initialize(const InitParams* params);
int terminate();
// A save whose param file is missing or unreadable mounts for reading as
// ERROR_BROKEN; mounted for writing, it gets new parameters of the blocks
// asked for, keeps its files, and a warning says so.
int mount(const Mount* mount, MountResult* result);
// A mount for writing replaces the stored save with what was written, keeping
// the files it did not write; a mount for reading is released.
int umount(const MountPoint* mount_point);
// Forgets what was written through a mount for writing: its umount then keeps
// the stored save as it was (and stores nothing for a save it would have made).
int discard(const MountPoint* mount_point);
int save_icon(const MountPoint* mount_point, const Icon* icon);
int set_param(const MountPoint* mount_point, uint32_t type, const void* buffer, size_t size);
// Removes a save that is not mounted.
int delete_data(const Delete* del);

// Where the saves are kept; before the first call that touches them. An empty
// or null root goes back to the default: $XDG_DATA_HOME/tarnvel2/save_data,
// else ~/.local/share/tarnvel2/save_data.
void set_root(const char* root);
SystemString root();

// Test hooks.
void set_quota_blocks(Blocks blocks);
// What a save holds: its parameters and size; false when it does not exist.
bool stored_param(UserId user, const char* title_id, const char* dir_name, Param* param, Blocks* blocks);
// The directory of a save's files (it need not exist).
bool stored_files_directory(UserId user, const char* title_id, const char* dir_name, char* path, size_t size);
unsigned mounted();
// Called with each path the stand-in syncs, before it syncs it; null for none.
using SyncHook = void (*)(const char* path, void* user);
void set_sync_hook(SyncHook hook, void* user);
// The next call whose name equals `call` ("initialize", "terminate", "mount",
// "umount", "discard", "save_icon", "set_param", "delete_data") returns `code`.
void inject_failure(const char* call, int code);
void clear_injected_failures();
// Releases every mount without storing it, forgets the injected failures and
// the quota; the stored saves stay.
void reset();

}  // namespace platform::save_data
