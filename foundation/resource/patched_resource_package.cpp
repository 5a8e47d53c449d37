/*
 * Treats an ordered array of member packages as one package by passing each operation to the
 * members from front to back. The order of _packages decides which copy of a resource is loaded
 * first, so bundles are placed with care while the package is put together, before load is called.
 * The members come from this object's own allocator and are deleted through it. The registry at
 * the end walks whole patched packages and uses their state to leave out those that are not
 * FLUSHED.
 */
#include "foundation/resource/patched_resource_package.h"

#include "foundation/io/file_system.h"
#include "foundation/resource/bundle_name.h"
#include "foundation/resource/dlc_manager.h"

#include <algorithm>

namespace kelvaron {

PatchedResourcePackage::PatchedResourcePackage(Allocator& a, ResourceManager& rm, IdString32 debug_name)
    : _allocator("ResourcePackage", a, true), _resource_manager(rm), _debug_name(debug_name), _packages(a)
{
}

PatchedResourcePackage::~PatchedResourcePackage()
{
	// Each member goes back to the allocator that made it. _allocator is declared before
	// _packages, so it outlives the array.
	for (unsigned i = 0; i < _packages.size(); ++i)
		_allocator.make_delete(_packages[i]);
	_packages.clear();
}

ResourcePackage* PatchedResourcePackage::make_member()
{
	// The new member is not in _packages yet. The caller must insert it, since the destructor
	// deletes only what the array holds.
	return _allocator.make_new<ResourcePackage>(_allocator, _resource_manager, _debug_name);
}

ResourcePackage* PatchedResourcePackage::add()
{
	ResourcePackage* p = make_member();
	_packages.push_back(p);
	return p;
}

void PatchedResourcePackage::add_bundle_with_patches(FileSystem& fs, const IdString64& name,
                                                     const PropertyArray& property_preference_order,
                                                     IDlcManager& dlc_manager)
{
	BundleFileNames base = bundle_file_names(name);
	add()->set_bundle(fs, base.name, base.stream_name, property_preference_order);
	// Each patch goes in at the front, so a higher index ends up ahead of a lower one. Starting
	// from an empty array with two patches, the order grows from base to patch 0, base and then to
	// patch 1, patch 0, base.
	for (unsigned i = 0, patches = count_bundle_patches(fs, name); i < patches; ++i) {
		BundleFileNames patch = bundle_patch_file_names(name, i);
		ResourcePackage* p = make_member();
		p->set_bundle(fs, patch.name, patch.stream_name, property_preference_order);
		_packages.insert(_packages.begin(), p);
	}
	// The array and the allocator are both handed over because the destructor deletes every entry
	// through _allocator. A member added there must therefore be made from it.
	dlc_manager.add_bundle_with_patches(_debug_name, name, property_preference_order, _allocator, _packages);
}

void PatchedResourcePackage::load()
{
	for (unsigned i = 0; i < _packages.size(); ++i)
		_packages[i]->load();
}

bool PatchedResourcePackage::has_loaded()
{
	for (unsigned i = 0; i < _packages.size(); ++i)
		if (!_packages[i]->has_loaded())
			return false;
	return true;
}

void PatchedResourcePackage::flush()
{
	// The loops stay separate so that finish_loading has been called on every member before the
	// first one is flushed.
	for (unsigned i = 0; i < _packages.size(); ++i)
		_packages[i]->finish_loading();
	for (unsigned i = 0; i < _packages.size(); ++i)
		_packages[i]->flush();
}

void PatchedResourcePackage::unload()
{
	for (unsigned i = 0; i < _packages.size(); ++i)
		_packages[i]->unload();
}

void PatchedResourcePackage::reload(const IdString64& type, const IdString64& name,
                                    Array<ResourcesReloadedItem>& reloaded)
{
	for (unsigned i = 0; i < _packages.size(); ++i)
		_packages[i]->reload(type, name, reloaded);
}

void PatchedResourcePackage::patch_reload(const IdString64& type, const IdString64& name, void* data, uint32_t len,
                                          ResourcesReloadedItem& reloaded)
{
	// One data block and one reloaded record are shared by all the members, so data must stay
	// valid until the last call returns.
	for (unsigned i = 0; i < _packages.size(); ++i)
		_packages[i]->patch_reload(type, name, data, len, reloaded);
}

void PatchedResourcePackage::unload(Array<ResourcesReloadedItem>& reloaded)
{
	for (unsigned i = 0; i < _packages.size(); ++i)
		_packages[i]->unload(reloaded);
}

void PatchedResourcePackage::loaded_resources(Vector<ResourceLocator>& result) const
{
	for (unsigned i = 0; i < _packages.size(); ++i)
		_packages[i]->loaded_resources(result);
}

ResourcePackage::State PatchedResourcePackage::state() const
{
	// The loops reach the last member last, so its state changes only after the others have been
	// told. Without members the answer is CREATED, which makes the registry's reloads pass over an
	// empty package.
	return _packages.empty() ? ResourcePackage::CREATED : _packages.back()->state();
}

void ResourcePackages::reload(const IdString64& type, const IdString64& name, Array<ResourcesReloadedItem>& reloaded)
{
	for (unsigned i = 0; i < _packages.size(); ++i)
		if (_packages[i]->state() == ResourcePackage::FLUSHED)
			_packages[i]->reload(type, name, reloaded);
}

void ResourcePackages::unload(Array<ResourcesReloadedItem>& reloaded)
{
	for (unsigned i = 0; i < _packages.size(); ++i)
		if (_packages[i]->state() == ResourcePackage::FLUSHED)
			_packages[i]->unload(reloaded);
}

void ResourcePackages::patch_reload(const IdString64& type, const IdString64& name, void* data, uint32_t len,
                                    ResourcesReloadedItem& reloaded)
{
	for (unsigned i = 0; i < _packages.size(); ++i)
		if (_packages[i]->state() == ResourcePackage::FLUSHED)
			_packages[i]->patch_reload(type, name, data, len, reloaded);
}

void ResourcePackages::loaded_resources(Vector<ResourceLocator>& result)
{
	// Unlike the reload operations, this asks packages in every state.
	for (unsigned i = 0; i < _packages.size(); ++i)
		_packages[i]->loaded_resources(result);
	// std::unique drops only neighbouring duplicates, so equal locators must be sorted together
	// first. For B, A, B the sort gives A, B, B, unique leaves A, B in front, and the size becomes
	// 2.
	std::sort(result.begin(), result.end());
	ResourceLocator* end = std::unique(result.begin(), result.end());
	result.resize(static_cast<unsigned>(end - result.begin()));
}

}  // namespace kelvaron
