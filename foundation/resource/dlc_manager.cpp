/*
 * Looks for one package's bundle and patches in each sub-directory of a root folder and adds a
 * ResourcePackage to the caller's array for each file found. The directory manager sorts the
 * folders and hands them one by one to a helper, which decides where in the array a member goes.
 * That position matters: base bundles go to the back and patches to the front. The null manager
 * has the same interface and leaves the array untouched.
 */
#include "foundation/resource/dlc_manager.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/io/path.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/bundle_name.h"
#include "foundation/resource/resource_package.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

namespace {

class NullDlcManager : public IDlcManager {
public:
	void add_bundle_with_patches(IdString32, const ResourceID&, const PropertyArray&, Allocator&,
	                             Array<ResourcePackage*>&) override
	{
	}
};

// Works around the members already in `packages`. Starting from [B], a folder with base D and
// patches 0 and 1 gives [B, D], then [p0, B, D], then [p1, p0, B, D]: the highest patch ends up
// first. Patches are added even when the folder has no base bundle.
void add_bundles_and_patches_from_file_system(FileSystem& fs, IdString32 debug_name, const ResourceID& name,
                                              const PropertyArray& order, ResourceManager& resource_manager,
                                              Allocator& allocator, Array<ResourcePackage*>& packages)
{
	BundleFileNames base = bundle_file_names(name);
	if (fs.exists(base.name)) {
		ResourcePackage* p = allocator.make_new<ResourcePackage>(allocator, resource_manager, debug_name);
		p->set_bundle(fs, base.name, base.stream_name, order);
		packages.push_back(p);
	}
	for (unsigned i = 0, patches = count_bundle_patches(fs, name); i < patches; ++i) {
		BundleFileNames patch = bundle_patch_file_names(name, i);
		ResourcePackage* p = allocator.make_new<ResourcePackage>(allocator, resource_manager, debug_name);
		p->set_bundle(fs, patch.name, patch.stream_name, order);
		// Inserting at the front while i counts up is what reverses the patches; appending or
		// counting down would change their order.
		packages.insert(packages.begin(), p);
	}
}

class DirectoryDlcManager : public IDlcManager {
public:
	DirectoryDlcManager(ResourceManager& rm, const char* dir) : _resource_manager(rm), _fs(dir) {}

	void add_bundle_with_patches(IdString32 debug_name, const ResourceID& name, const PropertyArray& order,
	                             Allocator& allocator, Array<ResourcePackage*>& packages) override
	{
		// The listing and joined paths are scratch data and use the temporary allocator; the
		// packages outlive this call and come from the caller's.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Vector<DynamicString> names(ta);
		_fs.entries("", names);
		// Makes the member order independent of the order in which the folder is listed. The
		// comparison is by bytes, so "dlc10" sorts before "dlc2". With folders a and b, each
		// holding a base and one patch, [B] becomes [b.p0, a.p0, B, a, b].
		std::sort(names.begin(), names.end(),
		          [](const DynamicString& a, const DynamicString& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
		for (unsigned i = 0; i < names.size(); ++i) {
			Error<bool> directory = _fs.is_directory(names[i].c_str());
			// Plain files, and entries whose kind cannot be determined, are skipped without a
			// message.
			if (directory.is_error() || !directory.value())
				continue;
			// Checked before the name is joined to the root, so a refused name is never opened as
			// a file system.
			if (const char* why = path::refuse_outside_root(names[i].c_str())) {
				logging::warning("DlcManager", "Skipping DLC folder %s: %s", names[i].c_str(), why);
				continue;
			}
			DynamicString root = path::join(_fs.root(), names[i].c_str(), ta);
			FileSystem fs(root.c_str());
			add_bundles_and_patches_from_file_system(fs, debug_name, name, order, _resource_manager, allocator,
			                                         packages);
		}
	}

private:
	ResourceManager& _resource_manager;
	FileSystem _fs;
};

}  // namespace

IDlcManager* make_directory_dlc_manager(Allocator& a, ResourceManager& rm, const char* dir)
{
	return a.make_new<DirectoryDlcManager>(rm, dir);
}

IDlcManager* make_null_dlc_manager(Allocator& a) { return a.make_new<NullDlcManager>(); }

// Must get the allocator that made the manager.
void destroy_dlc_manager(Allocator& a, IDlcManager* manager)
{
	if (manager)
		a.make_delete(manager);
}

}  // namespace kelvaron
