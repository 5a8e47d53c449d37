#pragma once
// Writer of "level" resources (version 118), little-endian: the 160-byte
// header, the 72-byte unit records right after it, then every other section
// on a 16-byte boundary in this order: node overrides, the per-unit script
// data table and item streams, lights, the embedded prototype unit, the flow
// and its image, triggers, level unit nodes, the navigation mesh, the level
// settings, particle effects, splines, volumes, the embedded volume units and
// their locations, object-set names and memberships, nested level
// references, the scatter section, the sound scape, stories and entities.
// Embedded resources come whole from their own writers. Knobs overwrite
// header fields, for the reader's refusals.

#include "tools/datagen/bytes.h"
#include "tools/datagen/scatter_writer.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace datagen {

constexpr uint32_t LEVEL_VERSION = 118;
constexpr uint32_t LEVEL_HEADER_SIZE = 160;
constexpr uint32_t LEVEL_UNIT_RECORD_SIZE = 72;

// Byte offsets of the header fields a test or a knob names.
enum LevelHeaderField : uint32_t {
	LEVEL_VERSION_FIELD = 0,
	LEVEL_NUM_UNITS = 4,
	LEVEL_NUM_BACKGROUND_UNITS = 8,
	LEVEL_SCRIPT_DATA_OFFSET = 12,
	LEVEL_LIGHT_DATA_OFFSET = 16,
	LEVEL_PROTOTYPE_OFFSET = 20,
	LEVEL_PROTOTYPE_SIZE = 24,
	LEVEL_FLOW_OFFSET = 28,
	LEVEL_FLOW_DYNAMIC_DATA_OFFSET = 32,
	LEVEL_NUM_TRIGGERS = 36,
	LEVEL_TRIGGERS_OFFSET = 40,
	LEVEL_NUM_LEVEL_UNIT_NODES = 44,
	LEVEL_LEVEL_UNIT_NODES_OFFSET = 48,
	LEVEL_NAVMESH_OFFSET = 52,
	LEVEL_SETTINGS_OFFSET = 56,
	LEVEL_NUM_PARTICLE_EFFECTS = 60,
	LEVEL_PARTICLE_EFFECTS_OFFSET = 64,
	LEVEL_NUM_SPLINES = 68,
	LEVEL_SPLINE_OFFSET = 72,
	LEVEL_NUM_VOLUMES = 76,
	LEVEL_VOLUME_OFFSET = 80,
	LEVEL_NUM_VOLUME_UNITS = 84,
	LEVEL_VOLUME_UNIT_LOCATIONS_OFFSET = 88,
	LEVEL_NUM_OBJECT_SET_NAMES = 92,
	LEVEL_OBJECT_SET_NAMES_OFFSET = 96,
	LEVEL_UNIT_MEMBERSHIP_OFFSET = 100,
	LEVEL_PARTICLE_EFFECT_MEMBERSHIP_OFFSET = 104,
	LEVEL_TRIGGER_MEMBERSHIP_OFFSET = 108,
	LEVEL_SOUND_SCAPE_SOURCE_MEMBERSHIP_OFFSET = 112,
	LEVEL_NUM_NESTED_LEVELS = 116,
	LEVEL_NESTED_LEVELS_OFFSET = 120,
	LEVEL_SCATTER_OFFSET = 124,
	LEVEL_SOUND_SCAPE_OFFSET = 128,
	LEVEL_STORIES_OFFSET = 132,
	LEVEL_ENTITIES_OFFSET = 136,
};

// Types of dynamic-data items.
constexpr uint32_t LEVEL_ITEM_BOOLEAN = 1;
constexpr uint32_t LEVEL_ITEM_NUMBER = 2;
constexpr uint32_t LEVEL_ITEM_STRING = 3;

// One dynamic-data item: the keys (all but the last name nested tables), the
// type and its value. No keys writes the 4-byte empty item.
struct LevelItemRecord {
	std::vector<uint32_t> keys;
	uint32_t type = LEVEL_ITEM_NUMBER;
	uint32_t boolean = 0;
	float number = 0.0f;
	std::string text;
};

// A u32 item count and the items: the stream of the level settings and of a
// unit's script data. Strings are padded to 4 bytes.
Bytes level_items(const std::vector<LevelItemRecord>& items);

struct LevelNodeOverrideRecord {
	std::array<float, 3> pos = {0, 0, 0};
	uint32_t node = 0;
	std::array<float, 4> rot = {0, 0, 0, 1};
	std::array<float, 3> scale = {1, 1, 1};
};

struct LevelUnitRecord {
	uint64_t id = 0;
	uint64_t type = 0;
	uint64_t material = 0;
	std::array<float, 3> pos = {0, 0, 0};
	std::array<float, 4> rot = {0, 0, 0, 1};
	std::array<float, 3> scale = {1, 1, 1};
	std::vector<LevelNodeOverrideRecord> node_overrides;
	// A whole item stream (level_items); empty: no script data.
	Bytes script_data;
	std::vector<std::string> object_sets;
};

// The 48-byte light record after {unit index, light name}.
struct LevelLightRecord {
	uint32_t unit_index = 0;
	uint32_t light_name = 0;
	std::array<float, 3> color = {1, 1, 1};
	float intensity = 1.0f;
	float falloff_start = 0.0f;
	float falloff_end = 10.0f;
	float falloff_exponent = 1.0f;
	float spot_angle_start = 0.0f;
	float spot_angle_end = 0.5f;
	uint32_t flags = 0;
	uint32_t type = 0;
	uint32_t material = 0;
};

struct LevelTriggerRecord {
	std::array<float, 16> tm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	std::array<float, 3> radius = {1, 1, 1};
	uint32_t node = 0;
	uint32_t actor_template = 0;
	uint32_t shape_template = 0;
	std::vector<std::string> object_sets;
};

struct LevelUnitNodeRecord {
	uint32_t unit_index = 0;
	uint32_t node = 0;
	uint32_t has_out_connections = 0;
};

struct LevelParticleEffectRecord {
	uint64_t effect = 0;
	std::array<float, 3> pos = {0, 0, 0};
	std::array<float, 4> rot = {0, 0, 0, 1};
	std::array<float, 3> scale = {1, 1, 1};
	uint32_t spawn = 1;
	std::vector<std::string> object_sets;
};

struct LevelNestedLevelRecord {
	uint64_t id = 0;
	uint64_t level = 0;
	std::array<float, 3> pos = {0, 0, 0};
	std::array<float, 4> rot = {0, 0, 0, 1};
	std::array<float, 3> scale = {1, 1, 1};
};

struct LevelSplineRecord {
	uint32_t name = 0;
	std::vector<std::array<float, 3>> points;
};

// A volume: its pose and box, the outline and its triangulation. The writer
// works out the inverse pose and the triangles' areas from the points.
struct LevelVolumeRecord {
	std::array<float, 16> tm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	std::array<float, 3> min = {0, 0, 0};
	std::array<float, 3> max = {1, 1, 1};
	uint32_t name = 0;
	std::vector<std::array<float, 2>> points;
	std::vector<std::array<uint32_t, 3>> cap_triangles;
};

struct LevelRecord {
	uint32_t version = LEVEL_VERSION;
	std::vector<LevelUnitRecord> units;
	uint32_t num_background_units = 0;
	std::vector<LevelLightRecord> lights;
	// A whole "unit" resource; empty: none embedded (size 0).
	Bytes prototype;
	// The flow blob and the image its instances start from; an empty flow
	// writes offset 0, an empty image takes the flow's own.
	Bytes flow;
	Bytes flow_image;
	std::vector<LevelTriggerRecord> triggers;
	std::vector<LevelUnitNodeRecord> level_unit_nodes;
	Bytes navmesh;
	std::vector<LevelItemRecord> settings;
	std::vector<LevelParticleEffectRecord> particle_effects;
	std::vector<LevelSplineRecord> splines;
	std::vector<LevelVolumeRecord> volumes;
	std::vector<Bytes> volume_units;
	std::vector<std::string> object_set_names;
	std::vector<LevelNestedLevelRecord> nested_levels;
	// Written when `has_scatter` is set, also with no brushes.
	bool has_scatter = false;
	std::vector<ScatterBrushRecord> scatter;
	Bytes sound_scape;
	// The object sets of each sound scape source, in record order; sources
	// past the list belong to none.
	std::vector<std::vector<std::string>> sound_scape_object_sets;
	// Section as level_stories makes it; empty: none.
	Bytes stories;
	Bytes entities;
	// Knobs: (byte offset of a header field, value) written over the header at the end.
	std::vector<std::pair<uint32_t, uint32_t>> header_overrides;
};

// The story section: a count, {name, offset from the table's end} pairs and
// the blobs, each on a 4-byte boundary.
Bytes level_stories(const std::vector<std::pair<uint32_t, Bytes>>& stories);

Bytes level_blob(const LevelRecord& level);

// A u32 of the blob at a byte offset: where the writer put a section.
uint32_t level_u32(const Bytes& blob, uint32_t offset);

}  // namespace datagen
