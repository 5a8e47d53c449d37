// Stream data of resources and the render resource contexts that load and
// destroy callbacks record into.

#include "foundation/error/error.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron {

// Opens stream data through the loader and tracks render resource contexts from creation to
// release. A stream open uses the first locator recorded for the resource, or asks the loader with
// a null bundle when none is recorded. A context from create_rrc goes through complete_rrc, which
// releases it at once, or through dispatch_rrc, which lists it for later. _dispatched_rrcs holds
// the listed contexts oldest first, and _dispatched_rrcs_per_frame tells how many belong to each
// frame.
FutureInputArchive ResourceManager::open_stream(const ResourceID& type, const ResourceID& name) const
{
	Profile profile("ResourceManager::open_stream");
	CriticalSectionHolder holder(_cs_types);
	TypeData* td = find_type(type);
	KV_ASSERT_TEXT(td, "_types.has(type)", "");
	if (td && td->streams.has(name)) {
		const StreamData& sd = static_cast<const HashMap<IdString64, StreamData, idstring_hash>&>(td->streams)[name];
		KV_ASSERT_TEXT(sd.num_locators > 0, "sd.num_locators > 0", "");
		if (sd.num_locators > 0) {
			const StreamLocator& loc = sd.locators[0];
			return _loader.open_stream(type, name, loc.bundle, loc.offset, loc.size);
		}
	}
	return _loader.open_stream(type, name, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
}

FutureInputArchive ResourceManager::open_sub_stream(const ResourceID& type, const ResourceID& name, uint32_t offset,
                                                    uint32_t size) const
{
	Profile profile("ResourceManager::open_sub_stream");
	bool has_stream_data = false;
	uint32_t num_locators = 0;
	StreamLocator loc;
	{
		CriticalSectionHolder holder(_cs_types);
		TypeData* td = find_type(type);
		KV_ASSERT_TEXT(td, "_types.has(type)", "");
		if (td && td->streams.has(name)) {
			const StreamData& sd =
			    static_cast<const HashMap<IdString64, StreamData, idstring_hash>&>(td->streams)[name];
			has_stream_data = true;
			num_locators = sd.num_locators;
			if (num_locators > 0)
				loc = sd.locators[0];
		}
	}
	if (has_stream_data) {
		KV_ASSERT_TEXT(num_locators > 0, "sd.num_locators > 0", "");
		// Computed in 64 bits: a range that wraps around must not pass as inside.
		bool inside = static_cast<uint64_t>(offset) + size <= loc.size;
		// In 32 bits, offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 and seem to fit; in 64
		// bits it is 0x100000010.
		KV_ASSERT_TEXT(inside, "offset + size <= loc.size", "");
		// The caller's offset is relative to the resource's stream: a locator at 1000 with offset
		// 50 opens at 1050.
		return _loader.open_stream(type, name, loc.bundle, loc.offset + offset, size);
	}
	return _loader.open_stream(type, name, nullptr, offset, size);
}

// Contexts still listed are released through whatever functions are set at that time, so release
// them all before changing the interface. With a null create function create_rrc returns null,
// which the other context methods ignore.
void ResourceManager::set_render_resource_interface(void* user_data, CreateRrc create, DispatchRrc dispatch,
                                                    ReleaseRrc release)
{
	_rrc_ud = user_data;
	_create_rrc = create;
	_dispatch_rrc = dispatch;
	_release_rrc = release;
}

RenderResourceContext* ResourceManager::create_rrc() { return _create_rrc ? &_create_rrc(_rrc_ud) : nullptr; }

void ResourceManager::dispatch_rrc(RenderResourceContext* rrc)
{
	if (!rrc)
		return;
	_dispatch_rrc(_rrc_ud, *rrc);
	_dispatched_rrcs.push_back(rrc);
	// Needs a current frame counter, which is why both release functions end by pushing a zero.
	++_dispatched_rrcs_per_frame.back();
}

void ResourceManager::complete_rrc(RenderResourceContext* rrc)
{
	if (!rrc)
		return;
	_dispatch_rrc(_rrc_ud, *rrc);
	_release_rrc(_rrc_ud, *rrc);
}

void ResourceManager::release_rrc(RenderResourceContext* rrc)
{
	if (rrc)
		_release_rrc(_rrc_ud, *rrc);
}

void ResourceManager::release_old_rrcs()
{
	// A context is released by the third call after its dispatch. Counts of 2, 1, 0 release the
	// first two contexts and become 1, 0, 0.
	if (_dispatched_rrcs_per_frame.size() >= 3) {
		uint32_t n = _dispatched_rrcs_per_frame[0];
		_dispatched_rrcs_per_frame.erase(_dispatched_rrcs_per_frame.begin());
		for (uint32_t i = 0; i < n; ++i)
			release_rrc(_dispatched_rrcs[i]);
		_dispatched_rrcs.erase(_dispatched_rrcs.begin(), _dispatched_rrcs.begin() + n);
	}
	_dispatched_rrcs_per_frame.push_back(0);
}

void ResourceManager::release_all_rrcs()
{
	for (unsigned i = 0; i < _dispatched_rrcs.size(); ++i)
		release_rrc(_dispatched_rrcs[i]);
	_dispatched_rrcs.clear();
	_dispatched_rrcs_per_frame.clear();
	_dispatched_rrcs_per_frame.push_back(0);
}

}  // namespace kelvaron
