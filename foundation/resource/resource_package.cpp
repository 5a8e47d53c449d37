/*
 * Takes a set of resources through loading, coming online and release by advancing one state
 * value, while the resource manager does the work in batches marked by a sentinel. A package with
 * a bundle needs two batches: the first fills a resource list from the bundle, the second loads
 * what that list names. Without a bundle, the resources added by hand go straight into the second
 * kind of batch. The polling and the blocking calls share the step between the two, and releasing
 * a package first finishes or withdraws what is still under way.
 */
#include "foundation/resource/resource_package.h"

#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/bundle.h"

namespace kelvaron {

ResourcePackage::ResourcePackage(Allocator& a, ResourceManager& rm, IdString32 debug_name)
    : _allocator("ResourcePackage", a, true), _resource_manager(rm), _debug_name(debug_name), _state(CREATED),
      _sentinel(0xFFFFFFFFu), _resources(a), _bundle_resources(a), _property_preference_order(), _bundle(nullptr)
{
}

ResourcePackage::~ResourcePackage()
{
	KV_ASSERT_TEXT(_state == CREATED || _state == FLUSHED || _state == UNLOADED,
	               "_state == CREATED || _state == FLUSHED || _state == UNLOADED", "");
	if (_state == FLUSHED)
		unload();
	// Comes after unload, which still passes the bundle to the resource manager.
	_allocator.make_delete(_bundle);
	_bundle = nullptr;
}

void ResourcePackage::set_bundle(FileSystem& fs, const char* name, const char* stream_name,
                                 const PropertyArray& property_preference_order)
{
	KV_ASSERT_TEXT(_state == CREATED, "_state == CREATED", "");
	KV_ASSERT_TEXT(_bundle == nullptr, "_bundle == 0", "");
	if (_state != CREATED || _bundle)
		return;
	_bundle = _allocator.make_new<Bundle>(fs, name, stream_name);
	// Only kept here; the bundle receives it once its resource list has arrived, just before the
	// second batch is queued.
	_property_preference_order = property_preference_order;
}

void ResourcePackage::clear()
{
	KV_ASSERT_TEXT(_state == CREATED, "_state == CREATED", "");
	_resources.clear();
}

void ResourcePackage::add(const IdString64& type, const IdString64& name)
{
	KV_ASSERT_TEXT(_state == CREATED, "_state == CREATED", "");
	_resources.push_back(ResourceLocator(type, name));
}

void ResourcePackage::load()
{
	ErrorContext context("When loading resource package:", _debug_name);
	KV_ASSERT_TEXT(_state == CREATED, "_state == CREATED", "");
	if (_state != CREATED)
		return;
	if (_bundle) {
		_resource_manager.load_bundle(_debug_name, *_bundle, _bundle_resources);
		// Taken after load_bundle, so waiting on it covers the filling of _bundle_resources, which
		// must not be read earlier.
		_sentinel = _resource_manager.load_sentinel();
		_state = LOADING_BUNDLE_RESOURCES;
	} else {
		load_resources();
	}
}

void ResourcePackage::load_resources()
{
	for (unsigned i = 0; i < _resources.size(); ++i) {
		const ResourceLocator& r = _resources[i];
		// Only loose resources are checked. One that can't be loaded is skipped here but stays in
		// _resources, so later loops still meet it.
		if (!_bundle && !_resource_manager.can_load(r.type, r.name)) {
			logging::warning("ResourcePackage", "Failed loading %s named %s", r.type.to_id_hex(), r.name.to_id_hex());
			continue;
		}
		_resource_manager.load(_debug_name, r.type, r.name, _bundle);
	}
	// Read after the loop so that it stands behind the loads queued there. An empty list still
	// moves on to QUEUED.
	_sentinel = _resource_manager.load_sentinel();
	_state = QUEUED;
}

void ResourcePackage::finish_loading_bundle_resources()
{
	KV_ASSERT_TEXT(_state == LOADING_BUNDLE_RESOURCES, "_state == LOADING_BUNDLE_RESOURCES", "");
	_resource_manager.flush(_sentinel);
	// Replaces whatever add had listed: a package with a bundle loads what the bundle names.
	_resources = _bundle_resources;
	_bundle->set_property_preference_order(_property_preference_order);
	load_resources();
}

bool ResourcePackage::has_loaded()
{
	KV_ASSERT_TEXT(_state == LOADING_BUNDLE_RESOURCES || _state == QUEUED || _state == LOADED || _state == FLUSHED,
	               "_state == LOADING_BUNDLE_RESOURCES || _state == QUEUED || _state == LOADED || _state == FLUSHED", "");
	if (_state == LOADED || _state == FLUSHED)
		return true;
	if (_state != QUEUED && _state != LOADING_BUNDLE_RESOURCES)
		return false;
	if (!_resource_manager.loaded_sentinel(_sentinel))
		return false;
	if (_state == QUEUED) {
		finish_loading();
		return true;
	}
	// The first batch is in, but this call queues the second, so the answer is still false. A
	// bundle package that is only polled needs at least two calls before it gets true.
	finish_loading_bundle_resources();
	return false;
}

void ResourcePackage::finish_loading()
{
	KV_ASSERT_TEXT(_state == LOADING_BUNDLE_RESOURCES || _state == QUEUED || _state == LOADED,
	               "_state == LOADING_BUNDLE_RESOURCES || _state == QUEUED || _state == LOADED", "");
	if (_state == LOADING_BUNDLE_RESOURCES) {
		_resource_manager.flush(_sentinel);
		finish_loading_bundle_resources();
	}
	// A separate test rather than an else: a bundle package comes here from the branch above and
	// passes through LOADING_BUNDLE_RESOURCES, QUEUED and LOADED in one call.
	if (_state == QUEUED) {
		_resource_manager.flush(_sentinel);
		_state = LOADED;
	}
}

void ResourcePackage::close_bundle()
{
	if (_bundle && _bundle->is_open())
		_bundle->close();
}

void ResourcePackage::flush()
{
	finish_loading();
	if (_state != LOADED && _state != FLUSHED)
		return;
	for (unsigned i = 0; i < _resources.size(); ++i)
		_resource_manager.resource_lookup(_resources[i].type, _resources[i].name);
	_state = FLUSHED;
	// Closes the bundle but keeps the Bundle object, which unload still needs.
	close_bundle();
}

void ResourcePackage::unload()
{
	// Until the bundle's list has arrived, _resources doesn't name what has to be cancelled or
	// released.
	if (_state == LOADING_BUNDLE_RESOURCES)
		finish_loading_bundle_resources();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<char> withdrawn(ta);
	if (_state == QUEUED || _state == LOADED) {
		withdrawn.resize(_resources.size());
		// Remembers which loads were withdrawn, because the release loop must pass over them. With
		// three resources of which only the second could be cancelled, the marks are 0, 1, 0, and
		// the first and third remain to be released.
		for (unsigned i = 0; i < _resources.size(); ++i)
			withdrawn[i] = _resource_manager.cancel_load(_resources[i].type, _resources[i].name, _sentinel) ? 1 : 0;
		// Loads that could not be withdrawn are waited for before the release loop asks whether
		// they are online.
		_resource_manager.flush(_sentinel);
		_state = FLUSHED;
		close_bundle();
	}
	KV_ASSERT_TEXT(_state == FLUSHED, "_state == FLUSHED", "");
	if (_state != FLUSHED)
		return;
	for (unsigned i = 0; i < _resources.size(); ++i) {
		// The array is empty when the package was already FLUSHED: nothing was cancelled, so no
		// entry is passed over here.
		if (!withdrawn.empty() && withdrawn[i])
			continue;
		const ResourceLocator& r = _resources[i];
		if (_resource_manager.is_online(r.type, r.name))
			_resource_manager.unload(r.type, r.name, _bundle);
	}
	_state = UNLOADED;
}

void ResourcePackage::reload(const IdString64& type, const IdString64& name, Array<ResourcesReloadedItem>& reloaded)
{
	KV_ASSERT_TEXT(_state == FLUSHED, "_state == FLUSHED", "");
	KV_ASSERT_TEXT(type.nonempty(), "type.nonempty()", "");
	for (unsigned i = 0; i < _resources.size(); ++i) {
		const ResourceLocator r = _resources[i];
		// An empty name matches every listed resource of the type.
		if (r.type != type || (name.nonempty() && r.name != name))
			continue;
		void* old = _resource_manager.reload(_debug_name, r.type, r.name);
		reloaded.push_back(ResourcesReloadedItem(r.type, r.name, old, this));
	}
	_resource_manager.flush();
	_resource_manager.drop_refused(reloaded);
	for (unsigned i = 0; i < _resources.size(); ++i)
		_resource_manager.resource_lookup(_resources[i].type, _resources[i].name);
}

void ResourcePackage::unload(Array<ResourcesReloadedItem>& reloaded)
{
	KV_ASSERT_TEXT(_state == FLUSHED, "_state == FLUSHED", "");
	for (unsigned i = 0; i < reloaded.size(); ++i) {
		ResourcesReloadedItem& item = reloaded[i];
		// The array may hold items from several packages, and each package handles its own.
		// Clearing the fields below leaves the item in the array but makes a second call skip it,
		// so an old copy isn't unloaded twice.
		if (item.package != this)
			continue;
		_resource_manager.unload(item.type, item.old);
		item.package = nullptr;
		item.old = nullptr;
	}
}

void ResourcePackage::patch_reload(const IdString64& type, const IdString64& name, void* data, uint32_t len,
                                   ResourcesReloadedItem& reloaded)
{
	KV_ASSERT_TEXT(_state == FLUSHED, "_state == FLUSHED", "");
	KV_ASSERT_TEXT(type.nonempty(), "type.nonempty()", "");
	for (unsigned i = 0; i < _resources.size(); ++i) {
		if (_resources[i].type != type || _resources[i].name != name)
			continue;
		void* old = _resource_manager.patch_reload(_debug_name, type, name, data, len);
		reloaded = ResourcesReloadedItem(type, name, old, this);
		// Stops at the first match, so a duplicate entry isn't patched again. Without a match,
		// reloaded keeps what the caller put in it.
		return;
	}
}

void ResourcePackage::loaded_resources(Vector<ResourceLocator>& result) const
{
	for (unsigned i = 0; i < _resources.size(); ++i)
		result.push_back(_resources[i]);
}

}  // namespace kelvaron
