#pragma once
// Writer of a level's scatter section, little-endian and unpadded: u32 brush
// count, the 48-byte brush records back to back (so the first record's u64
// sits at offset 4), then each brush's 32-byte placement records. Knobs put
// the placements somewhere else than the records say.

#include "tools/datagen/bytes.h"

#include <array>
#include <vector>

namespace datagen {

constexpr uint32_t SCATTER_POP = 0;
constexpr uint32_t SCATTER_SLIDE_Z = 1;
constexpr uint32_t SCATTER_SCALE = 2;
constexpr uint32_t SCATTER_UNBOUNDED = 0xFFFFFFFFu;

// {pos, group, rot}: the group is the index of the level unit the placement goes with.
struct ScatterPlacementRecord {
	std::array<float, 3> pos = {0, 0, 0};
	uint32_t group = 0xFFFFFFFFu;
	std::array<float, 4> rot = {0, 0, 0, 1};
};

struct ScatterBrushRecord {
	uint64_t unit = 0;
	float spawn_distance = 10.0f;
	float unspawn_distance = 12.0f;
	uint32_t fade_method = SCATTER_POP;
	float fade_range = 1.0f;
	float fade_from = 0.0f;
	float fade_to = 1.0f;
	uint32_t pool_size = SCATTER_UNBOUNDED;
	bool preheat_pool = false;
	bool user_setting_density = true;
	std::vector<ScatterPlacementRecord> placements;
	// Knobs: a count and an offset (from the section's start) of choice.
	int64_t num_units = -1;
	int64_t unit_offset = -1;
};

Bytes scatter_section(const std::vector<ScatterBrushRecord>& brushes);

}  // namespace datagen
