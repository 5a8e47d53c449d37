// Received fields moving towards their targets: the blend factor, the snaps of
// bools, ints and jumps, and the short arc of rotations.

#include "application/network/field_codec.h"
#include "application/network/game_object_interpolation.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_bit_stream.h"
#include "tests/application/network/game_session_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kelvaron {

namespace game_object_interpolation_test_file {

// Fields: 0 bool (threshold 1: it never snaps early), 1 int (10), 2 float (5), 3 vector3 (5),
// 4 quaternion (2 radians), 5 a plain int.
datagen::NetworkConfigRecord interpolated_config()
{
	datagen::NetworkConfigRecord c;
	// The two trailing values are the interpolated flag and the threshold, the same members that f
	// and v set by name below. "plain" leaves them out, which makes it the one parameter here
	// without interpolation.
	datagen::NetParameterRecord b{"b", datagen::NET_BOOL, 1, 1, 1.0f};
	datagen::NetParameterRecord i{"i", datagen::NET_INT, 16, 1, 10.0f};
	datagen::NetParameterRecord f = datagen::net_float("f", -100.0f, 100.0f, 32);
	f.interpolated = 1;
	f.interpolation_threshold = 5.0f;
	datagen::NetParameterRecord v = datagen::net_float("v", -100.0f, 100.0f, 32);
	// net_float fills in the range and the bits; changing the type afterwards makes the same range
	// apply to x, y and z.
	v.type = datagen::NET_VECTOR3;
	v.interpolated = 1;
	v.interpolation_threshold = 5.0f;
	datagen::NetParameterRecord q{"q", datagen::NET_QUATERNION, 32, 1, 2.0f};
	datagen::NetParameterRecord plain{"plain", datagen::NET_INT, 8};
	// A parameter's place in this list is the number the objects' fields refer to, so inserting
	// one in the middle means renumbering the fields of both objects.
	c.parameters = {b, i, f, v, q, plain};
	datagen::NetObjectRecord mover;
	mover.name = "mover";
	mover.fields = {{"b", 0}, {"i", 1}, {"f", 2}, {"v", 3}, {"q", 4}, {"plain", 5}};
	datagen::NetObjectRecord still;
	still.name = "still";
	still.fields = {{"plain", 5}};
	c.objects = {mover, still};
	return c;
}

// Indices into the fields of "mover", in the order interpolated_config lists them. They go to
// field_offset and add_sample as they are, so the two lists must change together.
enum { BOOL_FIELD, INT_FIELD, FLOAT_FIELD, VECTOR_FIELD, QUATERNION_FIELD, PLAIN_FIELD };

// One "mover" object as a receiver holds it: the data block that is shown and the interpolation
// that moves it. It keeps references into the configuration, so the ConfigPtr a test loads has to
// outlive it.
struct Mover {
	explicit Mover(const NetworkConfig& nc)
	    : config(*lookup_game_object(&nc, IdString32("mover"))), nc(nc),
	      interpolation(nc, config, memory_globals::default_allocator()), data(config.data_size, 0)
	{
	}
	char* at(unsigned field) { return data.data() + field_offset(nc, config, field); }
	template <class T>
	T get(unsigned field)
	{
		T v;
		memcpy(&v, at(field), sizeof(T));
		return v;
	}
	template <class T>
	void sample(unsigned field, float t, const T& v)
	{
		// A bool is one byte but is passed in a four-byte slot, so the buffer is at least four
		// bytes and zeroed: true becomes 01 00 00 00 with no stray bytes after it.
		char b[sizeof(T) < 4 ? 4 : sizeof(T)] = {};
		memcpy(b, &v, sizeof(T));
		interpolation.add_sample(field, t, b);
	}

	// Declaration order matters: members are initialised in this order, and both interpolation and
	// data are built from config.
	const GameObjectConfig& config;
	const NetworkConfig& nc;
	GameObjectInterpolation interpolation;
	std::vector<char> data;
};

}  // namespace game_object_interpolation_test_file

using namespace game_object_interpolation_test_file;

TEST(GameObjectInterpolation, fields_blend_by_the_share_of_the_time_left_and_snap_where_they_must)
{
	test::ConfigPtr nc = test::load_network_config(interpolated_config());
	struct Step {
		float t;
		float dt;
		float f;    // the float field after the step
		int i;      // the int field
		bool b;     // the bool field
		bool done;  // evaluate's answer
	};
	struct Case {
		const char* what;
		// Samples at time 1.0: float 4, int 5, bool true (the first sample of
		// each came at time 0 with the starting values 0, 0, false).
		std::vector<Step> steps;
	};
	// The blend is dt over the time that was left before the step, target_t - t + dt. In the
	// second case that is 0.25 / 1.0, giving 1.0, then 0.25 / 0.75, a third of the remaining 3.0,
	// giving 2.0. The int and the bool hold their old values until the target time.
	const Case cases[] = {
	    {"half of the time left: a = 0.5", {{0.5f, 0.5f, 2.0f, 0, false, false}, {1.0f, 0.5f, 4.0f, 5, true, true}}},
	    {"a quarter, then a third, then the target",
	     {{0.25f, 0.25f, 1.0f, 0, false, false},
	      {0.5f, 0.25f, 2.0f, 0, false, false},
	      {1.25f, 0.75f, 4.0f, 5, true, true}}},
	    {"dt 0 does not move", {{0.5f, 0.0f, 0.0f, 0, false, false}}},
	    {"t = target_t finishes with the exact target", {{1.0f, 1.0f, 4.0f, 5, true, true}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Mover m(*nc);
		m.sample(FLOAT_FIELD, 0.0f, 0.0f);
		m.sample(INT_FIELD, 0.0f, 0);
		m.sample(BOOL_FIELD, 0.0f, false);
		m.sample(VECTOR_FIELD, 0.0f, Vector3{0, 0, 0});
		m.sample(QUATERNION_FIELD, 0.0f, Quaternion{0, 0, 0, 1});
		// Brings every interpolated field to its starting value at time 0. The vector and the
		// rotation get no later sample, so from here on they count as finished and the answer
		// depends on the other three.
		ASSERT_TRUE(m.interpolation.evaluate(m.data.data(), 0.0f, 0.0f));
		// The changes of 4, 5 and 1 do not exceed the thresholds of 5, 10 and 1; a larger one
		// would snap and hide the blend.
		m.sample(FLOAT_FIELD, 1.0f, 4.0f);
		m.sample(INT_FIELD, 1.0f, 5);
		m.sample(BOOL_FIELD, 1.0f, true);
		for (const Step& s : c.steps) {
			EXPECT_EQ(s.done, m.interpolation.evaluate(m.data.data(), s.t, s.dt)) << "t " << s.t;
			EXPECT_FLOAT_EQ(s.f, m.get<float>(FLOAT_FIELD)) << "t " << s.t;
			EXPECT_EQ(s.i, m.get<int>(INT_FIELD)) << "t " << s.t;
			EXPECT_EQ(s.b ? 1 : 0, m.data[field_offset(*nc, m.config, BOOL_FIELD)]) << "t " << s.t;
		}
	}
}

TEST(GameObjectInterpolation, jumps_beyond_the_threshold_snap_at_the_next_evaluation)
{
	test::ConfigPtr nc = test::load_network_config(interpolated_config());
	struct Case {
		const char* what;
		float first;   // after a starting sample of 0 at time 0
		float second;  // also at time 10, before any evaluation (NAN: none)
		bool snaps;
	};
	const Case cases[] = {
	    {"exactly the threshold away is a step", 5.0f, NAN, false},
	    {"just above it is a jump", 5.001f, NAN, true},
	    {"a jump then a step: the later value and the jump's snap", 6.0f, 7.0f, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Mover m(*nc);
		m.sample(FLOAT_FIELD, 0.0f, 0.0f);
		m.sample(FLOAT_FIELD, 10.0f, c.first);
		const float last = std::isnan(c.second) ? c.first : c.second;
		// NAN compares unequal even to itself, so the "no second sample" mark can only be found
		// with isnan.
		if (!std::isnan(c.second))
			m.sample(FLOAT_FIELD, 10.0f, c.second);
		// Half of the ten seconds has passed, so a step shows half its target (5 gives 2.5) and is
		// not done. A jump shows the whole target and is done, although its time is still five
		// seconds away.
		const bool done = m.interpolation.evaluate(m.data.data(), 5.0f, 5.0f);
		EXPECT_EQ(c.snaps, done);
		EXPECT_FLOAT_EQ(c.snaps ? last : last * 0.5f, m.get<float>(FLOAT_FIELD));
		// The target is the latest sample whether or not the shown value has reached it.
		EXPECT_FLOAT_EQ(last, *reinterpret_cast<const float*>(m.interpolation.target_value(FLOAT_FIELD)));
	}
	// Without a starting sample the first value is measured from zero.
	Mover fresh(*nc);
	// The length is the root of 9 + 16 + 0.25, about 5.02, just over the threshold of 5. With z at
	// 0 it would be exactly 5, a step, and the evaluation at time 0 would not finish.
	fresh.sample(VECTOR_FIELD, 10.0f, Vector3{3, 4, 0.5f});
	EXPECT_TRUE(fresh.interpolation.evaluate(fresh.data.data(), 0.0f, 0.1f));
	EXPECT_FLOAT_EQ(0.5f, fresh.get<Vector3>(VECTOR_FIELD).z);
	// A bool whose threshold is 1 never jumps: it switches at the target time.
	fresh.sample(BOOL_FIELD, 10.0f, true);
	EXPECT_FALSE(fresh.interpolation.evaluate(fresh.data.data(), 9.0f, 0.1f));
	EXPECT_EQ(0, fresh.data[field_offset(*nc, fresh.config, BOOL_FIELD)]);
	EXPECT_TRUE(fresh.interpolation.evaluate(fresh.data.data(), 10.0f, 1.0f));
	EXPECT_EQ(1, fresh.data[field_offset(*nc, fresh.config, BOOL_FIELD)]);
}

TEST(GameObjectInterpolation, rotations_take_the_short_arc_and_a_zero_blend_is_the_identity)
{
	test::ConfigPtr nc = test::load_network_config(interpolated_config());
	// Sine and cosine of 45 degrees, so {0, 0, h, h} is a turn of 90 degrees about z. That is
	// about 1.57 radians, under the threshold of 2, so the targets built from it blend instead of
	// snapping.
	const float h = std::sqrt(0.5f);
	struct Case {
		const char* what;
		Quaternion start;
		Quaternion target;
		Quaternion half_way;
	};
	const Case cases[] = {
	    // 90 degrees about z, given negated: half way is 45 degrees (negated), not 135.
	    {"towards a negated target", {0, 0, 0, 1}, {0, 0, -h, -h}, {0, 0, -0.38268343f, -0.92387953f}},
	    {"towards a target on the same side", {0, 0, 0, 1}, {0, 0, h, h}, {0, 0, 0.38268343f, 0.92387953f}},
	    {"towards its own negation: already there", {0, 0, 0, 1}, {0, 0, 0, -1}, {0, 0, 0, -1}},
	    {"a blend of nothing", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Mover m(*nc);
		m.sample(QUATERNION_FIELD, 0.0f, c.start);
		ASSERT_TRUE(m.interpolation.evaluate(m.data.data(), 0.0f, 0.0f));
		m.sample(QUATERNION_FIELD, 1.0f, c.target);
		EXPECT_FALSE(m.interpolation.evaluate(m.data.data(), 0.5f, 0.5f));
		const Quaternion q = m.get<Quaternion>(QUATERNION_FIELD);
		// Compared by component, so the sign counts: the result lies on the target's side, not the
		// start's. Half way, a normalised linear blend and a spherical one agree, so these numbers
		// do not tell them apart.
		EXPECT_NEAR(c.half_way.x, q.x, 1e-5f);
		EXPECT_NEAR(c.half_way.y, q.y, 1e-5f);
		EXPECT_NEAR(c.half_way.z, q.z, 1e-5f);
		EXPECT_NEAR(c.half_way.w, q.w, 1e-5f);
	}
	EXPECT_FLOAT_EQ(0.0f, distance(Quaternion{0, 0, h, h}, Quaternion{0, 0, -h, -h}));
	EXPECT_NEAR(3.14159265f / 2, distance(Quaternion{0, 0, 0, 1}, Quaternion{0, 0, h, h}), 1e-5f);
	// Two bools are at most 1 apart, which is why a threshold of 1 is never exceeded.
	EXPECT_EQ(1.0f, distance(true, false));
	EXPECT_EQ(3.0f, distance(2, -1));
}

TEST(GameObjectInterpolation, only_interpolated_fields_take_room_and_the_sender_relays_targets)
{
	test::ensure_half_table();
	test::ConfigPtr nc = test::load_network_config(interpolated_config());
	const GameObjectConfig& still = *lookup_game_object(nc.get(), IdString32("still"));
	EXPECT_FALSE(any_interpolation(*nc, still));
	GameObjectInterpolation none(*nc, still, memory_globals::default_allocator());
	std::vector<char> block(still.data_size, 0);
	// With nothing to interpolate, evaluate has nothing to wait for and is done at once.
	EXPECT_TRUE(none.evaluate(block.data(), 0.0f, 0.1f));
	EXPECT_FALSE(none.field(0).used);

	Mover m(*nc);
	EXPECT_TRUE(any_interpolation(*nc, m.config));
	EXPECT_FALSE(m.interpolation.field(PLAIN_FIELD).used);
	// Bool, int and float slots are the same size; the vector's and the rotation's larger.
	const unsigned bool_slot = m.interpolation.field(INT_FIELD).offset - m.interpolation.field(BOOL_FIELD).offset;
	EXPECT_EQ(bool_slot, m.interpolation.field(FLOAT_FIELD).offset - m.interpolation.field(INT_FIELD).offset);
	// A vector3 is 12 bytes against 4 for a float: the slot grows by 8, so it holds the value
	// once.
	EXPECT_EQ(bool_slot + 8, m.interpolation.field(QUATERNION_FIELD).offset - m.interpolation.field(VECTOR_FIELD).offset);

	// A relaying peer sends the last value received, not the one it shows.
	m.sample(FLOAT_FIELD, 0.0f, 0.0f);
	m.sample(FLOAT_FIELD, 1.0f, 4.0f);
	m.interpolation.evaluate(m.data.data(), 0.5f, 0.5f);
	ASSERT_FLOAT_EQ(2.0f, m.get<float>(FLOAT_FIELD));
	char b[8];
	NetworkBitStream out(b, sizeof(b));
	// Given the interpolation, the packer takes the field from its target; the data block still
	// holds 2.0 here.
	pack_game_object_field(*nc, m.config, FLOAT_FIELD, m.data.data(), &m.interpolation, out);
	float sent;
	// The bytes can be copied straight out because the field is a 32-bit float, written as its
	// IEEE bits, and it starts the stream.
	memcpy(&sent, b, 4);
	EXPECT_EQ(4.0f, sent);
}

TEST(GameObjectInterpolationDeathTest, a_field_that_does_not_interpolate_has_no_sample)
{
	GTEST_FLAG_SET(death_test_style, "fast");
	test::ConfigPtr nc = test::load_network_config(interpolated_config());
	Mover m(*nc);
	const int v = 1;
	EXPECT_EXIT(m.interpolation.add_sample(PLAIN_FIELD, 0.0f, reinterpret_cast<const char*>(&v)),
	            testing::ExitedWithCode(1), "Assertion failed: field.used");
}

}  // namespace kelvaron
