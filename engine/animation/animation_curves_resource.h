#pragma once
// The "animation_curves" resource: keyframed curves addressed by an object
// and a parameter name. Each curve has up to four channels (floats, vectors,
// quaternions or matrices) and keys of a time followed by one value per
// channel. The loaded bytes are the object and are read in place; keys may sit
// at any offset, so they are read by copying.

#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

namespace animation {

enum ChannelType : int32_t {
	CT_FLOAT1 = 0,
	CT_FLOAT2 = 1,
	CT_FLOAT3 = 2,
	CT_FLOAT4 = 3,
	CT_MATRIX4x4 = 4,
	CT_QUATERNION = 5,
	// The number of types, not a type.
	CT_COUNT = 6,
};

// Bytes of one value of the type; 0 for a value that is no type. Inline:
// sampling asks it for every channel of every sample.
constexpr unsigned channel_size(int type)
{
	constexpr unsigned sizes[CT_COUNT] = {4, 8, 12, 16, 64, 16};
	return type >= 0 && type < CT_COUNT ? sizes[type] : 0;
}

}  // namespace animation

// Key k of the curve starts at resource + offset + k * stride: an f32 time,
// then the channel values in channel order.
struct AnimationCurveHeader {
	static constexpr unsigned MAX_CHANNELS = 4;

	IdString32 object;
	IdString32 parameter;
	// Stored, not read by sampling.
	float duration;
	uint32_t offset;
	// At least 2.
	uint32_t num_samples;
	// At least 4 plus the channels' sizes.
	uint32_t stride;
	uint32_t num_channels;
	int8_t channel_types[MAX_CHANNELS];
};
static_assert(sizeof(AnimationCurveHeader) == 32);

struct AnimationCurvesResource {
	static constexpr int32_t MARKER = 0x399D3DD3;

	int32_t marker;
	uint32_t num_curves;

	const AnimationCurveHeader* curve_headers() const { return reinterpret_cast<const AnimationCurveHeader*>(this + 1); }
};
static_assert(sizeof(AnimationCurvesResource) == 8);

namespace animation_curves_resource {

// What is wrong with size bytes as a curves resource, or null when they hold a
// whole one: the marker, every header inside the data with at most four
// channels of known types, at least two keys and a stride that holds a key,
// and every key inside the data.
const char* check(const void* data, uint64_t size);

// A resource that fails the check is reported and replaced by one without
// curves.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace animation_curves_resource

}  // namespace kelvaron
