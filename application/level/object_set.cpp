/*
 * Looks up which object sets a level's objects belong to, straight from the resource blob. A Kind
 * describes each sort of object by its count, its membership table and its error text, so one
 * checked path serves all of them. A query goes from the public function through the index check
 * to the table entry, and from there to the list of set ids. Nothing is copied or cached: returned
 * pointers lead into the blob and are valid only while it is loaded.
 */
#include "application/level/object_set.h"

#include "application/level/level_resource.h"
#include "application/zozazed/sound_scape.h"
#include "foundation/error/error.h"

#include <cstring>

namespace kelvaron {

namespace object_set_internal {

// Entry i of a membership table: {count, offset of the count set ids}.
struct Membership {
	uint32_t count;
	// Handed to level_resource::at as it stands, without adding the table's own offset.
	uint32_t names_offset;
};

// Entries are 8 bytes each, so object 3 is read 24 bytes into the table. The 8ull keeps the
// multiplication in 64 bits, and memcpy makes the read independent of alignment. The index is not
// checked here; callers do that first.
Membership entry(const LevelResource& r, uint32_t membership_offset, unsigned object_index)
{
	Membership m;
	memcpy(&m, level_resource::blob(r) + membership_offset + 8ull * object_index, sizeof(m));
	return m;
}

unsigned num_object_set_names_at_membership_offset(const LevelResource& r, uint32_t membership_offset,
                                                   unsigned object_index)
{
	return entry(r, membership_offset, object_index).count;
}

// The list has no terminator: its length comes from the count in the same entry.
const IdString32* object_set_names_at_membership_offset(const LevelResource& r, uint32_t membership_offset,
                                                        unsigned object_index)
{
	return level_resource::at<IdString32>(r, entry(r, membership_offset, object_index).names_offset);
}

// A linear scan comparing ids. An object in no set has a count of 0 and gives false without its
// list being read.
bool is_object_in_object_set(const LevelResource& r, uint32_t membership_offset, unsigned object_index,
                             const IdString32& object_set_name)
{
	const Membership m = entry(r, membership_offset, object_index);
	const IdString32* names = level_resource::at<IdString32>(r, m.names_offset);
	for (uint32_t i = 0; i < m.count; ++i)
		if (names[i].id() == object_set_name.id())
			return true;
	return false;
}

// The sound scape section is optional and an offset of 0 marks its absence. The count is then 0,
// so every source index fails its check before the membership table is touched.
unsigned num_sound_scape_sources(const LevelResource& r)
{
	if (!r.sound_scape_resource_offset)
		return 0;
	return SoundScape::num_sources(*level_resource::at<SoundScapeResource>(r, r.sound_scape_resource_offset));
}

// Small functions, because Kind holds a function pointer: the source count has to be computed from
// the sound scape section and is not a plain field like these three.
unsigned unit_count(const LevelResource& r) { return r.num_units; }
unsigned effect_count(const LevelResource& r) { return r.num_particle_effects; }
unsigned trigger_count(const LevelResource& r) { return r.num_triggers; }

// One kind of object: how many there are, where its membership table starts,
// and the condition an index past them reports.
struct Kind {
	unsigned (*count)(const LevelResource&);
	// Names the field that holds the table's offset; it is read from the resource in use on each
	// call, so one Kind serves all levels.
	uint32_t LevelResource::*table;
	const char* condition;
};
// Each constant ties a count to the table of the same sort of object. Mixing them up would let an
// index pass the check of one table and read beyond another.
const Kind UNITS{&unit_count, &LevelResource::object_set_unit_membership_offset, "unit_index < level_resource.num_units"};
const Kind EFFECTS{&effect_count, &LevelResource::object_set_particle_effect_membership_offset,
                   "effect_index < level_resource.num_particle_effects"};
const Kind TRIGGERS{&trigger_count, &LevelResource::object_set_trigger_membership_offset,
                    "trigger_index < level_resource.num_triggers"};
const Kind SOURCES{&num_sound_scape_sources, &LevelResource::object_set_sound_scape_source_membership_offset,
                   "sound_scape_source_index < num_sound_scape_sources"};

// Reports a bad index and also returns the verdict, so callers can turn the index away instead of
// relying on the assertion to stop them.
bool checked(const LevelResource& r, const Kind& kind, unsigned index)
{
	const bool ok = index < kind.count(r);
	KV_ASSERT_TEXT(ok, kind.condition, "");
	return ok;
}

// The count and the names of object `index` of a kind, after its index check: 0 and null past them.
unsigned count_of(const LevelResource& r, const Kind& kind, unsigned index)
{
	// The check has to come before the read, which happens only in the taken branch of the
	// conditional.
	return checked(r, kind, index) ? num_object_set_names_at_membership_offset(r, r.*kind.table, index) : 0;
}

const IdString32* names_of(const LevelResource& r, const Kind& kind, unsigned index)
{
	return checked(r, kind, index) ? object_set_names_at_membership_offset(r, r.*kind.table, index) : nullptr;
}

}  // namespace object_set_internal

using namespace object_set_internal;

namespace object_set {

unsigned num_object_set_names(const LevelResource& level_resource) { return level_resource.num_object_set_name_offsets; }

const char* object_set_name(const LevelResource& level_resource, unsigned object_set_name_index)
{
	const bool ok = object_set_name_index < num_object_set_names(level_resource);
	KV_ASSERT_TEXT(ok, "object_set_name_index < num_object_set_names(level_resource)", "");
	// A bad index gives an empty string rather than null, so the result can be used as text
	// without a test.
	if (!ok)
		return "";
	// Names are reached in two steps: a table of 4-byte offsets, then the text. Name 2 has its
	// offset 8 bytes into the table, and that offset counts from the start of the blob.
	uint32_t offset;
	memcpy(&offset,
	       kelvaron::level_resource::blob(level_resource) + level_resource.object_set_name_offset_offset +
	           4ull * object_set_name_index,
	       4);
	return kelvaron::level_resource::blob(level_resource) + offset;
}

unsigned num_object_set_names_for_unit(const LevelResource& level_resource, unsigned unit_index)
{
	return count_of(level_resource, UNITS, unit_index);
}

const IdString32* object_set_names_for_unit(const LevelResource& level_resource, unsigned unit_index)
{
	return names_of(level_resource, UNITS, unit_index);
}

unsigned num_object_set_names_for_particle_effect(const LevelResource& level_resource, unsigned effect_index)
{
	return count_of(level_resource, EFFECTS, effect_index);
}

const IdString32* object_set_names_for_particle_effect(const LevelResource& level_resource, unsigned effect_index)
{
	return names_of(level_resource, EFFECTS, effect_index);
}

unsigned num_object_set_names_for_trigger(const LevelResource& level_resource, unsigned trigger_index)
{
	return count_of(level_resource, TRIGGERS, trigger_index);
}

const IdString32* object_set_names_for_trigger(const LevelResource& level_resource, unsigned trigger_index)
{
	return names_of(level_resource, TRIGGERS, trigger_index);
}

// In a level without a sound scape section each index is out of range, so it is reported and the
// answer is 0.
unsigned num_object_set_names_for_sound_scape_source(const LevelResource& level_resource,
                                                     unsigned sound_scape_source_index)
{
	return count_of(level_resource, SOURCES, sound_scape_source_index);
}

const IdString32* object_set_names_for_sound_scape_source(const LevelResource& level_resource,
                                                          unsigned sound_scape_source_index)
{
	return names_of(level_resource, SOURCES, sound_scape_source_index);
}

bool is_unit_in_object_set(const LevelResource& level_resource, unsigned unit_index,
                           const IdString32& object_set_name)
{
	// Short-circuits on a bad index, so the membership table is read only for a unit that exists.
	return checked(level_resource, UNITS, unit_index) &&
	       is_object_in_object_set(level_resource, level_resource.object_set_unit_membership_offset, unit_index,
	                               object_set_name);
}

}  // namespace object_set

}  // namespace kelvaron
