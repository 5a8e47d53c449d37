#pragma once
// A set of resources loaded, waited for, brought online and unloaded together:
// either the whole of one bundle or a list of loose resources, driven through
// the resource manager in its own batch behind a sentinel.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/property_array.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron {

class Bundle;
class FileSystem;

// Main thread. Order: construct; optionally set_bundle; add; load; poll
// has_loaded then flush, or flush at once; while FLUSHED, reloads; unload;
// destroy. A package loads once: UNLOADED never goes back to CREATED.
class ResourcePackage {
public:
	enum State { CREATED = 0, LOADING_BUNDLE_RESOURCES = 1, QUEUED = 2, LOADED = 3, FLUSHED = 4, UNLOADED = 5 };

	ResourcePackage(Allocator& a, ResourceManager& rm, IdString32 debug_name);
	~ResourcePackage();

	// An empty stream name: the bundle has no stream companion.
	// Once, while CREATED; the bundle is opened by load.
	void set_bundle(FileSystem& fs, const char* name, const char* stream_name,
	                const PropertyArray& property_preference_order);
	// While CREATED: forget the listed resources, or list one more (duplicates
	// are not looked for).
	void clear();
	void add(const IdString64& type, const IdString64& name);

	// Queues the loads; never blocks.
	void load();
	// Polls; true once every resource is loaded.
	bool has_loaded();
	// Blocks until everything is loaded (LOADED).
	void finish_loading();
	// finish_loading, then brings the resources online and looks them up (FLUSHED).
	void flush();
	// Withdraws what it still can and releases the package's references (UNLOADED).
	void unload();

	// Loads new copies of the matching resources and appends an item naming each
	// replaced copy.
	void reload(const IdString64& type, const IdString64& name, Array<ResourcesReloadedItem>& reloaded);
	// Destroys the replaced copies of the items this package produced and removes
	// those items.
	void unload(Array<ResourcesReloadedItem>& reloaded);
	// Replaces one resource from len bytes of compiled data, filling reloaded.
	void patch_reload(const IdString64& type, const IdString64& name, void* data, uint32_t len,
	                  ResourcesReloadedItem& reloaded);
	// Appends the listed locators, whatever the state.
	void loaded_resources(Vector<ResourceLocator>& result) const;

	State state() const { return _state; }
	IdString32 debug_name() const { return _debug_name; }
	Bundle* bundle() const { return _bundle; }

	ResourcePackage(const ResourcePackage&) = delete;
	ResourcePackage& operator=(const ResourcePackage&) = delete;

private:
	void load_resources();
	void finish_loading_bundle_resources();
	void close_bundle();

	// Thread-safe: the loader thread fills the bundle's resource list through it
	// while the main thread allocates for the package.
	TraceAllocator _allocator;
	ResourceManager& _resource_manager;
	IdString32 _debug_name;
	State _state;
	uint32_t _sentinel;
	Array<ResourceLocator> _resources;
	Array<ResourceLocator> _bundle_resources;
	PropertyArray _property_preference_order;
	Bundle* _bundle;
};

}  // namespace kelvaron
