#pragma once
// Writer of "animation_curves" resources: i32 marker 0x399D3DD3, u32 curve
// count, one 32-byte header per curve {u32 object id, u32 parameter id, f32
// duration, u32 offset of the first key, u32 key count, u32 stride, u32 channel
// count, 4 x i8 channel types}, then each curve's keys back to back: f32 time
// and the channel values as floats (float1..4 = 0..3, matrix = 4 as 16 floats,
// quaternion = 5 as x, y, z, w), padded to the stride.

#include "tools/datagen/bytes.h"

#include <string>
#include <vector>

namespace datagen {

constexpr int32_t ANIMATION_CURVES_MARKER = 0x399D3DD3;

struct AnimationCurve {
	std::string object;
	std::string parameter;
	float duration = 0.0f;
	std::vector<int8_t> channel_types;
	// Each key: its time, then every channel's floats.
	std::vector<std::vector<float>> keys;
	// 0 writes keys tightly; more pads each key with zero bytes.
	uint32_t stride = 0;
	// Knobs written in place of the real values when set.
	int64_t num_channels_field = -1;
	int64_t num_samples_field = -1;
	int64_t offset_field = -1;
};

Bytes animation_curves(const std::vector<AnimationCurve>& curves, int32_t marker = ANIMATION_CURVES_MARKER);

}  // namespace datagen
