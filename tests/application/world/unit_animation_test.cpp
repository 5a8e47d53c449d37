#include "application/world/unit.h"

#include "application/world/unit_resource.h"
#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_blenders.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/bones_resource.h"
#include "engine/animation/simple_animation_player.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/engine/animation/animation_blender_test_support.h"
#include "tools/datagen/skinned_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace kelvaron {

namespace unit_animation_test_file {

datagen::LooseDatabase skeleton_database()
{
	datagen::LooseDatabase db;
	db.resources.push_back({datagen::id64("bones"), datagen::id64(datagen::SKINNED_SAMPLE_SKELETON),
	                        {{0, datagen::skinned_sample_skeleton(), {}}}});
	return db;
}

// Services whose resource manager holds the sample's skeleton.
struct SkeletonWorld {
	SkeletonWorld() : db(skeleton_database()), s(3, &db)
	{
		s.rm.register_type(IdString64("bones")).load(&bones_resource::load, &bones_resource::destroy);
		s.rm.load(IdString32(), IdString64("bones"), IdString64(datagen::SKINNED_SAMPLE_SKELETON), nullptr);
		s.rm.flush();
	}
	~SkeletonWorld() { s.rm.unload(IdString64("bones"), IdString64(datagen::SKINNED_SAMPLE_SKELETON), nullptr); }
	datagen::LooseDatabase db;
	test::WorldServices s;
};

}  // namespace unit_animation_test_file

using namespace unit_animation_test_file;

TEST(UnitAnimation, a_unit_with_a_skeleton_has_a_blender_while_it_lives)
{
	SkeletonWorld sw;
	test::LoadedUnit skinned(datagen::skinned_sample_unit(false), datagen::SKINNED_SAMPLE_UNIT);
	test::LoadedUnit plain(test::three_node_unit());
	{
		test::TestWorld w(sw.s);
		AnimationBlenders& blenders = *w->animation_blenders();
		Unit* u = test::spawn(*w, *skinned);
		Unit* other = test::spawn(*w, *plain);
		EXPECT_EQ(nullptr, other->animation_blender());
		ASSERT_NE(nullptr, u->animation_blender());
		ASSERT_EQ(1u, blenders.num_blenders());
		EXPECT_EQ(u, blenders.blender(0)->trigger_user_data());
		EXPECT_EQ(3u, u->animation_blender()->bones().num_bones());
		EXPECT_EQ(&u->scene_graph(), &blenders.writer(0)->scene_graph());
		EXPECT_NE(0u, u->check_movement() & Unit::ANIM_MOVEMENT);

		// The unit's merge options reach its blender.
		AnimationPlayer::MergeOptions options;
		options.max_start_time = 0.25f;
		u->set_animation_merge_options(options);

		// Detached, the unit gives its blender back; recycled, it gets a new one.
		w->detach_unit(*u);
		EXPECT_EQ(nullptr, u->animation_blender());
		EXPECT_EQ(0u, blenders.num_blenders());
		w->recycle_unit(*u, test::translation_matrix(1, 0, 0));
		ASSERT_NE(nullptr, u->animation_blender());
		EXPECT_EQ(1u, blenders.num_blenders());
		EXPECT_EQ(&u->scene_graph(), &blenders.writer(0)->scene_graph());

		w->destroy_unit(*u);
		w->destroy_deferred_units();
		EXPECT_EQ(0u, blenders.num_blenders());
		Unit* last = test::spawn(*w, *skinned);
		ASSERT_NE(nullptr, last->animation_blender());
	}
	// The world went with a live skinned unit: its blender went first.
}

// The sample crossfades from "swing" to "lift" in a world: every frame its
// bone nodes hold the blend of the two clips' poses by their crossfade
// weights, and the render side gets the moved nodes.
TEST(UnitAnimation, the_skinned_sample_crossfades_and_its_nodes_follow_frame_by_frame)
{
	test::RenderTypes types;
	SkeletonWorld sw;
	test::LoadedUnit skinned(datagen::skinned_sample_unit(false), datagen::SKINNED_SAMPLE_UNIT);
	test::Clip swing = test::load_clip(datagen::skinned_sample_swing());
	test::Clip lift = test::load_clip(datagen::skinned_sample_lift());
	test::TestWorld w(sw.s);
	Unit* u = test::spawn(*w, *skinned);
	AnimationBlender& b = *u->animation_blender();
	const uint32_t first = b.crossfade(swing.get(), 0, 0.0f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	w->update(0.1f, 0.1f);
	w->update(0.1f, 0.1f);
	const uint32_t second = b.crossfade(lift.get(), 0, 0.4f, true, AnimationBlender::BT_NORMAL, nullptr, 0);
	const AnimationHandle swing_handle = b.find_playing(first)->handle[0];
	const AnimationHandle lift_handle = b.find_playing(second)->handle[0];

	bool faded = false;
	for (int f = 0; f < 6; ++f) {
		w.srs.reset();
		w->update(0.1f, 0.1f);
		const SceneGraph& g = u->scene_graph();
		float w_swing = 0.0f, w_lift = 0.0f;
		for (const AnimationBlender::State& s : b.layers()[0].states)
			(s.playing.id == first ? w_swing : w_lift) = s.crossfade.blend();
		// Once faded out, the swing's animation is gone from the player.
		const bool swinging = b.find_playing(first) != nullptr;
		faded = faded || !swinging;
		const PoseInterface c = w->animation_player().pose(lift_handle);
		for (int bone = 1; bone < 3; ++bone) {
			SCOPED_TRACE(testing::Message() << "frame " << f << " bone " << bone);
			Quaternion q = c.q[bone];
			Vector3 p = c.p[bone];
			if (swinging) {
				const PoseInterface a = w->animation_player().pose(swing_handle);
				const float t = w_lift / (w_lift + w_swing);
				q = animation_blending::nlerp(a.q[bone], c.q[bone], t);
				p = animation_blending::lerp(a.p[bone], c.p[bone], t);
			}
			EXPECT_TRUE(test::matrices_near(matrix4x4(local_transform(matrix3x3(q), p)), matrix4x4(g.local(bone))));
		}
		// The nodes the blender moved reach the render side with their world matrices.
		const std::multimap<unsigned, test::ReflectedGraph> graphs = test::reflected_graphs(w.srs);
		auto it = graphs.find(g.render_handle);
		ASSERT_NE(graphs.end(), it);
		std::map<int, Matrix4x4> sent;
		for (unsigned k = 0; k < it->second.nodes.size(); ++k)
			sent[it->second.nodes[k]] = it->second.matrices[k];
		for (int node : {1, 2}) {
			ASSERT_TRUE(sent.count(node)) << "node " << node;
			EXPECT_TRUE(test::matrices_near(g.world(node), sent[node]));
		}
	}
	EXPECT_TRUE(faded);
	EXPECT_FALSE(b.is_crossfading());
	// The root holds still: both clips leave bone 0 where it was.
	EXPECT_TRUE(test::matrices_near(matrix4x4_identity(), u->scene_graph().world(0)));
}

// A trigger a blender collects reaches the flow of the unit that owns it,
// through the world's animation events.
TEST(UnitAnimation, a_blenders_trigger_reaches_its_units_flow)
{
	test::Bones bones = test::load_bones({"n0", "n1"});
	test::Clip clip = test::held_clip({test::HeldBone{}, test::HeldBone{}}, 1.0f, {{"footstep", 0.15f}});
	test::WorldServices s;
	test::TestWorld w(s);
	std::unique_ptr<SceneGraph> m = test::mold(2);
	test::RecordingFlow graph("u");
	graph.external("footstep");
	Unit* u = w->spawn_unit(*m, matrix4x4_identity(), graph.get(), false);
	AnimationBlender* b = w->new_animation_blender(u->scene_graph(), *bones, u);
	b->crossfade(clip.get(), 0, 0.0f, false, AnimationBlender::BT_NORMAL, nullptr, 0);
	test::FlowLog flow;
	// The third frame's evaluation passes the trigger and its step collects
	// it; the fourth frame reports it.
	for (int f = 0; f < 3; ++f)
		w->update(0.1f, 0.1f);
	EXPECT_TRUE(flow.lines.empty());
	w->update(0.1f, 0.1f);
	EXPECT_EQ(std::vector<std::string>{"u footstep"}, flow.lines);
	w->update(0.1f, 0.1f);
	EXPECT_EQ(1u, flow.lines.size());
	w->release_animation_blender(*b);
}

// Destroying or detaching a unit stops the node animations of its graph.
TEST(UnitAnimation, a_unit_going_away_stops_its_node_animations)
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.simple_animation =
	    datagen::animation_from_tracks(1.0f, std::vector<datagen::AnimationTrack>(3), false);
	d.simple_animation_groups = {{datagen::id32("all"), {0, 1, 2}}, {datagen::id32("hand"), {-1, -1, 2}}};
	// The resource keeps its groups sorted by id.
	std::sort(d.simple_animation_groups.begin(), d.simple_animation_groups.end());
	test::LoadedUnit ur(d);
	test::WorldServices s;
	test::TestWorld w(s);
	SimpleAnimationPlayer& nodes = *w->simple_animation_player();
	const auto* clip = reinterpret_cast<const AnimationResource*>(ur->simple_animation_data());
	Unit* a = test::spawn(*w, *ur);
	Unit* b = test::spawn(*w, *ur);
	for (Unit* u : {a, b})
		for (const auto& group : ur->simple_animation_groups())
			nodes.play(&u->scene_graph(), clip, group.second.begin(), SimpleAnimationPlayer::PlayParameters(),
			           u->animation_merge_options());
	w->update(0.1f, 0.1f);
	EXPECT_TRUE(nodes.is_any_playing(&a->scene_graph()));
	EXPECT_NE(0u, a->check_movement() & Unit::ANIM_MOVEMENT);
	w->destroy_unit(*a);
	w->destroy_deferred_units();
	EXPECT_EQ(2u, nodes.num_playing());
	w->detach_unit(*b);
	EXPECT_FALSE(nodes.is_any_playing(&b->scene_graph()));
	EXPECT_EQ(0u, nodes.num_playing());
	EXPECT_EQ(0u, w->animation_player().num_animations());
	w->destroy_detached_unit(*b);
}

}  // namespace kelvaron
