/*
 * Drives an AnimationPlayer through whole frames and compares its poses with the same clip read
 * directly by an evaluator. A test creates animations, moves their clocks with advance_time or
 * set_time, calls update, and then reads times, poses and triggers, since a new time shows only
 * after an update. Animations keep clocks of their own, while the players behind them do the
 * evaluating and may be shared where merge options allow. The threaded tests change animations
 * from the callback that update runs while its jobs evaluate.
 */
#include "engine/animation/animation_player.h"

#include "engine/animation/interleaved_animation_evaluator.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "foundation/thread/threads.h"
#include "tests/engine/animation/animation_test_support.h"
#include "tests/engine/support/near.h"
#include "tests/foundation/thread/job_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kelvaron {

namespace animation_player_test_file {

using datagen::AnimationTrack;

using test::Jobs;

// A walk: the root moves along x and turns about z, bone 1 swings, bone 2
// rises; keys every 0.125 s up to the clip's end at 1 s, and a trigger.
datagen::Bytes walk(bool packed = false, unsigned extra_bones = 0)
{
	// Bone 2 is the easiest to check by hand: its z is t * t, so 0.25 at 0.5 s and 1 at the end.
	AnimationTrack root, swing, rise;
	// There is no key at 0, so the pose there comes from the track's start values, such as the
	// start_position set below. Steps of 0.125 are exact in binary, so the last key falls exactly
	// on the clip's end.
	for (int k = 1; k <= 8; ++k) {
		const float t = 0.125f * static_cast<float>(k);
		root.positions.push_back({t, {2.0f * t, 0.1f * std::sin(6.0f * t), 0.0f}});
		root.rotations.push_back({t, test::axis_angle_z(0.8f * t)});
		swing.rotations.push_back({t, test::axis_angle_z(std::sin(5.0f * t))});
		rise.positions.push_back({t, {0.0f, 0.0f, t * t}});
	}
	swing.start_position = {0, 1, 0};
	std::vector<AnimationTrack> tracks = {root, swing, rise};
	for (unsigned i = 0; i < extra_bones; ++i)
		tracks.push_back(rise);
	return datagen::animation_from_tracks(1.0f, tracks, packed, {{"step", 0.35f}});
}

// The same clip read directly by an evaluator.
struct Direct {
	// The evaluator is given the end of the clip's data, clip + size. It is made from the default
	// allocator, so the destructor must give it back to that one.
	explicit Direct(const AnimationResource* clip)
	    : header(interleaved_animation::parse_header(clip)),
	      e(interleaved_animation::make(memory_globals::default_allocator(), clip->num_bones,
	                                    reinterpret_cast<const char*>(clip) + clip->size))
	{
		reset();
	}
	~Direct() { memory_globals::default_allocator().deallocate(e); }
	// Needed before reading any earlier time, because advance only goes forwards through the
	// stream.
	void reset() { stream = e->reset(header.reset_point); }
	// Bone 0 as a matrix at t (forwards only).
	Matrix4x4 root_at(float t)
	{
		// advance returns the place it has read up to. That has to be kept, or the next call would
		// start again from old data.
		stream = e->advance(stream, t);
		return matrix4x4(e->rotation(0), e->position(0));
	}

	interleaved_animation::HeaderData header;
	InterleavedAnimationEvaluator* e;
	const char* stream;
};

// Bone 0 of a player's pose holds the root's movement over the last update and not its place in
// the clip. Tests therefore compare it with a later root matrix times the inverse of an earlier
// one.
testing::AssertionResult root_is(const Matrix4x4& expected, const PoseInterface& pose, float tolerance = 2e-5f)
{
	return test::matrices_near(expected, matrix4x4(pose.q[0], pose.p[0]), tolerance);
}

class AnimationPlayerTest : public testing::Test {
protected:
	AnimationPlayerTest() : jobs(2), player(jobs.jobs), clip(test::load_clip(walk())) {}

	// This is the time of the player that shows the animation. When a player is shared, it can
	// differ from the animation's own clock.
	double time_of(AnimationHandle h) const
	{
		double t;
		int loops;
		player.get_time(h, t, loops);
		return t;
	}
	int loops_of(AnimationHandle h) const
	{
		double t;
		int loops;
		player.get_time(h, t, loops);
		return loops;
	}
	void update() { player.update(SizedCallback<24>()); }

	// Declared before the player, which is constructed from it. Members are destroyed in reverse
	// order, so the jobs outlive the player.
	Jobs jobs;
	AnimationPlayer player;
	test::Clip clip;
};

using MergeOptions = AnimationPlayer::MergeOptions;

}  // namespace animation_player_test_file

using namespace animation_player_test_file;

TEST_F(AnimationPlayerTest, a_looping_clip_wraps_once_and_its_root_motion_spans_the_wrap)
{
	const AnimationHandle h = player.new_animation(clip.get(), true, MergeOptions());
	player.set_time(h, 0.9);
	update();
	EXPECT_DOUBLE_EQ(0.9, time_of(h));
	// Right after a set time the root has not moved.
	EXPECT_TRUE(root_is(matrix4x4_identity(), player.pose(h)));

	// 0.9 + 0.3 = 1.2 passes the end at 1 s, which leaves 0.2 and counts one loop.
	player.advance_time(h, 0.3f);
	update();
	EXPECT_NEAR(0.2, time_of(h), 1e-6);
	EXPECT_EQ(1, loops_of(h));
	EXPECT_NEAR(0.2, player.animation(h).t, 1e-6);

	// The evaluator keeps single-precision time.
	Direct d(clip.get());
	const Matrix4x4 at_09 = d.root_at(0.9f);
	// The time of 1.2 is past the last keys, so the evaluator stops there and this is the root at
	// the clip's end.
	const Matrix4x4 end = d.root_at(static_cast<float>(0.9 + double(0.3f)));
	d.reset();
	const Matrix4x4 start = d.root_at(0.0f);
	// The player's own time is used and not 0.2, because 0.3f is not exactly 0.3 and the bones
	// below are compared with no tolerance.
	const Matrix4x4 at_02 = d.root_at(static_cast<float>(time_of(h)));
	// The movement has two legs, from 0.9 to the end and from the start to 0.2. Going straight
	// from 0.9 to 0.2 would throw the root back by about 1.4 along x instead of carrying it 0.6
	// forwards.
	const Matrix4x4 expected = (end * inverse(at_09)) * (at_02 * inverse(start));
	const PoseInterface pose = player.pose(h);
	EXPECT_TRUE(root_is(expected, pose));
	// The root really moved across the wrap: 2 per second along x, 0.3 s.
	EXPECT_NEAR(0.6f, pose.p[0].x, 0.05f);
	ASSERT_EQ(3u, pose.n);
	// The evaluator still stands at the wrapped time after its last root_at call, so it must not
	// be moved before this loop. Bones after the root hold their place in the clip and need no
	// difference.
	for (unsigned bone = 1; bone < 3; ++bone) {
		EXPECT_TRUE(test::vectors_near(d.e->position(bone), pose.p[bone], 0.0f)) << bone;
		EXPECT_EQ(d.e->rotation(bone), pose.q[bone]) << bone;
	}
}

TEST_F(AnimationPlayerTest, a_clip_played_once_holds_its_last_pose)
{
	const AnimationHandle h = player.new_animation(clip.get(), false, MergeOptions());
	// The time runs on to 1.5 without wrapping, but the pose stops at the end of the clip, so the
	// root has moved from the start to 1 s.
	player.advance_time(h, 1.5f);
	update();
	EXPECT_DOUBLE_EQ(1.5, time_of(h));
	EXPECT_EQ(0, loops_of(h));
	Direct d(clip.get());
	const Matrix4x4 start = d.root_at(0.0f);
	const Matrix4x4 end = d.root_at(1.0f);
	EXPECT_TRUE(root_is(end * inverse(start), player.pose(h)));
	EXPECT_NEAR(1.0f, player.pose(h).p[2].z, 1e-6f);

	// Both ends of this step, 1.5 and 2.0, lie past the clip's end. The root therefore does not
	// move, and bone 2 stays at its last height of 1.
	player.advance_time(h, 0.5f);
	update();
	EXPECT_DOUBLE_EQ(2.0, time_of(h));
	EXPECT_EQ(0, loops_of(h));
	EXPECT_TRUE(root_is(matrix4x4_identity(), player.pose(h)));
	EXPECT_NEAR(1.0f, player.pose(h).p[2].z, 1e-6f);
}

TEST_F(AnimationPlayerTest, set_time_shows_only_after_the_next_update_and_seeks_backwards)
{
	const AnimationHandle h = player.new_animation(clip.get(), true, MergeOptions());
	player.advance_time(h, 0.6f);
	update();
	// The loop count can be read at once, while the time waits for the update.
	player.set_time(h, 0.25, 3);
	EXPECT_NEAR(0.6, time_of(h), 1e-6);
	EXPECT_EQ(3, loops_of(h));
	update();
	EXPECT_DOUBLE_EQ(0.25, time_of(h));
	// 0.25 lies behind the 0.6 already played. A fresh evaluator read forwards to 0.25 must agree
	// exactly, so nothing of the later pose may remain. The jump itself does not count as root
	// movement.
	Direct d(clip.get());
	d.root_at(0.25f);
	EXPECT_TRUE(test::vectors_near(d.e->position(2), player.pose(h).p[2], 0.0f));
	EXPECT_TRUE(root_is(matrix4x4_identity(), player.pose(h)));
}

TEST_F(AnimationPlayerTest, animations_share_a_player_only_as_their_merge_options_allow)
{
	// The two differ only in the second value. A gap of 0.3 between player and clock is over 0.1
	// but under 0.5, which decides between splitting off and staying shared.
	const MergeOptions close{0.5f, 0.1f, 1.0f};
	const MergeOptions loose{0.5f, 0.5f, 1.0f};
	struct Case {
		const char* what;
		MergeOptions options;
		bool first_updated;
		bool second_loops;
		// Counted straight after the second animation is created, because joining happens at
		// creation. Splitting happens in the update, so the players are counted again after it.
		unsigned players_after_join;
		unsigned players_after_update;
		double second_time;
	} cases[] = {
	    // Default options never share, even in the same frame.
	    {"default options", MergeOptions(), true, true, 2, 2, 0.0},
	    // A player still at exactly 0 is never joined: the bounds are strict.
	    {"a player at 0", loose, false, true, 2, 2, 0.0},
	    {"another loop flag", loose, true, false, 2, 2, 0.0},
	    // Joins at 0.3, but its own clock is 0: 0.3 apart is more than 0.1.
	    // The split-off player then moves a tenth of the way to the clock.
	    {"joined, then split", close, true, true, 1, 2, 0.27},
	    // Stays: the player's time is the mean of the two clocks pulled a tenth
	    // of the way towards each, (0.3 + 0.27) / 2.
	    {"joined and kept", loose, true, true, 1, 1, 0.285},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// A new player for each case, so the counts start from zero.
		AnimationPlayer p(jobs.jobs);
		const AnimationHandle a = p.new_animation(clip.get(), true, c.options);
		if (c.first_updated) {
			p.advance_time(a, 0.3f);
			p.update(SizedCallback<24>());
		}
		const AnimationHandle b = p.new_animation(clip.get(), c.second_loops, c.options);
		EXPECT_EQ(c.players_after_join, p.num_players());
		// No time is added before this update, so any change in the second animation's time comes
		// from the pull towards its own clock.
		p.update(SizedCallback<24>());
		EXPECT_EQ(c.players_after_update, p.num_players());
		double t;
		int loops;
		p.get_time(b, t, loops);
		EXPECT_NEAR(c.second_time, t, 1e-6);
		p.delete_animation(a);
		p.delete_animation(b);
		// A player goes with its last animation, whether it was shared or not.
		EXPECT_EQ(0u, p.num_players());
	}
}

TEST_F(AnimationPlayerTest, a_set_time_takes_a_shared_animation_to_a_player_of_its_own)
{
	const MergeOptions loose{0.5f, 0.5f, 1.0f};
	const AnimationHandle a = player.new_animation(clip.get(), true, loose);
	player.advance_time(a, 0.3f);
	update();
	const AnimationHandle b = player.new_animation(clip.get(), true, loose);
	ASSERT_EQ(1u, player.num_players());
	// The jump concerns this animation alone. The other one goes on to 0.3 + 0.1 = 0.4 and is not
	// pulled towards 0.7.
	player.set_time(b, 0.7);
	player.advance_time(a, 0.1f);
	update();
	EXPECT_EQ(2u, player.num_players());
	EXPECT_NEAR(0.4, time_of(a), 1e-6);
	EXPECT_NEAR(0.7, time_of(b), 1e-9);
	// The copy went on from where the shared player stood.
	Direct d(clip.get());
	d.root_at(0.7f);
	EXPECT_TRUE(test::vectors_near(d.e->position(2), player.pose(b).p[2], 0.0f));
}

TEST_F(AnimationPlayerTest, a_shared_clock_converges_within_its_fidelity)
{
	// The last value, 0.5, lets the clocks be corrected. With 1.0, as in the tests above, both
	// limits given below would be zero and the clocks would keep their own time.
	const MergeOptions options{0.5f, 1.0f, 0.5f};
	const AnimationHandle a = player.new_animation(clip.get(), true, options);
	player.advance_time(a, 0.3f);
	update();
	const AnimationHandle b = player.new_animation(clip.get(), true, options);
	// The clocks now stand at 0.4 and 0.1, and the shared player is carried from 0.3 to 0.4. A
	// tenth of the way from there to 0.1 gives 0.37, while the pull towards 0.4 changes nothing.
	player.advance_time(a, 0.1f);
	player.advance_time(b, 0.1f);
	update();
	// The player shows (0.4 + 0.37) / 2; each clock moves towards it by at
	// most dt (1 - c) backwards or dt (1 - c) / c forwards.
	EXPECT_NEAR(0.385, time_of(a), 1e-6);
	// With dt 0.1 and c 0.5 the limits are 0.05 backwards and 0.1 forwards. The first clock needs
	// only 0.015 and arrives, while the second gets from 0.1 to 0.2 and is still short of the
	// player.
	EXPECT_NEAR(0.385, player.animation(a).t, 1e-6);
	EXPECT_NEAR(0.2, player.animation(b).t, 1e-6);
}

TEST_F(AnimationPlayerTest, the_first_caller_takes_a_shared_players_triggers)
{
	// The middle value of 1.0 keeps the two on one player although their clocks are 0.3 apart.
	const MergeOptions loose{0.5f, 1.0f, 1.0f};
	const AnimationHandle a = player.new_animation(clip.get(), true, loose);
	player.advance_time(a, 0.3f);
	update();
	unsigned count = 99;
	player.triggers(a, count);
	EXPECT_EQ(0u, count);
	const AnimationHandle b = player.new_animation(clip.get(), true, loose);
	// The shared player goes from 0.3 to 0.385, by the same sums as in the test above, and so
	// crosses the trigger at 0.35.
	player.advance_time(a, 0.1f);
	player.advance_time(b, 0.1f);
	update();
	ASSERT_EQ(1u, player.num_players());
	const IdString32* ids = player.triggers(a, count);
	ASSERT_EQ(1u, count);
	EXPECT_EQ(IdString32("step"), ids[0]);
	player.triggers(b, count);
	EXPECT_EQ(0u, count);
}

TEST_F(AnimationPlayerTest, only_the_active_bones_are_evaluated)
{
	const AnimationHandle h = player.new_animation(clip.get(), true, MergeOptions());
	EXPECT_EQ(3u, player.animation(h).active_bones);
	// Active bones are counted from bone 0, so 2 leaves out bone 2. It stays at rest, where the
	// clip would put it at 0.25.
	player.set_active_bones(h, 2);
	player.advance_time(h, 0.5f);
	update();
	// The same view is read again after the next update and must show the new values, so it refers
	// to the player's storage and is no copy of the pose.
	const PoseInterface pose = player.pose(h);
	EXPECT_TRUE(test::vectors_near({0, 0, 0}, pose.p[2], 0.0f));
	// Bone 1 is still evaluated: at 0.5 s it has turned by sin(2.5), about 0.6 radians.
	EXPECT_NE(0.0f, pose.q[1].z);
	// More than the clip has counts as all of them.
	player.set_active_bones(h, 1000);
	update();
	EXPECT_NEAR(0.25f, pose.p[2].z, 1e-6f);
}

TEST_F(AnimationPlayerTest, a_reload_moves_every_player_to_the_new_clip)
{
	// One bone with no keys, in a clip of 2 s. Its root never moves, which gives the identity
	// expected after the reload.
	test::Clip fewer = test::load_clip(datagen::animation_from_tracks(2.0f, {AnimationTrack()}, false));
	test::Clip more = test::load_clip(walk(false, 3));
	const AnimationHandle a = player.new_animation(clip.get(), true, MergeOptions());
	const AnimationHandle b = player.new_animation(clip.get(), false, MergeOptions());
	// Set by hand, to show below that a reload to a clip of one bone leaves this number at 3.
	player.set_active_bones(b, 3);
	player.advance_time(a, 0.5f);
	player.advance_time(b, 0.5f);
	update();

	// The poses take the new clip's size at once, without an update, and the time reached is kept.
	player.reload_animation(clip.get(), fewer.get());
	EXPECT_EQ(1u, player.pose(a).n);
	EXPECT_EQ(1u, player.pose(b).n);
	EXPECT_DOUBLE_EQ(0.5, time_of(a));
	player.advance_time(a, 0.25f);
	player.advance_time(b, 0.25f);
	update();
	EXPECT_DOUBLE_EQ(0.75, time_of(a));
	EXPECT_EQ(3u, player.animation(b).active_bones);
	EXPECT_TRUE(root_is(matrix4x4_identity(), player.pose(a)));

	// Reloaded again, to more bones than before: the poses grow with them.
	player.reload_animation(fewer.get(), more.get());
	player.set_active_bones(a, 6);
	update();
	EXPECT_EQ(6u, player.pose(a).n);
	// The old clip is forgotten: reloading it again changes nothing.
	player.reload_animation(fewer.get(), clip.get());
	EXPECT_EQ(6u, player.pose(b).n);
	// The fixture's player outlives the two clips local to this test, so its animations are
	// deleted before those clips go.
	player.delete_animation(a);
	player.delete_animation(b);
	EXPECT_EQ(0u, player.num_players());
}

TEST_F(AnimationPlayerTest, the_wait_callback_runs_once_on_the_calling_thread_and_only_with_animations)
{
	// The payload carries addresses, so what the callback writes lands in this test's own locals.
	struct Seen {
		int* calls;
		std::thread::id* thread;
	};
	int calls = 0;
	std::thread::id thread;
	SizedCallback<24> cb(
	    [](Seen* s) {
		    ++*s->calls;
		    *s->thread = std::this_thread::get_id();
	    },
	    Seen{&calls, &thread});
	player.update(cb);
	EXPECT_EQ(0, calls);
	const AnimationHandle h = player.new_animation(clip.get(), true, MergeOptions());
	player.advance_time(h, 0.1f);
	player.update(cb);
	EXPECT_EQ(1, calls);
	EXPECT_EQ(std::this_thread::get_id(), thread);
	player.delete_animation(h);
	player.update(cb);
	EXPECT_EQ(1, calls);
}

TEST_F(AnimationPlayerTest, handles_and_players_are_reused_after_deletion)
{
	const AnimationHandle a = player.new_animation(clip.get(), true, MergeOptions());
	const AnimationHandle b = player.new_animation(clip.get(), true, MergeOptions());
	player.delete_animation(a);
	EXPECT_EQ(1u, player.num_animations());
	EXPECT_EQ(1u, player.num_players());
	// Gets the freed handle back with the other loop flag and a clock starting at 0. The other
	// animation must keep its own time through the reuse.
	const AnimationHandle c = player.new_animation(clip.get(), false, MergeOptions());
	EXPECT_EQ(a.id, c.id);
	player.advance_time(b, 0.5f);
	player.advance_time(c, 0.25f);
	update();
	EXPECT_DOUBLE_EQ(0.5, time_of(b));
	EXPECT_DOUBLE_EQ(0.25, time_of(c));
}

TEST(AnimationPose, a_pose_starts_at_rest_and_grows_only_when_it_must)
{
	Allocator& a = memory_globals::default_allocator();
	Pose small(a, 2);
	EXPECT_EQ(quaternion(0, 0, 0, 1), small.q[1]);
	EXPECT_TRUE(test::vectors_near({0, 0, 0}, small.p[1], 0.0f));
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(small.q) % 16);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(small.p) % 16);
	Pose big(a, 5);
	// A mark on the last bone shows that the assignment carries over the contents and not just the
	// number of bones.
	big.p[4] = {1, 2, 3};
	small = big;
	EXPECT_EQ(5, small.bones);
	EXPECT_TRUE(test::vectors_near({1, 2, 3}, small.p[4], 0.0f));
	const Quaternion* kept = small.q;
	// One bone fits in the storage already held for five, so the block stays where it is and only
	// the bone count drops.
	small = Pose(a, 1);
	EXPECT_EQ(1, small.bones);
	EXPECT_EQ(5, small.allocated);
	EXPECT_EQ(kept, small.q);
	EXPECT_EQ(1u, small.pose_interface().n);
}

// Each misuse in a process of its own.
template <class F>
void with_player(F&& body)
{
	// Everything is built inside the call, so under EXPECT_EXIT the jobs, the player and the clip
	// are created in the child process.
	Jobs jobs(1);
	AnimationPlayer player(jobs.jobs);
	test::Clip clip = test::load_clip(walk());
	const AnimationHandle h = player.new_animation(clip.get(), true, AnimationPlayer::MergeOptions());
	body(player, h, clip.get());
}

TEST(AnimationPlayerDeathTest, time_only_moves_forward)
{
	EXPECT_EXIT(with_player([](AnimationPlayer& p, AnimationHandle h, const AnimationResource*) { p.advance_time(h, -0.1f); }),
	            testing::ExitedWithCode(1), "Assertion failed: delta >= 0");
}

TEST(AnimationPlayerDeathTest, a_set_time_is_never_negative)
{
	EXPECT_EXIT(with_player([](AnimationPlayer& p, AnimationHandle h, const AnimationResource*) { p.set_time(h, -1.0); }),
	            testing::ExitedWithCode(1), "Assertion failed: t >= 0");
}

TEST(AnimationPlayerDeathTest, no_animation_is_deleted_while_the_blenders_run)
{
	EXPECT_EXIT(with_player([](AnimationPlayer& p, AnimationHandle h, const AnimationResource*) {
		            // The flag is global, but it is changed only in the child process, so later
		            // tests do not see it false.
		            _animation_player_allow_add_remove = false;
		            p.delete_animation(h);
	            }),
	            testing::ExitedWithCode(1), "Assertion failed: _animation_player_allow_add_remove");
}

TEST(AnimationPlayerDeathTest, no_animation_is_created_while_the_blenders_run)
{
	EXPECT_EXIT(with_player([](AnimationPlayer& p, AnimationHandle, const AnimationResource* clip) {
		            _animation_player_allow_add_remove = false;
		            p.new_animation(clip, true, AnimationPlayer::MergeOptions());
	            }),
	            testing::ExitedWithCode(1), "Assertion failed: _animation_player_allow_add_remove");
}

// What the callback does while the jobs evaluate the players: a deletion waits
// for them (the players' count and places stay as the update started them), a
// creation and a clock change take effect at the next update, and a reload
// waits for the jobs reading the old clip and moves its players afterwards.
TEST(AnimationPlayerThreaded, the_callback_changes_animations_while_the_jobs_run)
{
	Jobs jobs(4);
	AnimationPlayer player(jobs.jobs);
	test::Clip clip = test::load_clip(walk());
	test::Clip fewer = test::load_clip(datagen::animation_from_tracks(2.0f, {AnimationTrack()}, false));
	std::vector<AnimationHandle> crowd;
	for (int i = 0; i < 40; ++i) {
		// Animations with default options do not share, so there are as many players as animations
		// in the counts below.
		crowd.push_back(player.new_animation(clip.get(), true, AnimationPlayer::MergeOptions()));
		player.advance_time(crowd.back(), 0.5f);
	}
	player.update(SizedCallback<24>());

	struct Change {
		AnimationPlayer* player;
		std::vector<AnimationHandle>* crowd;
		const AnimationResource* clip;
	};
	// These clocks reach 0.625 in the update that runs the callback. Clock changes made inside the
	// callback add to that one update later.
	for (AnimationHandle h : crowd)
		player.advance_time(h, 0.125f);
	AnimationHandle made;
	SizedCallback<24> change(
	    [](Change* c) {
		    AnimationPlayer& p = *c->player;
		    // The jobs have not handed their results over yet.
		    double t;
		    int loops;
		    p.get_time((*c->crowd)[1], t, loops);
		    EXPECT_DOUBLE_EQ(0.5, t);
		    // Deletes elements 0, 4 and so on up to 36. Their dead handles stay in crowd, so the
		    // last loop of this test has to pass over them.
		    for (unsigned i = 0; i < 10; ++i)
			    p.delete_animation((*c->crowd)[i * 4]);
		    // The running update still leaves this one at 0.625, and 0.75 shows only after the
		    // next.
		    p.set_time((*c->crowd)[1], 0.75);
		    p.advance_time((*c->crowd)[2], 0.25f);
		    // Created and deleted within the same callback, before any update has evaluated it, so
		    // it must leave no trace in the counts.
		    const AnimationHandle gone = p.new_animation(c->clip, true, AnimationPlayer::MergeOptions());
		    p.delete_animation(gone);
		    // Becomes element 40 of the crowd, which the deletion loop at the end relies on.
		    c->crowd->push_back(p.new_animation(c->clip, true, AnimationPlayer::MergeOptions()));
	    },
	    Change{&player, &crowd, clip.get()});
	player.update(change);
	made = crowd.back();
	// 40 animations, less the 10 deleted and plus the one kept, make 31.
	EXPECT_EQ(31u, player.num_animations());
	EXPECT_EQ(31u, player.num_players());
	const auto time_of = [&](AnimationHandle h) {
		double t;
		int loops;
		player.get_time(h, t, loops);
		return t;
	};
	EXPECT_DOUBLE_EQ(0.625, time_of(crowd[1]));
	EXPECT_DOUBLE_EQ(0.625, time_of(crowd[2]));
	EXPECT_DOUBLE_EQ(0.625, time_of(crowd[3]));
	EXPECT_DOUBLE_EQ(0.0, time_of(made));

	player.update(SizedCallback<24>());
	EXPECT_DOUBLE_EQ(0.75, time_of(crowd[1]));
	// 0.625 plus the 0.25 that was added inside the callback.
	EXPECT_DOUBLE_EQ(0.875, time_of(crowd[2]));
	EXPECT_DOUBLE_EQ(0.625, time_of(crowd[3]));
	Direct d(clip.get());
	d.root_at(0.875f);
	EXPECT_TRUE(test::vectors_near(d.e->position(2), player.pose(crowd[2]).p[2], 1e-6f));

	struct Reload {
		AnimationPlayer* player;
		const AnimationResource* from;
		const AnimationResource* to;
	};
	SizedCallback<24> reload([](Reload* r) { r->player->reload_animation(r->from, r->to); },
	                         Reload{&player, clip.get(), fewer.get()});
	// This step falls in the same update as the reload: 0.625 + 0.125 = 0.75 must survive the move
	// to the new clip.
	player.advance_time(crowd[3], 0.125f);
	player.update(reload);
	EXPECT_EQ(1u, player.pose(crowd[3]).n);
	EXPECT_EQ(1u, player.pose(made).n);
	EXPECT_DOUBLE_EQ(0.75, time_of(crowd[3]));
	// 1.0 is where the old clip ended but only halfway through the new one of 2 s, so the time
	// does not wrap.
	player.advance_time(crowd[3], 0.25f);
	player.update(SizedCallback<24>());
	EXPECT_DOUBLE_EQ(1.0, time_of(crowd[3]));
	// Multiples of four below 40 were deleted in the callback. Element 40 is a multiple of four as
	// well, but it is the animation made there, so it needs the first condition to be deleted.
	for (unsigned i = 0; i < crowd.size(); ++i)
		if (i >= 40 || i % 4 != 0)
			player.delete_animation(crowd[i]);
	EXPECT_EQ(0u, player.num_players());
}

// A crowd on four workers: every pose the jobs write matches the clip read
// directly at the animation's time.
TEST(AnimationPlayerThreaded, a_crowd_evaluated_in_jobs_matches_the_clips)
{
	Jobs jobs(4);
	AnimationPlayer player(jobs.jobs);
	// Plain keys, packed keys, and a clip of five bones instead of three.
	test::Clip clips[] = {test::load_clip(walk(false)), test::load_clip(walk(true)), test::load_clip(walk(false, 2))};
	// A fixed seed makes the steps the same from run to run, so a failure can be repeated.
	std::mt19937 random(7);
	std::uniform_real_distribution<float> step(0.0f, 0.2f);
	std::vector<std::pair<AnimationHandle, const AnimationResource*>> animations;
	for (int i = 0; i < 120; ++i) {
		// The clip goes by i % 3 and looping by i % 2, which gives all six pairs, twenty
		// animations of each.
		const AnimationResource* clip = clips[i % 3].get();
		animations.push_back({player.new_animation(clip, i % 2 == 0, AnimationPlayer::MergeOptions()), clip});
	}
	for (int frame = 0; frame < 8; ++frame) {
		// Eight steps of up to 0.2 s can add up to 1.6 s, so an animation may pass the clip's end,
		// where it wraps if it loops and holds if it does not.
		for (auto& [h, clip] : animations)
			player.advance_time(h, step(random));
		player.update(SizedCallback<24>());
	}
	for (auto& [h, clip] : animations) {
		double t;
		int loops;
		player.get_time(h, t, loops);
		// A new evaluator goes from the start to the final time in one step, where the player took
		// eight and may have wrapped. The pose must therefore depend on the time alone and not on
		// the way there.
		Direct d(clip);
		d.root_at(static_cast<float>(t));
		const PoseInterface pose = player.pose(h);
		// Bone 0 is left out because it holds the last update's movement, which the final time
		// alone does not give.
		for (unsigned bone = 1; bone < pose.n; ++bone)
			ASSERT_TRUE(test::vectors_near(d.e->position(bone), pose.p[bone], 1e-6f)) << bone << " at " << t;
	}
}

}  // namespace kelvaron
