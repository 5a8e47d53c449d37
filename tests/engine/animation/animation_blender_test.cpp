/*
 * Checks the blender that layers animation states over a skeleton, and the pose arithmetic under
 * it. The fixture ties one blender to one player and a five-bone skeleton. A step sets how far the
 * player's clocks move, the player's evaluation moves them, and the later blender updates turn the
 * results into a pose, so tests that play clips evaluate the player before they read a pose. Poses
 * are held constant over time, which lets the expected values be worked out by hand from weights
 * alone. The death tests run each misuse in a child process and match the report it writes to
 * stderr.
 */
#include "engine/animation/animation_blender.h"

#include "engine/animation/animation_resource.h"
#include "tests/engine/animation/animation_blender_test_support.h"
#include "tests/engine/support/near.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace kelvaron {

namespace animation_blender_test_file {

using test::HeldBone;
using Playing = AnimationBlender::Playing;

using test::about_x;
using test::about_z;
using test::PI;
using test::quaternions_near;
using test::TestPose;

datagen::Float4 float4(const Quaternion& q) { return {q.x, q.y, q.z, q.w}; }

// Hamilton product with w stored last. The order of the operands matters: product(l, r) turns by r
// in the frame that l has already turned, which is how offsets are expected to add on the right.
Quaternion product(const Quaternion& l, const Quaternion& r)
{
	return {l.w * r.x + l.x * r.w + l.y * r.z - l.z * r.y, l.w * r.y - l.x * r.z + l.y * r.w + l.z * r.x,
	        l.w * r.z + l.x * r.y - l.y * r.x + l.z * r.w, l.w * r.w - l.x * r.x - l.y * r.y - l.z * r.z};
}

class AnimationBlenderTest : public testing::Test {
protected:
	// The blender is handed the player and the skeleton, so both have to exist before it. Members
	// are built in the order of their declarations below, not in the order of this list.
	AnimationBlenderTest()
	    : jobs(1), player(jobs.jobs), bones(test::load_bones({"root", "hip", "knee", "foot", "toe"})),
	      blender(player, *bones, &owner)
	{
	}

	// Runs the player with a default-constructed callback. Call it after update_step or set_time
	// and before a pose or a clock is read, since those calls leave their effect to this
	// evaluation.
	void evaluate() { player.update(SizedCallback<24>()); }
	// A step, then the player's evaluation of the clocks it set, then the rest
	// of the blender's update: what one world frame does.
	void frame(float dt)
	{
		// This step also collects the triggers that the previous evaluation passed, so a trigger
		// crossed during one frame is reported by the step of the next one.
		blender.update_step(dt);
		evaluate();
		blender.update_blend();
		blender.update_offset();
		blender.update_stop();
	}
	// Gives the crossfade weight of a state, leaving out any mute on its layer. An id that no
	// layer holds gives -1, which lies outside the range of weights and so fails a comparison with
	// any real one.
	float weight_of(uint32_t id) const
	{
		for (const AnimationBlender::Layer& l : blender.layers())
			for (const AnimationBlender::State& s : l.states)
				if (s.playing.id == id)
					return s.crossfade.blend();
		return -1.0f;
	}
	std::vector<uint32_t> layer_ids() const
	{
		std::vector<uint32_t> ids;
		for (const AnimationBlender::Layer& l : blender.layers())
			ids.push_back(l.id);
		return ids;
	}
	// Reads the advance that the last step gave clip m of the mix. The id must be playing, because
	// the result of find_playing is used without a check.
	float advance_of(uint32_t id, unsigned m) const { return player.animation(blender.find_playing(id)->handle[m]).dt; }
	std::vector<unsigned> triggers() { return std::vector<unsigned>(blender.triggers().begin(), blender.triggers().end()); }
	// Five bones, every one at (x, 0, 0) turned by `turn` about z.
	test::Clip pose_clip(float x, float turn, float length = 1.0f,
	                     const std::vector<datagen::AnimationTrigger>& fired = {})
	{
		// The count has to equal the fixture's skeleton, or the blender's assertion on the bone
		// count stops the test.
		std::vector<HeldBone> b(5, HeldBone{{x, 0, 0}, float4(about_z(turn))});
		return test::held_clip(b, length, fired);
	}

	// Only its address is used, to see that the blender hands back the same user data pointer.
	int owner = 0;
	// The order of these members is their order of construction, and destruction runs backwards:
	// the blender goes first, while the player, the skeleton and the jobs it was built on are
	// still there.
	test::AnimationJobs jobs;
	AnimationPlayer player;
	test::Bones bones;
	AnimationBlender blender;
};

}  // namespace animation_blender_test_file

using namespace animation_blender_test_file;

TEST_F(AnimationBlenderTest, a_new_blender_is_empty_and_hands_out_ids_from_one)
{
	EXPECT_TRUE(blender.layers().empty());
	EXPECT_FALSE(blender.any_pose());
	EXPECT_EQ(AnimationBlender::RM_IGNORE, blender.root_mode());
	EXPECT_EQ(5u, blender.num_active_bones());
	EXPECT_EQ(5u, blender.pose().n);
	EXPECT_EQ(&owner, blender.trigger_user_data());
	test::Clip clip = pose_clip(1.0f, 0.0f);
	EXPECT_EQ(1u, blender.crossfade(clip.get(), 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0));
	// Ids count up over the whole blender and not per layer, so the first state on layer 1 gets 2.
	EXPECT_EQ(2u, blender.crossfade(clip.get(), 1, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0));
	const Playing* p = blender.find_playing(2);
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(1.0f, p->speed);
	EXPECT_EQ(1u, p->mix_count);
	EXPECT_EQ(AnimationBlender::TriggerMode::ENABLED, p->trigger_mode);
	EXPECT_EQ(nullptr, blender.find_playing(3));
	// Clearing also has to give back the clips held in the player, which the count of 0 below
	// shows.
	blender.clear();
	EXPECT_TRUE(blender.layers().empty());
	EXPECT_EQ(0u, player.num_animations());
}

// The edge cases of layers, crossfades, mixes, triggers, mutes and clocks.
TEST_F(AnimationBlenderTest, layers_stay_sorted_by_id)
{
	// Fading a layer to empty creates the layer if it is missing, so this makes layers without any
	// clip, in an order that is not sorted.
	blender.crossfade_to_empty(5, 0.0f);
	blender.crossfade_to_empty(2, 0.0f);
	blender.crossfade_to_empty(9, 0.0f);
	EXPECT_EQ((std::vector<uint32_t>{2, 5, 9}), layer_ids());
	// Layers without states go at the end of the next update.
	blender.update(0.0f);
	EXPECT_TRUE(blender.layers().empty());
}

TEST_F(AnimationBlenderTest, only_the_bottom_layer_starts_fully_in)
{
	test::Clip clip = pose_clip(1.0f, 0.0f);
	// Layer 0 has nothing beneath it to fade from, so its state has weight 1 at once in spite of
	// the 0.5 s fade. Layer 3 starts at 0 and reaches 0.25 / 0.5 = 0.5 after the first frame.
	const uint32_t bottom = blender.crossfade(clip.get(), 0, 0.5f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	const uint32_t upper = blender.crossfade(clip.get(), 3, 0.5f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	EXPECT_EQ(1.0f, weight_of(bottom));
	EXPECT_EQ(0.0f, weight_of(upper));
	EXPECT_TRUE(blender.is_crossfading());
	frame(0.25f);
	EXPECT_NEAR(0.5f, weight_of(upper), 1e-6f);
	frame(0.25f);
	EXPECT_EQ(1.0f, weight_of(upper));
	EXPECT_EQ(1.0f, weight_of(bottom));
	EXPECT_FALSE(blender.is_crossfading());
}

TEST_F(AnimationBlenderTest, a_later_crossfade_shortens_the_fade_in_of_the_one_it_replaces)
{
	test::Clip clip = pose_clip(1.0f, 0.0f);
	const uint32_t a = blender.crossfade(clip.get(), 1, 1.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	// Five frames of 0.1 s bring the one-second fade to 0.5, so the state is replaced while it is
	// still fading in.
	for (int i = 0; i < 5; ++i)
		frame(0.1f);
	EXPECT_NEAR(0.5f, weight_of(a), 1e-5f);
	// The old state now has to leave within the new fade of 0.2 s, although its own fade-in had
	// 0.5 s left. It is still there after 0.1 s and gone after 0.2 s, together with its clip in
	// the player.
	const uint32_t b = blender.crossfade(clip.get(), 1, 0.2f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	frame(0.1f);
	ASSERT_NE(nullptr, blender.find_playing(a));
	EXPECT_GT(weight_of(a), 0.0f);
	frame(0.1f);
	EXPECT_EQ(nullptr, blender.find_playing(a));
	EXPECT_EQ(1.0f, weight_of(b));
	EXPECT_EQ(1u, player.num_animations());
}

TEST_F(AnimationBlenderTest, crossfading_to_empty_removes_the_states_at_once_or_after_their_fade)
{
	test::Clip clip = pose_clip(1.0f, 0.0f);
	const uint32_t now = blender.crossfade(clip.get(), 2, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	// With no fade time the state and its clip go inside this call, without an update. The emptied
	// layer itself stays listed until the next update, and a frame of zero length is enough to
	// drop it.
	blender.crossfade_to_empty(2, 0.0f);
	EXPECT_EQ(nullptr, blender.find_playing(now));
	EXPECT_EQ(0u, player.num_animations());
	EXPECT_EQ((std::vector<uint32_t>{2}), layer_ids());
	frame(0.0f);
	EXPECT_TRUE(blender.layers().empty());

	const uint32_t slow = blender.crossfade(clip.get(), 2, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	// With a fade of 0.3 s the state outlives the frame that ends at 0.2 s. The frame that
	// completes the fade removes the state and its empty layer together.
	blender.crossfade_to_empty(2, 0.3f);
	frame(0.2f);
	EXPECT_NE(nullptr, blender.find_playing(slow));
	frame(0.1f);
	EXPECT_EQ(nullptr, blender.find_playing(slow));
	EXPECT_TRUE(blender.layers().empty());
}

TEST_F(AnimationBlenderTest, a_mix_advances_each_clip_by_its_time_scale_over_the_weighted_mean)
{
	test::Clip a = pose_clip(1.0f, 0.0f), b = pose_clip(2.0f, 0.0f);
	const AnimationResource* clips[] = {a.get(), b.get()};
	float weights[] = {0.25f, 0.75f};
	float scales[] = {2.0f, 1.0f};
	const uint32_t id =
	    blender.crossfade_mix(2, clips, weights, scales, 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	// The weighted mean is 0.25 * 2 + 0.75 * 1 = 1.25. An id that is not playing reads as 1, a
	// neutral scale.
	EXPECT_FLOAT_EQ(1.25f, blender.mixed_time_scale(id));
	EXPECT_EQ(1.0f, blender.mixed_time_scale(id + 100));
	blender.update_step(0.1f);
	// Each advance is the step times the clip's scale over the mean: 0.1 * 2 / 1.25 = 0.16 and 0.1
	// * 1 / 1.25 = 0.08. Clips of different pace thus keep their ratio while the mix as a whole
	// follows the step.
	EXPECT_NEAR(0.16f, advance_of(id, 0), 1e-6f);
	EXPECT_NEAR(0.08f, advance_of(id, 1), 1e-6f);

	// The blender's time scale and the entry's speed multiply every advance.
	evaluate();
	// The two factors multiply to 0.5 * 2 = 1, so the same advances are expected as before.
	blender.set_timescale(0.5f);
	blender.set_speed(id, 2.0f);
	blender.update_step(0.1f);
	EXPECT_NEAR(0.16f, advance_of(id, 0), 1e-6f);
	EXPECT_NEAR(0.08f, advance_of(id, 1), 1e-6f);

	float strongest_scale = 0.0f;
	// The second clip wins with weight 0.75, and its own time scale is written to the output
	// argument.
	EXPECT_EQ(b.get(), blender.strongest_animation(id, strongest_scale));
	EXPECT_EQ(1.0f, strongest_scale);
}

TEST_F(AnimationBlenderTest, only_the_strongest_clip_of_a_mix_reports_its_triggers)
{
	test::Clip a = pose_clip(1.0f, 0.0f, 1.0f, {{"first", 0.05f}});
	test::Clip b = pose_clip(2.0f, 0.0f, 1.0f, {{"second", 0.05f}});
	const AnimationResource* clips[] = {a.get(), b.get()};
	// Equal weights are a tie, and the tie goes to the clip with the lower index, so the expected
	// trigger is the first clip's.
	float even[] = {0.5f, 0.5f};
	float scales[] = {1.0f, 1.0f};
	const uint32_t id =
	    blender.crossfade_mix(2, clips, even, scales, 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	frame(0.1f);
	blender.update_step(0.1f);
	EXPECT_EQ(std::vector<unsigned>{IdString32("first").id()}, triggers());

	// Both clips pass their triggers again; with no weight nothing is taken.
	frame(0.8f);
	// The clips last 1 s and loop, so the trigger at 0.05 comes round again once the clock passes
	// 1.05. The 0.1 s step above, which had not been evaluated yet, counts towards that: 0.1 + 0.1
	// + 0.8 + 0.1 = 1.1.
	frame(0.1f);
	// Weights of 0 would make the weighted mean 0 too. The expected result is an advance of
	// exactly 0 for both clips, not a division by that mean.
	float none[] = {0.0f, 0.0f};
	blender.set_weights(id, none);
	blender.update_step(0.1f);
	EXPECT_TRUE(triggers().empty());
	EXPECT_EQ(0.0f, advance_of(id, 0));
	EXPECT_EQ(0.0f, advance_of(id, 1));
	// Weights back: the triggers were still the players', and the first is
	// the strongest again.
	blender.set_weights(id, even);
	// Collecting triggers does not depend on the length of the step, so a step of zero picks up
	// what was left waiting.
	blender.update_step(0.0f);
	EXPECT_EQ(std::vector<unsigned>{IdString32("first").id()}, triggers());
}

TEST_F(AnimationBlenderTest, skip_next_frame_drops_the_triggers_of_one_step)
{
	test::Clip clip = pose_clip(1.0f, 0.0f, 1.0f, {{"early", 0.05f}, {"late", 0.15f}});
	const uint32_t id = blender.crossfade(clip.get(), 0, 0.0f, false, AnimationBlender::BT_NORMAL, nullptr, 0);
	frame(0.1f);
	blender.set_trigger_mode(id, AnimationBlender::TriggerMode::SKIP_NEXT_FRAME);
	// This step would report the trigger at 0.05, which the first frame passed. It drops it
	// instead and puts the mode back to ENABLED by itself.
	blender.update_step(0.1f);
	EXPECT_TRUE(triggers().empty());
	EXPECT_EQ(AnimationBlender::TriggerMode::ENABLED, blender.find_playing(id)->trigger_mode);
	// Moves the clock from 0.1 to 0.2 and so past the trigger at 0.15, which the next step reports
	// normally.
	evaluate();
	blender.update_step(0.1f);
	EXPECT_EQ(std::vector<unsigned>{IdString32("late").id()}, triggers());

	blender.set_trigger_mode(id, AnimationBlender::TriggerMode::DISABLED);
	// Rewinding lets the clip pass its first trigger once more, so the empty result below comes
	// from the mode and not from a lack of triggers. Unlike the one-step skip, DISABLED stays set
	// after the step.
	blender.set_time(id, 0.0);
	evaluate();
	frame(0.1f);
	blender.update_step(0.1f);
	EXPECT_TRUE(triggers().empty());
	EXPECT_EQ(AnimationBlender::TriggerMode::DISABLED, blender.find_playing(id)->trigger_mode);
}

TEST_F(AnimationBlenderTest, a_mask_mutes_later_layers_whose_id_matches_modulo_32)
{
	test::Clip clip = pose_clip(1.0f, 0.0f);
	for (uint32_t layer : {7u, 39u, 71u, 40u})
		blender.crossfade(clip.get(), layer, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	// Bit 7 stands for the layers whose id leaves 7 when divided by 32: 39 - 32 = 7 and 71 - 64 =
	// 7. Layer 40 leaves 8, and layer 7 matches but lies below layer 10, so neither is muted.
	blender.crossfade(clip.get(), 10, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 1u << 7);
	blender.update_step(0.0f);
	for (const AnimationBlender::Layer& l : blender.layers()) {
		const float expected = l.id == 39 || l.id == 71 ? 1.0f : 0.0f;
		EXPECT_EQ(expected, l.mute) << "layer " << l.id;
	}
}

TEST_F(AnimationBlenderTest, entry_times_are_read_and_set_through_the_first_time_scale)
{
	test::Clip clip = pose_clip(1.0f, 0.0f, 4.0f);
	const AnimationResource* clips[] = {clip.get()};
	float weight[] = {1.0f};
	float half[] = {0.5f};
	const uint32_t id =
	    blender.crossfade_mix(1, clips, weight, half, 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	// The entry's time is scaled on its way to the player: 2.0 * 0.5 = 1.0 on the clip's clock.
	// Reading divides by the same scale and gives 2.0 again. The clip is 4 s long, so neither
	// value wraps.
	blender.set_time(id, 2.0);
	evaluate();
	double player_t = 0.0;
	int loops = 0;
	player.get_time(blender.find_playing(id)->handle[0], player_t, loops);
	EXPECT_DOUBLE_EQ(1.0, player_t);
	double t = -1.0;
	blender.get_time(id, t, loops);
	EXPECT_DOUBLE_EQ(2.0, t);

	// No entry, or a static pose, leaves the outputs as they were.
	TestPose rest(5);
	blender.crossfade_to_pose(rest.view(), 1, 0.0f, nullptr, 0);
	// Ids are consecutive, so the static pose has the id after the mix.
	const uint32_t pose_id = id + 1;
	ASSERT_NE(nullptr, blender.find_playing(pose_id));
	t = -1.0;
	loops = -1;
	blender.get_time(pose_id, t, loops);
	blender.get_time(999, t, loops);
	EXPECT_EQ(-1.0, t);
	EXPECT_EQ(-1, loops);
	// Starts at 0 to show that strongest_animation does write its output for a static pose: it
	// returns null and sets the scale to 1, whereas get_time leaves its arguments alone.
	float scale = 0.0f;
	EXPECT_EQ(nullptr, blender.strongest_animation(pose_id, scale));
	EXPECT_EQ(1.0f, scale);
}

TEST_F(AnimationBlenderTest, set_animation_swaps_the_clip_and_keeps_the_clock)
{
	test::Clip walk = pose_clip(1.0f, 0.0f, 2.0f), run = pose_clip(3.0f, 0.0f, 2.0f);
	const uint32_t id = blender.crossfade(walk.get(), 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	blender.set_time(id, 0.7);
	evaluate();
	// The new clip takes over the clock at 0.7 and the old one leaves the player, so the count
	// stays at 1.
	blender.set_animation(id, run.get(), true);
	evaluate();
	EXPECT_EQ(run.get(), blender.find_playing(id)->animation[0]);
	EXPECT_EQ(1u, player.num_animations());
	double t = 0.0;
	int loops = 0;
	blender.get_time(id, t, loops);
	EXPECT_NEAR(0.7, t, 1e-6);
	blender.update(0.0f);
	EXPECT_NEAR(3.0f, blender.pose().p[1].x, 1e-5f);

	// A reload replaces the pointer in states that are already playing, so the entry keeps its id
	// and shows the new clip.
	blender.reload_animation(run.get(), walk.get());
	EXPECT_EQ(walk.get(), blender.find_playing(id)->animation[0]);
}

namespace animation_blender_test_file {
// Log of the constraint calls. Nothing checks n against the eight places, so a test that runs more
// callbacks than that needs a larger array.
struct Calls {
	int order[8];
	int n;
};
void record_call(const void* data, const PoseInterface&, const PoseInterface& blend_pose, float weight)
{
	struct Arg {
		Calls* calls;
		int slot;
	};
	// The bytes are copied out rather than read through a cast, so the callback does not rely on
	// their alignment. The struct here has to keep the same layout as the one the test passes in.
	Arg a;
	memcpy(&a, data, sizeof(a));
	a.calls->order[a.calls->n++] = a.slot;
	// Leaves the weight where the test can find it. The clip holds y at 0, so a 1 in the final
	// pose can come only from here.
	blend_pose.p[1].y = weight;
}
}  // namespace animation_blender_test_file

TEST_F(AnimationBlenderTest, constraints_run_in_slot_order_on_the_blended_pose)
{
	test::Clip clip = pose_clip(1.0f, 0.0f);
	const uint32_t id = blender.crossfade(clip.get(), 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	Calls calls{};
	struct Arg {
		Calls* calls;
		int slot;
	};
	for (int slot = 0; slot < 4; ++slot)
		blender.add_constraint(id, AnimationBlender::ConstraintCallback(&record_call, Arg{&calls, slot}));
	// No entry has this id, so the call has no effect. If it did attach, 9 would appear in the log
	// or the count would not be 4.
	blender.add_constraint(id + 7, AnimationBlender::ConstraintCallback(&record_call, Arg{&calls, 9}));
	EXPECT_EQ(4u, blender.find_playing(id)->num_constraints);
	evaluate();
	blender.update(0.0f);
	ASSERT_EQ(4, calls.n);
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(i, calls.order[i]);
	// Each saw the layer weight and wrote into the pose the blender shows.
	EXPECT_EQ(1.0f, blender.pose().p[1].y);
}

// --- pose blending ------------------------------------------------------------------

TEST(AnimationBlending, lerp_and_nlerp_take_the_shorter_arc_and_never_fail)
{
	const Quaternion identity = {0, 0, 0, 1};
	struct Case {
		const char* name;
		Quaternion a, b;
		float t;
		Quaternion expected;
	};
	const Quaternion z90 = about_z(PI / 2);
	const Quaternion negated_z90 = {-z90.x, -z90.y, -z90.z, -z90.w};
	const Quaternion z45 = about_z(PI / 4);
	// The last two cases end in a blend of length zero, which cannot be normalised; the expected
	// answer is the identity. In the last one t is 1, so nothing of the first rotation is left to
	// give a direction.
	const Case cases[] = {
	    {"half way", identity, z90, 0.5f, about_z(PI / 4)},
	    // The same rotation written negated: the blend goes from -a, the short
	    // way, and ends as 45 degrees written negated too.
	    {"negative dot", identity, negated_z90, 0.5f, {-z45.x, -z45.y, -z45.z, -z45.w}},
	    {"t 0 keeps a", z90, identity, 0.0f, z90},
	    {"zero length", {0, 0, 0, 0}, {0, 0, 0, 0}, 0.5f, identity},
	    {"to a zero rotation", z90, {0, 0, 0, 0}, 1.0f, identity},
	};
	for (const Case& c : cases)
		EXPECT_TRUE(quaternions_near(c.expected, animation_blending::nlerp(c.a, c.b, c.t), 1e-4f)) << c.name;
	// By component: 1 + 2 * 0.25 = 1.5, 2 + 4 * 0.25 = 3 and 0 - 4 * 0.25 = -1.
	EXPECT_TRUE(test::vectors_near({1.5f, 3.0f, -1.0f}, animation_blending::lerp({1, 2, 0}, {3, 6, -4}, 0.25f)));
}

TEST(AnimationBlending, folding_weights_one_and_three_gives_a_quarter_and_three_quarters)
{
	TestPose out(2), first(2), second(2);
	first.p[1] = {4, 0, 0};
	first.q[1] = {0, 0, 0, 1};
	second.p[1] = {0, 8, 0};
	second.q[1] = about_z(PI / 2);
	// The second argument is the weight already in the output. With 0 there, the fraction is 1 /
	// (0 + 1) = 1 and the first pose replaces whatever the output held.
	animation_blending::blend(out.view(), 0.0f, first.view(), 1.0f, 2);
	// The fraction is 3 / (1 + 3) = 0.75, which takes the position from (4, 0, 0) to (1, 6, 0).
	// The caller has to pass the running sum itself.
	animation_blending::blend(out.view(), 1.0f, second.view(), 3.0f, 2);
	EXPECT_TRUE(test::vectors_near({1, 6, 0}, out.p[1]));
	EXPECT_TRUE(quaternions_near(animation_blending::nlerp({0, 0, 0, 1}, about_z(PI / 2), 0.75f), out.q[1]));
}

// Every blend of poses, the blender's own and the layers', goes through one of
// two loops that take four bones at a time and then the tail: each bone,
// whichever pose the result lands in, comes out bit for bit as the one-bone
// formulas give it, for odd rotations (zero, unnormalised, opposite) and with
// bone factors of exactly 0 and 1 giving the poses themselves.
TEST(AnimationBlending, every_blend_gives_each_bone_exactly_what_the_one_bone_formulas_give)
{
	// Eleven bones make two groups of four and a tail of three. The odd rotations fall in both
	// parts: bones 2, 3 and 4 in the groups, bone 9 in the tail.
	constexpr unsigned N = 11;
	TestPose from(N), to(N);
	for (unsigned i = 0; i < N; ++i) {
		const float f = static_cast<float>(i);
		from.q[i] = about_z(0.3f * f);
		from.p[i] = {f, 1.0f - f, 0.5f * f};
		to.q[i] = about_x(-0.7f * f + 0.2f);
		to.p[i] = {-f, 2.0f, f * f};
	}
	from.q[2] = to.q[2] = {0, 0, 0, 0};
	from.q[3] = {0.0f, 2.0f, 0.0f, 0.0f};
	to.q[4] = {-from.q[4].x, -from.q[4].y, -from.q[4].z, -from.q[4].w};
	to.q[9] = {0.5f, -0.5f, 0.25f, 3.0f};
	// Halved by the layer weight 0.5: 0, 1, and between.
	const float bone_weights[N] = {0.0f, 2.0f, 1.0f, 0.5f, 0.2f, 0.0f, 2.0f, 1.5f, 0.1f, 8.0f, 0.6f};

	// Says whose storage receives the result. In the first two cases the output is also an input,
	// so a loop that wrote a bone before it had finished reading it would be caught.
	enum Into { FROM, TO, APART };
	struct Case {
		const char* name;
		Into into;
		float t;
		const float* weights;
		// A plain function pointer, so the lambdas below cannot capture; they can name N because
		// it is a constant expression.
		void (*run)(const PoseInterface& out, const PoseInterface& from, const PoseInterface& to, float t,
		            const float* weights);
	};
	const Case cases[] = {
	    {"onto the layers below", FROM, 0.37f, nullptr,
	     [](const PoseInterface& o, const PoseInterface& a, const PoseInterface& b, float t, const float*) {
		     animation_blending::blend_bones(o, a, b, t, N);
	     }},
	    {"into the upper pose", TO, 0.37f, nullptr,
	     [](const PoseInterface& o, const PoseInterface& a, const PoseInterface& b, float t, const float*) {
		     animation_blending::blend_bones(o, a, b, t, N);
	     }},
	    {"apart", APART, 0.37f, nullptr,
	     [](const PoseInterface& o, const PoseInterface& a, const PoseInterface& b, float t, const float*) {
		     animation_blending::blend_bones(o, a, b, t, N);
	     }},
	    {"by bone onto the layers below", FROM, 0.5f, bone_weights,
	     [](const PoseInterface& o, const PoseInterface& a, const PoseInterface& b, float t, const float* w) {
		     animation_blending::blend_bones_weighted(o, a, b, t, w, N);
	     }},
	    {"by bone into the upper pose", TO, 0.5f, bone_weights,
	     [](const PoseInterface& o, const PoseInterface& a, const PoseInterface& b, float t, const float* w) {
		     animation_blending::blend_bones_weighted(o, a, b, t, w, N);
	     }},
	    {"by bone apart", APART, 0.5f, bone_weights,
	     [](const PoseInterface& o, const PoseInterface& a, const PoseInterface& b, float t, const float* w) {
		     animation_blending::blend_bones_weighted(o, a, b, t, w, N);
	     }},
	    {"a layer's blend", TO, 0.37f, nullptr,
	     [](const PoseInterface&, const PoseInterface& a, const PoseInterface& b, float t, const float*) {
		     animation_blending::apply_layer_blend(a, t, b, N);
	     }},
	    {"a blend set", TO, 0.5f, bone_weights,
	     [](const PoseInterface&, const PoseInterface& a, const PoseInterface& b, float t, const float* w) {
		     animation_blending::apply_blend_set(a, t, w, b, N);
	     }},
	    // Weight 1 folded into an accumulator of 3: a quarter of the way.
	    {"a mix's fold", FROM, 0.25f, nullptr,
	     [](const PoseInterface&, const PoseInterface& a, const PoseInterface& b, float, const float*) {
		     // The fraction comes from the weights, 1 / (3 + 1) = 0.25, so the lambda ignores t.
		     // The case still lists 0.25, because the expected values are computed from it.
		     animation_blending::blend(a, 3.0f, b, 1.0f, N);
	     }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Fresh copies for each case, since the blend may overwrite one of its inputs. The
		// expected values are taken from the originals, which stay as they were set up.
		TestPose a = from, b = to, apart(N);
		const PoseInterface out = c.into == FROM ? a.view() : c.into == TO ? b.view() : apart.view();
		c.run(out, a.view(), b.view(), c.t, c.weights);
		for (unsigned i = 0; i < N; ++i) {
			SCOPED_TRACE(testing::Message() << "bone " << i);
			const float f = c.weights ? c.t * c.weights[i] : c.t;
			Quaternion q = animation_blending::nlerp(from.q[i], to.q[i], f);
			Vector3 p = animation_blending::lerp(from.p[i], to.p[i], f);
			// At exactly 0 or 1 the weighted loops have to copy the pose. Going through nlerp
			// would normalise the rotation and could change its last bits. Bones 0 and 5 reach 0
			// here, bones 1 and 6 reach 1. The unweighted cases have no such exception.
			if (c.weights && (f == 0.0f || f == 1.0f)) {
				q = f == 0.0f ? from.q[i] : to.q[i];
				p = f == 0.0f ? from.p[i] : to.p[i];
			}
			// Compares bytes, not values, so even a zero with the other sign counts as a
			// difference.
			EXPECT_EQ(0, memcmp(&q, &out.q[i], sizeof(q)));
			EXPECT_EQ(0, memcmp(&p, &out.p[i], sizeof(p)));
		}
	}
}

TEST(AnimationBlending, an_offset_turns_further_on_the_right_by_its_scaled_angle)
{
	TestPose base(2), offset(2);
	base.q[1] = about_x(PI / 6);
	base.p[1] = {1, 1, 1};
	offset.q[1] = about_z(PI / 2);
	offset.p[1] = {2, 0, -4};
	// Half of the quarter turn is 45 degrees, multiplied on the right of the base's 30 degrees
	// about x. The position adds half the offset: (1, 1, 1) + 0.5 * (2, 0, -4) = (2, 1, -1).
	animation_blending::offset_blend(base.view(), offset.view(), 0.5f, nullptr, 2);
	EXPECT_TRUE(quaternions_near(product(about_x(PI / 6), about_z(PI / 4)), base.q[1]));
	EXPECT_TRUE(test::vectors_near({2, 1, -1}, base.p[1]));

	// Identity rotations add nothing, whatever the weight; bone weights scale it.
	TestPose kept(2), still(2);
	kept.q[1] = about_x(0.3f);
	const float bone_weights[] = {1.0f, 0.0f};
	offset.q[1] = about_z(PI / 2);
	animation_blending::offset_blend(kept.view(), still.view(), 3.0f, nullptr, 2);
	// Bone 1 has weight 0 in the table, so the quarter turn leaves it alone even at full strength.
	animation_blending::offset_blend(kept.view(), offset.view(), 1.0f, bone_weights, 2);
	EXPECT_TRUE(quaternions_near(about_x(0.3f), kept.q[1]));
}

TEST_F(AnimationBlenderTest, a_mix_of_two_clips_shows_their_weighted_average)
{
	test::Clip a = pose_clip(4.0f, 0.0f), b = pose_clip(0.0f, PI / 2);
	const AnimationResource* clips[] = {a.get(), b.get()};
	// The weights need not add up to 1. The second clip has 3 / 4 of the sum, so x is 4 * 0.25 =
	// 1.
	float weights[] = {1.0f, 3.0f};
	float scales[] = {1.0f, 1.0f};
	blender.crossfade_mix(2, clips, weights, scales, 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	evaluate();
	blender.update(0.0f);
	EXPECT_TRUE(blender.any_pose());
	EXPECT_TRUE(test::vectors_near({1, 0, 0}, blender.pose().p[2]));
	EXPECT_TRUE(
	    quaternions_near(animation_blending::nlerp({0, 0, 0, 1}, about_z(PI / 2), 0.75f), blender.pose().q[2], 1e-4f));
}

TEST_F(AnimationBlenderTest, an_upper_layer_fading_in_blends_over_the_layers_below)
{
	TestPose below(5), above(5);
	for (unsigned i = 0; i < 5; ++i) {
		below.p[i] = {2, 0, 0};
		above.p[i] = {0, 4, 0};
		above.q[i] = about_z(PI / 2);
	}
	blender.crossfade_to_pose(below.view(), 0, 0.0f, nullptr, 0);
	float bone_weights[] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
	blender.crossfade_to_pose(above.view(), 2, 1.0f, bone_weights, 0);
	// The upper layer is half in: bone 1 goes half way from (2, 0, 0) to (0, 4, 0), which is (1,
	// 2, 0). Static poses have no clock in the player, so no evaluation is needed first.
	blender.update(0.5f);
	const PoseInterface pose = blender.pose();
	EXPECT_TRUE(test::vectors_near({1, 2, 0}, pose.p[1]));
	EXPECT_TRUE(quaternions_near(about_z(PI / 4), pose.q[1]));
	// The blend set's zero keeps layer 0's bone whatever the layer weight.
	EXPECT_TRUE(test::vectors_near({2, 0, 0}, pose.p[4]));
	EXPECT_TRUE(quaternions_near({0, 0, 0, 1}, pose.q[4]));
	blender.update(0.5f);
	EXPECT_TRUE(test::vectors_near({0, 4, 0}, blender.pose().p[1]));
	EXPECT_TRUE(test::vectors_near({2, 0, 0}, blender.pose().p[4]));
}

TEST_F(AnimationBlenderTest, a_muted_layer_shows_the_layers_below_and_adds_no_offset)
{
	TestPose below(5), above(5);
	for (unsigned i = 0; i < 5; ++i) {
		below.p[i] = {2, 0, 0};
		above.p[i] = {0, 4, 0};
	}
	test::Clip lift = pose_clip(0.0f, PI / 2);
	// The bottom state mutes layer 3 fully. That has to silence both the normal state and the
	// offset state there; otherwise bone 1 would move towards (0, 4, 0) or take the quarter turn.
	blender.crossfade_to_pose(below.view(), 0, 0.0f, nullptr, 1u << 3);
	blender.crossfade_to_pose(above.view(), 3, 0.0f, nullptr, 0);
	blender.crossfade(lift.get(), 3, 0.0f, true, AnimationBlender::BT_OFFSET, nullptr, 0);
	evaluate();
	blender.update(0.0f);
	EXPECT_TRUE(test::vectors_near({2, 0, 0}, blender.pose().p[1]));
	EXPECT_TRUE(quaternions_near({0, 0, 0, 1}, blender.pose().q[1]));
}

TEST_F(AnimationBlenderTest, mutes_that_sum_past_one_silence_a_layer_without_turning_it_inside_out)
{
	// Two fully weighted states mute layer 3 by 2: its weight is 0, not -1
	// (which would push the pose away from layer 3's, to (4, -4, 0)).
	TestPose below(5), above(5);
	for (unsigned i = 0; i < 5; ++i) {
		below.p[i] = {2, 0, 0};
		above.p[i] = {0, 4, 0};
	}
	blender.crossfade_to_pose(below.view(), 0, 0.0f, nullptr, 1u << 3);
	blender.crossfade_to_pose(below.view(), 1, 0.0f, nullptr, 1u << 3);
	blender.crossfade_to_pose(above.view(), 3, 0.0f, nullptr, 0);
	blender.update(0.0f);
	// The index is a position in the sorted list, where layers 0, 1 and 3 make layer 3 the third.
	// The stored mute keeps the raw sum of 2; the limit applies to the weight derived from it.
	EXPECT_FLOAT_EQ(2.0f, blender.layers()[2].mute);
	for (unsigned i = 0; i < 5; ++i)
		EXPECT_TRUE(test::vectors_near({2, 0, 0}, blender.pose().p[i])) << i;
}

TEST_F(AnimationBlenderTest, a_crossfade_inside_an_upper_layer_blends_each_state_over_the_layers_below)
{
	// Layer 1 fades in a state that mutes layer 2 by half; on layer 2, A fades
	// out while B fades in. Each of A and B goes half way from the layers below
	// before the two are averaged by their weights (0.5 each).
	TestPose below(5), a(5), b(5);
	for (unsigned i = 0; i < 5; ++i) {
		below.p[i] = {2, 0, 0};
		a.p[i] = {0, 4, 0};
		b.p[i] = {0, 0, 8};
	}
	blender.crossfade_to_pose(below.view(), 0, 0.0f, nullptr, 0);
	// Repeats the pose of layer 0, so it changes nothing below layer 2 and contributes just its
	// mute, which is 0.5 once the fade is half way.
	blender.crossfade_to_pose(below.view(), 1, 1.0f, nullptr, 1u << 2);
	blender.crossfade_to_pose(a.view(), 2, 0.0f, nullptr, 0);
	blender.crossfade_to_pose(b.view(), 2, 1.0f, nullptr, 0);
	// Layer 2 is left with weight 0.5. A gives half way from (2, 0, 0) to (0, 4, 0), or (1, 2, 0);
	// B gives (1, 0, 4). Their average is (1, 1, 2).
	blender.update(0.5f);
	for (unsigned i = 0; i < 5; ++i)
		EXPECT_TRUE(test::vectors_near({1, 1, 2}, blender.pose().p[i])) << i;
}

TEST_F(AnimationBlenderTest, an_offset_state_adds_onto_the_normal_blend)
{
	TestPose base(5);
	for (unsigned i = 0; i < 5; ++i) {
		base.p[i] = {1, 0, 0};
		base.q[i] = about_x(PI / 6);
	}
	blender.crossfade_to_pose(base.view(), 0, 0.0f, nullptr, 0);
	test::Clip turn = pose_clip(2.0f, PI / 2);
	blender.crossfade(turn.get(), 1, 1.0f, true, AnimationBlender::BT_OFFSET, nullptr, 0);
	evaluate();
	// The offset is half faded in, so x is 1 + 0.5 * 2 = 2 and the quarter turn adds 45 degrees on
	// the right of the base rotation.
	blender.update(0.5f);
	EXPECT_TRUE(test::vectors_near({2, 0, 0}, blender.pose().p[1]));
	EXPECT_TRUE(quaternions_near(product(about_x(PI / 6), about_z(PI / 4)), blender.pose().q[1]));
}

TEST_F(AnimationBlenderTest, bones_past_the_active_count_keep_their_values)
{
	TestPose first(5), second(5);
	for (unsigned i = 0; i < 5; ++i) {
		first.p[i] = {1, 0, 0};
		second.p[i] = {5, 0, 0};
	}
	blender.crossfade_to_pose(first.view(), 0, 0.0f, nullptr, 0);
	// Fills all five bones while they are still active, so that bones 3 and 4 have a known value
	// to keep.
	blender.update(0.0f);
	blender.set_num_active_bones(3);
	EXPECT_EQ(3u, blender.num_active_bones());
	blender.crossfade_to_pose(second.view(), 0, 0.0f, nullptr, 0);
	blender.update(0.0f);
	const PoseInterface pose = blender.pose();
	for (unsigned i = 0; i < 5; ++i)
		EXPECT_EQ(i < 3 ? 5.0f : 1.0f, pose.p[i].x) << "bone " << i;
}

TEST_F(AnimationBlenderTest, without_a_normal_state_nothing_is_shown)
{
	test::Clip lift = pose_clip(0.0f, PI / 2);
	// Covers a blender without any layer; the second half covers one that holds an offset state
	// with nothing to add it to.
	blender.update(0.1f);
	EXPECT_FALSE(blender.any_pose());
	blender.crossfade(lift.get(), 0, 0.0f, true, AnimationBlender::BT_OFFSET, nullptr, 0);
	evaluate();
	blender.update(0.1f);
	EXPECT_FALSE(blender.any_pose());
}

// A mix whose weights are all 0 has nothing to average: it shows no pose of
// its own, so the pose stays what the other states make it, never another
// state's leftovers.
TEST_F(AnimationBlenderTest, a_mix_without_weight_shows_nothing)
{
	TestPose below(5);
	for (unsigned i = 0; i < 5; ++i)
		below.p[i] = {2, 0, 0};
	test::Clip a = pose_clip(7.0f, 0.0f), b = pose_clip(9.0f, 0.0f);
	const AnimationResource* clips[] = {a.get(), b.get()};
	float weights[] = {0.0f, 0.0f};
	float scales[] = {1.0f, 1.0f};
	blender.crossfade_to_pose(below.view(), 0, 0.0f, nullptr, 0);
	blender.crossfade_mix(2, clips, weights, scales, 1, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	evaluate();
	blender.update(0.1f);
	EXPECT_TRUE(blender.any_pose());
	EXPECT_EQ(2.0f, blender.pose().p[1].x);
}

// Each misuse in a process of its own.
namespace animation_blender_test_file {
// Sets up a two-bone blender and runs the misuse on it, inside the child process of a death test.
// If the body returns without a failed assertion, the child does not exit with code 1 and the test
// fails.
template <class F>
void with_blender(F&& body)
{
	test::AnimationJobs jobs(1);
	AnimationPlayer player(jobs.jobs);
	test::Bones bones = test::load_bones({"root", "hip"});
	AnimationBlender blender(player, *bones, nullptr);
	test::Clip clip = test::held_clip({HeldBone{}, HeldBone{}});
	body(blender, clip.get());
}
}  // namespace animation_blender_test_file

TEST(AnimationBlenderDeathTest, a_mix_holds_one_to_sixteen_clips)
{
	EXPECT_EXIT(with_blender([](AnimationBlender& b, const AnimationResource* clip) {
		            // One more than the limit. The arrays really hold 17 entries, so the count is
		            // the one thing wrong with the call.
		            const AnimationResource* clips[17];
		            float w[17], s[17];
		            for (int i = 0; i < 17; ++i) {
			            clips[i] = clip;
			            w[i] = s[i] = 1.0f;
		            }
		            b.crossfade_mix(17, clips, w, s, 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	            }),
	            testing::ExitedWithCode(1), "Assertion failed: count >= 1 && count <= MAX_MIX_COUNT");
}

TEST(AnimationBlenderDeathTest, a_clip_has_the_skeletons_bone_count)
{
	EXPECT_EXIT(with_blender([](AnimationBlender& b, const AnimationResource*) {
		            // Three bones against the helper's skeleton of two. Clips have to match
		            // exactly, so a longer clip is refused as well.
		            test::Clip three = test::held_clip({HeldBone{}, HeldBone{}, HeldBone{}});
		            b.crossfade(three.get(), 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	            }),
	            testing::ExitedWithCode(1),
	            "Assertion failed: anims\\[i\\]->num_bones == _bones.num_bones\n\nBone count mismatch in animation.");
}

TEST(AnimationBlenderDeathTest, weights_are_never_negative)
{
	EXPECT_EXIT(with_blender([](AnimationBlender& b, const AnimationResource* clip) {
		            const uint32_t id = b.crossfade(clip, 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
		            // One entry is enough, because the state plays a single clip.
		            float w[] = {-0.5f};
		            b.set_weights(id, w);
	            }),
	            testing::ExitedWithCode(1), "Assertion failed: weights\\[mix\\] >= 0");
}

TEST(AnimationBlenderDeathTest, the_active_bones_are_at_most_the_skeleton)
{
	// One past the two bones of the skeleton; the condition accepts a count equal to it.
	EXPECT_EXIT(with_blender([](AnimationBlender& b, const AnimationResource*) { b.set_num_active_bones(3); }),
	            testing::ExitedWithCode(1), "Assertion failed: bones <= _bones.num_bones\n");
}

TEST(AnimationBlenderDeathTest, a_fifth_constraint_is_refused)
{
	EXPECT_EXIT(with_blender([](AnimationBlender& b, const AnimationResource* clip) {
		            const uint32_t id = b.crossfade(clip, 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
		            Calls calls{};
		            for (int i = 0; i < 5; ++i)
			            b.add_constraint(id, AnimationBlender::ConstraintCallback(&record_call, &calls));
	            }),
	            testing::ExitedWithCode(1), "Assertion failed: p->num_constraints < MAX_NUM_CONSTRAINTS");
}

TEST(AnimationBlenderDeathTest, a_time_scale_of_zero_is_refused)
{
	EXPECT_EXIT(with_blender([](AnimationBlender& b, const AnimationResource* clip) {
		            const AnimationResource* clips[] = {clip};
		            // A single clip of scale 0 would make the weighted mean 0 as well, and the
		            // advance of a clip is divided by that mean.
		            float w[] = {1.0f}, s[] = {0.0f};
		            b.crossfade_mix(1, clips, w, s, 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	            }),
	            testing::ExitedWithCode(1), "Assertion failed: time_scales\\[i\\] > 0.0f");
}

namespace animation_blender_test_file {
// A clip reloaded to one of another skeleton, under a strategy that returns
// from reports: the states that played it go, the others stay, and the
// blends that follow read nothing past the new clip's one-bone pose.
void reload_to_another_skeleton()
{
	// While this object lives a failed assertion is reported and execution goes on, so the code
	// after the refusal can be observed.
	test::ScopedReturningReports returning;
	test::AnimationJobs jobs(1);
	AnimationPlayer player(jobs.jobs);
	test::Bones bones = test::load_bones({"root", "hip", "knee", "foot", "toe"});
	AnimationBlender blender(player, *bones, nullptr);
	test::Clip walk = test::held_clip(std::vector<HeldBone>(5, HeldBone{{1, 0, 0}}));
	test::Clip stand = test::held_clip(std::vector<HeldBone>(5, HeldBone{{2, 0, 0}}));
	test::Clip one = test::held_clip({HeldBone{{3, 0, 0}}});
	const uint32_t kept = blender.crossfade(stand.get(), 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	const uint32_t single = blender.crossfade(walk.get(), 1, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	// The reloaded clip is just one half of this mix, yet the whole state is expected to go and
	// not merely that clip.
	const AnimationResource* mix[] = {walk.get(), stand.get()};
	float weights[] = {0.5f, 0.5f}, scales[] = {1.0f, 1.0f};
	const uint32_t mixed = blender.crossfade_mix(2, mix, weights, scales, 2, 0.0f, true, AnimationBlender::BT_NORMAL,
	                                             nullptr, 0);
	player.update(SizedCallback<24>());

	// The player and the blender each refer to the clip, so both have to be told about the reload.
	player.reload_animation(walk.get(), one.get());
	blender.reload_animation(walk.get(), one.get());
	for (int i = 0; i < 3; ++i) {
		// The same order of calls as the fixture's frame(), which a free function cannot use.
		blender.update_step(0.1f);
		player.update(SizedCallback<24>());
		blender.update_blend();
		blender.update_offset();
		blender.update_stop();
	}
	// The parent process sees the outcome only through stderr, where the test matches this line.
	// Bone 4 is read because it lies past the one-bone clip; 2 is the value held by the clip that
	// stays.
	fprintf(stderr, "kept %d single %d mixed %d layers %u animations %u x %.0f\n",
	        blender.find_playing(kept) ? 1 : 0, blender.find_playing(single) ? 1 : 0,
	        blender.find_playing(mixed) ? 1 : 0, blender.layers().size(), player.num_animations(),
	        blender.pose().p[4].x);
	fflush(stderr);
	// Leaves at once with code 0 and skips the destructors; _exit does not flush stdio, hence the
	// flush before it.
	_exit(0);
}
}  // namespace animation_blender_test_file

TEST(AnimationBlenderDeathTest, a_clip_reloaded_to_another_skeleton_is_refused)
{
	// Braces do not shield commas from the preprocessor, so a statement added to this block must
	// not have a comma outside parentheses, or the macro sees an extra argument.
	EXPECT_EXIT(
	    {
		    test::AnimationJobs jobs(1);
		    AnimationPlayer player(jobs.jobs);
		    test::Bones bones = test::load_bones({"root", "hip"});
		    AnimationBlender blender(player, *bones, nullptr);
		    test::Clip two = test::held_clip({HeldBone{}, HeldBone{}});
		    test::Clip three = test::held_clip({HeldBone{}, HeldBone{}, HeldBone{}});
		    blender.crossfade(two.get(), 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
		    player.reload_animation(two.get(), three.get());
		    blender.reload_animation(two.get(), three.get());
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: anims\\[i\\]->num_bones == _bones.num_bones\n\nBone count mismatch in animation.");
	// With reports that return, the mismatch is still reported first and the summary follows. The
	// states on layers 1 and 2 are gone with their layers and clips, and the bottom one still
	// shows x = 2.
	EXPECT_EXIT(reload_to_another_skeleton(), testing::ExitedWithCode(0),
	            "Bone count mismatch in animation.(.|\n)*kept 1 single 0 mixed 0 layers 1 animations 1 x 2\n");
}

TEST(AnimationBlenderDeathTest, a_static_pose_holds_the_skeletons_bones)
{
	EXPECT_EXIT(with_blender([](AnimationBlender& b, const AnimationResource*) {
		            // One bone against a skeleton of two. The condition is a lower bound, so a
		            // static pose may hold more bones than the skeleton, unlike a clip.
		            TestPose one(1);
		            b.crossfade_to_pose(one.view(), 0, 0.0f, nullptr, 0);
	            }),
	            testing::ExitedWithCode(1), "Assertion failed: pose.n >= n");
}

}  // namespace kelvaron
