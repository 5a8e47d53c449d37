// Curve evaluation at times inside and outside the keys, for every curve type
// and out-of-range behaviour, and the ten-point curve.

#include "application/story/story_curves.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::story;

namespace story_curves_test {

using story::Curve;

struct CurveCase {
	const char* what;
	unsigned type;
	std::vector<float> keys;  // records of time and values, back to back
	// What the curve does before its first key and after its last. The cases put 0 on a side that
	// their time does not reach.
	unsigned left, right;
	float t;
	float expected;
};

// The curve reads `keys` in place: keep them alive while it is used.
Curve curve_of(unsigned type, const std::vector<float>& keys, unsigned left, unsigned right)
{
	// Floats per key after its time: four quaternion components, three for a cubic key (value,
	// left and right tangent), one for a linear key. The key count follows from it, so 12 floats
	// of a cubic curve are 3 keys, and an empty list gives a curve of 0 keys.
	const unsigned value_size = type == CurveTypes::QUATERNION ? 4 : type == CurveTypes::CUBIC ? 3 : 1;
	const unsigned n = static_cast<unsigned>(keys.size()) / (value_size + 1);
	return Curve{{type, n, value_size, left, right}, keys.data()};
}

// Slope 2 over a period of 2. Time 3 repeats to time 1, value 2; with offset the rise of 4 is
// added, giving 6. Time -0.5 tells repeat from mirror: the first lands on 1.5, value 3, the second
// on 0.5, value 1.
const std::vector<float> LINE = {0, 0, 2, 4};
// A period of length 0, where wrapping the time would divide by zero: times after it must give the
// last value, 8, times before it or at it the first, 3.
const std::vector<float> SAME_TIME = {1, 3, 1, 8};
// FLT_MAX in the left tangent of the key at time 1 marks it as stepped: the value stays 1 up to
// and including time 1 and is 5 only after it.
const std::vector<float> STEPPED = {0, 1, 0, 0, 1, 5, FLT_MAX, 0, 2, 5, 0, 0};
// Both tangents inside the segment are 0, so at 0.25 the curve gives 3 * 0.0625 - 2 * 0.015625 =
// 0.15625. The last key's right tangent of 2 acts only beyond it: at time 2 the value is 1 + 2 * 1
// = 3.
const std::vector<float> SMOOTH = {0, 0, 0, 0, 1, 1, 0, 2};

TEST(StoryCurves, scalar_curves_inside_and_outside_their_keys)
{
	const CurveCase cases[] = {
	    {"in range", CurveTypes::LINEAR, LINE, 0, 0, 1.0f, 2.0f},
	    {"last key belongs to the range", CurveTypes::LINEAR, LINE, 0, 0, 2.0f, 4.0f},
	    {"after, extrapolate", CurveTypes::LINEAR, LINE, 0, EXTRAPOLATE, 3.0f, 6.0f},
	    {"after, hold", CurveTypes::LINEAR, LINE, 0, HOLD, 3.0f, 4.0f},
	    {"after, repeat", CurveTypes::LINEAR, LINE, 0, REPEAT, 3.0f, 2.0f},
	    {"after, repeat with offset", CurveTypes::LINEAR, LINE, 0, REPEAT_WITH_OFFSET, 3.0f, 6.0f},
	    {"after, mirror (odd period)", CurveTypes::LINEAR, LINE, 0, MIRROR, 3.0f, 2.0f},
	    {"after, mirror (even period)", CurveTypes::LINEAR, LINE, 0, MIRROR, 4.5f, 1.0f},
	    {"before, repeat", CurveTypes::LINEAR, LINE, REPEAT, 0, -0.5f, 3.0f},
	    {"before, mirror", CurveTypes::LINEAR, LINE, MIRROR, 0, -0.5f, 1.0f},
	    {"before, hold", CurveTypes::LINEAR, LINE, HOLD, 0, -1.0f, 0.0f},
	    {"before, extrapolate", CurveTypes::LINEAR, LINE, EXTRAPOLATE, 0, -1.0f, -2.0f},
	    {"before, repeat with offset", CurveTypes::LINEAR, LINE, REPEAT_WITH_OFFSET, 0, -0.5f, -1.0f},
	    {"one key, any behaviour", CurveTypes::LINEAR, {5, 7}, EXTRAPOLATE, MIRROR, 9.0f, 7.0f},
	    {"one key, before it", CurveTypes::LINEAR, {5, 7}, REPEAT, REPEAT, -9.0f, 7.0f},
	    {"keys at one time, repeat after", CurveTypes::LINEAR, SAME_TIME, 0, REPEAT, 5.0f, 8.0f},
	    {"keys at one time, offset after", CurveTypes::LINEAR, SAME_TIME, 0, REPEAT_WITH_OFFSET, 5.0f, 8.0f},
	    {"keys at one time, mirror before", CurveTypes::LINEAR, SAME_TIME, MIRROR, 0, -5.0f, 3.0f},
	    {"keys at one time, extrapolate", CurveTypes::LINEAR, SAME_TIME, 0, EXTRAPOLATE, 5.0f, 8.0f},
	    {"keys at one time, at that time", CurveTypes::LINEAR, SAME_TIME, 0, 0, 1.0f, 3.0f},
	    {"two keys at one time inside", CurveTypes::LINEAR, {0, 0, 1, 2, 1, 6, 2, 8}, 0, 0, 1.0f, 2.0f},
	    {"stepped cubic holds its first key", CurveTypes::CUBIC, STEPPED, 0, 0, 0.5f, 1.0f},
	    {"stepped cubic at the stepped key", CurveTypes::CUBIC, STEPPED, 0, 0, 1.0f, 1.0f},
	    {"stepped cubic after the stepped key", CurveTypes::CUBIC, STEPPED, 0, 0, 1.5f, 5.0f},
	    {"cubic Hermite middle", CurveTypes::CUBIC, SMOOTH, 0, 0, 0.5f, 0.5f},
	    {"cubic Hermite quarter", CurveTypes::CUBIC, SMOOTH, 0, 0, 0.25f, 0.15625f},
	    {"cubic extrapolates by its right slope", CurveTypes::CUBIC, SMOOTH, 0, EXTRAPOLATE, 2.0f, 3.0f},
	};
	for (const CurveCase& c : cases) {
		const Curve curve = curve_of(c.type, c.keys, c.left, c.right);
		// A new evaluator for each case, so no key cached from another curve is carried over.
		Evaluator e{};
		evaluate_curves(c.t, 1, &curve, &e);
		EXPECT_FLOAT_EQ(c.expected, e.values[0]) << c.what;
	}
}

TEST(StoryCurves, unknown_behaviours_and_empty_curves_write_nothing)
{
	const std::vector<float> none;
	// Behaviour 9 is none of the known ones, and the times -1 and 3 lie on either side of LINE's
	// keys, so both ends are tried. The 99 put into the evaluator is a value neither curve has,
	// and it must survive.
	const Curve curves[] = {curve_of(CurveTypes::LINEAR, LINE, 9, 9), curve_of(CurveTypes::LINEAR, none, 0, 0)};
	for (const Curve& c : curves)
		for (float t : {-1.0f, 3.0f}) {
			Evaluator e{};
			e.values[0] = 99.0f;
			evaluate_curves(t, 1, &c, &e);
			EXPECT_EQ(99.0f, e.values[0]) << t;
		}
}

TEST(StoryCurves, times_far_out_or_not_numbers_end_within_the_keys)
{
	// At 1e30 neighbouring floats lie much further apart than the period of 2, so taking off one
	// period at a time would never end. The value itself is left open, as long as one was written;
	// the cached key must be 0, since two keys make a single segment.
	for (unsigned behaviour : {REPEAT, REPEAT_WITH_OFFSET, MIRROR})
		for (float t : {1e30f, -1e30f, NAN, INFINITY}) {
			const Curve c = curve_of(CurveTypes::LINEAR, LINE, behaviour, behaviour);
			Evaluator e{};
			e.values[0] = 99.0f;
			evaluate_curves(t, 1, &c, &e);
			EXPECT_NE(99.0f, e.values[0]) << behaviour << " " << t;
			EXPECT_LT(e.lower_bound, 1u);
		}
}

TEST(StoryCurves, the_cached_key_follows_time_both_ways)
{
	const std::vector<float> keys = {0, 0, 1, 10, 2, 20, 3, 30, 4, 40};
	const Curve c = curve_of(CurveTypes::LINEAR, keys, 0, 0);
	// One evaluator for all the times, unlike the tests above, because the key it caches is what
	// is tested. The times jump back and forth over several segments and end on the last and the
	// first key.
	Evaluator e{};
	const float times[] = {3.5f, 0.5f, 2.25f, 4.0f, 0.0f};
	for (float t : times) {
		evaluate_curves(t, 1, &c, &e);
		EXPECT_FLOAT_EQ(t * 10.0f, e.values[0]) << t;
		EXPECT_EQ(t, e.t);
	}
}

TEST(StoryCurves, quaternions_take_the_short_way_and_stay_unit)
{
	// The two keys are q and -q, the same rotation. Blended as they stand they would cancel to
	// length 0 at time 0.5, so one has to be negated first. Either sign of the result is right,
	// hence the fabs on w.
	const std::vector<float> flip_keys = {0, 0, 0, 0, 1, 1, 0, 0, 0, -1};
	const Curve flip = curve_of(CurveTypes::QUATERNION, flip_keys, 0, 0);
	for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
		Evaluator e{};
		evaluate_curves(t, 1, &flip, &e);
		const float len = std::sqrt(e.values[0] * e.values[0] + e.values[1] * e.values[1] +
		                            e.values[2] * e.values[2] + e.values[3] * e.values[3]);
		EXPECT_FLOAT_EQ(1.0f, len) << t;
		EXPECT_FLOAT_EQ(1.0f, std::fabs(e.values[3])) << t;
	}

	// From no rotation to half a turn about z; the middle is a quarter turn, with z and w both
	// sqrt(0.5).
	const std::vector<float> quarter_keys = {0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
	const Curve quarter = curve_of(CurveTypes::QUATERNION, quarter_keys, 0, EXTRAPOLATE);
	Evaluator e{};
	evaluate_curves(0.5f, 1, &quarter, &e);
	EXPECT_FLOAT_EQ(0.0f, e.values[0]);
	EXPECT_FLOAT_EQ(std::sqrt(0.5f), e.values[2]);
	EXPECT_FLOAT_EQ(std::sqrt(0.5f), e.values[3]);
	// A quaternion curve "extrapolates" by holding its end key.
	evaluate_curves(7.0f, 1, &quarter, &e);
	EXPECT_EQ(1.0f, e.values[2]);
	EXPECT_EQ(0.0f, e.values[3]);
}

TEST(StoryCurves, ten_point_curve)
{
	// Qualified because the plain name Curve means story::Curve in this file.
	kelvaron::Curve c;
	for (int i = 0; i < 10; ++i) {
		c.x[i] = static_cast<float>(i);
		c.y[i] = 10.0f * static_cast<float>(i);
	}
	EXPECT_FLOAT_EQ(25.0f, evaluate(c, 2.5f));
	// Outside its points the curve holds the end values, 0 and 90, and does not extrapolate.
	EXPECT_FLOAT_EQ(0.0f, evaluate(c, -1.0f));
	EXPECT_FLOAT_EQ(90.0f, evaluate(c, 12.0f));
	EXPECT_FLOAT_EQ(90.0f, evaluate(c, 9.0f));
	// Points 2 and 3 now both lie at x = 2, with values 20 and 30; interpolating between them
	// would divide 0 by 0.
	c.x[3] = 2.0f;  // a segment of length 0 gives its first point's value
	EXPECT_FLOAT_EQ(20.0f, evaluate(c, 2.0f));
}

}  // namespace story_curves_test
