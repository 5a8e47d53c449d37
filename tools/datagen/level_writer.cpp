/*
 * Builds a level by appending to one growing buffer. level_blob reserves a zeroed header, appends
 * the sections in a fixed order and patches their counts and offsets back into the header, so the
 * offset of a skipped optional section stays 0. The offsets it writes count from the start of the
 * blob, apart from the triangle offset inside a volume. Tables that point at data placed later are
 * reserved first and patched once that data has a position. level_items and level_stories build
 * separate streams that are embedded whole.
 */
#include "tools/datagen/level_writer.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace datagen {

namespace level_writer_internal {

// Alignment is measured from the start of the buffer passed in, so a stream padded on its own
// stays aligned only if it is later placed on a suitable boundary. An aligned buffer gets no
// bytes, and the alignment must not be 0.
void pad_to(Bytes& out, size_t alignment)
{
	while (out.size() % alignment)
		out.push_back(0);
}

// Overwrites four bytes that must already exist. It takes a position instead of a pointer because
// appending may move the buffer. The low byte goes first on any host: 0x01020304 becomes 04 03 02
// 01.
void set_u32_at(Bytes& out, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

template <size_t N>
void put_floats(Bytes& out, const std::array<float, N>& values)
{
	for (float f : values)
		put_f32(out, f);
}

// Where the next section starts: the end of the blob, on a 16-byte boundary.
uint32_t section(Bytes& out)
{
	pad_to(out, 16);
	return static_cast<uint32_t>(out.size());
}

// Gauss-Jordan with partial pivoting, in double: the writer's own inverse of
// a volume's pose, independent of the engine's.
std::array<float, 16> inverse(const std::array<float, 16>& m)
{
	// The left half holds the matrix and the right half the identity. The row operations that turn
	// the left into the identity turn the right into the inverse: an identity matrix with 5 at
	// index 12 comes out with -5 there.
	double a[4][8];
	for (int i = 0; i < 4; ++i)
		for (int j = 0; j < 8; ++j)
			a[i][j] = j < 4 ? m[4 * i + j] : (j - 4 == i ? 1.0 : 0.0);
	for (int c = 0; c < 4; ++c) {
		// The largest remaining value in the column becomes the pivot, which avoids dividing by a
		// zero on the diagonal when a lower row has a usable value, and limits rounding error.
		int pivot = c;
		for (int r = c + 1; r < 4; ++r)
			if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
				pivot = r;
		for (int j = 0; j < 8; ++j)
			std::swap(a[c][j], a[pivot][j]);
		const double d = a[c][c];
		// A zero pivot means the matrix is singular. The column is skipped to avoid the division,
		// and the result is then not a true inverse.
		if (d == 0.0)
			continue;
		for (int j = 0; j < 8; ++j)
			a[c][j] /= d;
		for (int r = 0; r < 4; ++r) {
			if (r == c)
				continue;
			// Taken before the inner loop, which clears a[r][c] itself on the way and would
			// otherwise change the factor for the later columns.
			const double f = a[r][c];
			for (int j = 0; j < 8; ++j)
				a[r][j] -= f * a[c][j];
		}
	}
	std::array<float, 16> out;
	for (int i = 0; i < 4; ++i)
		for (int j = 0; j < 4; ++j)
			out[4 * i + j] = static_cast<float>(a[i][j + 4]);
	return out;
}

float triangle_area(const std::array<float, 2>& a, const std::array<float, 2>& b, const std::array<float, 2>& c)
{
	// Half the cross product of two edges; the absolute value makes the winding irrelevant. For
	// (0,0), (2,0), (0,3) it is 0.5 x |2 x 3 - 0 x 0| = 3.
	return 0.5f * std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

// The entry table of one kind of object, then each object's list of set ids.
uint32_t memberships(Bytes& out, const std::vector<const std::vector<std::string>*>& sets)
{
	// The table has 8 bytes per object, a count and the offset of its ids. It is reserved in full
	// before the lists, so entry i always belongs to object i. An object without sets keeps the
	// entry {0, 0}.
	const uint32_t table = section(out);
	out.resize(out.size() + 8 * sets.size(), 0);
	for (size_t i = 0; i < sets.size(); ++i) {
		const uint32_t names = static_cast<uint32_t>(out.size());
		for (const std::string& s : *sets[i])
			put_u32(out, id32(s));
		set_u32_at(out, table + 8 * i, static_cast<uint32_t>(sets[i]->size()));
		set_u32_at(out, table + 8 * i + 4, sets[i]->empty() ? 0 : names);
	}
	return table;
}

}  // namespace level_writer_internal

using namespace level_writer_internal;

Bytes level_items(const std::vector<LevelItemRecord>& items)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(items.size()));
	for (const LevelItemRecord& item : items) {
		put_u32(out, static_cast<uint32_t>(item.keys.size()));
		if (item.keys.empty())
			continue;
		for (uint32_t k : item.keys)
			put_u32(out, k);
		put_u32(out, item.type);
		// A type other than these three gets no value at all, so the next item follows directly
		// after the type.
		if (item.type == LEVEL_ITEM_BOOLEAN) {
			put_u32(out, item.boolean);
		} else if (item.type == LEVEL_ITEM_NUMBER) {
			put_f32(out, item.number);
		} else if (item.type == LEVEL_ITEM_STRING) {
			// The size excludes the padding: "hello" writes 5, its five bytes and three zeros.
			// Everything before it is a multiple of 4 long, so padding the whole stream aligns the
			// next item.
			put_u32(out, static_cast<uint32_t>(item.text.size()));
			put_bytes(out, item.text.data(), item.text.size());
			pad_to(out, 4);
		}
	}
	return out;
}

Bytes level_stories(const std::vector<std::pair<uint32_t, Bytes>>& stories)
{
	Bytes table, blobs;
	put_u32(table, static_cast<uint32_t>(stories.size()));
	for (const auto& s : stories) {
		// Blobs gather in their own buffer, so its size before each append is the offset from the
		// table's end. Blobs of 5 and 3 bytes get offsets 0 and 8. The table is 4 + 8 x n bytes
		// long, which keeps the blobs aligned after the two are joined.
		pad_to(blobs, 4);
		put_u32(table, s.first);
		put_u32(table, static_cast<uint32_t>(blobs.size()));
		put_bytes(blobs, s.second);
	}
	put_bytes(table, blobs);
	return table;
}

uint32_t level_u32(const Bytes& blob, uint32_t offset)
{
	// The caller must make sure that four bytes exist at the offset; nothing here checks it.
	return uint32_t(blob[offset]) | uint32_t(blob[offset + 1]) << 8 | uint32_t(blob[offset + 2]) << 16 |
	       uint32_t(blob[offset + 3]) << 24;
}

Bytes level_blob(const LevelRecord& level)
{
	Bytes out(LEVEL_HEADER_SIZE, 0);
	// Where a call passes section(out), the padding is appended before the field is written, so
	// the stored offset is already the aligned one.
	const auto header = [&out](uint32_t field, uint32_t value) { set_u32_at(out, field, value); };
	const uint32_t num_units = static_cast<uint32_t>(level.units.size());
	header(LEVEL_VERSION_FIELD, level.version);
	header(LEVEL_NUM_UNITS, num_units);
	header(LEVEL_NUM_BACKGROUND_UNITS, level.num_background_units);

	// The unit records, their node overrides filled in once those are placed.
	for (const LevelUnitRecord& u : level.units) {
		put_u64(out, u.id);
		put_u64(out, u.type);
		put_u64(out, u.material);
		put_floats(out, u.pos);
		put_floats(out, u.rot);
		put_floats(out, u.scale);
		put_u32(out, static_cast<uint32_t>(u.node_overrides.size()));
		put_u32(out, 0);
	}
	for (uint32_t i = 0; i < num_units; ++i) {
		const LevelUnitRecord& u = level.units[i];
		if (u.node_overrides.empty())
			continue;
		const uint32_t at = section(out);
		for (const LevelNodeOverrideRecord& o : u.node_overrides) {
			put_floats(out, o.pos);
			put_u32(out, o.node);
			put_floats(out, o.rot);
			put_floats(out, o.scale);
			put_u32(out, 0);
		}
		// Byte 68 is the last u32 of the unit record, written as 0 above. For unit 1 the position
		// is 160 + 72 + 68 = 300.
		set_u32_at(out, LEVEL_HEADER_SIZE + LEVEL_UNIT_RECORD_SIZE * i + 68, at);
	}

	const uint32_t script_table = section(out);
	header(LEVEL_SCRIPT_DATA_OFFSET, script_table);
	// One offset per unit, zeroed so that units without script data keep 0. The streams land after
	// the table, hence the patching.
	out.resize(out.size() + 4 * num_units, 0);
	for (uint32_t i = 0; i < num_units; ++i) {
		if (level.units[i].script_data.empty())
			continue;
		const uint32_t at = section(out);
		put_bytes(out, level.units[i].script_data);
		set_u32_at(out, script_table + 4 * i, at);
	}

	header(LEVEL_LIGHT_DATA_OFFSET, section(out));
	put_u32(out, static_cast<uint32_t>(level.lights.size()));
	for (const LevelLightRecord& l : level.lights) {
		put_u32(out, l.unit_index);
		put_u32(out, l.light_name);
		put_floats(out, l.color);
		for (float f : {l.intensity, l.falloff_start, l.falloff_end, l.falloff_exponent, l.spot_angle_start,
		                l.spot_angle_end})
			put_f32(out, f);
		put_u32(out, l.flags);
		put_u32(out, l.type);
		put_u32(out, l.material);
	}

	if (!level.prototype.empty()) {
		header(LEVEL_PROTOTYPE_OFFSET, section(out));
		header(LEVEL_PROTOTYPE_SIZE, static_cast<uint32_t>(level.prototype.size()));
		put_bytes(out, level.prototype);
	}

	if (!level.flow.empty()) {
		const uint32_t flow = section(out);
		header(LEVEL_FLOW_OFFSET, flow);
		put_bytes(out, level.flow);
		Bytes image = level.flow_image;
		if (image.empty()) {
			// The flow's own image: from its resource_data_size, dynamic_data_size long.
			const uint32_t own = level_u32(level.flow, 52), size = level_u32(level.flow, 56);
			// The flow must hold at least 60 bytes for the two reads, and the range they give must
			// lie inside it.
			image.assign(level.flow.begin() + own, level.flow.begin() + own + size);
		}
		header(LEVEL_FLOW_DYNAMIC_DATA_OFFSET, section(out));
		put_bytes(out, image);
	}

	// This section, like others that have a count, gets an offset even when the count is 0; the
	// count tells whether records follow.
	header(LEVEL_NUM_TRIGGERS, static_cast<uint32_t>(level.triggers.size()));
	header(LEVEL_TRIGGERS_OFFSET, section(out));
	for (const LevelTriggerRecord& t : level.triggers) {
		put_floats(out, t.tm);
		put_floats(out, t.radius);
		put_u32(out, t.node);
		put_u32(out, t.actor_template);
		put_u32(out, t.shape_template);
	}

	header(LEVEL_NUM_LEVEL_UNIT_NODES, static_cast<uint32_t>(level.level_unit_nodes.size()));
	header(LEVEL_LEVEL_UNIT_NODES_OFFSET, section(out));
	for (const LevelUnitNodeRecord& n : level.level_unit_nodes) {
		put_u32(out, n.unit_index);
		put_u32(out, n.node);
		put_u32(out, n.has_out_connections);
	}

	if (!level.navmesh.empty()) {
		header(LEVEL_NAVMESH_OFFSET, section(out));
		put_bytes(out, level.navmesh);
	}

	header(LEVEL_SETTINGS_OFFSET, section(out));
	put_bytes(out, level_items(level.settings));

	header(LEVEL_NUM_PARTICLE_EFFECTS, static_cast<uint32_t>(level.particle_effects.size()));
	header(LEVEL_PARTICLE_EFFECTS_OFFSET, section(out));
	for (const LevelParticleEffectRecord& e : level.particle_effects) {
		put_u64(out, e.effect);
		put_floats(out, e.pos);
		put_floats(out, e.rot);
		put_floats(out, e.scale);
		put_u32(out, e.spawn);
		put_u32(out, 0);
	}

	header(LEVEL_NUM_SPLINES, static_cast<uint32_t>(level.splines.size()));
	header(LEVEL_SPLINE_OFFSET, section(out));
	for (const LevelSplineRecord& s : level.splines) {
		put_u32(out, s.name);
		put_u32(out, static_cast<uint32_t>(s.points.size()));
		for (const auto& p : s.points)
			put_floats(out, p);
	}

	header(LEVEL_NUM_VOLUMES, static_cast<uint32_t>(level.volumes.size()));
	header(LEVEL_VOLUME_OFFSET, section(out));
	for (const LevelVolumeRecord& v : level.volumes) {
		put_floats(out, v.tm);
		put_floats(out, v.min);
		put_floats(out, v.max);
		put_floats(out, inverse(v.tm));
		put_u32(out, v.name);
		float cap_area = 0.0f;
		std::vector<float> areas;
		for (const auto& t : v.cap_triangles) {
			// A triangle naming a point that does not exist counts as area 0 instead of reading
			// past the points. It is still written below with its indices unchanged.
			const bool inside = t[0] < v.points.size() && t[1] < v.points.size() && t[2] < v.points.size();
			areas.push_back(inside ? triangle_area(v.points[t[0]], v.points[t[1]], v.points[t[2]]) : 0.0f);
			cap_area += areas.back();
		}
		put_f32(out, cap_area);
		put_u32(out, static_cast<uint32_t>(v.cap_triangles.size()));
		// Offset of the triangles from the start of this volume record: 172 bytes of fixed fields,
		// then 8 per outline point. Four points give 204. A change to the fields above must change
		// 172 too.
		put_u32(out, 172 + 8 * static_cast<uint32_t>(v.points.size()));
		put_u32(out, static_cast<uint32_t>(v.points.size()));
		for (const auto& p : v.points)
			put_floats(out, p);
		for (size_t i = 0; i < v.cap_triangles.size(); ++i) {
			put_f32(out, areas[i]);
			for (uint32_t k : v.cap_triangles[i])
				put_u32(out, k);
		}
	}

	std::vector<uint32_t> volume_units;
	for (const Bytes& u : level.volume_units) {
		// The units go out before their location table, so their positions are collected here and
		// the table needs no patching.
		volume_units.push_back(section(out));
		put_bytes(out, u);
	}
	header(LEVEL_NUM_VOLUME_UNITS, static_cast<uint32_t>(level.volume_units.size()));
	header(LEVEL_VOLUME_UNIT_LOCATIONS_OFFSET, section(out));
	for (size_t i = 0; i < volume_units.size(); ++i) {
		put_u32(out, volume_units[i]);
		put_u32(out, static_cast<uint32_t>(level.volume_units[i].size()));
	}

	header(LEVEL_NUM_OBJECT_SET_NAMES, static_cast<uint32_t>(level.object_set_names.size()));
	const uint32_t names = section(out);
	header(LEVEL_OBJECT_SET_NAMES_OFFSET, names);
	out.resize(out.size() + 4 * level.object_set_names.size(), 0);
	for (size_t i = 0; i < level.object_set_names.size(); ++i) {
		// The name is appended right after this, so the current end of the blob is where it
		// starts. The names are zero-terminated and packed without alignment.
		set_u32_at(out, names + 4 * i, static_cast<uint32_t>(out.size()));
		put_bytes(out, level.object_set_names[i].data(), level.object_set_names[i].size());
		put_u8(out, 0);
	}
	// Holds pointers into the level, one per object even when its list is empty, because the table
	// is indexed by object.
	std::vector<const std::vector<std::string>*> sets;
	for (const LevelUnitRecord& u : level.units)
		sets.push_back(&u.object_sets);
	header(LEVEL_UNIT_MEMBERSHIP_OFFSET, memberships(out, sets));
	sets.clear();
	for (const LevelParticleEffectRecord& e : level.particle_effects)
		sets.push_back(&e.object_sets);
	header(LEVEL_PARTICLE_EFFECT_MEMBERSHIP_OFFSET, memberships(out, sets));
	sets.clear();
	for (const LevelTriggerRecord& t : level.triggers)
		sets.push_back(&t.object_sets);
	header(LEVEL_TRIGGER_MEMBERSHIP_OFFSET, memberships(out, sets));
	// One entry per sound scape source the section's count names (at most as
	// many as its records).
	const std::vector<std::string> no_sets;
	sets.clear();
	if (level.sound_scape.size() >= 4) {
		uint32_t count = 0;
		memcpy(&count, level.sound_scape.data(), 4);
		const size_t records = (level.sound_scape.size() - 4) / 108;
		// The smaller of the two counts wins: a section of 4 + 2 x 108 bytes that claims 5 sources
		// gets 2 entries. Sources without a list of their own keep pointing at no_sets.
		sets.assign(count < records ? count : records, &no_sets);
		for (size_t i = 0; i < sets.size() && i < level.sound_scape_object_sets.size(); ++i)
			sets[i] = &level.sound_scape_object_sets[i];
	}
	header(LEVEL_SOUND_SCAPE_SOURCE_MEMBERSHIP_OFFSET, memberships(out, sets));

	header(LEVEL_NUM_NESTED_LEVELS, static_cast<uint32_t>(level.nested_levels.size()));
	header(LEVEL_NESTED_LEVELS_OFFSET, section(out));
	for (const LevelNestedLevelRecord& n : level.nested_levels) {
		put_u64(out, n.id);
		put_u64(out, n.level);
		put_floats(out, n.pos);
		put_floats(out, n.rot);
		put_floats(out, n.scale);
	}

	if (level.has_scatter) {
		header(LEVEL_SCATTER_OFFSET, section(out));
		put_bytes(out, scatter_section(level.scatter));
	}
	if (!level.sound_scape.empty()) {
		header(LEVEL_SOUND_SCAPE_OFFSET, section(out));
		put_bytes(out, level.sound_scape);
	}
	if (!level.stories.empty()) {
		header(LEVEL_STORIES_OFFSET, section(out));
		put_bytes(out, level.stories);
	}
	if (!level.entities.empty()) {
		header(LEVEL_ENTITIES_OFFSET, section(out));
		put_bytes(out, level.entities);
	}
	pad_to(out, 16);

	// Runs last so that an override beats the computed value. Only the field changes; the sections
	// stay where they are.
	for (const auto& o : level.header_overrides)
		header(o.first, o.second);
	return out;
}

}  // namespace datagen
