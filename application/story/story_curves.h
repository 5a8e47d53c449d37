#pragma once
// Key-framed curves of stories evaluated at a time, with a cached key per
// curve so that forward play costs a constant amount per frame; and the small
// ten-point curves that particle operators use.

#include "application/story/story_blob.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

namespace story {

// One curve of a blob: its info and its first key inside the blob.
struct Curve {
	CurveInfo info;
	const float* keys;
};

// Evaluation state and result of one curve; all zero before the first use.
struct Evaluator {
	float t;               // time of the last in-range evaluation
	unsigned lower_bound;  // key that starts the segment holding t
	float values[4];       // one value, or x, y, z, w of a quaternion curve
};

// What a curve does outside its keys.
enum Behavior : unsigned { HOLD = 0, EXTRAPOLATE = 1, REPEAT = 2, REPEAT_WITH_OFFSET = 3, MIRROR = 4 };

// Curve i of the blob into evaluator i.
void evaluate_curves(float t, const StoryBlob& blob, Evaluator* evaluators);
void evaluate_curves(float t, unsigned n, const Curve* curves, Evaluator* evaluators);

}  // namespace story

// A piecewise-linear function through ten points of ascending x.
struct Curve {
	float x[10];
	float y[10];
};

float evaluate(const Curve& curve, float t);

// The same with a vector a key, its components interpolated alike.
struct Vector3Curve {
	float x[10];
	Vector3 y[10];
};

Vector3 evaluate(const Vector3Curve& curve, float t);

}  // namespace kelvaron
