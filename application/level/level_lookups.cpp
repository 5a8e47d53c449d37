// What a level answers about its resource and its units: splines by name or
// position, stories by name and starting one on the level's units, units by
// record or id, and units spawned into it while it runs.

#include "application/level/level.h"

#include "application/level/level_spline.h"
#include "application/story/story_blob.h"
#include "application/story/story_player.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace level_lookups_internal {

// The copy through memcpy lets p stand at an address that is not a multiple of four.
uint32_t u32_at(const char* p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

}  // namespace level_lookups_internal

// A stored text is read only up to its terminator inside the stored bytes.
const char* settings::skydome_unit(const DynamicData& level_settings)
{
	const DynamicData::Item item = level_settings.get(0, IdString32("skydome_unit").id());
	// Table 0 is the root of the settings; a missing key comes back as an item without a pointer
	// and means no skydome.
	if (!item.pointer)
		return nullptr;
	if (item.type != DynamicData::STRING_TYPE) {
		KV_ASSERT_TEXT(false, "item.type == DynamicData::STRING_TYPE", "");
		return nullptr;
	}
	const char* text = static_cast<const char*>(item.pointer);
	// A text with no zero within item.size bytes gives null, so what is returned can be used as a
	// C string.
	return memchr(text, 0, item.size) ? text : nullptr;
}

using namespace level_lookups_internal;

unsigned Level::num_splines() const { return _resource.num_splines; }

// Walks the packed splines from the first, and the first with a matching name wins. The points
// stay in the level's blob, so they live as long as the resource; an unknown name gives null and a
// count of 0.
void Level::spline(IdString32 name, Vector3** points, int* count) const
{
	const char* p = level_resource::blob(_resource) + _resource.spline_offset;
	for (unsigned i = 0; i < _resource.num_splines; ++i) {
		const LevelSpline& s = *reinterpret_cast<const LevelSpline*>(p);
		if (s.name == name.id()) {
			*points = const_cast<Vector3*>(s.points());
			*count = static_cast<int>(s.num_points);
			return;
		}
		// Splines differ in length with their point counts, so the next one is found only by
		// stepping over this one.
		p += level_spline::byte_size(s);
	}
	*points = nullptr;
	*count = 0;
}

// The cost grows with the index, since the records cannot be indexed directly. An index past the
// last spline gives null and 0.
void Level::spline_by_index(unsigned wanted_index, Vector3** points, int* count) const
{
	const char* p = level_resource::blob(_resource) + _resource.spline_offset;
	for (unsigned i = 0; i < _resource.num_splines; ++i) {
		const LevelSpline& s = *reinterpret_cast<const LevelSpline*>(p);
		if (i == wanted_index) {
			*points = const_cast<Vector3*>(s.points());
			*count = static_cast<int>(s.num_points);
			return;
		}
		p += level_spline::byte_size(s);
	}
	*points = nullptr;
	*count = 0;
}

unsigned Level::num_stories() const
{
	// Offset 0 has to be tested first: it would land on the header, whose first word is the
	// version, and 118 would pass for a story count.
	return _resource.stories_resource_offset ? u32_at(level_resource::blob(_resource) + _resource.stories_resource_offset)
	                                         : 0;
}

const story::StoryBlob* Level::story(unsigned i) const
{
	const char* section = level_resource::blob(_resource) + _resource.stories_resource_offset;
	const unsigned n = u32_at(section);
	// The section is a count n, then n pairs of name and offset, then the stories, with offsets
	// counted from the end of the pairs. With n = 2 and i = 1 the offset is read at byte 16 and
	// added to byte 20.
	return reinterpret_cast<const story::StoryBlob*>(section + 4 + 8 * n + u32_at(section + 8 + 8 * i));
}

const story::StoryBlob* Level::get_story(IdString32 name) const
{
	const unsigned n = num_stories();
	// Without stories this is the start of the blob, but n is then 0 and nothing is read through
	// it.
	const char* section = level_resource::blob(_resource) + _resource.stories_resource_offset;
	for (unsigned i = 0; i < n; ++i)
		if (u32_at(section + 4 + 8 * i) == name.id())
			return story(i);
	return nullptr;
}

// An index past the stories starts nothing: the table has no entry to read.
unsigned Level::play_story(unsigned i)
{
	if (i >= num_stories()) {
		// Only a level that has a story section logs the bad index; one without stories returns
		// NONE silently.
		if (_resource.stories_resource_offset)
			logging::error("Level", "Story %u of a level with %u stories", i, num_stories());
		return NONE;
	}
	const story::StoryBlob& blob = *story(i);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Unit*> bound(ta);
	// One slot for each unit record, so a curve's unit_index can serve directly as the index.
	// Slots no curve targets stay null.
	bound.resize(_spawned.size());
	for (Unit*& u : bound)
		u = nullptr;
	const story::CurveIndexEntry* curves = story::curve_index(blob);
	for (unsigned c = 0; c < blob.header.num_curves; ++c) {
		const unsigned u = curves[c].target.unit_index;
		// Several curves may drive one unit, so a filled slot is not looked up again. An index
		// past the records is skipped.
		if (u < bound.size() && !bound[u])
			bound[u] = spawned_unit(u);
	}
	return _world.story_player()->play(this, blob, _pose, bound.size(), bound.size() ? bound.begin() : nullptr);
}

// Record units first; dead live-spawned references are dropped on the way.
Unit* Level::unit_by_id(IdString64 id)
{
	// Record i and _spawned[i] describe the same unit. A record whose unit is gone does not end
	// the search, so a later match can still be found.
	const LevelUnitResource* records = units(_resource);
	for (unsigned i = 0; i < _spawned.size(); ++i)
		if (records[i].id == id)
			if (Unit* u = spawned_unit(i))
				return u;
	for (unsigned i = 0; i < _live_spawned.size();) {
		Unit* u = unit_reference::dereference(_live_spawned[i]);
		if (!u) {
			// The last reference fills the hole and i stays put, so the moved one is examined
			// next. With three references and the first dead, the third moves to slot 0 and is
			// tested there; the order of the list is not kept.
			_live_spawned[i] = _live_spawned[_live_spawned.size() - 1];
			_live_spawned.pop_back();
			continue;
		}
		if (u->has_id() && u->id() == id)
			return u;
		++i;
	}
	return nullptr;
}

void Level::live_spawn_unit(IdString64 unit_id, IdString64 name, const Matrix4x4& tm, IdString64 material)
{
	Unit* u = _world.spawn_unit(name, material, tm, 0, nullptr, true);
	// A failed spawn leaves no trace in the level.
	if (!u)
		return;
	u->set_id(unit_id);
	// A reference is kept rather than the pointer, so unit_by_id can tell later that the unit has
	// died.
	_live_spawned.push_back(u->reference());
}

}  // namespace kelvaron
