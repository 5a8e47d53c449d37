#pragma once
// One logical package made of member packages loaded in step, front to back:
// the newest patch bundle first, then older patches, the base bundle and any
// downloadable-content copies. The first copy of a resource loaded wins.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/resource_package.h"

namespace kelvaron {

class FileSystem;
class IDlcManager;

// Main thread; every operation reaches every member, in order, with the calling
// order of ResourcePackage.
class PatchedResourcePackage {
public:
	PatchedResourcePackage(Allocator& a, ResourceManager& rm, IdString32 debug_name);
	// Destroys the members, which must be CREATED, FLUSHED or UNLOADED.
	~PatchedResourcePackage();

	// A new member without a bundle, at the end.
	ResourcePackage* add();
	// Members for the package's bundle, its patches (newest first) and the copies
	// the DLC manager finds.
	void add_bundle_with_patches(FileSystem& fs, const IdString64& name, const PropertyArray& property_preference_order,
	                             IDlcManager& dlc_manager);

	void load();
	// False at the first member not loaded yet; true without members.
	bool has_loaded();
	void flush();
	void unload();
	void reload(const IdString64& type, const IdString64& name, Array<ResourcesReloadedItem>& reloaded);
	void patch_reload(const IdString64& type, const IdString64& name, void* data, uint32_t len,
	                  ResourcesReloadedItem& reloaded);
	void unload(Array<ResourcesReloadedItem>& reloaded);
	void loaded_resources(Vector<ResourceLocator>& result) const;
	// The last member's state.
	ResourcePackage::State state() const;

	unsigned num_packages() const { return _packages.size(); }
	ResourcePackage& package(unsigned i) { return *_packages[i]; }

	PatchedResourcePackage(const PatchedResourcePackage&) = delete;
	PatchedResourcePackage& operator=(const PatchedResourcePackage&) = delete;

private:
	ResourcePackage* make_member();

	TraceAllocator _allocator;
	ResourceManager& _resource_manager;
	IdString32 _debug_name;
	Array<ResourcePackage*> _packages;
};

// The registry of live patched packages, for reloads across all of them. It
// owns none of them.
class ResourcePackages {
public:
	explicit ResourcePackages(Allocator& a) : _packages(a) {}

	// Adding twice registers twice; removing one not registered is an assertion.
	void add(PatchedResourcePackage& rp) { _packages.push_back(&rp); }
	void remove(PatchedResourcePackage& rp) { _packages.erase(&rp); }
	// The package operation on every FLUSHED package in registration order.
	void reload(const IdString64& type, const IdString64& name, Array<ResourcesReloadedItem>& reloaded);
	void unload(Array<ResourcesReloadedItem>& reloaded);
	void patch_reload(const IdString64& type, const IdString64& name, void* data, uint32_t len,
	                  ResourcesReloadedItem& reloaded);
	// Appends every package's locators, then sorts result and removes duplicates
	// (what it held before included).
	void loaded_resources(Vector<ResourceLocator>& result);

private:
	Vector<PatchedResourcePackage*> _packages;
};

}  // namespace kelvaron
