#pragma once
// Writer of story blobs (version 4), little-endian: the 24-byte header, the
// curve index of 68-byte entries, the key area of floats and the event
// records; with knobs for wrong versions, counts and offsets.

#include "tools/datagen/bytes.h"

#include <array>
#include <vector>

namespace datagen {

constexpr uint32_t STORY_VERSION = 4;

constexpr uint32_t STORY_UNIT_NODE = 0;
constexpr uint32_t STORY_UNIT_PROPERTY = 1;

constexpr uint32_t STORY_LINEAR = 0;
constexpr uint32_t STORY_QUATERNION = 1;
constexpr uint32_t STORY_CUBIC = 2;

// The left slope that marks a stepped cubic key: the largest finite float.
constexpr float STORY_STEPPED = 3.4028235e38f;

struct StoryCurveRecord {
	uint32_t target_type = STORY_UNIT_NODE;
	uint32_t unit_index = 0;
	uint32_t node_name = 0;  // node targets
	uint32_t parameter = 0;
	std::array<uint32_t, 8> property_keys = {};  // property targets
	uint32_t curve_type = STORY_LINEAR;
	uint32_t left_behavior = 0;
	uint32_t right_behavior = 0;
	// Each key: the time, then the curve type's values (1, 4 or 3 floats).
	std::vector<std::vector<float>> keys;
	// Knobs: a value_size other than the keys', a first key index of choice.
	int64_t value_size = -1;
	int64_t first_key_index = -1;
};

struct StoryEventRecord {
	uint32_t name = 0;
	int32_t current_key = 0;
	std::vector<float> keys;
};

struct StoryRecord {
	uint32_t version = STORY_VERSION;
	float start = 0.0f;
	float end = 0.0f;
	std::vector<StoryCurveRecord> curves;
	std::vector<StoryEventRecord> events;
	// Knobs: counts and offsets that do not describe what follows.
	int64_t num_curves = -1;
	int64_t num_events = -1;
	int64_t events_offset = -1;
};

// A node curve of the given keys (each {time, values...}).
StoryCurveRecord story_node_curve(uint32_t unit_index, uint32_t node_name, uint32_t parameter, uint32_t curve_type,
                                  std::vector<std::vector<float>> keys);

Bytes story_blob(const StoryRecord& story);

}  // namespace datagen
