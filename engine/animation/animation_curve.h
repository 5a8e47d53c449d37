#pragma once
// Sampling of animation curves: the value of every channel of the curve of an
// object and a parameter at a time, either held from the key at or before the
// time or interpolated between the keys around it. Curves do not loop: times
// outside them take the first or last key. Any thread, while the resource
// stays loaded.

#include "engine/animation/animation_curves_resource.h"
#include "foundation/collection/vector.h"

namespace kelvaron::animation_curve {

// One sample of a curve, held in place so that a caller sampling often
// allocates nothing: the channel types in order and the values of all
// channels one after the other (a matrix as 16 floats, a quaternion as x, y,
// z, w).
struct CurveSample {
	static constexpr unsigned MAX_FLOATS = AnimationCurveHeader::MAX_CHANNELS * 16;

	unsigned num_channels = 0;
	unsigned num_floats = 0;
	animation::ChannelType channel_types[AnimationCurveHeader::MAX_CHANNELS];
	float floats[MAX_FLOATS];
};

// The curve of header (one of resource's, as find_curve_header gives it)
// sampled into out, which is empty after a report on broken data.
void sample(const AnimationCurvesResource& resource, const AnimationCurveHeader& header, float time, bool interpolate,
            CurveSample& out);

// Empties both outputs, then appends the curve's channel types in order and
// the sampled values of all channels one after the other (a matrix as 16
// floats, a quaternion as x, y, z, w). A missing curve is an error; callers
// ask curve_exists first.
void sample(const AnimationCurvesResource& resource, IdString32 object, IdString32 parameter, float time,
            bool interpolate, Vector<animation::ChannelType>& channel_types, Vector<float>& floats);

bool curve_exists(const AnimationCurvesResource& resource, IdString32 object, IdString32 parameter);

// The first curve in stored order for the pair, or null.
const AnimationCurveHeader* find_curve_header(const AnimationCurvesResource& resource, IdString32 object,
                                              IdString32 parameter);

// The keys around time: (0, 0) at or before the first key, (n - 1, n - 1) at
// or after the last, (k, k) on key k, (k, k + 1) strictly between k and k + 1.
// False (after a report) for fewer than two keys or a stride below a float.
bool find_bracketing_keys(const char* data, unsigned key_count, unsigned byte_stride, float time, unsigned& lo,
                          unsigned& hi);

}  // namespace kelvaron::animation_curve
