/*
 * Turns a time into curve values, for the curves of a story blob and for ten-point curves. The
 * blob overload of evaluate_curves builds a temporary array of curves that point into the blob's
 * keys, then evaluates curve i into evaluator i. Times within the keys are interpolated on the
 * segment cached in the evaluator; other times, and curves of one key, take the out-of-range path,
 * which may shift the time back into range. The ten-point functions share one template and keep no
 * state.
 */
#include "application/story/story_curves.h"

#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cfloat>
#include <cmath>

namespace kelvaron {

namespace story {

namespace story_curves_internal {

unsigned stride(const Curve& c) { return c.info.value_size + 1; }
const float* key(const Curve& c, unsigned i) { return c.keys + i * stride(c); }
float key_time(const Curve& c, unsigned i) { return key(c, i)[0]; }
float key_value(const Curve& c, unsigned i) { return key(c, i)[1]; }
// A cubic key holds time, value, left slope and right slope, in that order.
float cubic_left_slope(const Curve& c, unsigned i) { return key(c, i)[2]; }
float cubic_right_slope(const Curve& c, unsigned i) { return key(c, i)[3]; }
// FLT_MAX as a key's left slope is a marker, not a slope: the value of the key before holds across
// the segment.
bool is_cubic_stepped(const Curve& c, unsigned i) { return cubic_left_slope(c, i) == FLT_MAX; }
bool is_last_key(const Curve& c, unsigned i) { return i == c.info.num_keys - 1; }

void write_key(const Curve& c, unsigned i, Evaluator& e)
{
	const unsigned n = c.info.curve_type == CurveTypes::QUATERNION ? 4 : 1;
	for (unsigned k = 0; k < n; ++k)
		e.values[k] = key(c, i)[1 + k];
}

// Walks from the cached key forwards, then backwards, to the segment around t. The forward test is
// strict, so a t on the last key stays in the last segment: with keys at 0, 1 and 2, t = 2 moves
// the bound from 0 to 1 and leaves key 2 as the segment's end.
void update_lower_bound(float t, const Curve& c, Evaluator& e)
{
	unsigned& b = e.lower_bound;
	// A bound cached for other keys (a reloaded blob) starts the walk again.
	if (b >= c.info.num_keys)
		b = 0;
	while (!is_last_key(c, b) && t > key_time(c, b + 1))
		++b;
	while (b > 0 && key_time(c, b) > t)
		--b;
	e.t = t;
}

// t lies within the keys of a curve of more than one key.
void evaluate_in_range(float t, const Curve& c, Evaluator& e)
{
	update_lower_bound(t, c, e);
	KV_ASSERT_TEXT(!is_last_key(c, e.lower_bound), "!is_last_key(curve, evaluator.lower_bound)", "");
	const unsigned a = e.lower_bound, b = a + 1;
	const float d = key_time(c, b) - key_time(c, a);
	// Two keys may share a time; the first one's value is then used instead of dividing by zero.
	const float u = d == 0.0f ? 0.0f : (t - key_time(c, a)) / d;
	switch (c.info.curve_type) {
	case CurveTypes::LINEAR:
		KV_ASSERT_TEXT(c.info.value_size == 1, "curve.info.value_size == 1", "");
		e.values[0] = (1.0f - u) * key_value(c, a) + u * key_value(c, b);
		break;
	case CurveTypes::QUATERNION: {
		KV_ASSERT_TEXT(c.info.value_size == 4, "curve.info.value_size == 4", "");
		const float* qa = key(c, a) + 1;
		const float* qb = key(c, b) + 1;
		const float dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
		float q[4];
		// q and -q are the same rotation. On a negative dot product the first key is negated so
		// that the blend takes the shorter way: the expression equals -qa * (1 - u) + qb * u.
		for (unsigned k = 0; k < 4; ++k)
			q[k] = dot < 0.0f ? (qa[k] + qb[k]) * u - qa[k] : qa[k] + (qb[k] - qa[k]) * u;
		const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
		if (len == 0.0f) {
			e.values[0] = e.values[1] = e.values[2] = 0.0f;
			e.values[3] = 1.0f;
		} else {
			for (unsigned k = 0; k < 4; ++k)
				e.values[k] = q[k] / len;
		}
		break;
	}
	case CurveTypes::CUBIC: {
		if (is_cubic_stepped(c, b)) {
			e.values[0] = key_value(c, a);
			break;
		}
		KV_ASSERT_TEXT(c.info.value_size == 3, "curve.info.value_size == 3", "");
		const float p0 = key_value(c, a), p1 = key_value(c, b);
		// Slopes are per unit of time while u runs from 0 to 1 over the segment, hence the factor
		// d.
		const float m0 = cubic_right_slope(c, a) * d, m1 = cubic_left_slope(c, b) * d;
		const float c3 = 2.0f * p0 - 2.0f * p1 + m0 + m1;
		const float c2 = p1 - p0 - m0 - c3;
		e.values[0] = p0 + m0 * u + c2 * u * u + c3 * u * u * u;
		break;
	}
	default: KV_ERROR("Unknown curve type."); break;
	}
}

void extrapolate(float t, const Curve& c, Evaluator& e, bool before, unsigned end_key)
{
	switch (c.info.curve_type) {
	case CurveTypes::LINEAR: {
		// n is the end key's neighbour, which gives the slope. Keys (0, 10) and (2, 14) at t = 3:
		// n = 0, dt = -2, and 14 + 1 / -2 * (10 - 14) = 16.
		const unsigned n = before ? 1 : c.info.num_keys - 2;
		const float dt = key_time(c, n) - key_time(c, end_key);
		// Two keys at one time give no slope: the end key's value holds.
		if (dt == 0.0f)
			e.values[0] = key_value(c, end_key);
		else
			e.values[0] = key_value(c, end_key) +
			              (t - key_time(c, end_key)) / dt * (key_value(c, n) - key_value(c, end_key));
		break;
	}
	case CurveTypes::QUATERNION: write_key(c, end_key, e); break;
	case CurveTypes::CUBIC: {
		const float s = before ? cubic_left_slope(c, end_key) : cubic_right_slope(c, end_key);
		e.values[0] = key_value(c, end_key) + s * (t - key_time(c, end_key));
		break;
	}
	default: KV_ERROR("Unknown curve type."); break;
	}
}

void evaluate_curve_oob(float t, const Curve& c, Evaluator& e, unsigned first_key, unsigned last_key)
{
	const bool before = key_time(c, first_key) >= t;
	const unsigned end_key = before ? first_key : last_key;
	if (c.info.num_keys == 1) {
		write_key(c, end_key, e);
		return;
	}
	const float first = key_time(c, first_key), last = key_time(c, last_key);
	const float p = last - first;
	const unsigned behavior = before ? c.info.left_behavior : c.info.right_behavior;
	// Keys that all sit at one time have no period to repeat over: their end
	// key holds whatever the behaviour, so that the evaluation ends.
	if (p == 0.0f && behavior >= REPEAT && behavior <= MIRROR) {
		write_key(c, end_key, e);
		return;
	}
	// Whole periods counted in floats: a time far out of the range would
	// overflow an integer.
	const float n = p == 0.0f ? 0.0f : std::floor((t - first) / p);
	// Keys from 1 to 3 and t = 6: p = 2, n = 2, shifted = 2. Before the keys floor gives a
	// negative n, so t = 0 has n = -1 and also shifts to 2.
	float shifted = t - n * p;
	// Rounding (or a time that is no number) must not leave the shifted time
	// outside the keys, where evaluating it would come back here.
	if (!(shifted >= first))
		shifted = first;
	if (!(shifted <= last))
		shifted = last;
	switch (behavior) {
	case HOLD: write_key(c, end_key, e); break;
	case EXTRAPOLATE: extrapolate(t, c, e, before, end_key); break;
	case REPEAT: evaluate_in_range(shifted, c, e); break;
	case REPEAT_WITH_OFFSET:
		evaluate_in_range(shifted, c, e);
		// Each whole period adds the rise from first to last key; a quaternion curve repeats
		// without it.
		if (c.info.curve_type != CurveTypes::QUATERNION)
			e.values[0] += (key_value(c, last_key) - key_value(c, first_key)) * n;
		break;
	case MIRROR: {
		// Odd periods run backwards. With keys from 1 to 3, t = 4.5 has n = 1 and shifted = 2.5,
		// mirrored to 1 + 2 - 1.5 = 1.5.
		const bool odd = std::fmod(std::fabs(n), 2.0f) == 1.0f;
		float mirrored = first + p - (shifted - first);
		if (!(mirrored >= first))
			mirrored = first;
		if (!(mirrored <= last))
			mirrored = last;
		evaluate_in_range(odd ? mirrored : shifted, c, e);
		break;
	}
	default: break;
	}
}

void evaluate_curve(float t, const Curve& c, Evaluator& e)
{
	// No keys, no value: the evaluator keeps what it holds.
	if (c.info.num_keys == 0)
		return;
	const unsigned first = 0, last = c.info.num_keys - 1;
	if (c.info.num_keys > 1 && key_time(c, first) <= t && t <= key_time(c, last))
		evaluate_in_range(t, c, e);
	else
		evaluate_curve_oob(t, c, e, first, last);
}

}  // namespace story_curves_internal

void evaluate_curves(float t, unsigned n, const Curve* curves, Evaluator* evaluators)
{
	for (unsigned i = 0; i < n; ++i)
		story_curves_internal::evaluate_curve(t, curves[i], evaluators[i]);
}

void evaluate_curves(float t, const StoryBlob& blob, Evaluator* evaluators)
{
	const unsigned n = blob.header.num_curves;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Curve> curves(n, ta);
	const CurveIndexEntry* index = curve_index(blob);
	const float* keys = key_area(blob);
	for (unsigned i = 0; i < n; ++i)
		curves[i] = Curve{index[i].info, keys + index[i].first_key_index};
	evaluate_curves(t, n, curves.begin(), evaluators);
}

}  // namespace story

namespace story_curves_internal {

template <class TenKeys, class Value>
Value evaluate_ten_keys(const TenKeys& curve, float t)
{
	// Stops at the first segment whose end is not below t. Past the tenth point the function
	// returns before x[10] would be read.
	unsigned i = 0;
	while (t > curve.x[i + 1]) {
		++i;
		if (i == 9)
			return curve.y[9];
	}
	if (t < curve.x[0])
		return curve.y[0];
	if (curve.x[i] == curve.x[i + 1])
		return curve.y[i];
	const float u = (t - curve.x[i]) / (curve.x[i + 1] - curve.x[i]);
	return (1.0f - u) * curve.y[i] + u * curve.y[i + 1];
}

}  // namespace story_curves_internal

float evaluate(const Curve& curve, float t) { return story_curves_internal::evaluate_ten_keys<Curve, float>(curve, t); }

Vector3 evaluate(const Vector3Curve& curve, float t)
{
	return story_curves_internal::evaluate_ten_keys<Vector3Curve, Vector3>(curve, t);
}

}  // namespace kelvaron
