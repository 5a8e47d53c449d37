#pragma once
// The machine's file calls the save data stand-in is built of: whole files
// written and synced, directory trees made, merged, swapped and removed.

#include "platform/kernel/system_allocator.h"

#include <cstddef>
#include <cstdint>

namespace platform::save_data::save_data_files {

enum class Status { OK, NO_SPACE, FAILED };

// Reads at most max_size bytes; a longer file is FAILED.
Status read_file(const char* path, SystemBytes& out, size_t max_size);
// Creates or truncates the file and writes every byte, then syncs it when asked.
Status write_file(const char* path, const void* data, size_t size, bool sync);
// Writes every byte over a file of that many: no block of it is freed and
// taken again, as a truncation would.
Status overwrite_file(const char* path, const void* data, size_t size);
bool is_directory(const char* path);
// The names of the directories in dir (none when it cannot be read).
void list_directories(const char* dir, SystemVector<SystemString>& out);
// Makes dir and every missing parent.
Status make_tree(const char* dir);
// Makes dir empty, and every missing parent: what was there is removed first.
Status make_empty_directory(const char* dir);
// Removes the tree at path; a missing path is OK.
Status remove_tree(const char* path);

// A tree's entries below its root, each directory after what it holds: what
// a merge found in the tree it merged from, to remove it after the swap
// without reading it again.
struct Entry {
	SystemString path;
	bool directory;
	// A directory whose entries were not listed (the other tree has a file of
	// its name): removed as a whole tree.
	bool unlisted;
};
using Entries = SystemVector<Entry>;

// Every file under `from` that `to` lacks is linked into `to`, directories
// made as needed, so that `to` then holds the union, its own files winning;
// then every file and directory of `to` is synced, each directory after what
// it holds, so that a rename of `to` publishes data that is on the disk.
// With `root_entries_synced`, the entries of `to` itself are known to be on
// the disk already, and `to` is synced only when the merge adds one; a
// `synced_file` of `to` itself is known to be on the disk as it is, and is
// not synced again (null for none).
// `from` missing is no error: `from_found` says whether it was there, and
// `from_tree` gets what it held.
Status merge_and_sync(const char* from, const char* to, bool root_entries_synced, const char* synced_file,
                      bool& from_found, Entries& from_tree);
// Removes what merge_and_sync listed, now at `root`, but root, its file
// `keep_file` and its directory `keep_dir`, which is left empty of what was
// listed: the bare tree is_bare_tree looks for. Entries of root itself that
// go are synced gone, so that the tree's root entries are on the disk as
// they are seen.
Status clear_listed(const char* root, const Entries& tree, const char* keep_dir, const char* keep_file);
// What tells one file from another, and its own state since it last changed:
// a write, a rename or a link of it moves its change time.
struct FileIdentity {
	uint64_t device;
	uint64_t inode;
	int64_t change_seconds;
	int64_t change_nanoseconds;
	bool operator==(const FileIdentity&) const = default;
};
// False when the path cannot be looked at.
bool file_identity(const char* path, FileIdentity& out);
// Whether dir holds its directory `sub`, empty, and its file `file`, and
// nothing else.
bool is_bare_tree(const char* dir, const char* sub, const char* file);

Status sync_directory(const char* dir);
// The two paths change places in one step.
Status exchange(const char* a, const char* b);
Status rename(const char* from, const char* to);

// Test hook: called with each path before it is synced; null for none.
using SyncHook = void (*)(const char* path, void* user);
void set_sync_hook(SyncHook hook, void* user);

}  // namespace platform::save_data::save_data_files
