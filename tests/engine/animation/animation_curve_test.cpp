/*
 * Checks animation curve resources from their bytes up: how they are laid out, what the load check
 * refuses, and what sampling and key search give. Tests describe curves as AnimationCurve values
 * and turn them into bytes with datagen::animation_curves. They then read the bytes either through
 * test::load_curves, which refuses a broken resource, or through a direct cast, which skips that
 * check and so reaches the sampler's own assertions. The sample helper copies the engine's output
 * vectors into standard ones for comparison. Fatal reports end the process with code 1, so those
 * cases are death tests that match exit code and text.
 */
#include "engine/animation/animation_curve.h"

#include "tests/engine/animation/animation_test_support.h"
#include "tests/engine/support/golden_bytes.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <unistd.h>

namespace kelvaron {

namespace animation_curve_test_file {

using datagen::AnimationCurve;

// Signed 8-bit values, because the broken curves below also use types outside the enum, such as -1
// and 9.
constexpr int8_t F1 = animation::CT_FLOAT1;
constexpr int8_t F3 = animation::CT_FLOAT3;
constexpr int8_t M = animation::CT_MATRIX4x4;
constexpr int8_t Q = animation::CT_QUATERNION;

struct Sampled {
	// Widened to int, so that a failed comparison prints numbers and not characters.
	std::vector<int> types;
	std::vector<float> floats;
};

Sampled sample(const AnimationCurvesResource& r, const char* object, const char* parameter, float t, bool interpolate)
{
	Allocator& a = memory_globals::default_allocator();
	Vector<animation::ChannelType> types(a);
	Vector<float> floats(a);
	// What a previous sample left is emptied first.
	types.push_back(animation::CT_FLOAT4);
	// The missing-curve case further down expects zero types and zero floats, so these stale
	// entries must go even when no curve is found.
	floats.push_back(99.0f);
	animation_curve::sample(r, IdString32(object), IdString32(parameter), t, interpolate, types, floats);
	Sampled s;
	for (animation::ChannelType c : types)
		s.types.push_back(c);
	for (float f : floats)
		s.floats.push_back(f);
	return s;
}

// The translation sits in elements 12 to 14. Halfway between two of these only the translation
// changes: (0, 0, 0) and (2, 4, 6) give (1, 2, 3).
std::vector<float> identity_with(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// Flattens a key into the order the data holds: the time, then the floats of each channel in turn.
// key(0, {{1, 2, 3}, {0, 0, 0, 1}}) gives 0, 1, 2, 3, 0, 0, 0, 1, which is eight floats or 32
// bytes.
std::vector<float> key(float t, std::vector<std::vector<float>> channels)
{
	std::vector<float> k = {t};
	for (const auto& c : channels)
		k.insert(k.end(), c.begin(), c.end());
	return k;
}

// Sine and cosine of 45 degrees. A unit quaternion holds half the angle, so (0, 0, S, S) is a 90
// degree turn about z.
const float S = std::sqrt(0.5f);

// An entry gives object, parameter, length, channel types, keys and, if wanted, a stride in bytes.
// The padded key needs 12 bytes, a time and two floats, so its stride of 20 leaves 8 bytes to step
// over.
std::vector<AnimationCurve> sample_curves()
{
	return {
	    {"door", "angle", 3.0f, {F1}, {{0, 10}, {1, 20}, {2, 30}, {3, 40}}},
	    {"door", "pose", 1.0f, {F3, Q}, {key(0, {{1, 2, 3}, {0, 0, 0, 1}}), key(1, {{3, 2, 1}, {0, 0, S, S}})}},
	    {"door", "turn", 1.0f, {Q}, {{0, 0, 0, 0, 1}, {1, 0, 0, S, S}}},
	    {"door", "short_way", 1.0f, {Q}, {{0, 0, 0, 0, 1}, {1, 0, 0, -S, -S}}},
	    {"door", "frame", 1.0f, {M}, {key(0, {identity_with(0, 0, 0)}), key(1, {identity_with(2, 4, 6)})}},
	    {"door", "close_keys", 1.0f, {F1}, {{1.0f, 10}, {1.0000005f, 20}, {2.0f, 30}}},
	    // The first of two curves of one pair is the one sampled.
	    {"door", "twice", 1.0f, {F1}, {{0, 1}, {1, 1}}},
	    {"door", "twice", 1.0f, {F1}, {{0, 2}, {1, 2}}},
	    // Padding after each key is skipped.
	    {"door", "padded", 1.0f, {F1, F1}, {{0, 1, 5}, {2, 3, 7}}, 20},
	};
}

}  // namespace animation_curve_test_file

using namespace animation_curve_test_file;

TEST(AnimationCurves, the_golden_resource_is_written_as_laid_out)
{
	// The key offset of 40 is 8 bytes of marker and count plus 32 bytes for one curve header. The
	// stride of 8 is a time and one float.
	const datagen::Bytes bytes = datagen::animation_curves({{"unit", "position", 1.0f, {F1}, {{0, 10}, {1, 20}}}});
	EXPECT_EQ(test::compact_hex("d33d9d39 01000000"                     // marker, one curve
	                            "0b8da4e0 60b1be8b 0000803f 28000000"   // "unit", "position", 1 s, keys at 40
	                            "02000000 08000000 01000000 00000000"   // 2 keys, stride 8, one float
	                            "00000000 00002041 0000803f 0000a041"), // (0, 10), (1, 20)
	          datagen::hex(bytes));
	test::Curves r = test::load_curves(bytes);
	EXPECT_EQ(0, memcmp(bytes.data(), r.get(), bytes.size()));
	EXPECT_EQ(2u, r->curve_headers()[0].num_samples);
}

TEST(AnimationCurves, sampling_holds_or_interpolates_the_keys_around_a_time)
{
	test::Curves r = test::load_curves(datagen::animation_curves(sample_curves()));
	// Sine and cosine of 22.5 degrees, the half angle of the 45 degree turn expected midway.
	const float h = 0.38268343f, c = 0.92387953f;
	const struct {
		const char* parameter;
		float t;
		bool interpolate;
		std::vector<int> types;
		std::vector<float> floats;
	} cases[] = {
	    {"angle", 1.5f, true, {F1}, {25}},
	    {"angle", 1.5f, false, {F1}, {20}},
	    {"angle", 1.0f, true, {F1}, {20}},
	    {"angle", 1.0f, false, {F1}, {20}},
	    {"angle", -5.0f, true, {F1}, {10}},
	    {"angle", -5.0f, false, {F1}, {10}},
	    {"angle", 7.0f, true, {F1}, {40}},
	    {"angle", 7.0f, false, {F1}, {40}},
	    {"angle", 2.999f, false, {F1}, {30}},
	    {"pose", 0.5f, true, {F3, Q}, {2, 2, 2, 0, 0, h, c}},
	    {"pose", 0.5f, false, {F3, Q}, {1, 2, 3, 0, 0, 0, 1}},
	    // A 90 degree turn about z half-way is a 45 degree turn.
	    {"turn", 0.5f, true, {Q}, {0, 0, h, c}},
	    // Keys in opposite hemispheres take the short way (q and -q are one turn).
	    {"short_way", 0.5f, true, {Q}, {0, 0, -h, -c}},
	    {"frame", 0.5f, true, {M}, identity_with(1, 2, 3)},
	    {"frame", 0.5f, false, {M}, identity_with(0, 0, 0)},
	    // Keys under 1e-6 apart are not interpolated between.
	    {"close_keys", 1.0000002f, true, {F1}, {10}},
	    {"close_keys", 1.5f, true, {F1}, {25}},
	    {"twice", 0.5f, true, {F1}, {1}},
	    {"padded", 1.0f, true, {F1, F1}, {2, 6}},
	    {"padded", 2.0f, false, {F1, F1}, {3, 7}},
	};
	// Holding takes the key at or before the time, so 1.5 gives 20 where interpolating gives 25.
	// Times outside the keys give the first or last key in both modes. The short way comes out
	// with the sign of the later key, so the signs of its floats count here too.
	for (const auto& k : cases) {
		SCOPED_TRACE(testing::Message() << k.parameter << " at " << k.t << (k.interpolate ? " interpolated" : " held"));
		const Sampled s = sample(*r, "door", k.parameter, k.t, k.interpolate);
		EXPECT_EQ(k.types, s.types);
		// A wrong size must end the test here, or the loop below could index past the expected
		// floats.
		ASSERT_EQ(k.floats.size(), s.floats.size());
		for (size_t i = 0; i < s.floats.size(); ++i)
			EXPECT_NEAR(k.floats[i], s.floats[i], 1e-5f) << i;
	}
	EXPECT_TRUE(animation_curve::curve_exists(*r, IdString32("door"), IdString32("turn")));
	// The names swapped find nothing: object and parameter are each matched in their own place.
	EXPECT_FALSE(animation_curve::curve_exists(*r, IdString32("turn"), IdString32("door")));
}

TEST(AnimationCurves, bracketing_keys_by_bisection)
{
	const datagen::Bytes keys = datagen::animation_curves({{"o", "p", 0, {F1}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}}});
	test::Curves r = test::load_curves(keys);
	// The search works on raw keys, so this steps over the headers by the offset stored in the
	// curve header. The keys are five, 8 bytes apart.
	const char* data = reinterpret_cast<const char*>(r.get()) + r->curve_headers()[0].offset;
	const struct {
		// A time exactly on a key gives that key twice, and a time outside the keys gives the end
		// key twice. Only a time strictly between two keys gives neighbours, as 2.5 gives 2 and 3.
		float t;
		unsigned lo, hi;
	} cases[] = {{-1, 0, 0}, {0, 0, 0}, {0.5f, 0, 1}, {2, 2, 2}, {2.5f, 2, 3}, {3.99f, 3, 4}, {4, 4, 4}, {9, 4, 4}};
	for (const auto& c : cases) {
		// 99 is no index of five keys, so an output left unwritten shows up.
		unsigned lo = 99, hi = 99;
		ASSERT_TRUE(animation_curve::find_bracketing_keys(data, 5, 8, c.t, lo, hi));
		EXPECT_EQ(c.lo, lo) << c.t;
		EXPECT_EQ(c.hi, hi) << c.t;
	}
}

TEST(AnimationCurves, broken_resources_fail_the_check)
{
	auto one = [](AnimationCurve c) { return datagen::animation_curves({c}); };
	// The base for the broken variants: two keys of 16 bytes, a time and three floats, after 40
	// bytes of headers, 72 bytes in all. Each variant changes one thing in a copy, so the expected
	// message belongs to that change.
	const AnimationCurve good{"o", "p", 1.0f, {F3}, {{0, 1, 2, 3}, {1, 4, 5, 6}}};
	AnimationCurve five_channels = good;
	five_channels.num_channels_field = 5;
	AnimationCurve unknown = good;
	unknown.channel_types = {6};
	AnimationCurve negative = good;
	// Types are signed, so the check needs a lower bound as well as an upper one.
	negative.channel_types = {-1};
	AnimationCurve one_key = good;
	one_key.num_samples_field = 1;
	AnimationCurve short_stride = good;
	// A key needs 16 bytes here, so a stride of 12 would make it run into the next one.
	short_stride.stride = 12;
	AnimationCurve far_keys = good;
	// One byte past the true offset of 40: the 32 bytes of keys would end at 73 in 72 bytes of
	// data.
	far_keys.offset_field = 41;
	datagen::Bytes cut = one(good);
	// Takes one byte off the last float, the smallest cut the bounds check has to notice.
	cut.pop_back();
	datagen::Bytes no_header = one(good);
	// 30 bytes still hold the marker and the count of one curve, but that curve's header ends at
	// byte 40.
	no_header.resize(30);
	const struct {
		const char* what;
		datagen::Bytes bytes;
		const char* problem;
	} cases[] = {
	    {"whole", one(good), nullptr},
	    {"no curves", datagen::animation_curves({}), nullptr},
	    {"nothing", {}, "cut short before the end of its header"},
	    {"a wrong marker", datagen::animation_curves({good}, 0x12345678), "its marker is wrong"},
	    {"a header cut short", no_header, "curve headers past the data"},
	    {"five channels", one(five_channels), "a curve of more than four channels"},
	    {"channel type 6", one(unknown), "a channel of unknown type"},
	    {"channel type -1", one(negative), "a channel of unknown type"},
	    {"one key", one(one_key), "a curve of fewer than two keys"},
	    {"a stride shorter than a key", one(short_stride), "a stride too short for a key"},
	    {"keys moved past the end", one(far_keys), "keys past the data"},
	    {"the last key cut short", cut, "keys past the data"},
	};
	for (const auto& c : cases) {
		const char* problem = animation_curves_resource::check(c.bytes.data(), c.bytes.size());
		// A null problem means the resource passed. Both sides turn it into a word, so a mismatch
		// prints as readable text.
		EXPECT_STREQ(c.problem ? c.problem : "none", problem ? problem : "none") << c.what;
	}
}

TEST(AnimationCurvesDeathTest, a_missing_curve_is_fatal)
{
	test::Curves r = test::load_curves(datagen::animation_curves(sample_curves()));
	// The pattern accepts any eight hex digits for each name, so the test does not rest on
	// particular hash values.
	EXPECT_EXIT(sample(*r, "door", "handle", 0.0f, true), testing::ExitedWithCode(1),
	            "Cannot locate animation curve data for object #ID\\[[0-9a-f]{8}\\], parameter #ID\\[[0-9a-f]{8}\\]");
}

TEST(AnimationCurvesDeathTest, a_broken_resource_is_a_clear_error_at_load)
{
	EXPECT_EXIT(test::load_curves(datagen::animation_curves({}, 7)), testing::ExitedWithCode(1),
	            "Animation curves resource refused: its marker is wrong");
}

// Data the loader would refuse, sampled all the same: each case a process of its own.
struct UncheckedCurve {
	const char* what;
	datagen::Bytes bytes;
	bool interpolate;
	// A regular expression, matched against what the child process writes to stderr.
	const char* report;
};

// Rebuilt on every call, once to count the cases and again in each test. The wrong-marker case
// also has five channels, so its report shows that the marker is tested before the channel count.
std::vector<UncheckedCurve> unchecked_curves()
{
	const AnimationCurve odd_type{"o", "p", 1.0f, {9}, {{0, 1}, {1, 2}}};
	AnimationCurve five{"o", "p", 1.0f, {F1}, {{0, 1}, {1, 2}}};
	five.num_channels_field = 5;
	AnimationCurve one_key{"o", "p", 1.0f, {F1}, {{0, 1}, {1, 2}}};
	one_key.num_samples_field = 1;
	return {
	    {"channel type 9, interpolated", datagen::animation_curves({odd_type}), true,
	     "Assertion failed: false\n\nUnsupported ChannelType 9"},
	    {"channel type 9, held", datagen::animation_curves({odd_type}), false,
	     "Assertion failed: false\n\nUnsupported ChannelType 9"},
	    {"five channels", datagen::animation_curves({five}), false,
	     "Assertion failed: header.num_channels <= AnimationCurveHeader::MAX_CHANNELS"},
	    {"one key", datagen::animation_curves({one_key}), false, "Assertion failed: key_count >= 2"},
	    {"a wrong marker", datagen::animation_curves({five}, 5), false,
	     "Assertion failed: resource.marker == AnimationCurvesResource::MARKER"},
	};
}

class AnimationCurvesUncheckedDeathTest : public testing::TestWithParam<unsigned> {};

TEST_P(AnimationCurvesUncheckedDeathTest, broken_data_is_fatal)
{
	// Kept by value for the whole test, because the resource pointer below points into its bytes.
	const UncheckedCurve c = unchecked_curves().at(GetParam());
	SCOPED_TRACE(c.what);
	// Our writer's bytes start 16-byte aligned, as loaded resources do.
	const auto* r = reinterpret_cast<const AnimationCurvesResource*>(c.bytes.data());
	EXPECT_EXIT(sample(*r, "o", "p", 0.5f, c.interpolate), testing::ExitedWithCode(1), c.report);
}

INSTANTIATE_TEST_SUITE_P(EveryCase, AnimationCurvesUncheckedDeathTest,
                         testing::Range(0u, static_cast<unsigned>(unchecked_curves().size())));

TEST(AnimationCurvesDeathTest, curve_exists_checks_the_marker)
{
	// There are no curves to find, so the report must come from a marker test that does not depend
	// on a match.
	const datagen::Bytes b = datagen::animation_curves({}, 5);
	EXPECT_EXIT(animation_curve::curve_exists(*reinterpret_cast<const AnimationCurvesResource*>(b.data()),
	                                          IdString32("o"), IdString32("p")),
	            testing::ExitedWithCode(1), "Assertion failed: resource.marker == AnimationCurvesResource::MARKER");
}

// Under reports that return, a missing curve and channels of unknown types
// leave the outputs without them, and nothing is read outside the data.
TEST(AnimationCurvesDeathTest, after_a_returning_report_sampling_goes_on_safely)
{
	// Runs in the death test's child process, so the changed report handling and console wait end
	// with it. The parent learns the results only from the line on stderr and the exit code.
	auto run = [] {
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		test::Curves r = test::load_curves(datagen::animation_curves(sample_curves()));
		const Sampled missing = sample(*r, "door", "handle", 0.0f, true);
		// At 0.5, holding gives the first key's 1 and 2, and interpolating gives (1 + 5) / 2 = 3
		// and (2 + 6) / 2 = 4.
		const datagen::Bytes bytes =
		    datagen::animation_curves({{"o", "p", 1.0f, {F1, 9, F1}, {{0, 1, 2, 3}, {1, 5, 6, 7}}}});
		// A heap block of exactly the data's size lets a memory checker see a read one byte past
		// the end. A vector may own spare room there.
		std::unique_ptr<char[]> exact(new char[bytes.size()]);
		memcpy(exact.get(), bytes.data(), bytes.size());
		const auto* odd = reinterpret_cast<const AnimationCurvesResource*>(exact.get());
		const Sampled held = sample(*odd, "o", "p", 0.5f, false);
		const Sampled mixed = sample(*odd, "o", "p", 0.5f, true);
		fprintf(stderr, "missing %zu %zu held %zu %.1f %.1f mixed %zu %.1f %.1f\n", missing.types.size(),
		        missing.floats.size(), held.floats.size(), held.floats[0], held.floats[1], mixed.floats.size(),
		        mixed.floats[0], mixed.floats[1]);
		// Code 0 sets this ending apart from a fatal report's code 1. No destructors or exit
		// handlers run, and stderr is unbuffered, so the line above is already written.
		_exit(0);
	};
	// The unknown channel takes no float: the third channel reads the second's slot.
	EXPECT_EXIT(run(), testing::ExitedWithCode(0), "missing 0 0 held 2 1.0 2.0 mixed 2 3.0 4.0");
}

}  // namespace kelvaron
