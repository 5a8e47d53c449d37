// The choices the quaternion coding makes by the data: which component is the
// largest, ties and NaNs among them, and where the rebuilt one goes back.
// Checked against the plain forms of the rule, so that a faster form of the
// choice cannot put other bits on the wire.

#include "foundation/network/bit_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace kelvaron {
namespace {

// The first of equal squares; a NaN square is never larger.
unsigned plain_largest(const float* c)
{
	unsigned largest = 0;
	float square = c[0] * c[0];
	for (unsigned i = 1; i < 4; ++i) {
		if (c[i] * c[i] > square) {
			largest = i;
			square = c[i] * c[i];
		}
	}
	return largest;
}

TEST(SmallestThree, TheLargestIsTheFirstOfEqualSquaresWhateverTheData)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	std::vector<std::vector<float>> cases = {
	    // Each place largest, ties, the largest negative.
	    {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
	    {0.5f, 0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f, 0.5f}, {0, 0.7071f, 0.7071f, 0}, {0, 0, -0.7071f, 0.7071f},
	    {0.1f, -0.9f, 0.3f, 0.2f}, {0.2f, 0.3f, -0.8f, -0.4f}, {0.2f, 0.3f, 0.4f, -0.8f}, {-0.8f, 0.6f, 0, 0},
	    // A NaN in each place, and nothing but zeros.
	    {nan, 0.5f, 0.1f, 0.2f}, {0.5f, nan, 0.9f, 0.2f}, {0.5f, 0.1f, nan, 0.9f}, {0.1f, 0.2f, 0.3f, nan},
	    {0, 0, 0, 0}, {-0.0f, 0.0f, -0.0f, 0.0f}};
	// And every choice of four of four magnitudes, repeats among them, with
	// signs mixed: the largest, alone or tied, in each place.
	const float magnitudes[4] = {0.1f, 0.3f, 0.5f, 0.8f};
	for (unsigned order = 0; order < 256; ++order) {
		std::vector<float> c(4);
		for (unsigned i = 0; i < 4; ++i)
			c[i] = magnitudes[(order >> (2 * i)) & 3] * ((order + i) % 3 == 0 ? -1.0f : 1.0f);
		cases.push_back(c);
	}
	for (const std::vector<float>& c : cases) {
		const bit_codec::SmallestThree q(reinterpret_cast<const char*>(c.data()));
		const unsigned expected = plain_largest(c.data());
		SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
		EXPECT_EQ(q.largest, expected);
		EXPECT_EQ(q.sign, c[expected] < 0.0f ? -1.0f : 1.0f);
		for (unsigned k = 0; k < 3; ++k) {
			const float other = c[k + (k >= expected ? 1 : 0)] * q.sign;
			const float got = q.other(k);
			EXPECT_EQ(std::memcmp(&got, &other, 4), 0) << "other " << k;
		}
	}
}

TEST(SmallestThree, TheRebuiltComponentGoesBackWhereTheLargestWas)
{
	const float a = 0.25f, b = -0.5f, c = 0.125f;
	const float root = std::sqrt(1.0f - a * a - b * b - c * c);
	const float expected[4][4] = {{root, a, b, c}, {a, root, b, c}, {a, b, root, c}, {a, b, c, root}};
	for (unsigned largest = 0; largest < 4; ++largest) {
		const Quaternion q = bit_codec::rebuilt_quaternion(largest, a, b, c);
		EXPECT_EQ(q.x, expected[largest][0]) << largest;
		EXPECT_EQ(q.y, expected[largest][1]) << largest;
		EXPECT_EQ(q.z, expected[largest][2]) << largest;
		EXPECT_EQ(q.w, expected[largest][3]) << largest;
	}
	// What the others leave of 1 is clamped: more than 1 rebuilds 0.
	const Quaternion over = bit_codec::rebuilt_quaternion(2, 0.72f, 0.72f, 0.72f);
	EXPECT_EQ(over.z, 0.0f);
	EXPECT_EQ(over.x, 0.72f);
	EXPECT_EQ(over.w, 0.72f);
}

}  // namespace
}  // namespace kelvaron
