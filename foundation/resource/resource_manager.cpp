/*
 * Looks up resources by type and name in a table of types, each holding its own map of names to
 * pointers and reference counts. A type must be registered before its resources can be found.
 * _cs_types guards the table for the length of each lookup. get_void_ptr tries the loaded pointer
 * first, then autoloading, then the type's missing resource, and asserts when all three fail.
 * Resource locks are a separate count per pointer, checked by ensure_unlocked.
 */
#include "foundation/resource/resource_manager.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

ResourceManager::TypeData::TypeData(Allocator& a)
    : obj(nullptr), load(nullptr), mod_load(nullptr), destroy(nullptr), bring_in(nullptr), bring_out(nullptr), resource_lookup(nullptr),
      allocator(&a), align(4), resources(a), streams(a), resources_version(0), missing_resource()
{
}

ResourceManager::ResourceManager(ResourceLoader& loader)
    : _allocator("resource_manager", memory_globals::default_allocator(), true), _requests(_allocator),
      _loader(loader), _queued_sentinels(0), _loaded_sentinels(0), _version(0), _types(_allocator), _rrc_ud(nullptr),
      _create_rrc(nullptr), _dispatch_rrc(nullptr), _release_rrc(nullptr), _dispatched_rrcs(_allocator),
      _dispatched_rrcs_per_frame(_allocator), _autoload_enabled(false), _autoloaded(_allocator), _lock(_allocator),
      _reloaded(_allocator)
{
	_dispatched_rrcs_per_frame.push_back(0);
}

ResourceManager::~ResourceManager()
{
	release_all_rrcs();
	for (unsigned i = 0; i < _types.size(); ++i)
		_allocator.make_delete(_types[i].data);
}

ResourceManager::TypeData* ResourceManager::find_type(const ResourceID& type) const
{
	// Callers hold _cs_types. The search ends at the first entry whose id is not smaller, which
	// may still be a different type. With ids 10, 20, 30, looking for 25 moves lo to 2, finds 30
	// there and returns null.
	unsigned lo = 0, hi = _types.size();
	while (lo < hi) {
		unsigned mid = lo + (hi - lo) / 2;
		if (_types[mid].type.id() < type.id())
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < _types.size() && _types[lo].type == type ? _types[lo].data : nullptr;
}

ResourceManager::TypeRegistrar ResourceManager::register_type(ResourceID type)
{
	CriticalSectionHolder holder(_cs_types);
	TypeData* existing = find_type(type);
	KV_ASSERT_TEXT(!existing, "!_types.has(type)", "");
	if (existing)
		return TypeRegistrar(*existing);
	TypeEntry entry{type, _allocator.make_new<TypeData>(_allocator)};
	// Inserting before the first id that is not smaller keeps the order find_type depends on.
	// TypeData is allocated separately, so registrars stay valid when the entries shift.
	unsigned at = 0;
	while (at < _types.size() && _types[at].type.id() < type.id())
		++at;
	_types.insert(_types.begin() + at, entry);
	return TypeRegistrar(*entry.data);
}

void ResourceManager::set_missing_resource(ResourceID type, ResourceID name)
{
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	KV_ASSERT_TEXT(td, "_types.has(type)", "");
	if (td)
		td->missing_resource = name;
}

ResourceID ResourceManager::missing_resource(const ResourceID& type) const
{
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	return td ? td->missing_resource : ResourceID();
}

bool ResourceManager::is_online(const ResourceID& type, const ResourceID& name) const
{
	return is_loaded_object(get_raw(type, name));
}

uint32_t ResourceManager::references(const ResourceID& type, const ResourceID& name) const
{
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	if (!td)
		return 0;
	// An unknown name reads as a default ResourceData, so asking does not add an entry.
	ResourceData none;
	return td->resources.get(name, none).refcount;
}

void* ResourceManager::get_raw(const ResourceID& type, const ResourceID& name) const
{
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	if (!td)
		return nullptr;
	ResourceData none;
	// May be the not-loaded marker as well as null, so callers test for both before using it.
	return td->resources.get(name, none).ptr;
}

bool ResourceManager::can_load(const ResourceID& type, const ResourceID& name) const
{
	return _loader.can_load(type, name);
}

bool ResourceManager::can_get(const ResourceID& type, const ResourceID& name) const
{
	if (is_online(type, name))
		return true;
	// The flag comes first because can_load asserts when there is no loose database.
	return _autoload_enabled && can_load(type, name);
}

void* ResourceManager::get_void_ptr(const ResourceID& type, const ResourceID& name) const
{
	void* p = get_raw(type, name);
	// A deleted entry holds the marker, which is no object: it reads as not loaded.
	if (p == not_loaded_marker())
		p = nullptr;
	if (!p && _autoload_enabled && can_get(type, name)) {
		// Runs with _cs_types released. The cast is needed because a lookup is const while
		// autoloading changes the manager.
		p = const_cast<ResourceManager*>(this)->autoload(type, name);
		if (p == not_loaded_marker())
			p = nullptr;
	}

	CriticalSectionHolder holder(_cs_types);
	if (!p) {
		TypeData* td = find_type(type);
		if (td) {
			ResourceID missing = td->missing_resource;
			// Released before the nested call, which takes _cs_types itself.
			holder.leave();
			// Comparing with name stops the recursion. If A is missing and the default is D, the
			// nested call asks for D; if D is missing too, missing equals name and that call ends
			// at the assertion.
			if (missing.nonempty() && missing != name) {
				logging::warning("ResourceManager", "Can't find %s: '%s' -- using default '%s'", type.to_string(),
				                 name.to_string(), missing.to_string());
				p = get_void_ptr(type, missing);
			}
		}
	}
	KV_ASSERT_TEXT(p, "p", "Resource not loaded, type: `%s`, name: `%s`", type.to_string(), name.to_string());
	return p;
}

unsigned ResourceManager::version(const ResourceID& type) const
{
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	// An unregistered type reads as 0, the same as a registered one whose version has not changed
	// yet.
	return td ? td->resources_version : 0;
}

void ResourceManager::loaded_resources(const ResourceID& type, Array<IdString64>& names)
{
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	// The type table's own lookup of a type that is not there.
	KV_ASSERT_TEXT(td, "it != end()", "");
	if (!td)
		return;
	// Names are appended in bucket order, not sorted. Entries holding the not-loaded marker are
	// included, so a listed name need not be online.
	for (unsigned i = 0; i < td->resources.num_buckets(); ++i)
		if (td->resources.bucket_valid(i))
			names.push_back(td->resources.bucket_value(i).first);
}

void ResourceManager::lock(const void* resource, IdString32 name)
{
	// Indexing creates the entry on the first lock. Later locks share the count and replace the
	// name, so after A and then B lock a resource, lock_name gives B even when one of them has
	// unlocked.
	LockItem& item = _lock[resource];
	++item.count;
	item.name = name;
}

void ResourceManager::unlock(const void* resource, IdString32 name)
{
	LockItem& item = _lock[resource];
	--item.count;
	KV_ASSERT_TEXT(item.count >= 0, "lock.count >= 0", "Lock released twice %p #ID[%08x]", resource, name.id());
	// The entry must go when the count runs out, because ensure_unlocked treats its mere presence
	// as a lock. This also clears the entry that an unmatched unlock has just created.
	if (item.count <= 0)
		_lock.erase(resource);
}

IdString32 ResourceManager::lock_name(const void* resource) const
{
	LockItem none;
	return _lock.get(resource, none).name;
}

void ResourceManager::ensure_unlocked(const void* resource)
{
	// Asked before indexing, which would itself add an entry and make the resource look locked.
	if (!_lock.has(resource))
		return;
	KV_ERROR("Unloading a locked resource #ID[%08x]", _lock[resource].name.id());
}

}  // namespace kelvaron
