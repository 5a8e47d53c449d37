#pragma once
// The registry of every loaded resource: resource types register their
// callbacks, loads go through the loader thread in fenced batches and come
// online on the main thread with a reference count; lookups by type and name.

#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/vector.h"
#include "foundation/io/future_input_archive.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/request_queue.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class Bundle;
class RenderResourceContext;
class ResourceManager;
class ResourcePackage;

// One replaced resource: the old copy stays alive until its holder unloads it.
struct ResourcesReloadedItem {
	ResourcesReloadedItem() : type(), name(), old(nullptr), package(nullptr) {}
	ResourcesReloadedItem(ResourceID t, ResourceID n, void* o, ResourcePackage* p) : type(t), name(n), old(o), package(p)
	{
	}
	bool operator==(const ResourcesReloadedItem& o) const
	{
		return type == o.type && name == o.name && old == o.old && package == o.package;
	}
	ResourceID type;
	ResourceID name;
	void* old;
	ResourcePackage* package;
};
using ResourcesReloaded = Array<ResourcesReloadedItem>;

using Sentinel = uint32_t;

using DestroyFunction = void (*)(void* user_data, void* object, Allocator& allocator, RenderResourceContext* rrc);
using BringInFunction = void (*)(void* user_data, void* object);
using BringOutFunction = void (*)(void* user_data, void* object);
using ResourceLookupFunction = void (*)(void* user_data, void* object, ResourceManager& manager);
using CreateRrc = RenderResourceContext& (*)(void* user_data);
using DispatchRrc = void (*)(void* user_data, RenderResourceContext& rrc);
using ReleaseRrc = void (*)(void* user_data, RenderResourceContext& rrc);

// Where one bundle's stream companion holds a resource's stream data.
struct StreamLocator {
	StreamLocator() : bundle(nullptr), offset(0), size(0) {}
	StreamLocator(Bundle* b, uint32_t o, uint32_t s) : bundle(b), offset(o), size(s) {}
	Bundle* bundle;
	uint32_t offset;
	uint32_t size;
};

// The stream data of one resource, one locator per bundle that delivered it.
struct StreamData {
	static constexpr unsigned MAX_LOCATORS = 16;
	StreamData() : num_locators(0), locators() {}
	StreamData(Bundle* b, uint32_t offset, uint32_t size) : num_locators(1), locators()
	{
		locators[0] = StreamLocator(b, offset, size);
	}
	uint32_t num_locators;
	StreamLocator locators[MAX_LOCATORS];
};

class ResourceManager {
public:
	struct ResourceData {
		void* ptr = nullptr;
		uint32_t refcount = 0;
	};

	struct TypeData {
		explicit TypeData(Allocator& a);
		void* obj;
		LoadFunction load;
		// Loads what comes from a mod's own bundle in place of `load`; unset, such
		// resources load as the game's own. Either way `destroy` frees them.
		LoadFunction mod_load;
		DestroyFunction destroy;
		BringInFunction bring_in;
		BringOutFunction bring_out;
		ResourceLookupFunction resource_lookup;
		Allocator* allocator;
		uint32_t align;
		HashMap<IdString64, ResourceData, idstring_hash> resources;
		HashMap<IdString64, StreamData, idstring_hash> streams;
		uint32_t resources_version;
		ResourceID missing_resource;
	};

	// Chained setters on one registered type.
	class TypeRegistrar {
	public:
		explicit TypeRegistrar(TypeData& td) : _td(td) {}
		TypeRegistrar& user_data(void* ud)
		{
			_td.obj = ud;
			return *this;
		}
		TypeRegistrar& load(LoadFunction l, DestroyFunction d)
		{
			_td.load = l;
			_td.destroy = d;
			return *this;
		}
		TypeRegistrar& mod_load(LoadFunction l)
		{
			_td.mod_load = l;
			return *this;
		}
		TypeRegistrar& bring(BringInFunction in, BringOutFunction out)
		{
			_td.bring_in = in;
			_td.bring_out = out;
			return *this;
		}
		TypeRegistrar& resource_lookup(ResourceLookupFunction f)
		{
			_td.resource_lookup = f;
			return *this;
		}
		TypeRegistrar& allocator(Allocator& a)
		{
			_td.allocator = &a;
			return *this;
		}
		TypeRegistrar& align(uint32_t alignment)
		{
			_td.align = alignment;
			return *this;
		}

	private:
		TypeData& _td;
	};

	struct Resource {
		ResourceID type;
		ResourceID name;
	};

	struct LockItem {
		int32_t count = 0;
		IdString32 name = IdString32(0u);
	};

	explicit ResourceManager(ResourceLoader& loader);
	~ResourceManager();

	// Registration (main thread, at start-up).
	TypeRegistrar register_type(ResourceID type);
	void set_missing_resource(ResourceID type, ResourceID name);
	void set_autoload_enabled(bool enabled) { _autoload_enabled = enabled; }
	bool autoload_enabled() const { return _autoload_enabled; }

	// Lookups (any thread).
	bool is_online(const ResourceID& type, const ResourceID& name) const;
	void* get_raw(const ResourceID& type, const ResourceID& name) const;
	bool can_load(const ResourceID& type, const ResourceID& name) const;
	bool can_get(const ResourceID& type, const ResourceID& name) const;
	void* get_void_ptr(const ResourceID& type, const ResourceID& name) const;
	template <class T>
	T& get(const ResourceID& type, const ResourceID& name)
	{
		return *static_cast<T*>(get_void_ptr(type, name));
	}
	template <class T>
	const T& get(const ResourceID& type, const ResourceID& name) const
	{
		return *static_cast<const T*>(get_void_ptr(type, name));
	}
	unsigned version() const { return _version; }
	unsigned version(const ResourceID& type) const;
	void loaded_resources(const ResourceID& type, Array<IdString64>& names);

	// Loading, completion and unloading (main thread).
	void load(IdString32 debug_package, const ResourceID& type, const ResourceID& name, Bundle* bundle);
	void load_bundle(IdString32 debug_package, Bundle& bundle, Array<ResourceLocator>& resources);
	Sentinel load_sentinel();
	bool loaded_sentinel(Sentinel s) const;
	bool cancel_load(const ResourceID& type, const ResourceID& name, Sentinel s);
	void flush();
	void flush(Sentinel s);
	void bring_in();
	void unload(const ResourceID& type, const ResourceID& name, Bundle* bundle);
	void unload(const ResourceID& type, void* resource);
	void resource_lookup(const ResourceID& type, const ResourceID& name);
	void* autoload(const ResourceID& type, const ResourceID& name);
	void unload_autoloaded(const ResourceID& type, const ResourceID& name);
	void unload_all_autoloaded();
	const Vector<Resource>& autoloaded() const { return _autoloaded; }

	// Replacing loaded resources while the game runs (main thread).
	void* reload(IdString32 debug_package, const ResourceID& type, const ResourceID& name);
	void* patch_reload(IdString32 debug_package, const ResourceID& type, const ResourceID& name, void* data,
	                   uint32_t size);
	void reload(const ResourceID& type, const ResourceID& name, ResourcesReloaded& items);
	void patch_reload(const ResourceID& type, const ResourceID& name, void* data, uint32_t size,
	                  ResourcesReloadedItem& item);
	void unload(ResourcesReloaded& items);
	void patch_locks(const ResourcesReloaded& items);

	// Locks on objects that something points into for a long time (main thread).
	void lock(const void* resource, IdString32 name);
	void unlock(const void* resource, IdString32 name);
	void ensure_unlocked(const void* resource);
	bool is_locked(const void* resource) const { return _lock.has(resource); }

	// Stream data (any thread) and render resource contexts (main thread).
	FutureInputArchive open_stream(const ResourceID& type, const ResourceID& name) const;
	FutureInputArchive open_sub_stream(const ResourceID& type, const ResourceID& name, uint32_t offset,
	                                   uint32_t size) const;
	void set_render_resource_interface(void* user_data, CreateRrc create, DispatchRrc dispatch, ReleaseRrc release);
	void new_frame() { release_old_rrcs(); }
	void release_all_resource_contexts() { release_all_rrcs(); }

	ResourceLoader& loader() { return _loader; }
	Allocator& allocator() { return _allocator; }

	ResourceManager(const ResourceManager&) = delete;
	ResourceManager& operator=(const ResourceManager&) = delete;

private:
	struct TypeEntry {
		ResourceID type;
		TypeData* data;
	};

	TypeData* find_type(const ResourceID& type) const;
	bool has_type(const ResourceID& type) const { return find_type(type) != nullptr; }
	void post();
	void complete_request(ResourceLoader::Request& r);
	void destroy_object(TypeData& td, void* object);
	void* build_from_memory(TypeData& td, const ResourceID& name, void* data, uint32_t size);
	// Builds a new copy from compiled data in memory and puts it in the place of
	// the entry with the given reference count, brought in; both versions move on.
	// Called under the type lock.
	void install_copy(TypeData& td, const ResourceID& name, void* data, uint32_t size, uint32_t refcount);

	RenderResourceContext* create_rrc();
	void dispatch_rrc(RenderResourceContext* rrc);
	void complete_rrc(RenderResourceContext* rrc);
	void release_rrc(RenderResourceContext* rrc);
	void release_old_rrcs();
	void release_all_rrcs();
	void flush_rrcs() { release_all_rrcs(); }

	mutable TraceAllocator _allocator;
	RequestQueue<ResourceLoader::Request> _requests;
	ResourceLoader& _loader;
	Sentinel _queued_sentinels;
	Sentinel _loaded_sentinels;
	CriticalSection _cs_types;
	unsigned _version;
	// Sorted by the type id's numeric value; the records themselves never move.
	Array<TypeEntry> _types;
	void* _rrc_ud;
	CreateRrc _create_rrc;
	DispatchRrc _dispatch_rrc;
	ReleaseRrc _release_rrc;
	Array<RenderResourceContext*> _dispatched_rrcs;
	Array<uint32_t> _dispatched_rrcs_per_frame;
	bool _autoload_enabled;
	Vector<Resource> _autoloaded;
	HashMap<const void*, LockItem, default_hash> _lock;
};

}  // namespace kelvaron
