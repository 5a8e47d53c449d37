/*
 * Plays clips on scene graph nodes through SimpleAnimationPlayer and checks its clocks, ranges,
 * callbacks and the poses written back. An animation is known by its graph together with the
 * address of its bone list, and the tests use that pair to ask for time and speed. A frame moves
 * the clocks, lets the underlying AnimationPlayer evaluate, then copies the poses to the nodes.
 * The end of a range is shown for one frame before the animation goes away, so many tests step one
 * frame further than the range is long.
 */
#include "engine/animation/simple_animation_player.h"

#include "engine/animation/animation_resource.h"
#include "engine/scene/scene_graph.h"
#include "foundation/math/local_transform.h"
#include "tests/engine/animation/animation_blender_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <vector>

namespace kelvaron {

namespace simple_animation_player_test_file {

using test::HeldBone;
using Params = SimpleAnimationPlayer::PlayParameters;

// The callback passes the address of the argument it has stored. An int* kept there arrives as
// int**, hence the two dereferences.
void count_done(int** counter) { ++**counter; }

// Node 0 is the root and every other node is its direct child, all at identity. The flags are
// cleared last, after the nodes have been set, so that a dirty node in a test was marked by the
// test itself.
std::unique_ptr<SceneGraph> graph(unsigned n)
{
	auto g = std::make_unique<SceneGraph>(n);
	for (unsigned i = 0; i < n; ++i) {
		g->data()._parent[i] = i == 0 ? SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0}
		                              : SceneGraphData::Parent{SceneGraphData::Parent::INTERNAL, 0};
		g->data()._names[i] = IdString32(i + 1);
		g->set_local(static_cast<int>(i), local_transform_identity());
	}
	g->clear_dirty();
	return g;
}

class SimpleAnimationPlayerTest : public testing::Test {
protected:
	// The clip's three bones stand still at x = 1, 2 and 3, so the x of a node tells which bone
	// drove it. nodes takes a reference to player and is therefore declared after it.
	SimpleAnimationPlayerTest()
	    : jobs(1), player(jobs.jobs), nodes(jobs.jobs, player), g(graph(4)),
	      clip(test::held_clip({HeldBone{{1, 0, 0}}, HeldBone{{2, 0, 0}}, HeldBone{{3, 0, 0}}}, 1.0f))
	{
	}
	// The graph and the clip are declared after nodes and so destroyed before it. Clearing here
	// drops the animations while both still exist.
	~SimpleAnimationPlayerTest() override { nodes.clear(); }

	// The order matters: clocks first, then the evaluation at those times, then the copy to the
	// nodes. Writing before the update would show the poses of the frame before.
	void frame(float dt)
	{
		nodes.step_animations(dt);
		player.update(SizedCallback<24>());
		nodes.write_scene_graphs();
	}
	// t is left at its default, with which a new animation starts at from. A from of FLT_MAX
	// counts as not given and leaves a playing clock where it is.
	Params range(float from, float to, float speed, bool loop)
	{
		Params p;
		p.from = from;
		p.to = to;
		p.speed = speed;
		p.loop = loop;
		return p;
	}

	test::AnimationJobs jobs;
	AnimationPlayer player;
	SimpleAnimationPlayer nodes;
	std::unique_ptr<SceneGraph> g;
	test::Clip clip;
	// Entry b names the node for bone b: bone 1 drives node 2 and bone 2 drives node 3. The array
	// has to stay at its address while it plays, since the address is part of what identifies the
	// animation.
	const int32_t list[3] = {0, 2, 3};
	int done = 0;
};

}  // namespace simple_animation_player_test_file

using namespace simple_animation_player_test_file;

TEST_F(SimpleAnimationPlayerTest, a_range_played_once_shows_its_end_for_a_frame_then_calls_back)
{
	// Left at their defaults, the parameters play the whole clip once at speed 1.
	Params p;
	int* counter = &done;
	p.callback = SizedCallback<56>(&count_done, counter);
	nodes.play(g.get(), clip.get(), list, p, AnimationPlayer::MergeOptions());
	EXPECT_TRUE(nodes.is_playing(g.get(), list));
	EXPECT_EQ(1.0f, nodes.speed(g.get(), list));
	EXPECT_EQ(0.0f, nodes.time(g.get(), list));
	frame(0.6f);
	EXPECT_FLOAT_EQ(0.6f, nodes.time(g.get(), list));
	// 0.6 + 0.6 = 1.2 is cut to the end at 1.0, which is shown before the callback runs.
	frame(0.6f);
	EXPECT_EQ(1.0f, nodes.time(g.get(), list));
	EXPECT_EQ(0, done);
	// This frame finds the clock already at the end. It removes the animation and calls back; from
	// then on time and speed read 0 for the pair.
	frame(0.6f);
	EXPECT_FALSE(nodes.is_playing(g.get(), list));
	EXPECT_EQ(1, done);
	EXPECT_EQ(0u, player.num_animations());
	EXPECT_EQ(0.0f, nodes.time(g.get(), list));
	EXPECT_EQ(0.0f, nodes.speed(g.get(), list));
}

// Flow graphs and scripts' variables hand ranges and speeds on unchecked:
// times below 0 read as 0, times that are not finite as not given, and a
// speed that is not finite as 0, so that no clock runs below 0 or turns NaN.
TEST_F(SimpleAnimationPlayerTest, times_below_zero_or_not_finite_and_endless_speeds_are_made_usable)
{
	nodes.play(g.get(), clip.get(), list, range(-2.0f, NAN, 1.0f, false), AnimationPlayer::MergeOptions());
	EXPECT_EQ(0.0f, nodes.time(g.get(), list));
	frame(0.5f);
	EXPECT_FLOAT_EQ(0.5f, nodes.time(g.get(), list)) << "the clip's own end stays the end";
	// The pair is still playing. The infinite from counts as not given, so the clock stays at 0.5,
	// and the NaN speed becomes 0.
	nodes.play(g.get(), clip.get(), list, range(INFINITY, 0.8f, NAN, true), AnimationPlayer::MergeOptions());
	EXPECT_EQ(0.0f, nodes.speed(g.get(), list));
	frame(0.5f);
	EXPECT_FLOAT_EQ(0.5f, nodes.time(g.get(), list)) << "a speed of 0 holds the clock";
	// FLT_MAX times FLT_MAX overflows a float to infinity, and wrapping infinity gives NaN. One
	// frame tests the overshoot, the next the restart.
	nodes.play(g.get(), clip.get(), list, range(0.0f, 1.0f, FLT_MAX, true), AnimationPlayer::MergeOptions());
	frame(FLT_MAX);
	EXPECT_TRUE(std::isfinite(nodes.time(g.get(), list)));
	frame(0.1f);
	EXPECT_TRUE(std::isfinite(nodes.time(g.get(), list)));
}

TEST_F(SimpleAnimationPlayerTest, a_looping_range_overshoots_once_then_restarts_from_its_start)
{
	Params p = range(0.2f, 0.8f, 1.0f, true);
	p.t = 0.7f;
	nodes.play(g.get(), clip.get(), list, p, AnimationPlayer::MergeOptions());
	frame(0.2f);
	EXPECT_FLOAT_EQ(0.9f, nodes.time(g.get(), list));
	// The overshoot of 0.1 is dropped: the clock goes back to 0.2 and then takes this frame's
	// step, 0.2 + 0.2 = 0.4.
	frame(0.2f);
	EXPECT_FLOAT_EQ(0.4f, nodes.time(g.get(), list));
	EXPECT_TRUE(nodes.is_playing(g.get(), list));
}

TEST_F(SimpleAnimationPlayerTest, reverse_turns_the_range_and_counts_down_to_its_new_end)
{
	nodes.play(g.get(), clip.get(), list, range(0.0f, 1.0f, 1.0f, false), AnimationPlayer::MergeOptions());
	frame(0.5f);
	// From and to change places and the speed its sign, so the new end is 0: 0.5 goes to 0.2, then
	// -0.1 is cut to 0, and the third frame finishes.
	nodes.reverse(g.get(), list);
	EXPECT_EQ(-1.0f, nodes.speed(g.get(), list));
	frame(0.3f);
	EXPECT_FLOAT_EQ(0.2f, nodes.time(g.get(), list));
	frame(0.3f);
	EXPECT_EQ(0.0f, nodes.time(g.get(), list));
	frame(0.3f);
	EXPECT_FALSE(nodes.is_playing(g.get(), list));
	// Reversing a pair that no longer plays has no effect.
	nodes.reverse(g.get(), list);
}

TEST_F(SimpleAnimationPlayerTest, a_start_past_the_end_of_its_range_shows_the_end_then_finishes)
{
	// The clock cannot run back to the range's end: it is set there instead.
	Params p = range(0.0f, 0.5f, 1.0f, false);
	p.t = 0.8f;
	int* counter = &done;
	p.callback = SizedCallback<56>(&count_done, counter);
	nodes.play(g.get(), clip.get(), list, p, AnimationPlayer::MergeOptions());
	// 0.8 + 0.1 is past the end at 0.5, so the clock is set to 0.5. The callback waits for the
	// next frame, as it does after a normal run.
	frame(0.1f);
	EXPECT_EQ(0.5f, nodes.time(g.get(), list));
	// The pose shows the end too: the only animation of a fresh player has
	// the first handle.
	ASSERT_EQ(1u, player.num_animations());
	// The AnimationPlayer keeps a time of its own, which has to agree with the one nodes reports.
	double t = 0.0;
	int loops = 0;
	player.get_time(AnimationHandle{0}, t, loops);
	EXPECT_DOUBLE_EQ(0.5, t);
	EXPECT_EQ(0, done);
	frame(0.1f);
	EXPECT_FALSE(nodes.is_playing(g.get(), list));
	EXPECT_EQ(1, done);
}

TEST_F(SimpleAnimationPlayerTest, playing_backwards_in_a_loop_never_goes_below_zero)
{
	// The range runs downwards from 0.3 to 0.1.
	Params p = range(0.3f, 0.1f, -1.0f, true);
	nodes.play(g.get(), clip.get(), list, p, AnimationPlayer::MergeOptions());
	// 0.3 - 0.25 = 0.05 lies below the range's end but not below 0, so the overshoot is shown as
	// it is.
	frame(0.25f);
	EXPECT_FLOAT_EQ(0.05f, nodes.time(g.get(), list));
	// The restart from 0.3 takes a step of 0.5 to -0.2, which is cut to 0.
	frame(0.5f);
	EXPECT_EQ(0.0f, nodes.time(g.get(), list));
	// Starts over from 0.3 once more: 0.3 - 0.1 = 0.2.
	frame(0.1f);
	EXPECT_FLOAT_EQ(0.2f, nodes.time(g.get(), list));
}

TEST_F(SimpleAnimationPlayerTest, poses_reach_their_nodes_but_never_the_root)
{
	// -1 leaves bone 1 without a node. Bone 0 names the root, which is still not written.
	const int32_t mapping[3] = {0, -1, 2};
	// The root gets a pose unlike the clip's, and the flags are cleared after it, so a write to it
	// would show in both.
	g->set_local(0, local_transform(matrix3x3_identity(), {9, 9, 9}));
	g->clear_dirty();
	nodes.play(g.get(), clip.get(), mapping, Params(), AnimationPlayer::MergeOptions());
	frame(0.1f);
	EXPECT_EQ(9.0f, g->local(0).pos.x);
	EXPECT_FALSE(g->data()._dirty_flags.is_set(0));
	EXPECT_FALSE(g->data()._dirty_flags.is_set(1));
	EXPECT_EQ(3.0f, g->local(2).pos.x);
	EXPECT_TRUE(g->data()._dirty_flags.is_set(2));
	EXPECT_FALSE(g->data()._dirty_flags.is_set(3));
}

TEST_F(SimpleAnimationPlayerTest, playing_a_playing_pair_again_keeps_its_clip_and_takes_the_rest)
{
	// Differs from the first clip in pose and length, so either would give it away if it were
	// taken.
	test::Clip other = test::held_clip({HeldBone{{7, 0, 0}}, HeldBone{{7, 0, 0}}, HeldBone{{7, 0, 0}}}, 2.0f);
	nodes.play(g.get(), clip.get(), list, Params(), AnimationPlayer::MergeOptions());
	frame(0.5f);
	// The new end of 0.9 is taken, but the clock stays at 0.5 and the poses still come from the
	// first clip: node 3 keeps showing x = 3, not 7.
	nodes.play(g.get(), other.get(), list, range(FLT_MAX, 0.9f, 1.0f, false), AnimationPlayer::MergeOptions());
	EXPECT_EQ(0.5f, nodes.time(g.get(), list));
	EXPECT_EQ(1u, player.num_animations());
	frame(0.1f);
	EXPECT_FLOAT_EQ(0.6f, nodes.time(g.get(), list));
	EXPECT_EQ(3.0f, g->local(3).pos.x);

	// A new end behind the time clamps it; the range then ends at once.
	nodes.play(g.get(), other.get(), list, range(FLT_MAX, 0.3f, 1.0f, false), AnimationPlayer::MergeOptions());
	EXPECT_EQ(0.3f, nodes.time(g.get(), list));
	frame(0.1f);
	EXPECT_FALSE(nodes.is_playing(g.get(), list));
}

// Entries of one graph around another's: stopping the graph removes exactly
// its own, and the other keeps playing where it was.
TEST_F(SimpleAnimationPlayerTest, stop_all_removes_every_animation_of_a_graph_and_only_those)
{
	std::unique_ptr<SceneGraph> other = graph(4);
	EXPECT_FALSE(nodes.is_any_playing(g.get()));
	// Stopping a graph on which nothing plays is allowed.
	nodes.stop_all(g.get());

	const int32_t first[3] = {0, 1, 2}, second[3] = {0, 3, 1};
	// The three are started in the order g, other, g, so removing those of g has to close gaps on
	// both sides of the one that stays.
	nodes.play(g.get(), clip.get(), first, Params(), AnimationPlayer::MergeOptions());
	nodes.play(other.get(), clip.get(), list, range(0.0f, 1.0f, 0.5f, false), AnimationPlayer::MergeOptions());
	nodes.play(g.get(), clip.get(), second, Params(), AnimationPlayer::MergeOptions());
	frame(0.2f);
	nodes.stop_all(g.get());
	EXPECT_FALSE(nodes.is_any_playing(g.get()));
	EXPECT_TRUE(nodes.is_any_playing(other.get()));
	EXPECT_EQ(1u, nodes.num_playing());
	EXPECT_EQ(1u, player.num_animations());
	frame(0.2f);
	// Two frames of 0.2 at speed 0.5 give 0.2: the clock went on without a jump while its
	// neighbours were removed.
	EXPECT_FLOAT_EQ(0.2f, nodes.time(other.get(), list));

	// More animations on one graph than one pass gathers.
	std::vector<std::vector<int32_t>> lists(21, std::vector<int32_t>{0, 1, 2});
	// The lists hold the same numbers but lie at different addresses, so they count as 21
	// animations; with the one on the other graph that makes 22.
	for (auto& l : lists)
		nodes.play(g.get(), clip.get(), l.data(), Params(), AnimationPlayer::MergeOptions());
	EXPECT_EQ(22u, nodes.num_playing());
	nodes.stop_all(g.get());
	EXPECT_FALSE(nodes.is_any_playing(g.get()));
	EXPECT_EQ(1u, nodes.num_playing());
	nodes.stop(other.get(), list);
	// A second stop of the same pair does nothing.
	nodes.stop(other.get(), list);
	EXPECT_EQ(0u, player.num_animations());
}

}  // namespace kelvaron
