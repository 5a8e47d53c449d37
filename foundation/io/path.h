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

// Every '\\' becomes '/', in place.
void fix_slashes(char* dir);
// dir and file with one '/' between them when both are non-empty and dir is not
// "/" itself; no separator already there is looked for.
DynamicString join(const char* dir, const char* file, Allocator& a);
// p1 + '/' + p2, the '/' only when both are non-empty.
DynamicString join_forward(const char* p1, const char* p2, Allocator& a);
// The text after the last separator (all of it without one).
unsigned base_name_length(const char* path);
DynamicString base_name(const char* path, Allocator& a);
// The text before the last separator ("" without one).
unsigned directory_name_length(const char* path);
DynamicString directory_name(const char* path, Allocator& a);
// parts becomes the components, a leading "/" kept as a component of its own.
void split(const char* path, Vector<DynamicString>& parts);
// Appends dir joined to each of files.
void join(const char* dir, const Vector<DynamicString>& files, Vector<DynamicString>& res);
// The text after the last '.', or the terminator without one.
const char* extension_part(const char* path);
// The same in lower case.
DynamicString extension(const char* path, Allocator& a);
// Whether there is a '.' anywhere.
bool has_extension(const char* path);
// Whether the extension equals pattern, ignoring case; "" matches no extension.
bool has_extension(const char* path, const char* pattern);
// Cuts the text from the last '.'.
void strip_extension(DynamicString& path);
DynamicString strip_extension(const char* path, Allocator& a);
// path + '.' + ext.
DynamicString append_extension(const char* path, const char* ext, Allocator& a);
// path must have an extension; an empty ext removes it.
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
