#pragma once
// Building and taking apart file paths as pure text. '/' joins; both '/' and
// '\\' separate; paths are never normalised ("." and ".." stay in the text).

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

namespace path_internal {
bool is_directory_separator(char c);
extern const char* const directory_separator_string;
}  // namespace path_internal

namespace path {

void fix_slashes(char* dir);
DynamicString join(const char* dir, const char* file, Allocator& a);
DynamicString join_forward(const char* p1, const char* p2, Allocator& a);
unsigned base_name_length(const char* path);
DynamicString base_name(const char* path, Allocator& a);
unsigned directory_name_length(const char* path);
DynamicString directory_name(const char* path, Allocator& a);
void split(const char* path, Vector<DynamicString>& parts);
void join(const char* dir, const Vector<DynamicString>& files, Vector<DynamicString>& res);
const char* extension_part(const char* path);
DynamicString extension(const char* path, Allocator& a);
bool has_extension(const char* path);
bool has_extension(const char* path, const char* pattern);
void strip_extension(DynamicString& path);
DynamicString strip_extension(const char* path, Allocator& a);
DynamicString append_extension(const char* path, const char* ext, Allocator& a);
DynamicString replace_extension(const char* path, const char* ext, Allocator& a);

// True when any component of the path is "..".
bool has_parent_component(const char* path);

// The one check for a name from outside the program (a console command, a
// script, a folder listing, a save name) that is about to be joined under a
// root: null when the name stays inside the root, otherwise why it does not (it
// is absolute, names a drive or device, or has a ".." component). The file
// systems take paths as they are, so every such name passes here first.
const char* refuse_outside_root(const char* name);

}  // namespace path

}  // namespace kelvaron
