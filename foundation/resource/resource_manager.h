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
	// Unloads nothing: owners unload their packages and autoloaded resources first.
	~ResourceManager();

	// Registration (main thread, at start-up).
	// A type registers once; use the registrar before the next registration.
	TypeRegistrar register_type(ResourceID type);
	// The resource that stands in for a missing one of a registered type.
	void set_missing_resource(ResourceID type, ResourceID name);
	// The resource that stands in for the type's missing ones; empty when none
	// is set or the type is not registered.
	ResourceID missing_resource(const ResourceID& type) const;
	void set_autoload_enabled(bool enabled) { _autoload_enabled = enabled; }
	bool autoload_enabled() const { return _autoload_enabled; }

	// Lookups (any thread).
	// Whether the resource is loaded and not deleted.
	bool is_online(const ResourceID& type, const ResourceID& name) const;
	// The entry as it is: null when there is none; never loads or asserts.
	void* get_raw(const ResourceID& type, const ResourceID& name) const;
	// The references the entry holds: the unloads it takes to destroy it (0
	// when there is none).
	uint32_t references(const ResourceID& type, const ResourceID& name) const;
	// Whether the loose database holds it; with bundles only, an assertion.
	bool can_load(const ResourceID& type, const ResourceID& name) const;
	// is_online, or can_load while autoload is on.
	bool can_get(const ResourceID& type, const ResourceID& name) const;
	// The object; when it is not online it is autoloaded (autoload on) or the
	// type's missing resource stands in; failing both is an assertion.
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
	// Counters that change when resources come online, go or are replaced; only
	// their changes mean anything. 0 for an unregistered type.
	unsigned version() const { return _version; }
	unsigned version(const ResourceID& type) const;
	// Appends every name the type holds an entry for; the type must be registered.
	void loaded_resources(const ResourceID& type, Array<IdString64>& names);

	// Loading, completion and unloading (main thread).
	// Queues one load, from bundle or (null) the loose database; each completed
	// load holds one reference. Nothing happens for a type the loader disabled.
	void load(IdString32 debug_package, const ResourceID& type, const ResourceID& name, Bundle* bundle);
	// Queues the bundle's opening; resources receives its table of contents and
	// must stay in place until the request completes.
	void load_bundle(IdString32 debug_package, Bundle& bundle, Array<ResourceLocator>& resources);
	// A mark after everything queued so far; loaded once all before it are.
	Sentinel load_sentinel();
	bool loaded_sentinel(Sentinel s) const;
	// True: the load was withdrawn and holds no reference. False: it will complete
	// (or has), and its reference must be unloaded.
	bool cancel_load(const ResourceID& type, const ResourceID& name, Sentinel s);
	// Block until everything queued (or up to s) has completed.
	void flush();
	void flush(Sentinel s);
	// Completes what the loader has finished; never blocks. Once a frame.
	void bring_in();
	// Drops one reference, taken from bundle (null for loose data); the last one
	// destroys the object, which must not be locked.
	void unload(const ResourceID& type, const ResourceID& name, Bundle* bundle);
	// Destroys a copy that is not the online one (a duplicate, or an old copy
	// left by a reload); the entry is not touched.
	void unload(const ResourceID& type, void* resource);
	// Runs the type's lookup callback on the online object, once what it refers
	// to is online.
	void resource_lookup(const ResourceID& type, const ResourceID& name);
	// Loads from loose data, blocking, and returns the object.
	void* autoload(const ResourceID& type, const ResourceID& name);
	void unload_autoloaded(const ResourceID& type, const ResourceID& name);
	void unload_all_autoloaded();
	const Vector<Resource>& autoloaded() const { return _autoloaded; }

	// Replacing loaded resources while the game runs (main thread).
	// Drops the entry and queues as many loads as it had references; returns the
	// old object, which the caller destroys with unload(type, old) once unused.
	// Flush before using the resource again. New data that does not load (its
	// load reports or logs an error) is refused: the old object is online again
	// after the flush, and reload_refused says so.
	void* reload(IdString32 debug_package, const ResourceID& type, const ResourceID& name);
	// Replaces the object at once by one built from size bytes of compiled data,
	// keeping its references; returns the old object. Data that does not load
	// is refused: the old object stays online and the result is null.
	void* patch_reload(IdString32 debug_package, const ResourceID& type, const ResourceID& name, void* data,
	                   uint32_t size);
	// Reloads the autoloaded resources of the type named name (all of them for an
	// empty name) and appends an item for each; they are online on return. A
	// refused reload appends nothing: nothing changed.
	void reload(const ResourceID& type, const ResourceID& name, ResourcesReloaded& items);
	// A refused patch leaves item.old null.
	void patch_reload(const ResourceID& type, const ResourceID& name, void* data, uint32_t size,
	                  ResourcesReloadedItem& item);
	// Whether the last reload or patch of the resource was refused, keeping the
	// old object online (after the flush, for a reload).
	bool reload_refused(const ResourceID& type, const ResourceID& name) const;
	// Removes the items whose old object is online again: their reload was
	// refused and nothing is to be re-pointed or destroyed. After the flush.
	void drop_refused(ResourcesReloaded& items);
	// Destroys the old objects of the manager's own items and removes them.
	void unload(ResourcesReloaded& items);
	// Moves each item's locks from its old object to the current one.
	void patch_locks(const ResourcesReloaded& items);

	// Locks on objects that something points into for a long time (main thread).
	// Counted: each lock needs its unlock.
	void lock(const void* resource, IdString32 name);
	void unlock(const void* resource, IdString32 name);
	// An assertion naming the lock's holder when the object is locked.
	void ensure_unlocked(const void* resource);
	bool is_locked(const void* resource) const { return _lock.has(resource); }
	// The name the last lock gave; empty when the object is not locked.
	IdString32 lock_name(const void* resource) const;

	// Stream data (any thread) and render resource contexts (main thread).
	// The resource's stream data, whole or size bytes from offset.
	FutureInputArchive open_stream(const ResourceID& type, const ResourceID& name) const;
	FutureInputArchive open_sub_stream(const ResourceID& type, const ResourceID& name, uint32_t offset,
	                                   uint32_t size) const;
	// Nulls remove the interface.
	void set_render_resource_interface(void* user_data, CreateRrc create, DispatchRrc dispatch, ReleaseRrc release);
	// Releases the render resource contexts that have become old; once a frame.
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
	// A resource reloaded since start-up: the object its last reload replaced
	// and whether the new data was refused.
	struct Reloaded {
		ResourceID type;
		ResourceID name;
		void* old;
		bool refused;
	};

	TypeData* find_type(const ResourceID& type) const;
	bool has_type(const ResourceID& type) const { return find_type(type) != nullptr; }
	void post();
	void complete_request(ResourceLoader::Request& r);
	void destroy_object(TypeData& td, void* object);
	void* build_from_memory(TypeData& td, const ResourceID& name, void* data, uint32_t size);
	// Builds a new copy from compiled data in memory and puts it in the place of
	// the entry with the given reference count, brought in; both versions move on.
	// False, with the entry as it was and the copy destroyed, when the data does
	// not load. Called under the type lock.
	bool install_copy(TypeData& td, const ResourceID& name, void* data, uint32_t size, uint32_t refcount);
	// The record of the resource's reloads, made when missing.
	Reloaded& reloaded(const ResourceID& type, const ResourceID& name);
	// A reload's copy that did not load: destroyed, and the replaced object
	// online again unless a copy of the same reload already is.
	void refuse_reloaded_copy(TypeData& td, ResourceLoader::Request& r);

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
	Array<Reloaded> _reloaded;
	// Set while reload queues its loads, which are made recoverable.
	bool _queueing_reload = false;
};

}  // namespace kelvaron
