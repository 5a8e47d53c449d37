/*
 * Formats the file names of a package's bundle, its numbered patches and their companions into
 * fixed buffers returned by value, and probes for patches by formatting one name after another.
 */
#include "foundation/resource/bundle_name.h"

#include "foundation/io/file_system.h"

#include <cstdio>

namespace kelvaron {

BundleFileNames bundle_file_names(ResourceID package)
{
	BundleFileNames names;
	unsigned long long id = package.id();
	snprintf(names.name, sizeof(names.name), "%016llx", id);
	snprintf(names.stream_name, sizeof(names.stream_name), "%016llx.stream", id);
	return names;
}

BundleFileNames bundle_patch_file_names(ResourceID package, unsigned patch)
{
	BundleFileNames names;
	unsigned long long id = package.id();
	snprintf(names.name, sizeof(names.name), "%016llx.patch_%u", id, patch);
	snprintf(names.stream_name, sizeof(names.stream_name), "%016llx.patch_%u.stream", id, patch);
	return names;
}

BundleFileNames bundle_file_names(const char* name)
{
	BundleFileNames names;
	snprintf(names.name, sizeof(names.name), "%s", name);
	// sizeof(".stream") is 8 as it counts the terminating zero, so room is 39 - 8 = 31, the
	// longest text that names.name can hold.
	int room = static_cast<int>(sizeof(names.stream_name) - sizeof(".stream"));
	snprintf(names.stream_name, sizeof(names.stream_name), "%.*s.stream", room, names.name);
	return names;
}

unsigned count_bundle_patches(const FileSystem& fs, ResourceID package)
{
	unsigned n = 0;
	while (fs.exists(bundle_patch_file_names(package, n).name))
		++n;
	return n;
}

}  // namespace kelvaron
