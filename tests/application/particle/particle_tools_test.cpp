/*
 * Pins down two helpers: a ten-key curve clamps outside its keys and interpolates linearly between
 * them, and a comparator sorts indices by the values they point at, largest first.
 */
#include "application/particle/particle_tools.h"

#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kelvaron;

namespace {

// Keys at 0, 1, ..., 9 with values (10 k, -k, 0).
Vector3Curve counting_curve()
{
	Vector3Curve c;
	for (unsigned k = 0; k < 10; ++k) {
		c.x[k] = float(k);
		c.y[k] = Vector3{10.0f * k, -float(k), 0.0f};
	}
	return c;
}

}  // namespace

TEST(ParticleTools, ten_key_curves_hold_their_ends_and_meet_every_key)
{
	const Vector3Curve c = counting_curve();
	EXPECT_EQ(0.0f, evaluate(c, 0.0f).x);
	for (unsigned k = 1; k < 10; ++k)
		EXPECT_EQ(10.0f * k, evaluate(c, float(k)).x) << k;
	EXPECT_EQ(25.0f, evaluate(c, 2.5f).x);
	EXPECT_EQ(-2.5f, evaluate(c, 2.5f).y);
	EXPECT_EQ(90.0f, evaluate(c, 1e9f).x);
	EXPECT_EQ(0.0f, evaluate(c, -1e9f).x);

	// With all ten keys at 2 no segment has a width to interpolate over: an input up to and
	// including 2 takes the first value, 0, and anything above takes the last, 90.
	Vector3Curve flat = c;
	for (float& x : flat.x)
		x = 2.0f;
	EXPECT_EQ(0.0f, evaluate(flat, 2.0f).x);
	EXPECT_EQ(0.0f, evaluate(flat, 1.0f).x);
	EXPECT_EQ(90.0f, evaluate(flat, 2.5f).x);
}

TEST(ParticleTools, indices_sort_by_descending_value)
{
	Array<float> values(memory_globals::default_allocator());
	for (float v : {1.0f, 3.0f, 2.0f})
		values.push_back(v);
	unsigned order[3] = {0, 1, 2};
	std::sort(order, order + 3, SortByValues(values));
	EXPECT_EQ(1u, order[0]);
	EXPECT_EQ(2u, order[1]);
	EXPECT_EQ(0u, order[2]);
}
