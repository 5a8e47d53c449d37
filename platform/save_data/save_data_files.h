#pragma once
// The machine's file calls the save data stand-in is built of: whole files
// written and synced, directory trees made, linked, swapped and removed.

#include "platform/kernel/system_allocator.h"

#include <cstddef>

namespace platform::save_data::save_data_files {

enum class Status { OK, NO_SPACE, FAILED };

// Reads at most max_size bytes; a longer file is FAILED.
Status read_file(const char* path, SystemBytes& out, size_t max_size);
// Creates or truncates the file and writes every byte, then syncs it when asked.
Status write_file(const char* path, const void* data, size_t size, bool sync);
bool exists(const char* path);
bool is_directory(const char* path);
// The names of the directories in dir (none when it cannot be read).
void list_directories(const char* dir, SystemVector<SystemString>& out);
// Makes dir and every missing parent.
Status make_tree(const char* dir);
// Removes the tree at path; a missing path is OK.
Status remove_tree(const char* path);
// Every file under from that to lacks is linked into to, directories made as
// needed: to then holds the union, its own files winning.
Status link_missing(const char* from, const char* to);
// Syncs every file and directory of the tree, so that a rename of its root
// publishes data that is on the disk.
Status sync_tree(const char* dir);
Status sync_directory(const char* dir);
// The two paths change places in one step.
Status exchange(const char* a, const char* b);
Status rename(const char* from, const char* to);

}  // namespace platform::save_data::save_data_files
