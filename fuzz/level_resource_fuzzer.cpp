// Level resources as compiled data holds them. With the first byte odd, the
// input edits a whole level from our writer (pairs of offset and value), so
// the fuzzer reaches past the header; otherwise it is read as it is. What the
// loader accepts must let every section the level core and the scatter
// system read be walked without reading outside the blob; what it refuses
// must load as an empty level. The sound scape's records and their object
// set entries are walked as the scape and the object sets read them.

#include "application/flow/flow_resource.h"
#include "application/level/level_resource.h"
#include "application/level/object_set.h"
#include "application/level/scatter_resource.h"
#include "application/story/story_blob.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/zozazed/sound_scape.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/flow_writer.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/story_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

using datagen::id32;
using datagen::id64;

// Builds the level that edited inputs start from, with at least one record in nearly every section
// walk() visits, so that a small edit lands in live data. A section left out here is reached by
// raw inputs only.
datagen::Bytes whole_level()
{
	datagen::FlowRecord flow;
	datagen::FlowImage image;
	// The slot taken from the image is written into both node payloads, so the nodes refer to the
	// same place in the flow's dynamic data.
	const uint32_t slot = image.u32(0);
	flow.nodes = {{19, {}, datagen::FlowPayload().u32(slot).out({{1, 0}})},
	              {19, {}, datagen::FlowPayload().u32(slot).out({})}};
	flow.image = image.bytes;
	datagen::UnitResourceDesc unit;
	unit.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, id32("root"))};

	datagen::LevelRecord level;
	// The two units differ on purpose: the first has object sets and no overrides, the second
	// overrides and script data but no sets, so both the filled and the empty case of each list
	// occur.
	level.units.resize(2);
	level.units[0].object_sets = {"a", "b"};
	level.units[1].node_overrides = {datagen::LevelNodeOverrideRecord()};
	datagen::LevelItemRecord text, nested;
	text.keys = {id32("name")};
	text.type = datagen::LEVEL_ITEM_STRING;
	text.text = "abc";
	// Two keys make a nested item, beside the single-key one above.
	nested.keys = {id32("t"), id32("v")};
	level.units[1].script_data = datagen::level_items({text, nested});
	level.num_background_units = 1;
	level.settings = {text};
	level.lights = {{1, id32("sun")}};
	level.prototype = datagen::unit_resource(unit);
	level.flow = datagen::flow_blob(flow);
	level.triggers = {{}};
	level.triggers[0].object_sets = {"b"};
	level.level_unit_nodes = {{0, 1, 0}};
	level.particle_effects = {{}};
	// The second spline has no points, so its record is the 8-byte head alone.
	level.splines = {{id32("path"), {{0, 0, 0}, {1, 0, 0}}}, {id32("empty"), {}}};
	level.volumes = {{}};
	level.volumes[0].points = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	level.volumes[0].cap_triangles = {{0, 1, 2}, {0, 2, 3}};
	level.volume_units = {datagen::unit_resource(unit)};
	level.object_set_names = {"a", "b"};
	level.nested_levels = {{1, id64("levels/other")}};
	level.has_scatter = true;
	datagen::ScatterBrushRecord brush;
	brush.placements = {{{1, 2, 3}, 0}, {{4, 5, 6}, 1}};
	level.scatter = {brush, brush};
	datagen::StoryRecord story;
	story.end = 1;
	story.curves = {datagen::story_node_curve(1, id32("root"), 0, datagen::STORY_LINEAR, {{0, 0}, {1, 1}})};
	level.stories = datagen::level_stories({{id32("intro"), datagen::story_blob(story)}});
	// Two sound scape sources: a count and two records.
	level.sound_scape.assign(4 + 2 * SoundScape::RECORD_SIZE, 0);
	// Sets the lowest byte of the little-endian count; the records after it stay zero.
	level.sound_scape[0] = 2;
	return datagen::level_blob(level);
}

// Sums what it reads, so that the sanitizer sees every read.
struct Reader {
	// walk() tests the sum at its end, which keeps the reads from being optimized away as unused.
	uint64_t sum = 0;
	void bytes(const void* p, size_t n)
	{
		const unsigned char* b = static_cast<const unsigned char*>(p);
		// With n of 0 the pointer is never dereferenced, so an empty list may come with any
		// pointer.
		for (size_t i = 0; i < n; ++i)
			sum += b[i];
	}
	uint32_t u32(const char* p)
	{
		uint32_t v;
		// Copied rather than cast, since p need not be aligned for a uint32_t.
		memcpy(&v, p, 4);
		sum += v;
		return v;
	}
};

// Reads a u32 count and then that many items. The loop does not move p itself; it relies on
// unpack_dynamic_data to step past each item.
void read_items(Reader& in, const char* p, DynamicData& d)
{
	const uint32_t n = in.u32(p);
	p += 4;
	for (uint32_t i = 0; i < n; ++i)
		level_resource::unpack_dynamic_data(p, &d);
}

// Follows counts and offsets just as the loaded level gives them, with no check of its own, so a
// bad one the loader let through shows up as a bad read. The settings and the light count are read
// unconditionally, so even an empty level must have them.
void walk(const LevelResource& r)
{
	Reader in;
	const char* b = level_resource::blob(r);
	DynamicData d(memory_globals::default_allocator());
	for (unsigned i = 0; i < num_units(r); ++i) {
		const LevelUnitResource& u = units(r)[i];
		in.bytes(&u, sizeof(u));
		in.bytes(level_resource::node_overrides(r, u), sizeof(UnitNodeTransformOverride) * u.num_node_overrides);
		if (const char* p = level_resource::dynamic_data_for_unit(r, i))
			read_items(in, p, d);
		const unsigned sets = object_set::num_object_set_names_for_unit(r, i);
		// The 4ull makes the product 64 bits wide: a count of 0x40000000 would wrap to 0 in 32
		// bits and hide the overrun.
		in.bytes(object_set::object_set_names_for_unit(r, i), 4ull * sets);
	}
	read_items(in, level_settings(r), d);
	const char* lights = level_resource::light_data(r);
	// The section is a u32 count and 56 bytes a light, so one light gives 60 bytes.
	in.bytes(lights, 4 + 56ull * in.u32(lights));
	in.bytes(level_resource::triggers(r), sizeof(LevelTrigger) * r.num_triggers);
	for (unsigned i = 0; i < r.num_triggers; ++i)
		in.bytes(object_set::object_set_names_for_trigger(r, i), 4ull * object_set::num_object_set_names_for_trigger(r, i));
	in.bytes(level_resource::level_unit_nodes(r), sizeof(LevelUnitNodeData) * r.num_level_unit_nodes);
	in.bytes(level_resource::particle_effects(r), sizeof(LevelParticleEffect) * r.num_particle_effects);
	for (unsigned i = 0; i < r.num_particle_effects; ++i)
		in.bytes(object_set::object_set_names_for_particle_effect(r, i),
		         4ull * object_set::num_object_set_names_for_particle_effect(r, i));
	for (unsigned i = 0; i < level_resource::num_nested_levels(r); ++i)
		in.bytes(&get_nested_level_reference(r, i), sizeof(LevelNestedLevelReference));
	for (unsigned i = 0; i < object_set::num_object_set_names(r); ++i)
		in.bytes(object_set::object_set_name(r, i), strlen(object_set::object_set_name(r, i)));
	// Splines vary in length and have no table of offsets, so each is found by stepping over the
	// one before: 8 bytes and 12 a point, which is 32 for two points.
	const char* spline = b + r.spline_offset;
	for (unsigned i = 0; i < r.num_splines; ++i) {
		const uint32_t n = in.u32(spline + 4);
		in.bytes(spline, 8 + 12ull * n);
		spline += 8 + 12ull * n;
	}
	const char* volume = b + r.volume_offset;
	for (unsigned i = 0; i < r.num_volumes; ++i) {
		in.bytes(volume, 172);
		// The triangle offset counts from the start of this volume, not from the blob.
		const uint32_t triangles = in.u32(volume + 160), at = in.u32(volume + 164), points = in.u32(volume + 168);
		// Each 16-byte triangle has three point indices after its first 4 bytes. Each index is
		// followed to its 8-byte point behind the 172-byte head, so an index out of range is
		// caught too.
		for (uint32_t t = 0; t < triangles; ++t)
			for (unsigned k = 0; k < 3; ++k)
				in.bytes(volume + 172 + 8ull * in.u32(volume + at + 16ull * t + 4 + 4 * k), 8);
		// Four points and two triangles give 172 + 32 + 32 = 236 bytes to the next volume.
		volume += 172 + 8ull * points + 16ull * triangles;
	}
	// An offset of 0 means the level has no such section; the sound scape and the stories are
	// tested the same way.
	if (r.scatter_resource_offset) {
		const auto* bsr = level_resource::at<ScatterResource>(r, r.scatter_resource_offset);
		for (unsigned i = 0; i < scatter_resource::num_brushes(bsr); ++i) {
			const ResourceBrush rb = scatter_resource::brush(bsr, i);
			in.bytes(&rb, sizeof(rb));
			for (unsigned k = 0; k < rb.num_units; ++k) {
				const ResourceUnit u = scatter_resource::unit(scatter_resource::resource_units(bsr, rb), k);
				in.bytes(&u, sizeof(u));
			}
		}
	}
	if (r.sound_scape_resource_offset) {
		const auto& ssr = *level_resource::at<SoundScapeResource>(r, r.sound_scape_resource_offset);
		for (unsigned i = 0; i < SoundScape::num_sources(ssr); ++i) {
			const SoundScape::Source s = SoundScape::source(ssr, i);
			in.bytes(&s, sizeof(s));
			in.bytes(object_set::object_set_names_for_sound_scape_source(r, i),
			         4ull * object_set::num_object_set_names_for_sound_scape_source(r, i));
		}
	}
	if (r.stories_resource_offset) {
		const char* section = b + r.stories_resource_offset;
		const uint32_t n = in.u32(section);
		for (uint32_t i = 0; i < n; ++i) {
			// Blob offsets count from the end of the table of 8-byte entries. With one story the
			// table ends at byte 12, its offset is read at byte 8, and the blob starts at 12 plus
			// that offset.
			const char* blob = section + 4 + 8ull * n + in.u32(section + 8 + 8ull * i);
			const uint32_t curves = in.u32(blob + 4);
			for (uint32_t c = 0; c < curves; ++c)
				in.u32(blob + 24 + 68ull * c + 4);
		}
	}
	if (const FlowResource* f = level_resource::flow(r))
		in.bytes(level_resource::flow_dynamic_data(r), f->dynamic_data_size);
	// A refused level is empty but still has its prototype.
	if (!r.prototype_unit_resource || in.sum == 0xFFFFFFFFFFFFFFFFull)
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	// Built once and kept const, so edits from one input cannot carry over to the next.
	static const datagen::Bytes whole = whole_level();
	std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, whole);
	Allocator& a = memory_globals::default_allocator();
	// The buffer is made over the storage of bytes, which is declared earlier and so outlives both
	// it and the archive.
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* r = static_cast<LevelResource*>(level_resource::load(nullptr, IdString64("levels/fuzz"), archive, a, nullptr));
	walk(*r);
	// Refused levels are destroyed as well, with the allocator they were loaded from.
	level_resource::destroy(nullptr, r, a, nullptr);
	return 0;
}
