#include "foundation/resource/patched_resource_package.h"

#include "foundation/io/file_system.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/dlc_manager.h"

#include <algorithm>
#include <cstdio>

namespace kelvaron {

PatchedResourcePackage::PatchedResourcePackage(Allocator& a, ResourceManager& rm, IdString32 debug_name)
    : _allocator("ResourcePackage", a, true), _resource_manager(rm), _debug_name(debug_name), _packages(a)
{
}

PatchedResourcePackage::~PatchedResourcePackage()
{
	for (unsigned i = 0; i < _packages.size(); ++i)
		_allocator.make_delete(_packages[i]);
	_packages.clear();
}

ResourcePackage* PatchedResourcePackage::make_member()
{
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
	char bundle_name[Bundle::MAX_BUNDLE_NAME_LENGTH];
	char stream_name[Bundle::MAX_BUNDLE_NAME_LENGTH];
	snprintf(bundle_name, sizeof(bundle_name), "%016llx", static_cast<unsigned long long>(name.id()));
	snprintf(stream_name, sizeof(stream_name), "%s.stream", bundle_name);
	ResourcePackage* base = make_member();
	base->set_bundle(fs, bundle_name, stream_name, property_preference_order);
	_packages.push_back(base);

	for (unsigned i = 0;; ++i) {
		char patch_name[Bundle::MAX_BUNDLE_NAME_LENGTH];
		char patch_stream_name[Bundle::MAX_BUNDLE_NAME_LENGTH];
		snprintf(patch_name, sizeof(patch_name), "%s.patch_%u", bundle_name, i);
		snprintf(patch_stream_name, sizeof(patch_stream_name), "%s.stream", patch_name);
		if (!fs.exists(patch_name))
			break;
		ResourcePackage* patch = make_member();
		patch->set_bundle(fs, patch_name, patch_stream_name, property_preference_order);
		_packages.insert(_packages.begin(), patch);
	}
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
	for (unsigned i = 0; i < _packages.size(); ++i)
		_packages[i]->loaded_resources(result);
	std::sort(result.begin(), result.end());
	ResourceLocator* end = std::unique(result.begin(), result.end());
	result.resize(static_cast<unsigned>(end - result.begin()));
}

}  // namespace kelvaron
