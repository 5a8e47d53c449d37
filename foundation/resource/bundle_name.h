#pragma once
// How a package's bundle and its patches are named on disk: the package id in
// 16 lower-case hex digits, patch N as "<bundle>.patch_N", each file with its
// "<file>.stream" companion.

#include "foundation/resource/bundle.h"
#include "foundation/resource/resource_locator.h"

namespace kelvaron {

class FileSystem;

struct BundleFileNames {
	char name[Bundle::MAX_BUNDLE_NAME_LENGTH];
	char stream_name[Bundle::MAX_STREAM_NAME_LENGTH];
};

BundleFileNames bundle_file_names(ResourceID package);
BundleFileNames bundle_patch_file_names(ResourceID package, unsigned patch);
// A bundle known by its file name (one a folder listing found) and its
// companion; the name must leave room for the ".stream" suffix.
BundleFileNames bundle_file_names(const char* name);

// How many patches of the package fs holds, counting up from patch 0 to the
// first one missing: later patches after a gap are never used.
unsigned count_bundle_patches(const FileSystem& fs, ResourceID package);

}  // namespace kelvaron
