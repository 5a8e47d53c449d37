#pragma once
// The low-level file operations of the console, on complete console paths.
// Files open as SystemFile values.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/error_result.h"
#include "foundation/collection/vector.h"
#include "foundation/io/i_file_system.h"
#include "foundation/io/system_file.h"

namespace kelvaron::file_system_platform_interface {

// The same contracts as IFileSystem's operations of the same names.
void entries(const char* path, Vector<DynamicString>& files);
bool exists(const char* path);
Error<IFileSystem::FileTime> last_modified_time(const char* path);
Error<bool> is_directory(const char* path);
Error<unsigned> size(const char* path);
void make_file(const char* path);
void make_directory(const char* path);
void make_tree(const char* path);
void remove_file(const char* path);
void remove_directory(const char* path);
const char* rename(const char* old_path, const char* new_path);
// The size is taken from the open descriptor, so it is the size of the file
// that was opened even if the path is replaced meanwhile.
Error<SystemFile> open_input(const char* path);
Error<SystemFile> open_output(const char* path, bool append);
// Null on success, else an error message.
const char* sync_file(const char* path);

}  // namespace kelvaron::file_system_platform_interface
