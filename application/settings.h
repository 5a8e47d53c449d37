#pragma once
// The application's settings: the settings file with its includes and the
// editor settings merged over it, frozen into one read-only block.

#include "foundation/collection/hash_set.h"
#include "foundation/collection/id_string.h"
#include "foundation/config/const_config.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class DynamicConfigValue;
class DynamicString;
class FileSystem;

// Settings paths and include names are relative to the root of `fs`, the
// bundle or data directory.
void load_settings_with_includes(FileSystem& fs, const char* path, DynamicConfigValue& out);
// `used` holds the hashes of the files on the include chain being loaded.
void load_settings_with_includes(FileSystem& fs, const char* path, DynamicConfigValue& out,
                                 HashSet<uint64_t>& used);
void load_settings_without_includes(FileSystem& fs, const char* path, DynamicConfigValue& out);
void load_includes(FileSystem& fs, DynamicConfigValue& value, HashSet<uint64_t>& used);
// Objects merge key by key; any other value of src replaces dst's whole.
void merge_settings(DynamicConfigValue& dst, const DynamicConfigValue& src);

namespace settings {

// The frozen settings of `ini` (with includes) and `editor_ini` (merged over
// it, when not empty), in one block on `a` that a single deallocate frees.
// `boot_package` is the main file's "boot_package": the editor cannot change
// what boots.
// Files are read below `directory`, the bundle or data directory.
ConstConfigRoot* load(const char* directory, const char* ini, const char* editor_ini, Allocator& a,
                      IdString64& boot_package);

// Loads `ini` and `editor_ini` (when not empty) with their includes as load()
// does, without keeping them, to learn whether they can be loaded: a file that
// cannot be read, is not UTF-8, does not parse or includes itself fails, with
// the reason in `failure`, instead of stopping the program. What the settings
// say is not checked.
bool check(const char* directory, const char* ini, const char* editor_ini, DynamicString& failure);

// The screen aspect ratio: the user setting "aspect_ratio" when it is a
// number, else the platform renderer's "aspect_ratio", else -1.
float screen_aspect(ConstConfigItem settings, const DynamicConfigValue& user_settings);

}  // namespace settings

}  // namespace kelvaron
