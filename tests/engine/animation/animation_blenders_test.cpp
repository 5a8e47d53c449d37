/*
 * Exercises a set of animation blenders end to end. A test builds a scene graph and a skeleton,
 * makes a blender that joins the two, starts poses or clips on its layers, and steps time. It then
 * looks at what came out: the blended pose, the nodes' local transforms and dirty flags, or the
 * trigger records in an event stream. Where clips play, the player has to evaluate before the
 * blenders update, since the blenders take their poses from it. The last tests spread many
 * blenders over four workers and compare the result with a serial run or with a known trigger
 * count.
 */
#include "engine/animation/animation_blenders.h"

#include "engine/animation/animation_resource.h"
#include "engine/scene/scene_graph.h"
#include "foundation/math/local_transform.h"
#include "tests/engine/animation/animation_blender_test_support.h"
#include "tests/engine/support/near.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelvaron {

namespace animation_blenders_test_file {

using test::HeldBone;
using Parent = SceneGraphData::Parent;

using test::about_z;
using test::PI;
using test::TestPose;

// A graph of nodes named as given, each the child of the one before.
std::unique_ptr<SceneGraph> graph_of(const std::vector<std::string>& names)
{
	auto g = std::make_unique<SceneGraph>(static_cast<unsigned>(names.size()));
	for (unsigned i = 0; i < names.size(); ++i) {
		// Names {"root", "a", "b"} give node 0 no parent, node 1 parent 0 and node 2 parent 1, so
		// a parent's index is always below its child's.
		g->data()._parent[i] = i == 0 ? Parent{Parent::NONE, 0} : Parent{Parent::INTERNAL, static_cast<uint16_t>(i - 1)};
		g->data()._names[i] = IdString32(names[i].c_str());
		g->set_local(static_cast<int>(i), local_transform_identity());
	}
	// Settles the world transforms once and then clears the flags that building the graph left, so
	// a flag a test finds set later comes from what the test did.
	g->transform_with_external(nullptr);
	g->clear_dirty();
	return g;
}

// Widening both to 4x4 matrices lets one comparison cover rotation, position and scale. The
// tolerance is needed because the expected rotations go through sine and cosine of a rounded PI.
testing::AssertionResult transforms_near(const LocalTransform& expected, const LocalTransform& actual)
{
	return test::matrices_near(matrix4x4(expected), matrix4x4(actual), 1e-5f);
}

// Members are built in declaration order, and blenders is constructed from both jobs and player,
// so it must stay declared last. A derived fixture can pass another worker count; the default is
// one worker.
class AnimationBlendersTest : public testing::Test {
protected:
	explicit AnimationBlendersTest(unsigned workers = 1) : jobs(workers), player(jobs.jobs), blenders(jobs.jobs, player) {}
	~AnimationBlendersTest() override
	{
		// A release moves the last blender into the freed slot, so index 0 stays valid until the
		// count reaches zero and the loop needs no index of its own.
		while (blenders.num_blenders())
			blenders.release_blender(*blenders.blender(0));
	}
	// One frame in the order the blenders expect: the player evaluates at the times set so far,
	// then the blenders step by dt, blend and write. Time stepped here is therefore evaluated by
	// the player in the next frame.
	void frame(float dt)
	{
		player.update(SizedCallback<24>());
		blenders.update(dt);
	}

	test::AnimationJobs jobs;
	AnimationPlayer player;
	AnimationBlenders blenders;
};

}  // namespace animation_blenders_test_file

using namespace animation_blenders_test_file;

// The root node moves by the pose's bone 0 (a 90 degree turn about z and a
// metre along x) in its own frame, as far as the root mode lets it.
TEST_F(AnimationBlendersTest, the_root_node_moves_by_the_root_mode)
{
	test::Bones bones = test::load_bones({"root", "spine"});
	// The node starts both turned and moved, so a step applied in the parent's frame would land at
	// (4, 0, 0) and be told apart from the right answer, (3, 1, 0).
	const LocalTransform start = local_transform(matrix3x3(about_z(PI / 2)), {3, 0, 0});
	// The node's frame turns the step of (1, 0, 0) into (0, 1, 0).
	const LocalTransform turned = local_transform(matrix3x3(about_z(PI)), {3, 1, 0});
	struct Case {
		AnimationBlender::RootMode mode;
		LocalTransform expected;
	};
	// The two middle modes each take one half of the full step: delta position keeps the 90 degree
	// start rotation but moves to (3, 1, 0), and delta rotation turns to 180 degrees but stays at
	// (3, 0, 0).
	const Case cases[] = {
	    {AnimationBlender::RM_IGNORE, start},
	    {AnimationBlender::RM_DELTA_POSITION, local_transform(start.rot, turned.pos)},
	    {AnimationBlender::RM_DELTA_ROTATION, local_transform(turned.rot, start.pos)},
	    {AnimationBlender::RM_DELTA_TRANSFORM, turned},
	};
	for (const Case& c : cases) {
		std::unique_ptr<SceneGraph> g = graph_of({"root", "spine"});
		g->set_local(0, start);
		// Setting the local transform touches the node as well, so the flags are cleared again;
		// otherwise the dirty check for the ignore mode could not hold.
		g->clear_dirty();
		AnimationBlender* b = blenders.new_blender(*g, *bones, nullptr);
		b->set_root_mode(c.mode);
		TestPose step(2);
		step.q[0] = about_z(PI / 2);
		step.p[0] = {1, 0, 0};
		step.p[1] = {0, 2, 0};
		// A fade of zero seconds gives the pose full weight at once, so a frame with no time step
		// is enough to see its whole effect.
		b->crossfade_to_pose(step.view(), 0, 0.0f, nullptr, 0);
		frame(0.0f);
		EXPECT_TRUE(transforms_near(c.expected, g->local(0))) << "mode " << c.mode;
		EXPECT_EQ(c.mode != AnimationBlender::RM_IGNORE, g->data()._dirty_flags.is_set(0)) << "mode " << c.mode;
		// Bone 1 takes its position straight from the pose in all four cases: the root mode
		// governs bone 0 alone.
		EXPECT_TRUE(test::vectors_near({0, 2, 0}, g->local(1).pos));
		blenders.release_blender(*b);
	}
}

TEST_F(AnimationBlendersTest, bones_without_a_node_are_skipped)
{
	test::Bones bones = test::load_bones({"root", "a", "b", "gone", "c", "lost"});
	std::unique_ptr<SceneGraph> g = graph_of({"root", "a", "b", "c", "extra"});
	AnimationBlender* b = blenders.new_blender(*g, *bones, nullptr);
	// The map is indexed by bone and holds a node index, or -1 where no node has the bone's name.
	// Bone 4, "c", maps to node 3 because "gone" has no node and the indices shift from there on.
	EXPECT_EQ((std::vector<int>{0, 1, 2, -1, 3, -1}),
	          std::vector<int>(blenders.writer(0)->map().begin(), blenders.writer(0)->map().end()));
	// Each bone's x is its own index, so the value found on a node tells which bone wrote it: node
	// 3 must read 4, not 3.
	TestPose pose(6);
	for (unsigned i = 0; i < 6; ++i)
		pose.p[i] = {static_cast<float>(i), 0, 0};
	b->crossfade_to_pose(pose.view(), 0, 0.0f, nullptr, 0);
	frame(0.1f);
	EXPECT_EQ(1.0f, g->local(1).pos.x);
	EXPECT_EQ(2.0f, g->local(2).pos.x);
	EXPECT_EQ(4.0f, g->local(3).pos.x);
	// Node 4, "extra", matches no bone, so it keeps its identity transform and its clear flag.
	EXPECT_EQ(0.0f, g->local(4).pos.x);
	EXPECT_FALSE(g->data()._dirty_flags.is_set(4));
}

// The blend and the writer work on several bones at a time: every bone,
// whether in a group or in the tail, must come out exactly as the one-bone
// formulas give it (nlerp, lerp, matrix3x3), with a bone without a node in the
// middle of a group, odd quaternions (zero, unnormalised, opposite) and each
// node's scale kept.
TEST_F(AnimationBlendersTest, every_bone_is_blended_and_written_exactly_as_one_bone_alone)
{
	// Eleven is not a multiple of 2, 4 or 8, so groups of any of those sizes leave a tail for the
	// one-bone path.
	std::vector<std::string> names;
	for (unsigned i = 0; i < 11; ++i)
		names.push_back("b" + std::to_string(i));
	test::Bones bones = test::load_bones(names);
	// The skeleton is already loaded with "b6", so renaming here affects only the graph: bone 6
	// loses its node and node 6 loses its bone, while the other indices still line up.
	names[6] = "none";
	TestPose below(11), above(11);
	for (unsigned i = 0; i < 11; ++i) {
		const float f = static_cast<float>(i);
		below.q[i] = about_z(0.3f * f);
		below.p[i] = {f, 1.0f - f, 0.5f * f};
		above.q[i] = test::about_x(-0.7f * f + 0.2f);
		above.p[i] = {-f, 2.0f, f * f};
	}
	below.q[2] = {0, 0, 0, 0};
	above.q[2] = {0, 0, 0, 0};
	below.q[3] = {0.0f, 2.0f, 0.0f, 0.0f};
	// The negated quaternion is the same rotation with a negative dot product, which takes the
	// blend through its opposite-sign case.
	above.q[4] = {-below.q[4].x, -below.q[4].y, -below.q[4].z, -below.q[4].w};
	above.q[9] = {0.5f, -0.5f, 0.25f, 3.0f};

	for (bool two_layers : {false, true}) {
		SCOPED_TRACE(two_layers ? "two layers" : "one layer");
		std::unique_ptr<SceneGraph> g = graph_of(names);
		for (int node = 0; node < 11; ++node) {
			LocalTransform local = local_transform_identity();
			// Three different scales show both that the writer keeps scale, which a pose does not
			// carry, and that no axis is swapped.
			local.scale = {2.0f, 3.0f, 4.0f};
			g->set_local(node, local);
		}
		g->clear_dirty();
		AnimationBlender* b = blenders.new_blender(*g, *bones, nullptr);
		b->crossfade_to_pose(below.view(), 0, 0.0f, nullptr, 0);
		if (two_layers)
			b->crossfade_to_pose(above.view(), 1, 1.0f, nullptr, 0);
		frame(0.3f);
		// The weight is read back from the layer, not assumed to be 0.3, because the exact
		// comparison below needs the very value the blend used. The check after it makes sure the
		// fade is still under way, so both layers contribute.
		const float w = two_layers ? b->layers()[1].states[0].crossfade.blend() : 1.0f;
		ASSERT_TRUE(!two_layers || (w > 0.0f && w < 1.0f));
		const PoseInterface pose = b->pose();
		for (unsigned i = 0; i < 11; ++i) {
			SCOPED_TRACE(testing::Message() << "bone " << i);
			Quaternion q = below.q[i];
			Vector3 p = below.p[i];
			if (two_layers) {
				q = animation_blending::nlerp(below.q[i], above.q[i], w);
				p = animation_blending::lerp(below.p[i], above.p[i], w);
			}
			// Bytes are compared, not values: rounding differences and a zero of the other sign
			// would count as failures.
			EXPECT_EQ(0, memcmp(&q, &pose.q[i], sizeof(q)));
			EXPECT_EQ(0, memcmp(&p, &pose.p[i], sizeof(p)));
			// The pose is checked for all eleven bones, but the node only where the writer copies
			// the bone directly. Bone 0 goes through the root mode, and bone 6 has no node.
			if (i == 0 || i == 6)
				continue;
			const int node = static_cast<int>(i);
			const Matrix3x3 rot = matrix3x3(q);
			EXPECT_EQ(0, memcmp(&rot, &g->local(node).rot, sizeof(rot)));
			EXPECT_EQ(0, memcmp(&p, &g->local(node).pos, sizeof(p)));
			EXPECT_TRUE(test::vectors_near({2, 3, 4}, g->local(node).scale));
			EXPECT_TRUE(g->data()._dirty_flags.is_set(node));
		}
		// The node named after no bone is left alone.
		EXPECT_FALSE(g->data()._dirty_flags.is_set(6));
		EXPECT_TRUE(test::matrices_near(matrix4x4(local_transform(matrix3x3_identity(), {0, 0, 0}, {2, 3, 4})),
		                                matrix4x4(g->local(6))));
		blenders.release_blender(*b);
	}
}

TEST_F(AnimationBlendersTest, nothing_is_written_without_a_pose_and_update_zero_still_writes)
{
	test::Bones bones = test::load_bones({"root", "a"});
	std::unique_ptr<SceneGraph> g = graph_of({"root", "a"});
	AnimationBlender* b = blenders.new_blender(*g, *bones, nullptr);
	// The blender has no layer yet, so a frame with a real time step must leave the nodes clean.
	frame(0.1f);
	EXPECT_FALSE(g->data()._dirty_flags.is_set(1));

	TestPose pose(2);
	pose.p[1] = {0, 0, 7};
	b->crossfade_to_pose(pose.view(), 0, 0.0f, nullptr, 0);
	// Only the blenders are updated here: a pose handed in by the caller needs no evaluation by
	// the player, and a zero step must still blend and write it.
	blenders.update(0.0f);
	EXPECT_TRUE(b->any_pose());
	EXPECT_EQ(7.0f, g->local(1).pos.z);
	EXPECT_TRUE(g->data()._dirty_flags.is_set(1));
}

TEST_F(AnimationBlendersTest, releasing_the_first_of_three_moves_the_third_into_its_place)
{
	test::Bones bones = test::load_bones({"root", "a"});
	std::unique_ptr<SceneGraph> graphs[] = {graph_of({"root", "a"}), graph_of({"root", "a"}), graph_of({"root", "a"})};
	AnimationBlender* made[3];
	for (int i = 0; i < 3; ++i)
		made[i] = blenders.new_blender(*graphs[i], *bones, nullptr);
	// The order goes from 0, 1, 2 to 2, 1. The pointer in made[0] must not be used after this.
	blenders.release_blender(*made[0]);
	ASSERT_EQ(2u, blenders.num_blenders());
	EXPECT_EQ(made[2], blenders.blender(0));
	EXPECT_EQ(made[1], blenders.blender(1));
	// Writers are kept in step with blenders by index, so the writer has to move along with its
	// blender and still point at that blender's graph.
	EXPECT_EQ(made[2], &blenders.writer(0)->blender());
	EXPECT_EQ(graphs[2].get(), &blenders.writer(0)->scene_graph());
	TestPose pose(2);
	pose.p[1] = {5, 0, 0};
	// Driving the moved blender shows the pairing works in use: graph 2 receives the pose and
	// graph 1 stays as it was.
	made[2]->crossfade_to_pose(pose.view(), 0, 0.0f, nullptr, 0);
	frame(0.1f);
	EXPECT_EQ(5.0f, graphs[2]->local(1).pos.x);
	EXPECT_EQ(0.0f, graphs[1]->local(1).pos.x);
}

TEST_F(AnimationBlendersTest, triggers_become_records_in_collection_order)
{
	test::Bones bones = test::load_bones({"root", "a"});
	std::unique_ptr<SceneGraph> g = graph_of({"root", "a"}), h = graph_of({"root", "a"});
	// Only the addresses matter: they are the user data by which a record is traced back to its
	// blender.
	int first_owner = 0, second_owner = 0;
	AnimationBlender* first = blenders.new_blender(*g, *bones, &first_owner);
	AnimationBlender* second = blenders.new_blender(*h, *bones, &second_owner);
	// All three times fall within the first 0.1 second step, whereas the quiet clip's trigger at
	// 0.5 lies beyond the 0.2 seconds stepped in total, so the second blender adds no record.
	test::Clip clip = test::held_clip({HeldBone{}, HeldBone{}}, 1.0f, {{"one", 0.02f}, {"two", 0.04f}, {"three", 0.06f}});
	test::Clip quiet = test::held_clip({HeldBone{}, HeldBone{}}, 1.0f, {{"other", 0.5f}});
	first->crossfade(clip.get(), 0, 0.0f, false, AnimationBlender::BT_NORMAL, nullptr, 0);
	second->crossfade(quiet.get(), 0, 0.0f, false, AnimationBlender::BT_NORMAL, nullptr, 0);
	// This update steps the clips past their triggers; the player update inside the following
	// frame evaluates that step, and the blenders then collect what it passed.
	blenders.update(0.1f);
	frame(0.1f);
	EventStream stream(memory_globals::default_allocator());
	blenders.trigger_events(stream);
	EXPECT_TRUE(first->triggers().empty());
	// Three records of 24 bytes: an 8 byte header of size and type, then a 16 byte payload. The
	// payload holds the id at offset 8 and the pointer at 16, with four bytes between them for
	// alignment. The size field counts the payload only, hence 16 below.
	ASSERT_EQ(72u, stream.size());
	const char* names[] = {"one", "two", "three"};
	for (unsigned k = 0; k < 3; ++k) {
		const char* r = stream.begin() + 24 * k;
		uint32_t size, type, id;
		void* user_data;
		memcpy(&size, r, 4);
		memcpy(&type, r + 4, 4);
		memcpy(&id, r + 8, 4);
		memcpy(&user_data, r + 16, 8);
		EXPECT_EQ(16u, size);
		EXPECT_EQ(0x15B691B2u, type);
		EXPECT_EQ(IdString32(names[k]).id(), id) << names[k];
		EXPECT_EQ(&first_owner, user_data);
	}
	// Handing the triggers over empties the blenders' lists, so a second call with no update
	// between adds nothing.
	stream.resize(0);
	blenders.trigger_events(stream);
	EXPECT_EQ(0u, stream.size());
}

// The removal after the job visits the blenders whose step left it work: a
// layer emptied at once goes, a state that finished fading out goes, and a
// blender with neither keeps what it has.
TEST_F(AnimationBlendersTest, finished_states_and_emptied_layers_go_after_the_job)
{
	test::Bones bones = test::load_bones({"root", "a"});
	std::unique_ptr<SceneGraph> graphs[] = {graph_of({"root", "a"}), graph_of({"root", "a"}), graph_of({"root", "a"})};
	AnimationBlender* emptied = blenders.new_blender(*graphs[0], *bones, nullptr);
	AnimationBlender* fading = blenders.new_blender(*graphs[1], *bones, nullptr);
	AnimationBlender* steady = blenders.new_blender(*graphs[2], *bones, nullptr);
	test::Clip clip = test::held_clip({HeldBone{}, HeldBone{}});
	emptied->crossfade(clip.get(), 2, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	emptied->crossfade_to_empty(2, 0.0f);
	// Starting a second clip on the same layer makes the first fade out over 0.2 seconds: it must
	// still be found after one frame of 0.1 and be gone after the second.
	const uint32_t out = fading->crossfade(clip.get(), 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	const uint32_t in = fading->crossfade(clip.get(), 0, 0.2f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	steady->crossfade(clip.get(), 1, 0.5f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	frame(0.1f);
	EXPECT_TRUE(emptied->layers().empty());
	EXPECT_NE(nullptr, fading->find_playing(out));
	frame(0.1f);
	EXPECT_EQ(nullptr, fading->find_playing(out));
	EXPECT_NE(nullptr, fading->find_playing(in));
	ASSERT_EQ(1u, steady->layers().size());
	EXPECT_EQ(1u, steady->layers()[0].states.size());
	// The two left are the incoming clip of the fading blender and the steady one, so removing a
	// state also frees its animation in the player.
	EXPECT_EQ(2u, player.num_animations());
}

TEST_F(AnimationBlendersTest, a_reload_reaches_every_blender)
{
	test::Bones bones = test::load_bones({"root", "a"});
	std::unique_ptr<SceneGraph> g = graph_of({"root", "a"});
	AnimationBlender* b = blenders.new_blender(*g, *bones, nullptr);
	test::Clip old_clip = test::held_clip({HeldBone{}, HeldBone{}}), new_clip = test::held_clip({HeldBone{}, HeldBone{}});
	// The id must survive the reload: the same playing state is looked up afterwards and only its
	// animation pointer has changed.
	const uint32_t id = b->crossfade(old_clip.get(), 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	blenders.reload_animation(old_clip.get(), new_clip.get());
	EXPECT_EQ(new_clip.get(), b->find_playing(id)->animation[0]);
}

TEST(AnimationBlendersDeathTest, a_negative_time_step_is_refused)
{
	// The job system is made inside the statement so that its worker threads start in the child
	// process that is expected to exit.
	EXPECT_EXIT(
	    {
		    test::AnimationJobs jobs(1);
		    AnimationPlayer player(jobs.jobs);
		    AnimationBlenders blenders(jobs.jobs, player);
		    blenders.update(-0.1f);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: dt >= 0\n\nBlender timestep must be positive");
}

// --- in jobs -------------------------------------------------------------------------

namespace animation_blenders_test_file {

// A crowd of blenders over one world's player: mixes, fades, offsets and
// blend sets, each blender on its own graph.
struct Crowd {
	// Everything is derived from i, so two crowds of the same size start out identical, which the
	// bit for bit comparison relies on. The clips and bones are borrowed and must outlive the
	// crowd.
	Crowd(JobManager& jobs, unsigned n, const std::vector<test::Clip>& clips, const test::Bones& bones)
	    : player(jobs), blenders(jobs, player)
	{
		for (unsigned i = 0; i < n; ++i) {
			graphs.push_back(graph_of({"root", "b1", "b2", "b3"}));
			AnimationBlender* b = blenders.new_blender(*graphs.back(), *bones, nullptr);
			b->set_root_mode(static_cast<AnimationBlender::RootMode>(i % 4));
			// With three clips, blender 4 mixes clips 1 and 2 and fades in clip 0 on top, so each
			// blender uses all three.
			const AnimationResource* mix[] = {clips[i % clips.size()].get(), clips[(i + 1) % clips.size()].get()};
			float weights[] = {0.3f + 0.01f * static_cast<float>(i % 7), 0.6f};
			float scales[] = {1.0f + 0.1f * static_cast<float>(i % 3), 0.8f};
			const uint32_t id = b->crossfade_mix(2, mix, weights, scales, 0, 0.0f, true,
			                                     AnimationBlender::BT_NORMAL, nullptr, 0);
			// Start times are spread out by 0.013 seconds per blender, so neighbours sample
			// different keys; past blender 92 the time exceeds the 1.2 second clip length and
			// relies on looping.
			b->set_time(id, 0.013 * i);
			// The upper state goes to layer 1, 2 or 3. Every fifth blender uses it as an offset,
			// and odd ones limit it by bone weights.
			b->crossfade(clips[(i + 2) % clips.size()].get(), 1 + i % 3, 0.3f, true,
			             i % 5 == 0 ? AnimationBlender::BT_OFFSET : AnimationBlender::BT_NORMAL,
			             i % 2 ? bone_weights : nullptr, 0);
		}
	}
	~Crowd()
	{
		// Blenders go while their graphs still stand: members are destroyed in reverse order, so
		// without this loop the graphs would be gone before the blenders.
		while (blenders.num_blenders())
			blenders.release_blender(*blenders.blender(0));
	}

	AnimationPlayer player;
	AnimationBlenders blenders;
	std::vector<std::unique_ptr<SceneGraph>> graphs;
	// A member, so that the pointer given to the blenders stays valid for as long as they live.
	// Its initialiser has run before the constructor's body uses it, although it is declared last.
	float bone_weights[4] = {1.0f, 0.5f, 0.0f, 1.0f};
};

std::vector<test::Clip> crowd_clips()
{
	std::vector<test::Clip> clips;
	for (int c = 0; c < 3; ++c) {
		std::vector<datagen::AnimationTrack> tracks(4);
		for (int k = 1; k <= 6; ++k) {
			// Keys run from 0.2 to 1.2 seconds, ending exactly at the clip's length; time 0 is
			// left to the track's start values.
			const float t = 0.2f * static_cast<float>(k);
			for (int bone = 0; bone < 4; ++bone) {
				// The angle grows with time, bone and clip, so no two bones of a clip move alike.
				// The largest is 0.4 * 1.2 * 6 = 2.88 radians, still under half a turn.
				const float a = 0.4f * t * static_cast<float>(bone + c + 1);
				tracks[bone].positions.push_back({t, {t * static_cast<float>(c + 1), 0.1f * static_cast<float>(bone), a}});
				tracks[bone].rotations.push_back({t, {0.0f, std::sin(a / 2), 0.0f, std::cos(a / 2)}});
			}
		}
		clips.push_back(test::load_clip(datagen::animation_from_tracks(1.2f, tracks, c == 1, {{"hit", 0.5f}})));
	}
	return clips;
}

}  // namespace animation_blenders_test_file

// The job's chunks on four workers give the same poses and scene graphs, bit
// for bit, as every phase run on this thread one blender after another.
TEST(AnimationBlendersThreaded, the_job_matches_a_serial_update_bit_for_bit)
{
	test::Bones bones = test::load_bones({"root", "b1", "b2", "b3"});
	const std::vector<test::Clip> clips = crowd_clips();
	test::AnimationJobs jobs(4);
	// The serial crowd's players evaluate in jobs too: a player's evaluation
	// does not depend on the chunk it runs in.
	Crowd parallel(jobs.jobs, 200, clips, bones), serial(jobs.jobs, 200, clips, bones);
	for (int f = 0; f < 6; ++f) {
		// Uneven steps of 0.05 up to 0.10 add up to 0.45 seconds. The 0.3 second fades therefore
		// end in the fifth frame, and the comparison covers frames both during and after a fade.
		const float dt = 0.05f + 0.01f * static_cast<float>(f);
		parallel.player.update(SizedCallback<24>());
		parallel.blenders.update(dt);

		serial.player.update(SizedCallback<24>());
		// The order within a blender matters: times and weights are stepped first, then the layers
		// are blended, then offsets are applied, and only the finished pose is written to the
		// graph.
		for (unsigned i = 0; i < 200; ++i) {
			AnimationBlender& b = *serial.blenders.blender(i);
			b.update_step(dt);
			b.update_blend();
			b.update_offset();
			serial.blenders.writer(i)->write();
		}
		// Stopping comes in a loop of its own, after the last blender has been written, as the
		// parallel update does its removal after the job.
		for (unsigned i = 0; i < 200; ++i)
			serial.blenders.blender(i)->update_stop();

		for (unsigned i = 0; i < 200; ++i) {
			const PoseInterface a = parallel.blenders.blender(i)->pose(), b = serial.blenders.blender(i)->pose();
			ASSERT_EQ(0, memcmp(a.q, b.q, sizeof(Quaternion) * 4)) << "blender " << i << " frame " << f;
			ASSERT_EQ(0, memcmp(a.p, b.p, sizeof(Vector3) * 4)) << "blender " << i << " frame " << f;
			for (int node = 0; node < 4; ++node) {
				const LocalTransform& x = parallel.graphs[i]->local(node);
				const LocalTransform& y = serial.graphs[i]->local(node);
				// The comparison ends where the dummy field begins, so bytes that carry no part of
				// the transform cannot fail it.
				ASSERT_EQ(0, memcmp(&x, &y, offsetof(LocalTransform, dummy)))
				    << "blender " << i << " node " << node << " frame " << f;
			}
		}
	}
}

// Blenders whose animations share one player, spread over several chunks:
// each pass of a trigger reaches exactly one of them.
TEST(AnimationBlendersThreaded, a_shared_players_triggers_go_to_exactly_one_blender)
{
	test::Bones bones = test::load_bones({"root", "a"});
	test::Clip clip = test::held_clip({HeldBone{}, HeldBone{}}, 1.0f, {{"beat", 0.25f}, {"off", 0.75f}});
	test::AnimationJobs jobs(4);
	AnimationPlayer player(jobs.jobs);
	AnimationBlenders blenders(jobs.jobs, player);
	std::vector<std::unique_ptr<SceneGraph>> graphs;
	// A new blender may join a running player that is less than half a second in; the wide drift
	// limit keeps them together for the whole run.
	AnimationPlayer::MergeOptions share;
	share.max_start_time = 0.5f;
	share.max_drift = 10.0f;
	auto add = [&] {
		graphs.push_back(graph_of({"root", "a"}));
		AnimationBlender* b = blenders.new_blender(*graphs.back(), *bones, nullptr);
		b->set_merge_options(share);
		b->crossfade(clip.get(), 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	};
	// The first blender goes alone and advances to 0.01 seconds, so the other 99 find a player
	// already running and within the start limit. The count of one player below confirms they all
	// joined it.
	add();
	player.update(SizedCallback<24>());
	blenders.update(0.01f);
	player.update(SizedCallback<24>());
	for (int i = 0; i < 99; ++i)
		add();
	ASSERT_EQ(1u, player.num_players());

	EventStream stream(memory_globals::default_allocator());
	unsigned records = 0;
	// Forty steps of 0.05 carry the clip from 0.01 to 2.01 seconds, past 0.25, 0.75, 1.25 and
	// 1.75: four records in all. Were each blender to report the triggers, there would be 400.
	for (int f = 0; f < 40; ++f) {
		blenders.update(0.05f);
		player.update(SizedCallback<24>());
		blenders.trigger_events(stream);
		event::for_each(stream, [&](const char*) { ++records; });
		stream.resize(0);
	}
	// The last player update may have passed triggers that no blender has collected yet; a zero
	// step picks them up without moving time.
	blenders.update(0.0f);
	blenders.trigger_events(stream);
	event::for_each(stream, [&](const char*) { ++records; });
	// Two seconds of a one-second loop with two triggers.
	EXPECT_EQ(4u, records);
	EXPECT_EQ(1u, player.num_players());
	// The graphs are declared after the blenders and so are destroyed before them, which is why
	// the blenders are released by hand while the graphs exist.
	while (blenders.num_blenders())
		blenders.release_blender(*blenders.blender(0));
}

}  // namespace kelvaron
