// The controller base: button edges and thresholds, connection edges, dead
// zones, rumble levels and envelopes, pause, and name lookups.

#include "engine/input/input_controller.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kelvaron;

namespace {

// A device whose next reading the test sets; what it is sent is recorded.
class ScriptedController : public InputController {
public:
	// Each group is resized before its entries are named, since a name is stored at an index that
	// has to exist. The counts must match what poll() and rumble() touch.
	explicit ScriptedController(Allocator& a) : InputController(a)
	{
		_type = "scripted";
		_name = "scripted 0";
		_category = GAMEPAD;
		resize_buttons(3);
		name_button(0, "a");
		name_button(1, "b");
		name_button(2, "c");
		resize_axes(2);
		name_axis(0, "stick", dead_zone_setting_circular(0.25f));
		name_axis(1, "raw", dead_zone_setting_raw());
		resize_rumble_motors(2);
		name_rumble_motor(0, "small");
		name_rumble_motor(1, "large");
	}

	// Copies the scripted reading into the base class, which works out the edges. Axis 1 is never
	// set, so it keeps its initial value.
	void poll() override
	{
		set_connected(connected_next);
		for (unsigned i = 0; i < 3; ++i)
			set_button(i, buttons_next[i]);
		set_axis_value(0, stick_next);
		++polls;
	}
	// Adds one entry per send, so the size of sent tells whether anything was sent at all and
	// back() gives the latest levels of both motors.
	void rumble() override { sent.push_back({rumble_value(0), rumble_value(1)}); }

	using InputController::flush_state;

	bool connected_next = true;
	float buttons_next[3] = {0.0f, 0.0f, 0.0f};
	Vector3 stick_next = {0.0f, 0.0f, 0.0f};
	unsigned polls = 0;
	std::vector<std::pair<float, float>> sent;
};

class InputControllerTest : public testing::Test {
protected:
	ScriptedController c{memory_globals::default_allocator()};
};

// A button is down from 0.5 upward by default: 0.5 gives an edge, 0.49 does not. A press or
// release shows for one update.
TEST_F(InputControllerTest, edges_come_from_polled_values_against_the_threshold)
{
	c.update(0.0f);
	EXPECT_FALSE(c.pressed().any());
	// Exactly at the threshold counts as down.
	c.buttons_next[0] = 0.5f;
	c.buttons_next[1] = 0.49f;
	c.update(0.0f);
	EXPECT_TRUE(c.pressed()[0]);
	EXPECT_FALSE(c.pressed()[1]);
	EXPECT_EQ(0.5f, c.button(0));
	// Held: no edge; the edges of the last update stay until the next one.
	c.update(0.0f);
	EXPECT_FALSE(c.pressed().any());
	c.buttons_next[0] = 0.0f;
	c.update(0.0f);
	EXPECT_TRUE(c.released()[0]);
	EXPECT_TRUE(c.released()[0]);
	c.update(0.0f);
	EXPECT_FALSE(c.released().any());
}

TEST_F(InputControllerTest, a_lowered_threshold_gives_an_edge_only_when_the_poll_stores_again)
{
	c.buttons_next[1] = 0.3f;
	c.update(0.0f);
	c.set_down_threshold(0.2f);
	EXPECT_FALSE(c.pressed()[1]);
	// The old value 0.3 already counts as down under the new threshold: no edge.
	c.update(0.0f);
	EXPECT_FALSE(c.pressed()[1]);

	ScriptedController d(memory_globals::default_allocator());
	d.buttons_next[2] = 0.3f;
	d.update(0.0f);
	d.buttons_next[2] = 0.4f;
	d.set_down_threshold(0.35f);
	d.update(0.0f);
	EXPECT_TRUE(d.pressed()[2]);
}

TEST_F(InputControllerTest, connection_edges_last_one_frame)
{
	// The script connects by default, so it is switched off first to show that a controller that
	// was never there gives no disconnect edge.
	c.connected_next = false;
	c.update(0.0f);
	EXPECT_FALSE(c.active() || c.connected() || c.disconnected());
	c.connected_next = true;
	c.update(0.0f);
	EXPECT_TRUE(c.active() && c.connected());
	c.update(0.0f);
	EXPECT_TRUE(c.active());
	EXPECT_FALSE(c.connected());
	c.connected_next = false;
	c.update(0.0f);
	EXPECT_TRUE(c.disconnected());
	EXPECT_FALSE(c.active());
	c.update(0.0f);
	EXPECT_FALSE(c.disconnected());
}

struct DeadZoneCase {
	Vector3 in;
	DeadZoneSetting dz;
	Vector3 out;
};

// Outside the zone a value is rescaled so that it starts at 0 and reaches 1 at full deflection:
// (0.625 - 0.25) / (1 - 0.25) = 0.5. Circular mode applies this to the length of the stick,
// independent mode to each axis with its sign kept. The inputs are exact in binary, so results are
// compared for equality.
TEST(DeadZone, table_of_modes)
{
	const DeadZoneSetting circular = dead_zone_setting_circular(0.25f);
	const DeadZoneSetting independent = {DeadZoneMode::INDEPENDENT, 0.25f, false};
	// A mode outside the enumeration leaves the value as it is, like raw.
	const DeadZoneSetting unknown = {static_cast<DeadZoneMode::Enum>(7), 0.25f, false};
	// Here the divisor 1 - size is 0, and with 1.5 it is negative; both need their own answer, or
	// the result would be infinite or of the wrong sign.
	const DeadZoneSetting whole = {DeadZoneMode::INDEPENDENT, 1.0f, false};
	const DeadZoneSetting wider = {DeadZoneMode::INDEPENDENT, 1.5f, false};
	const DeadZoneCase cases[] = {
	    {{0.2f, 0.0f, 0.0f}, circular, {0.0f, 0.0f, 0.0f}},
	    {{1.0f, 0.0f, 0.0f}, circular, {1.0f, 0.0f, 0.0f}},
	    {{0.0f, 2.0f, 0.0f}, circular, {0.0f, 1.0f, 0.0f}},
	    {{0.625f, 0.0f, 0.0f}, circular, {0.5f, 0.0f, 0.0f}},
	    {{0.0f, 0.0f, 0.0f}, circular, {0.0f, 0.0f, 0.0f}},
	    {{0.0f, -0.25f, 0.0f}, circular, {0.0f, 0.0f, 0.0f}},
	    {{0.625f, -0.625f, 0.1f}, independent, {0.5f, -0.5f, 0.0f}},
	    {{0.25f, -0.25f, 0.0f}, independent, {0.0f, 0.0f, 0.0f}},
	    {{3.0f, -4.0f, 5.0f}, dead_zone_setting_raw(), {3.0f, -4.0f, 5.0f}},
	    {{0.1f, 0.2f, 0.3f}, unknown, {0.1f, 0.2f, 0.3f}},
	    // A zone of the whole axis or wider reads 0 everywhere, even past the axis.
	    {{1.5f, -1.0f, 0.5f}, whole, {0.0f, 0.0f, 0.0f}},
	    {{2.0f, -2.0f, 1.0f}, wider, {0.0f, 0.0f, 0.0f}},
	    {{0.0f, 2.0f, 0.0f}, dead_zone_setting_circular(1.0f), {0.0f, 0.0f, 0.0f}},
	};
	for (const DeadZoneCase& k : cases) {
		Vector3 r = handle_dead_zone(k.in, k.dz);
		EXPECT_EQ(k.out.x, r.x) << k.in.x << " " << k.in.y << " mode " << k.dz.mode;
		EXPECT_EQ(k.out.y, r.y) << k.in.x << " " << k.in.y << " mode " << k.dz.mode;
		EXPECT_EQ(k.out.z, r.z) << k.in.x << " " << k.in.y << " mode " << k.dz.mode;
	}
	// A diagonal keeps its direction and never exceeds length 1.
	Vector3 d = handle_dead_zone({3.0f, 4.0f, 0.0f}, circular);
	EXPECT_FLOAT_EQ(0.6f, d.x);
	EXPECT_FLOAT_EQ(0.8f, d.y);
}

TEST_F(InputControllerTest, axes_read_through_their_own_or_a_given_dead_zone)
{
	c.stick_next = {0.625f, 0.0f, 0.0f};
	c.update(0.0f);
	EXPECT_EQ(0.5f, c.axis(0).x);
	// A dead zone passed in replaces the axis's own for this call only; the stored value is the
	// unfiltered 0.625.
	EXPECT_EQ(0.625f, c.axis(0, dead_zone_setting_raw()).x);
	EXPECT_EQ(0.25f, c.dead_zone(0).size);
	c.set_dead_zone(0, {DeadZoneMode::RAW, 0.0f, true});
	EXPECT_EQ(0.625f, c.axis(0).x);
	EXPECT_TRUE(c.dead_zone(0).customized);
	// The axis is raw by now, so the 0 read next comes from cleared state and not from a dead
	// zone.
	c.flush_state();
	EXPECT_EQ(0.0f, c.axis(0).x);
}

// Leaves the two levels and the frequency at their defaults, so the envelope runs at full level
// without oscillation unless a test sets them.
InputController::RumbleMotorEffect effect_at(float t, float attack, float decay, float sustain, float release)
{
	InputController::RumbleMotorEffect e;
	e.attack = attack;
	e.decay = decay;
	e.sustain = sustain;
	e.release = release;
	e.t = t;
	return e;
}

// The phases end at 0.1, 0.6 and 1.0. Age 0.05 is halfway up the attack, and age 0.8 is 0.2 into a
// release of 0.4, so both give 0.5. Past the end the value stays 0 and does not go negative.
TEST(RumbleEnvelope, rises_holds_and_falls_by_age)
{
	// Attack 0.1, no decay, sustain 0.5, release 0.4; both levels 1.
	const struct {
		float age;
		float level;
	} ages[] = {{0.0f, 0.0f}, {0.05f, 0.5f}, {0.1f, 1.0f}, {0.3f, 1.0f}, {0.6f, 1.0f},
	            {0.8f, 0.5f}, {1.0f, 0.0f}, {1.1f, 0.0f}};
	for (const auto& a : ages)
		EXPECT_NEAR(a.level, effect_at(a.age, 0.1f, 0.0f, 0.5f, 0.4f).value(), 1e-6f) << "age " << a.age;

	// A decay moves from the attack level to the sustain level.
	InputController::RumbleMotorEffect e = effect_at(0.2f, 0.1f, 0.2f, 0.0f, 0.0f);
	e.attack_level = 1.0f;
	e.sustain_level = 0.5f;
	EXPECT_NEAR(0.75f, e.value(), 1e-6f);
}

TEST(RumbleEnvelope, a_phase_of_no_length_gives_its_end_level_not_zero_over_zero)
{
	InputController::RumbleMotorEffect e = effect_at(0.0f, 0.0f, 0.0f, 0.5f, 0.0f);
	// Differs from the sustain level, so the result shows that age 0 still belongs to the attack,
	// even one of no length.
	e.attack_level = 0.75f;
	EXPECT_EQ(0.75f, e.value());
	// Not a number: the level the attack ends at.
	EXPECT_EQ(1.0f, effect_at(0.0f, 0.0f, 0.0f, 0.0f, 0.0f).value());
}

TEST(RumbleEnvelope, oscillation_starts_at_zero_and_peaks_each_half_period)
{
	// The long sustain holds the envelope at 1, so what is measured is the oscillation alone.
	InputController::RumbleMotorEffect e = effect_at(0.0f, 0.0f, 0.0f, 10.0f, 0.0f);
	e.frequency = 1.0f;
	for (float t : {0.0f, 1.0f, 2.0f}) {
		e.t = t;
		EXPECT_NEAR(0.0f, e.value(), 1e-6f) << t;
	}
	for (float t : {0.5f, 1.5f}) {
		e.t = t;
		EXPECT_NEAR(1.0f, e.value(), 1e-6f) << t;
	}
}

TEST_F(InputControllerTest, effects_age_before_they_count_and_leave_when_done)
{
	// The durations add up to 0.1 + 0.5 + 0.4 = 1.0, which four steps of 0.25 reach exactly. An
	// effect is dropped only once its age is past the end, so it takes the fifth step.
	uint32_t id = c.rumble_effect(0, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f, 0.5f, 0.4f);
	EXPECT_EQ(1u, id);
	for (int i = 0; i < 4; ++i)
		c.update(0.25f);
	// Age 1.0: the end of the release, still held.
	EXPECT_TRUE(c.is_rumble_effect_playing(0, id));
	EXPECT_NEAR(0.0f, c.sent.back().first, 1e-6f);
	c.update(0.25f);
	EXPECT_FALSE(c.is_rumble_effect_playing(0, id));

	// All four durations 0: gone at the first positive step, never counted.
	uint32_t instant = c.rumble_effect(1, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
	c.update(0.01f);
	EXPECT_FALSE(c.is_rumble_effect_playing(1, instant));
	EXPECT_EQ(0.0f, c.sent.back().second);
}

TEST_F(InputControllerTest, levels_are_clamped_gated_and_ids_are_shared_by_the_motors)
{
	// The set level and the effects of a motor are added and then clamped: 0.7 + 0.6 = 1.3 is sent
	// as 1.0.
	c.set_rumble(1, 0.7f);
	uint32_t first = c.rumble_effect(1, 0.0f, 0.0f, 0.6f, 0.6f, 0.0f, 0.0f, 10.0f, 0.0f);
	uint32_t second = c.rumble_effect(0, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 10.0f, 0.0f);
	EXPECT_EQ(first + 1, second);
	c.update(0.1f);
	EXPECT_EQ(1.0f, c.sent.back().second);
	// Disabling sends zeros but keeps the effects playing, unlike a pause, which stops sending.
	c.set_rumble_enabled(false);
	c.update(0.1f);
	EXPECT_EQ(0.0f, c.sent.back().second);
	EXPECT_TRUE(c.is_rumble_effect_playing(1, first));
	c.set_rumble_enabled(true);
	// A negative level is held at 0, so it cannot cancel out effects added to it later.
	c.set_rumble(1, -3.0f);
	c.stop_all_rumble_effects(1);
	c.update(0.1f);
	EXPECT_EQ(0.0f, c.sent.back().second);
	// Ids that are not (or no longer) there are ignored.
	c.stop_rumble_effect(1, first);
	c.stop_rumble_effect(0, 999);
	EXPECT_FALSE(c.is_rumble_effect_playing(0, 999));
	EXPECT_TRUE(c.is_rumble_effect_playing(0, second));
}

TEST_F(InputControllerTest, values_that_are_no_numbers_count_as_zero)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	c.set_rumble(0, nan);
	// A period of 0 is an infinite frequency: no oscillation.
	c.rumble_effect(0, inf, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 10.0f, 0.0f);
	c.set_rumble(1, 0.5f);
	// The sustain level and the attack time both count as 0, so at age 0.1 the effect is in its
	// sustain at level 0 and the motor keeps its set 0.5.
	c.rumble_effect(1, 0.0f, nan, 1.0f, nan, nan, 0.0f, 10.0f, 0.0f);
	c.update(0.1f);
	EXPECT_EQ(1.0f, c.sent.back().first);
	EXPECT_EQ(0.5f, c.sent.back().second);
}

TEST_F(InputControllerTest, pause_silences_at_once_and_keeps_the_ages)
{
	uint32_t id = c.rumble_effect(0, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
	c.update(0.5f);
	EXPECT_NEAR(0.5f, c.sent.back().first, 1e-6f);
	size_t before = c.sent.size();
	// The zero goes out inside this call, without waiting for an update; otherwise the motors
	// would keep running, as a paused controller sends nothing.
	c.set_rumble_paused(true);
	ASSERT_EQ(before + 1, c.sent.size());
	EXPECT_EQ(0.0f, c.sent.back().first);
	EXPECT_TRUE(c.is_rumble_paused());
	// Paused: no ageing and nothing sent.
	c.update(10.0f);
	EXPECT_EQ(before + 1, c.sent.size());
	EXPECT_TRUE(c.is_rumble_effect_playing(0, id));
	c.set_rumble_paused(false);
	// The age goes on from 0.5 to 0.75. Had the 10 seconds of pause counted, the effect would have
	// ended.
	c.update(0.25f);
	EXPECT_NEAR(0.75f, c.sent.back().first, 1e-6f);

	// An inactive controller is not sent anything on pause.
	c.connected_next = false;
	// This update makes the controller inactive, and the count is taken after it, so only a send
	// from the pause itself would show.
	c.update(0.0f);
	before = c.sent.size();
	c.set_rumble_paused(true);
	EXPECT_EQ(before, c.sent.size());
}

TEST_F(InputControllerTest, names_find_their_indices)
{
	EXPECT_EQ(3u, c.num_buttons());
	EXPECT_TRUE(c.has_button(IdString32("b")));
	EXPECT_EQ(1u, c.button_index(IdString32("b")));
	EXPECT_STREQ("c", c.button_name(2));
	EXPECT_STREQ("", c.button_locale_name(2));
	EXPECT_EQ(1u, c.axis_index("raw"));
	// The has_ functions are the way to ask about a name that may be missing; the index lookups
	// assert on it.
	EXPECT_FALSE(c.has_axis("none"));
	EXPECT_EQ(1u, c.rumble_motor_index("large"));
	EXPECT_STREQ("small", c.rumble_motor_name(0));
	EXPECT_STREQ("scripted", c.type());
	EXPECT_EQ(InputController::GAMEPAD, c.category());
}

using InputControllerDeathTest = InputControllerTest;

// Each lookup runs in a child process that must exit with code 1. The expected text is a regular
// expression, so the parentheses are escaped.
TEST_F(InputControllerDeathTest, unknown_names_assert_with_the_exact_text)
{
	EXPECT_EXIT(c.button_index(IdString32("z")), testing::ExitedWithCode(1), "Assertion failed: has_button\\(s\\)\n\n\n");
	EXPECT_EXIT(c.axis_index("z"), testing::ExitedWithCode(1), "Assertion failed: has_axis\\(s\\)\n\n\n");
	EXPECT_EXIT(c.rumble_motor_index("z"), testing::ExitedWithCode(1),
	            "Assertion failed: has_rumble_motor\\(s\\)\n\n\n");
}

}  // namespace
