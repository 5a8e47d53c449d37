// The check a level blob passes before anything reads it: every section and
// record inside the blob and aligned for the reads made in place, every index
// inside what it indexes, the embedded flow, stories, entities and scatter
// section sound by their own checks, and no reference of the level to itself.
// No section may lie in the header, whose last fields the loader fills, nor
// over the link fields of the flow's subroutine nodes, which the loader
// clears and instances fill: what was checked must stay as it was.

#include "application/level/level_resource.h"

#include "application/flow/flow_nodes.h"
#include "application/flow/flow_resource.h"
#include "application/level/scatter_resource.h"
#include "application/story/story_blob.h"
#include "application/world/unit.h"
#include "application/zozazed/sound_scape.h"
#include "engine/ai/navigation_mesh.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/entity/entity_resource.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace level_resource_check_internal {

// The size must match LightRecord in level_spawn.cpp, whose static_assert holds it to 56, because
// the spawning code steps through the section by that struct. If one changes alone, the records
// checked are no longer the records read.
constexpr uint32_t LIGHT_RECORD_SIZE = 56;
// The fixed part of a volume record. Its last three words, at 160, 164 and 168, are the cap
// triangle count, the cap triangle offset and the point count, so the header ends at 172 and the
// variable part follows.
constexpr uint32_t VOLUME_HEADER_SIZE = 172;
constexpr uint32_t CAP_TRIANGLE_SIZE = 16;

// The bytes of a subroutine node the runtime writes: the sub-flow and its block's offset.
constexpr uint32_t LINK_BYTES = 12;

class Checker {
public:
	Checker(const char* blob, size_t size, IdString64 name, Allocator& temp)
	    : _blob(blob), _size(size), _name(name), _links(temp)
	{
	}

	const char* run();

private:
	// Returning false in every case lets a check write `return fail(...)` and end the && chain in
	// run() with its message in place. Text beyond 255 characters is cut by vsnprintf, which still
	// terminates it.
	bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
	{
		va_list args;
		va_start(args, format);
		vsnprintf(_error, sizeof(_error), format, args);
		va_end(args);
		return false;
	}
	// There is no bounds test here, so the caller must have shown that the four bytes are inside
	// the blob. The memcpy makes the read valid at unaligned offsets too.
	uint32_t u32(uint64_t offset) const
	{
		uint32_t v;
		memcpy(&v, _blob + offset, 4);
		return v;
	}
	// The second test subtracts instead of adding, so a huge offset or length cannot wrap round
	// and pass. With a blob of 100 bytes, 8 bytes at 96 fail because 8 > 4, while 0 bytes at 100
	// pass.
	bool inside(uint64_t offset, uint64_t bytes) const { return offset <= _size && bytes <= _size - offset; }
	// `bytes` at `offset` (inside the blob) stay as checked: after the header,
	// off the flow's link fields.
	bool apart(const char* what, uint64_t offset, uint64_t bytes);
	// `count` records of `record` bytes at `offset`, aligned to `alignment`.
	bool table(const char* what, uint64_t offset, uint64_t count, uint64_t record, unsigned alignment = 4);
	bool items(const char* what, uint64_t offset);
	bool units();
	bool lights();
	bool embedded();
	bool flow();
	bool triggers();
	bool particle_effects();
	bool splines();
	bool volumes();
	bool object_sets();
	bool memberships(const char* what, uint32_t offset, uint32_t count);
	bool nested_levels();
	bool sections();

	const char* _blob;
	size_t _size;
	// May be empty, in which case nested_levels() has nothing to compare with and skips its test.
	IdString64 _name;
	// Blob offsets of the link fields of the flow's subroutine nodes.
	Array<uint64_t> _links;
	// A copy of the header, filled by run() before the first section check, so its fields can be
	// read whatever the alignment of the blob.
	LevelResource _h;
	// Set by flow() and used by triggers() as the bound for node indices. It stays 0 in a level
	// without a flow, so a record there that names a node is refused.
	uint32_t _num_nodes = 0;
	// Lives inside the Checker, so the pointer run() returns is good only as long as the object
	// is; check() copies the text out.
	char _error[256];
};

bool Checker::apart(const char* what, uint64_t offset, uint64_t bytes)
{
	// Empty ranges pass before the header test, so an absent section may keep offset 0.
	if (bytes == 0)
		return true;
	// Testing the start is enough, since a range grows upwards and can reach the header only by
	// beginning in it.
	if (offset < sizeof(LevelResource))
		return fail("%s at %llu lies in the header", what, static_cast<unsigned long long>(offset));
	// Half-open overlap test. A link at 1000 covers 1000 to 1011: 12 bytes at 988 end at 1000 and
	// pass, while 13 bytes there are refused.
	for (uint64_t link : _links)
		if (offset < link + LINK_BYTES && link < offset + bytes)
			return fail("%s at %llu overlaps the flow's subroutine node link at %llu", what,
			            static_cast<unsigned long long>(offset), static_cast<unsigned long long>(link));
	return true;
}

bool Checker::table(const char* what, uint64_t offset, uint64_t count, uint64_t record, unsigned alignment)
{
	// With no records the offset is not looked at, so callers need no test of their own for an
	// empty table.
	if (count == 0)
		return true;
	// For example, 3 records of 56 bytes at 400 need 168 bytes; a blob of 560 has 160 left, so
	// they are refused. Success here is what lets callers read the records with u32() without
	// further tests.
	if (offset % alignment || !inside(offset, count * record))
		return fail("%s: %llu records of %llu bytes at %llu outside the blob of %zu bytes", what,
		            static_cast<unsigned long long>(count), static_cast<unsigned long long>(record),
		            static_cast<unsigned long long>(offset), _size);
	return apart(what, offset, count * record);
}

// A u32 count and that many dynamic-data items, each of a known type.
bool Checker::items(const char* what, uint64_t offset)
{
	if (!inside(offset, 4))
		return fail("%s: item count at %llu outside the blob", what, static_cast<unsigned long long>(offset));
	const uint32_t n = u32(offset);
	uint64_t at = offset + 4;
	// A very large count cannot make this run on for long, as an item takes at least 4 bytes and
	// the walk stops at the end of the blob.
	for (uint32_t i = 0; i < n; ++i) {
		if (!inside(at, 4))
			return fail("%s: item %u of %u runs past the blob", what, i, n);
		const uint32_t keys = u32(at);
		at += 4;
		// An item without keys ends after its count and carries neither type nor value.
		if (keys == 0)
			continue;
		// The 8 bytes beyond the keys are the type and the word after it, which is a string's
		// length or the value of a boolean or number. One test thus covers the reads of both words
		// below.
		if (!inside(at, 4ull * keys + 8))
			return fail("%s: item %u of %u keys runs past the blob", what, i, keys);
		at += 4ull * keys;
		const uint32_t type = u32(at);
		at += 4;
		if (type == DynamicData::STRING_TYPE) {
			const uint32_t len = u32(at);
			at += 4;
			if (!inside(at, len))
				return fail("%s: item %u, a string of %u bytes, runs past the blob", what, i, len);
			// Moves to the next multiple of 4 after the text. A string of 5 bytes at 40 ends at
			// 45, and the next item starts at 48.
			at = (at + len + 3) / 4 * 4;
		} else if (type == DynamicData::BOOLEAN_TYPE || type == DynamicData::NUMBER_TYPE) {
			at += 4;
		} else {
			return fail("%s: item %u has the unknown type %u", what, i, type);
		}
		// The rounding after a string can step past the end even though the text itself fitted, so
		// the position is tested again before the next item.
		if (at > _size)
			return fail("%s: item %u runs past the blob", what, i);
	}
	return apart(what, offset, at - offset);
}

// The unit records have no offset field: they start directly behind the header. Their bounds are
// settled first, because the two loops below and the later index checks rely on num_units.
bool Checker::units()
{
	if (!table("num_units", sizeof(LevelResource), _h.num_units, sizeof(LevelUnitResource), 16))
		return false;
	// Level::spawn subtracts the two unsigned counts to find the foreground units; a larger
	// background count would wrap to a huge range.
	if (_h.num_background_units > _h.num_units)
		return fail("num_background_units %u is more than the %u units", _h.num_background_units, _h.num_units);
	for (uint32_t i = 0; i < _h.num_units; ++i) {
		const uint64_t record = sizeof(LevelResource) + uint64_t(sizeof(LevelUnitResource)) * i;
		const uint32_t n = u32(record + offsetof(LevelUnitResource, num_node_overrides));
		const uint32_t at = u32(record + offsetof(LevelUnitResource, node_overrides_offset));
		char what[64];
		snprintf(what, sizeof(what), "unit %u: node_overrides_offset", i);
		if (!table(what, at, n, sizeof(UnitNodeTransformOverride)))
			return false;
	}
	if (!table("script_data_offset", _h.script_data_offset, _h.num_units, 4))
		return false;
	for (uint32_t i = 0; i < _h.num_units; ++i) {
		const uint32_t at = u32(_h.script_data_offset + 4ull * i);
		char what[64];
		snprintf(what, sizeof(what), "script data of unit %u", i);
		// An offset of 0 means that the unit has no script data.
		if (at && !items(what, at))
			return false;
	}
	return true;
}

// The section must exist even with no lights, because spawning reads its count unconditionally. An
// offset of 0 is therefore refused by apart() as lying in the header.
bool Checker::lights()
{
	if (_h.light_data_offset % 4 || !inside(_h.light_data_offset, 4))
		return fail("light_data_offset %u outside the blob", _h.light_data_offset);
	const uint32_t n = u32(_h.light_data_offset);
	if (!apart("light_data_offset", _h.light_data_offset, 4) ||
	    !table("light_data_offset", uint64_t(_h.light_data_offset) + 4, n, LIGHT_RECORD_SIZE))
		return false;
	for (uint32_t i = 0; i < n; ++i) {
		// The unit index is the first word of a light record, and the records start after the
		// 4-byte count.
		const uint32_t unit = u32(_h.light_data_offset + 4 + uint64_t(LIGHT_RECORD_SIZE) * i);
		if (unit >= _h.num_units)
			return fail("light %u names unit %u of %u", i, unit, _h.num_units);
	}
	return true;
}

// The unit resources are read by their own reader, which refuses what it
// cannot follow; here only where they lie.
bool Checker::embedded()
{
	if (_h.prototype_unit_resource_size &&
	    !inside(_h.prototype_unit_resource_offset, _h.prototype_unit_resource_size))
		return fail("prototype_unit_resource_offset %u: %u bytes outside the blob", _h.prototype_unit_resource_offset,
		            _h.prototype_unit_resource_size);
	if (!apart("prototype_unit_resource_offset", _h.prototype_unit_resource_offset, _h.prototype_unit_resource_size))
		return false;
	if (!table("volume_unit_resource_location_offset", _h.volume_unit_resource_location_offset,
	           _h.num_volume_unit_resources, sizeof(VolumeOffsetSize)))
		return false;
	for (uint32_t i = 0; i < _h.num_volume_unit_resources; ++i) {
		const uint64_t at = _h.volume_unit_resource_location_offset + uint64_t(sizeof(VolumeOffsetSize)) * i;
		// Both words are offset and size, in that order, and the offset counts from the start of
		// the blob.
		if (!inside(u32(at), u32(at + 4)))
			return fail("volume unit resource %u: %u bytes at %u outside the blob", i, u32(at + 4), u32(at));
		if (!apart("volume unit resource", u32(at), u32(at + 4)))
			return false;
	}
	if (_h.navmesh_offset) {
		// The fixed header of the mesh is bounded and aligned before the validator is given the
		// rest of the blob to follow.
		if (!table("navmesh_offset", _h.navmesh_offset, 1, sizeof(navigation::MeshResource)))
			return false;
		// The level's mesh instance and its queries walk the polygons and the tree.
		const char* why = "";
		if (!navigation::validate_resource(_blob + _h.navmesh_offset, _size - _h.navmesh_offset, &why))
			return fail("navmesh: %s", why);
	}
	if (_h.stories_resource_offset) {
		const uint64_t at = _h.stories_resource_offset;
		if (!table("stories_resource_offset", at, 1, 4))
			return false;
		const uint32_t n = u32(at);
		if (!table("stories_resource_offset", at + 4, n, 8))
			return false;
		// Story offsets count from the end of the entry table and are the second word of an entry.
		// With the section at 1000 and 2 entries, the table ends at 1000 + 4 + 16 = 1020, so an
		// entry holding 64 means a story at 1084.
		const uint64_t blobs = at + 4 + 8ull * n;
		for (uint32_t i = 0; i < n; ++i) {
			const uint64_t story = blobs + u32(at + 8 + 8ull * i);
			// Must come before the call below, where `_size - story` would wrap for a story past
			// the end.
			if (story > _size)
				return fail("story %u at %llu outside the blob", i, static_cast<unsigned long long>(story));
			if (const char* e = story::check_blob(_blob + story, _size - story))
				return fail("story %u: %s", i, e);
			const auto& b = *reinterpret_cast<const story::StoryBlob*>(_blob + story);
			// The event area is taken as the tail of the story, so its offset plus its size is the
			// length to keep apart.
			if (!apart("story", story, uint64_t(b.header.events_offset) + story::event_area_size(b)))
				return false;
		}
	}
	if (_h.entities_resource_offset) {
		if (_h.entities_resource_offset % 4 || _h.entities_resource_offset >= _size)
			return fail("entities_resource_offset %u outside the blob", _h.entities_resource_offset);
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		const char* entities = _blob + _h.entities_resource_offset;
		if (const char* e = entity_resource::check(entities, _size - _h.entities_resource_offset, ta))
			return fail("entities: %s", e);
		const auto& er = *reinterpret_cast<const EntityResource*>(entities);
		// Stepping over all the component types leaves `c` just past the last one, and its
		// distance from the start is the length of the section. The walk relies on the check above
		// having accepted the sizes it follows.
		const ComponentTypeResource* c = entity_resource::first_component(er);
		for (uint32_t k = 0; k < er.num_component_types; ++k)
			c = entity_resource::next_component(c);
		if (!apart("entities", _h.entities_resource_offset, reinterpret_cast<const char*>(c) - entities))
			return false;
	}
	if (_h.sound_scape_resource_offset) {
		const uint64_t at = _h.sound_scape_resource_offset;
		if (at % 4 || !inside(at, 4))
			return fail("sound_scape_resource_offset %u outside the blob", _h.sound_scape_resource_offset);
		if (!table("sound scape sources", at + 4, u32(at), SoundScape::RECORD_SIZE) || !apart("sound scape", at, 4))
			return false;
	}
	if (_h.scatter_resource_offset) {
		if (_h.scatter_resource_offset >= _size)
			return fail("scatter_resource_offset %u outside the blob", _h.scatter_resource_offset);
		const auto* bsr = reinterpret_cast<const ScatterResource*>(_blob + _h.scatter_resource_offset);
		if (const char* e = scatter_resource::check(bsr, _size - _h.scatter_resource_offset))
			return fail("scatter: %s", e);
		const uint32_t n = scatter_resource::num_brushes(bsr);
		if (!apart("scatter", _h.scatter_resource_offset, 4 + uint64_t(sizeof(ResourceBrush)) * n))
			return false;
		// Placements are found through offsets from the start of the scatter section, so they are
		// tested brush by brush, apart from the brush table itself.
		for (uint32_t i = 0; i < n; ++i) {
			const ResourceBrush rb = scatter_resource::brush(bsr, i);
			if (!apart("scatter placements", uint64_t(_h.scatter_resource_offset) + rb.unit_offset,
			           uint64_t(sizeof(ResourceUnit)) * rb.num_units))
				return false;
		}
	}
	return true;
}

// The level's graph is a flow blob in the level, its instances starting from
// the image kept apart from it.
bool Checker::flow()
{
	if (_h.flow_resource_offset == 0)
		return true;
	const uint64_t at = _h.flow_resource_offset;
	if (at % flow_resource::dynamic_data_alignment || !inside(at, sizeof(FlowResource)))
		return fail("flow_resource_offset %u outside the blob", _h.flow_resource_offset);
	FlowResource fr;
	memcpy(&fr, _blob + at, sizeof(fr));
	// The size of the image comes from the flow's header, but its place comes from the level's
	// header, so the two are joined here before the flow check reads the image.
	if (!inside(_h.flow_dynamic_data_offset, fr.dynamic_data_size))
		return fail("flow_dynamic_data_offset %u: the image of %u bytes runs past the blob", _h.flow_dynamic_data_offset,
		            fr.dynamic_data_size);
	if (const char* e = flow_resource::check_with_image(_blob + at, _size - at, _blob + _h.flow_dynamic_data_offset,
	                                                    fr.dynamic_data_size))
		return fail("flow: %s", e);
	_num_nodes = fr.num_nodes;
	for (uint32_t i = 0; i < fr.num_nodes; ++i) {
		// Node offsets count from the start of the flow, and the first word of a node is its type.
		// The links are stored as blob offsets so that they compare directly with the sections.
		const uint64_t node = at + u32(at + fr.node_index_offset + 4ull * i);
		if (u32(node) == flow_nodes::FLOW_SUBROUTINE_NODE)
			_links.push_back(node + sizeof(FlowResourceNode) + offsetof(flow_nodes::FlowSubroutineNode, sub_flow_resource));
	}
	return apart("flow_resource_offset", at, sizeof(FlowResource)) &&
	       apart("flow_dynamic_data_offset", _h.flow_dynamic_data_offset, fr.dynamic_data_size);
}

bool Checker::triggers()
{
	if (!table("triggers_offset", _h.triggers_offset, _h.num_triggers, sizeof(LevelTrigger)))
		return false;
	for (uint32_t i = 0; i < _h.num_triggers; ++i) {
		// Level::spawn_triggers passes this node on without a test of its own, so the bound has to
		// be settled here.
		const uint32_t node = u32(_h.triggers_offset + uint64_t(sizeof(LevelTrigger)) * i + offsetof(LevelTrigger, node));
		if (node >= _num_nodes)
			return fail("trigger %u names flow node %u of %u", i, node, _num_nodes);
	}
	if (!table("level_unit_nodes_offset", _h.level_unit_nodes_offset, _h.num_level_unit_nodes,
	           sizeof(LevelUnitNodeData)))
		return false;
	for (uint32_t i = 0; i < _h.num_level_unit_nodes; ++i) {
		const uint64_t record = _h.level_unit_nodes_offset + uint64_t(sizeof(LevelUnitNodeData)) * i;
		// The first word of the record is a unit index and the second a flow node index.
		if (u32(record) >= _h.num_units)
			return fail("level unit node %u names unit %u of %u", i, u32(record), _h.num_units);
		if (u32(record + 4) >= _num_nodes)
			return fail("level unit node %u names flow node %u of %u", i, u32(record + 4), _num_nodes);
	}
	return true;
}

bool Checker::particle_effects()
{
	// Alignment 8 instead of the usual 4. The second table must have passed before nested_levels()
	// reads ids from it.
	return table("particle_effects_offset", _h.particle_effects_offset, _h.num_particle_effects,
	             sizeof(LevelParticleEffect), 8) &&
	       table("nested_level_reference_offset", _h.nested_level_reference_offset, _h.num_nested_level_references,
	             sizeof(LevelNestedLevelReference), 8);
}

bool Checker::splines()
{
	// Splines have no table of offsets: each starts where the one before ended, so a point count
	// must be proved before it is used to find the next. A spline of 3 points takes 8 + 36 = 44
	// bytes.
	uint64_t at = _h.spline_offset;
	for (uint32_t i = 0; i < _h.num_splines; ++i) {
		if (at % 4 || !inside(at, 8))
			return fail("spline %u at %llu outside the blob", i, static_cast<unsigned long long>(at));
		const uint32_t points = u32(at + 4);
		if (!inside(at + 8, 12ull * points))
			return fail("spline %u: %u points run past the blob", i, points);
		if (!apart("spline", at, 8 + 12ull * points))
			return false;
		at += 8 + 12ull * points;
	}
	return true;
}

bool Checker::volumes()
{
	uint64_t at = _h.volume_offset;
	for (uint32_t i = 0; i < _h.num_volumes; ++i) {
		if (at % 4 || !inside(at, VOLUME_HEADER_SIZE))
			return fail("volume %u at %llu outside the blob", i, static_cast<unsigned long long>(at));
		const uint32_t triangles = u32(at + 160), triangles_at = u32(at + 164), points = u32(at + 168);
		// A volume of 4 points and 2 cap triangles takes 172 + 32 + 32 = 236 bytes, which is also
		// the step to the next volume.
		const uint64_t bytes = VOLUME_HEADER_SIZE + 8ull * points + uint64_t(CAP_TRIANGLE_SIZE) * triangles;
		if (!inside(at, bytes))
			return fail("volume %u: %u points and %u cap triangles run past the blob", i, points, triangles);
		if (!apart("volume", at, bytes))
			return false;
		// The offset counts from the start of the record. In the volume of 236 bytes above,
		// triangles at 204 end exactly at 236 and pass; at 208 they would end at 240 and are
		// refused.
		if (triangles && (triangles_at % 4 || triangles_at < VOLUME_HEADER_SIZE ||
		                  uint64_t(triangles_at) + uint64_t(CAP_TRIANGLE_SIZE) * triangles > bytes))
			return fail("volume %u: cap_triangle_offset %u outside the record", i, triangles_at);
		for (uint32_t t = 0; t < triangles; ++t)
			for (unsigned k = 0; k < 3; ++k) {
				// The three point indices are the words at 4, 8 and 12 of a 16-byte triangle,
				// hence the added 4.
				const uint32_t index = u32(at + triangles_at + uint64_t(CAP_TRIANGLE_SIZE) * t + 4 + 4 * k);
				if (index >= points)
					return fail("volume %u: cap triangle %u names point %u of %u", i, t, index, points);
			}
		at += bytes;
	}
	return true;
}

// One entry per object: the number of sets it is in and the blob offset of their names. `count`
// must be the number of objects of that kind, since spawning looks entries up by object index.
bool Checker::memberships(const char* what, uint32_t offset, uint32_t count)
{
	if (!table(what, offset, count, 8))
		return false;
	for (uint32_t i = 0; i < count; ++i) {
		const uint32_t n = u32(offset + 8ull * i), names = u32(offset + 8ull * i + 4);
		// The offset of an object in no set is left untested, as there are no names to read
		// through it.
		if (n && (names % 4 || !inside(names, 4ull * n)))
			return fail("%s: entry %u lists %u sets at %u outside the blob", what, i, n, names);
		if (!apart(what, names, 4ull * n))
			return false;
	}
	return true;
}

bool Checker::object_sets()
{
	if (!table("object_set_name_offset_offset", _h.object_set_name_offset_offset, _h.num_object_set_name_offsets, 4))
		return false;
	for (uint32_t i = 0; i < _h.num_object_set_name_offsets; ++i) {
		const uint32_t at = u32(_h.object_set_name_offset_offset + 4ull * i);
		// The range test comes first, so the length given to memchr cannot wrap. The search stops
		// at the end of the blob, and a name without a terminator before that is refused.
		const void* end = at < _size ? memchr(_blob + at, 0, _size - at) : nullptr;
		if (!end)
			return fail("object set name %u at %u does not end inside the blob", i, at);
		// The added 1 keeps the terminator apart as well, so the name cannot grow after the check.
		if (!apart("object set name", at, static_cast<const char*>(end) - (_blob + at) + 1))
			return false;
	}
	// Reads the count straight from the section, which is sound only because embedded() has
	// already bounded it.
	const uint32_t sources = _h.sound_scape_resource_offset
	                             ? SoundScape::num_sources(*reinterpret_cast<const SoundScapeResource*>(
	                                   _blob + _h.sound_scape_resource_offset))
	                             : 0;
	return memberships("object_set_unit_membership_offset", _h.object_set_unit_membership_offset, _h.num_units) &&
	       memberships("object_set_particle_effect_membership_offset", _h.object_set_particle_effect_membership_offset,
	                   _h.num_particle_effects) &&
	       memberships("object_set_trigger_membership_offset", _h.object_set_trigger_membership_offset,
	                   _h.num_triggers) &&
	       memberships("object_set_sound_scape_source_membership_offset",
	                   _h.object_set_sound_scape_source_membership_offset, sources);
}

bool Checker::nested_levels()
{
	// The id is compared as 64 bits, read by memcpy from a table that particle_effects() has
	// bounded.
	for (uint32_t i = 0; i < _h.num_nested_level_references; ++i) {
		uint64_t level;
		memcpy(&level, _blob + _h.nested_level_reference_offset + uint64_t(sizeof(LevelNestedLevelReference)) * i +
		                   offsetof(LevelNestedLevelReference, level_resource_id),
		       8);
		if (_name.nonempty() && level == _name.id())
			return fail("nested level %u is the level itself", i);
	}
	return true;
}

bool Checker::sections()
{
	// items() does not test alignment, so it is done here. The settings cannot be absent: an
	// offset of 0 is refused as lying in the header, and a level with no settings still needs a
	// count of 0.
	if (_h.level_settings_offset % 4)
		return fail("level_settings_offset %u is not aligned", _h.level_settings_offset);
	return items("level_settings_offset", _h.level_settings_offset);
}

// Stops at the first refusal and returns its text, or null when the blob is accepted. The header
// is tested for size before it is copied, and its version before any of its fields is used.
const char* Checker::run()
{
	if (!_blob || _size < sizeof(LevelResource))
		return fail("shorter than the %zu-byte header: %zu bytes", sizeof(LevelResource), _size), _error;
	memcpy(&_h, _blob, sizeof(_h));
	if (_h.version != level_resource::VERSION)
		return fail("version %u, not %u", _h.version, level_resource::VERSION), _error;
	// The order matters: flow() fills the links and node count, units() bounds the unit table,
	// embedded() bounds the sound scape that object_sets() counts, and particle_effects() bounds
	// the table that nested_levels() reads.
	if (flow() && units() && lights() && embedded() && triggers() && particle_effects() && splines() && volumes() &&
	    object_sets() && nested_levels() && sections())
		return nullptr;
	return _error;
}

}  // namespace level_resource_check_internal

namespace level_resource {

const char* check(const void* blob, size_t size, IdString64 name)
{
	// The text of the last refusal; levels are checked on the loader thread.
	static thread_local char error[256];
	// Declared before the Checker so that it outlives the link array allocated from it.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	level_resource_check_internal::Checker c(static_cast<const char*>(blob), size, name, ta);
	const char* e = c.run();
	if (!e)
		return nullptr;
	// The message is in the Checker, which ends with this call. The copy stays valid until the
	// next refusal on the same thread.
	snprintf(error, sizeof(error), "%s", e);
	return error;
}

}  // namespace level_resource

}  // namespace kelvaron
