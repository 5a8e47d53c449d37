// The loading side of the resource manager: fenced batches handed to the
// loader, completion on the main thread, unloading and autoload.

#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/profiler/loading_profiler.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron {

// Queues loads and turns their results into online, counted entries. load, load_bundle and
// load_sentinel append a request stamped with the current sentinel number; post hands the loader
// those whose number equals _loaded_sentinels, and complete_request, reached from bring_in or a
// flush, creates or counts the entry. With load A, sentinel 0 and load B queued, A and the
// sentinel go out at once while B, stamped 1, waits until sentinel 0 completes. Nested calls take
// _cs_types again, so the lock has to be re-entrant. The unload methods drop references and
// destroy the object with its last one.
void ResourceManager::load(IdString32 debug_package, const ResourceID& type, const ResourceID& name, Bundle* bundle)
{
	CriticalSectionHolder holder(_cs_types);
	if (_loader.resource_type_disabled(type))
		return;
	TypeData* td = find_type(type);
	KV_ASSERT_TEXT(td, "_types.has(type)", "Don't know how to load %s", type.to_string());
	if (!td)
		return;
	RenderResourceContext* rrc = create_rrc();
	LoadFunction load = bundle && bundle->mod_content() && td->mod_load ? td->mod_load : td->load;
	ResourceLoader::Request request(debug_package, type, name, bundle, *td->allocator, td->align, rrc,
	                                _queued_sentinels, load, td->obj);
	// Stored in the request because it completes after reload has cleared _queueing_reload;
	// complete_request needs it to tell a failed reload from a failed first load.
	request.recoverable = _queueing_reload;
	_requests.push_back(request);
	post();
}

void ResourceManager::load_bundle(IdString32 debug_package, Bundle& bundle, Array<ResourceLocator>& resources)
{
	_requests.push_back(ResourceLoader::Request(debug_package, bundle, resources, _queued_sentinels));
	post();
}

Sentinel ResourceManager::load_sentinel()
{
	// The mark keeps the number from before the increment, so it belongs to the batch it closes
	// and later requests get the next number.
	Sentinel s = _queued_sentinels++;
	_requests.push_back(ResourceLoader::Request(s));
	post();
	return s;
}

bool ResourceManager::loaded_sentinel(Sentinel s) const
{
	KV_ASSERT_TEXT(s < _queued_sentinels, "s < _queued_sentinels", "");
	// With _loaded_sentinels at 3, sentinels 0 to 2 are complete and 3 is still pending.
	return s < _loaded_sentinels;
}

void ResourceManager::post()
{
	CriticalSectionHolder holder(_cs_types);
	while (!_requests.empty() && _requests.front().sentinel == _loaded_sentinels) {
		ResourceLoader::Request& r = _requests.front();
		if (r.request_type == ResourceLoader::REQUEST && is_online(r.type, r.name)) {
			TypeData* td = find_type(r.type);
			// A resource with stream data goes through the loader even when online, because
			// completion has to record the new bundle's locator. Without stream data the reference
			// is counted here, and complete_request leaves a skipped request alone so that it is
			// not counted twice.
			if (!td->streams.has(r.name)) {
				r.skip = true;
				++td->resources[r.name].refcount;
			}
		}
		_loader.add_request(r);
		_requests.pop_front();
	}
}

void ResourceManager::complete_request(ResourceLoader::Request& r)
{
	if (r.request_type == ResourceLoader::SENTINEL) {
		KV_ASSERT_TEXT(r.sentinel == _loaded_sentinels, "r.sentinel == _loaded_sentinels", "");
		++_loaded_sentinels;
		return;
	}
	if (r.request_type != ResourceLoader::REQUEST)
		return;

	// Comes before the cancelled and skip tests so that the context made in load is dispatched and
	// listed for release on those paths too.
	dispatch_rrc(r.render_resource_context);
	if (r.cancelled)
		return;
	if (r.skip) {
		KV_ASSERT_TEXT(is_online(r.type, r.name), "is_online(r.type, r.name)", "");
		return;
	}

	LoadingProfileOperation bring_in("bring_in");
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(r.type);
	if (!td)
		return;
	// Tested before the entry is touched: a failed copy must not go online in place of the object
	// the reload replaced.
	if (r.recoverable && r.failed) {
		refuse_reloaded_copy(*td, r);
		return;
	}
	ResourceData none;
	ResourceData existing = td->resources.get(r.name, none);
	if (existing.ptr) {
		// The copy that completed first stays online; later copies only count.
		if (r.result)
			unload(r.type, r.result);
		if (td->streams.has(r.name)) {
			StreamData& sd = td->streams[r.name];
			KV_ASSERT_TEXT(sd.num_locators < StreamData::MAX_LOCATORS, "sd.num_locators < StreamData::MAX_LOCATORS",
			               "");
			if (sd.num_locators < StreamData::MAX_LOCATORS)
				sd.locators[sd.num_locators++] = StreamLocator(r.bundle, r.stream_offset, r.stream_size);
		}
		++td->resources[r.name].refcount;
		return;
	}

	ResourceData& entry = td->resources[r.name];
	if (!r.deleted) {
		entry.ptr = r.result;
		entry.refcount = 1;
		if (td->bring_in && is_loaded_object(r.result))
			td->bring_in(td->obj, r.result);
	} else {
		// The marker is not null, so a deleted resource still has an entry that later loads find
		// and count.
		entry.ptr = not_loaded_marker();
		entry.refcount = 1;
	}
	++td->resources_version;
	// A size of 0 or 0xFFFFFFFF records no stream data, so post can count later loads of the
	// resource without the loader.
	if (r.stream_size > 0 && r.stream_size < 0xFFFFFFFFu)
		td->streams[r.name] = StreamData(r.bundle, r.stream_offset, r.stream_size);
	++_version;
}

void ResourceManager::flush()
{
	ResourceLoader::Request r;
	for (;;) {
		// Completing a sentinel can open the next batch, so post runs again before each wait;
		// otherwise the loader could run dry while requests still sit in _requests.
		post();
		if (!_loader.wait_result(r))
			break;
		complete_request(r);
	}
	flush_rrcs();
}

void ResourceManager::flush(Sentinel s)
{
	ResourceLoader::Request r;
	while (!loaded_sentinel(s)) {
		post();
		if (!_loader.wait_result(r))
			break;
		complete_request(r);
	}
	// Completing sentinel s opened the batch behind it, whose requests are sent now rather than at
	// the next call.
	post();
	flush_rrcs();
}

void ResourceManager::bring_in()
{
	ResourceLoader::Request r;
	while (_loader.get_result(r)) {
		complete_request(r);
		// A batch opened by a sentinel starts loading within the same call.
		post();
	}
}

bool ResourceManager::cancel_load(const ResourceID& type, const ResourceID& name, Sentinel s)
{
	{
		CriticalSectionHolder holder(_cs_types);
		KV_ASSERT_TEXT(has_type(type), "_types.has(type)", "Don't know how to load %s", type.to_string());
	}
	for (unsigned i = 0; i < _requests.size(); ++i) {
		ResourceLoader::Request& r = _requests[i];
		if (r.request_type != ResourceLoader::REQUEST || r.type != type || r.name != name || r.sentinel != s)
			continue;
		KV_ASSERT_TEXT(!r.cancelled, "!r.cancelled", "");
		r.cancelled = true;
		return !r.skip;
	}
	// No match in the queue means post has already handed the request over, so the loader decides.
	return _loader.cancel_request(type, name, s);
}

// bring_out runs first, while the object is still whole. A type without a destroy callback has its
// object freed as one plain block. The context goes through dispatch_rrc, which keeps it listed
// for a later release.
void ResourceManager::destroy_object(TypeData& td, void* object)
{
	if (td.bring_out)
		td.bring_out(td.obj, object);
	if (td.destroy) {
		RenderResourceContext* rrc = create_rrc();
		td.destroy(td.obj, object, *td.allocator, rrc);
		dispatch_rrc(rrc);
	} else {
		td.allocator->deallocate(object);
	}
}

void ResourceManager::unload(const ResourceID& type, const ResourceID& name, Bundle* bundle)
{
	ErrorContext context("unloading", name);
	KV_ASSERT_TEXT(is_online(type, name), "is_online(type, name)", "Resource not loaded %s %s", type.to_string(),
	               name.to_string());
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	// A deleted entry is counted like an online one and is released the same way.
	if (!td || !td->resources.has(name) || !td->resources[name].ptr)
		return;
	ResourceData& entry = td->resources[name];
	if (entry.refcount > 0)
		--entry.refcount;
	if (entry.refcount > 0) {
		if (td->streams.has(name)) {
			StreamData& sd = td->streams[name];
			unsigned i = 0;
			while (i < sd.num_locators && sd.locators[i].bundle != bundle)
				++i;
			KV_ASSERT_TEXT(i < sd.num_locators, "false", "Bundle not found when unloading stream resource.");
			// The last locator fills the gap: with bundles A, B, C recorded, unloading from B
			// leaves A, C and a count of 2. The order of locators is therefore not stable.
			if (i < sd.num_locators)
				sd.locators[i] = sd.locators[--sd.num_locators];
		}
		return;
	}
	void* object = entry.ptr;
	if (is_loaded_object(object)) {
		ensure_unlocked(object);
		destroy_object(*td, object);
	}
	td->resources.erase(name);
	td->streams.erase(name);
	++td->resources_version;
	++_version;
}

void ResourceManager::unload(const ResourceID& type, void* resource)
{
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	if (!td || !is_loaded_object(resource))
		return;
	destroy_object(*td, resource);
}

void ResourceManager::resource_lookup(const ResourceID& type, const ResourceID& name)
{
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	KV_ASSERT_TEXT(td, "_types.has(type)", "Unknown type for requested resource `#ID[%016llx].#ID[%016llx]`",
	               static_cast<unsigned long long>(name.id()), static_cast<unsigned long long>(type.id()));
	if (!td || !td->resource_lookup)
		return;
	void* p = td->resources[name].ptr;
	if (is_loaded_object(p))
		td->resource_lookup(td->obj, p, *this);
}

void* ResourceManager::autoload(const ResourceID& type, const ResourceID& name)
{
	KV_ASSERT_TEXT(_autoload_enabled, "_autoload_enabled", "");
	KV_ASSERT_TEXT(!is_online(type, name), "!is_online(type, name)", "Resource already loaded %s %s",
	               type.to_string(), name.to_string());
	load(IdString32("autoload"), type, name, nullptr);
	_autoloaded.push_back(Resource{type, name});
	// Completes everything queued, not just this load. It must come before the lookup and get_raw,
	// which need the entry to exist.
	flush();
	resource_lookup(type, name);
	void* p = get_raw(type, name);
	KV_ASSERT_TEXT(p != nullptr, "p != nullptr", "");
	return p;
}

void ResourceManager::unload_autoloaded(const ResourceID& type, const ResourceID& name)
{
	unsigned i = 0;
	while (i < _autoloaded.size()) {
		// Each listing of the pair drops its own reference. After an erase i stays put, because
		// the next element has moved into its slot.
		if (_autoloaded[i].type == type && _autoloaded[i].name == name) {
			unload(type, name, nullptr);
			_autoloaded.erase(_autoloaded.begin() + i);
		} else {
			++i;
		}
	}
}

void ResourceManager::unload_all_autoloaded()
{
	for (unsigned i = 0; i < _autoloaded.size(); ++i)
		unload(_autoloaded[i].type, _autoloaded[i].name, nullptr);
	_autoloaded.clear();
}

}  // namespace kelvaron
