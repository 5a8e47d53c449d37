// Replacing loaded resources while the game runs: reloads through the loader,
// patch reloads from compiled data in memory, and moving locks to new copies.

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron {

// Swaps the object behind a loaded entry and leaves the replaced one with the caller. A reload
// removes the entry and queues one load per lost reference, so a count of 3 is rebuilt by three
// completions, and the resource has no entry until they arrive. A patch builds its copy at once
// through install_copy and keeps the old object online until the new data has loaded. Both record
// the old object in _reloaded, from which refuse_reloaded_copy can restore it. patch_locks finds
// locks through item.old, so it has to run before unload(items) clears that pointer.
void* ResourceManager::reload(IdString32 debug_package, const ResourceID& type, const ResourceID& name)
{
	void* old = get_raw(type, name);
	KV_ASSERT_TEXT(old != nullptr, "p != nullptr", "Resource not loaded %s %s", type.to_string(), name.to_string());
	if (!old)
		return nullptr;
	uint32_t n = 0;
	{
		CriticalSectionHolder holder(_cs_types);
		TypeData* td = find_type(type);
		n = td->resources[name].refcount;
		// With the entry left in place, post could skip the new loads as already online, and
		// complete_request would destroy their results as duplicates.
		td->resources.erase(name);
		td->streams.erase(name);
		++td->resources_version;
	}
	++_version;
	Reloaded& record = reloaded(type, name);
	record.old = old;
	record.refused = false;
	_queueing_reload = true;
	for (uint32_t i = 0; i < n; ++i)
		load(debug_package, type, name, nullptr);
	_queueing_reload = false;
	return old;
}

ResourceManager::Reloaded& ResourceManager::reloaded(const ResourceID& type, const ResourceID& name)
{
	for (Reloaded& r : _reloaded)
		if (r.type == type && r.name == name)
			return r;
	// Use the returned reference before another record is added, since growing the array may move
	// its elements.
	_reloaded.push_back(Reloaded{type, name, nullptr, false});
	return _reloaded.back();
}

bool ResourceManager::reload_refused(const ResourceID& type, const ResourceID& name) const
{
	for (const Reloaded& r : _reloaded)
		if (r.type == type && r.name == name)
			return r.refused;
	return false;
}

void ResourceManager::refuse_reloaded_copy(TypeData& td, ResourceLoader::Request& r)
{
	if (is_loaded_object(r.result))
		destroy_object(td, r.result);
	ResourceData& entry = td.resources[r.name];
	if (entry.ptr) {
		// Either a good copy of this reload is online or an earlier failure restored the old
		// object. The failed load still counts as a reference, so the total ends up as it was
		// before the reload.
		++entry.refcount;
		return;
	}
	Reloaded& record = reloaded(r.type, r.name);
	// The first failure with nothing online brings the old object back with a count of 1. A good
	// copy that completes later finds it there, is destroyed as a duplicate and adds its
	// reference.
	entry.ptr = record.old;
	entry.refcount = 1;
	record.refused = true;
	++td.resources_version;
	++_version;
}

void* ResourceManager::build_from_memory(TypeData& td, const ResourceID& name, void* data, uint32_t size)
{
	if (td.load) {
		RenderResourceContext* rrc = create_rrc();
		Allocator& a = _allocator;
		InputArchive archive(SharedPtr<InputBuffer>(a.make_new<MemoryInputBuffer>(data, size), a));
		void* result = td.load(td.obj, name, archive, *td.allocator, rrc);
		// Dispatches and releases the context on the spot, so it does not enter the per-frame list
		// that dispatch_rrc fills.
		complete_rrc(rrc);
		return result;
	}
	void* block = td.allocator->allocate(size, 4);
	// memcpy must not be given a null pointer even for 0 bytes, and an empty patch may come with
	// one.
	if (size)
		memcpy(block, data, size);
	return block;
}

bool ResourceManager::install_copy(TypeData& td, const ResourceID& name, void* data, uint32_t size, uint32_t refcount)
{
	void* fresh = nullptr;
	{
		error_internal::ReturningReportsScope returning;
		const unsigned errors = logging::errors_logged_on_this_thread();
		fresh = build_from_memory(td, name, data, size);
		// Failure is judged by this thread's error count, not by the returned pointer: a load that
		// takes the count from 4 to 5 is refused even if it returned an object.
		if (logging::errors_logged_on_this_thread() != errors) {
			if (is_loaded_object(fresh))
				destroy_object(td, fresh);
			return false;
		}
	}
	// Touched after the check, so a refusal leaves the entry alone. The old pointer is overwritten
	// here; callers must have saved it beforehand.
	ResourceData& entry = td.resources[name];
	entry.ptr = fresh;
	entry.refcount = refcount;
	if (td.bring_in && fresh && fresh != not_loaded_marker())
		td.bring_in(td.obj, fresh);
	++td.resources_version;
	++_version;
	return true;
}

void* ResourceManager::patch_reload(IdString32, const ResourceID& type, const ResourceID& name, void* data,
                                    uint32_t size)
{
	KV_ASSERT_TEXT(type.nonempty(), "type.nonempty()", "");
	KV_ASSERT_TEXT(name.nonempty(), "name.nonempty()", "");
	void* old = get_raw(type, name);
	KV_ASSERT_TEXT(old != nullptr, "old != nullptr", "Resource not loaded %s %s", type.to_string(), name.to_string());
	if (!old)
		return nullptr;
	{
		CriticalSectionHolder holder(_cs_types);
		TypeData* td = find_type(type);
		const uint32_t n = td->resources[name].refcount;
		Reloaded& record = reloaded(type, name);
		record.old = old;
		record.refused = !install_copy(*td, name, data, size, n);
		if (record.refused)
			return nullptr;
		// The locators describe the replaced data. Without them open_stream asks the loader with
		// no bundle.
		td->streams.erase(name);
	}
	resource_lookup(type, name);
	return old;
}

void ResourceManager::reload(const ResourceID& type, const ResourceID& name, ResourcesReloaded& items)
{
	KV_ASSERT_TEXT(type.nonempty(), "type.nonempty()", "");
	for (unsigned i = 0; i < _autoloaded.size(); ++i) {
		Resource r = _autoloaded[i];
		if (r.type != type || (name.nonempty() && r.name != name))
			continue;
		void* old = reload(IdString32("autoload"), r.type, r.name);
		items.push_back(ResourcesReloadedItem(r.type, r.name, old, nullptr));
	}
	// One flush serves all the reloads queued above. Their entries are missing until it ends, so
	// refusals and lookups can be handled only afterwards.
	flush();
	drop_refused(items);
	for (unsigned i = 0; i < _autoloaded.size(); ++i)
		resource_lookup(_autoloaded[i].type, _autoloaded[i].name);
}

void ResourceManager::drop_refused(ResourcesReloaded& items)
{
	for (unsigned i = 0; i < items.size();) {
		const ResourcesReloadedItem& item = items[i];
		if (item.old && get_raw(item.type, item.name) == item.old)
			items.erase(items.begin() + i);
		else
			++i;
	}
}

void ResourceManager::patch_reload(const ResourceID& type, const ResourceID& name, void* data, uint32_t size,
                                   ResourcesReloadedItem& item)
{
	KV_ASSERT_TEXT(type.nonempty(), "type.nonempty()", "");
	KV_ASSERT_TEXT(name.nonempty(), "name.nonempty()", "");
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	KV_ASSERT_TEXT(td, "_types.has(type)", "");
	if (!td)
		return;
	void* old = nullptr;
	// The count for a resource that has no entry yet: its single reference is the one held by the
	// autoloaded list, which it joins at the end.
	uint32_t n = 1;
	bool listed = false;
	for (unsigned i = 0; i < _autoloaded.size(); ++i) {
		if (_autoloaded[i].type != type || _autoloaded[i].name != name)
			continue;
		listed = true;
		old = get_raw(type, name);
		KV_ASSERT_TEXT(old != nullptr, "old != nullptr", "");
		n = td->resources.get(name, ResourceData()).refcount;
	}
	item = ResourcesReloadedItem(type, name, old, nullptr);
	Reloaded& record = reloaded(type, name);
	// A resource that is not on the autoloaded list but has an entry belongs to
	// a package: the new copy takes the entry's place with the entry's count
	// rather than a count of 1, and the replaced copy goes back in the item,
	// with no package, for the caller to re-point its users and destroy it
	// through unload(items).
	if (!listed && td->resources.has(name) && td->resources.get(name, ResourceData()).ptr) {
		// A copy of the entry, taken because install_copy overwrites the pointer and needs the old
		// count.
		ResourceData kept = td->resources.get(name, ResourceData());
		item.old = kept.ptr;
		record.old = kept.ptr;
		record.refused = !install_copy(*td, name, data, size, kept.refcount);
		if (record.refused) {
			item.old = nullptr;
			return;
		}
		resource_lookup(type, name);
		return;
	}
	record.old = old;
	record.refused = !install_copy(*td, name, data, size, n);
	if (record.refused) {
		item.old = nullptr;
		return;
	}
	resource_lookup(type, name);
	// Every pair on the list must be online when the list is unloaded.
	if (!listed && is_online(type, name))
		_autoloaded.push_back(Resource{type, name});
}

void ResourceManager::unload(ResourcesReloaded& items)
{
	for (unsigned i = 0; i < items.size(); ++i) {
		ResourcesReloadedItem& item = items[i];
		// Items with a package are left to their holder. Handled items stay in the array with a
		// null old pointer, so a second call passes over them.
		if (item.package || !item.old)
			continue;
		unload(item.type, item.old);
		item.old = nullptr;
		item.package = nullptr;
	}
}

void ResourceManager::patch_locks(const ResourcesReloaded& items)
{
	for (unsigned i = 0; i < items.size(); ++i) {
		const ResourcesReloadedItem& item = items[i];
		if (!_lock.has(item.old))
			continue;
		// The whole record moves, count included: an object locked twice still needs two unlocks
		// after the move.
		LockItem moved = _lock[item.old];
		_lock.erase(item.old);
		// Call this once the new copy is online. While a reload is pending there is no entry, and
		// the lock would be dropped with nothing to carry it.
		void* p = get_raw(item.type, item.name);
		if (p)
			_lock[p] = moved;
	}
}

}  // namespace kelvaron
