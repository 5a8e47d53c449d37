#include "application/world/world.h"

#include "application/gui/gui_world.h"
#include "application/sound/sound_world.h"
#include "application/world/world_replay.h"
#include "engine/animation/animation_player.h"
#include "engine/animation/animation_state_machines.h"
#include "application/world/scene_graph_manager.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/line_object_drawer.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/engine/physics/physics_world_counts.h"
#include "tests/application/world/world_test_support.h"
#include "tests/engine/animation/animation_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

using namespace kelvaron;
using test::TestWorld;
using test::WorldServices;

namespace {

std::vector<Unit*> spawn(TestWorld& w, unsigned n, unsigned nodes = 1)
{
	std::unique_ptr<SceneGraph> m = test::mold(nodes);
	std::vector<Unit*> units;
	for (unsigned i = 0; i < n; ++i)
		units.push_back(w->spawn_unit(*m, matrix4x4_identity(), nullptr, false));
	return units;
}

float x_of(Unit* u, int node = 0) { return translation(u->scene_graph().world(node)).x; }

}  // namespace

TEST(WorldUpdate, counts_updates_and_accepts_zero_steps)
{
	WorldServices s;
	TestWorld w(s);
	for (int i = 0; i < 100; ++i)
		w->update(0.01f, 0.02f);
	EXPECT_EQ(101u, w->update_count());
	EXPECT_NEAR(1.0f, w->update_timer().t(), 1e-4f);
	w->update(0.0f, 0.0f);
	EXPECT_EQ(102u, w->update_count());
	EXPECT_EQ(0.0f, w->update_timer().delta());
	EXPECT_EQ(0.0f, w->last_scene_time_step());
	// The halves can run on their own: only the animation half counts.
	w->update_animations(0.5f, 0.5f, SizedCallback<24>());
	EXPECT_EQ(103u, w->update_count());
	w->update_scene(0.5f, 0.5f);
	EXPECT_EQ(103u, w->update_count());
	EXPECT_EQ(0.5f, w->last_scene_time_step());
}

// The callback runs once playing clips are evaluated: with none playing it is
// not called.
TEST(WorldUpdate, the_animation_half_runs_no_wait_callback_without_playing_animations)
{
	WorldServices s;
	TestWorld w(s);
	int calls = 0;
	struct Data {
		int* calls;
	};
	SizedCallback<24> cb([](void* d) { ++*static_cast<Data*>(d)->calls; }, Data{&calls});
	w->update_animations(0.1f, 0.1f, cb);
	EXPECT_EQ(0, calls);
	EXPECT_FLOAT_EQ(0.1f, w->update_timer().t());
}

// With a clip playing, the callback runs once, on the thread that updates the
// world, while the clip is evaluated: the player has not taken the evaluation's
// results yet.
TEST(WorldUpdateThreaded, the_animation_half_runs_the_wait_callback_once_while_a_clip_plays)
{
	WorldServices s;
	TestWorld w(s);
	datagen::AnimationTrack track;
	track.positions = {{1.0f, {1, 0, 0}}};
	test::Clip clip = test::load_clip(datagen::animation_from_tracks(1.0f, {track, track}, false));
	AnimationPlayer& player = w->animation_player();
	const AnimationHandle h = player.new_animation(clip.get(), true, AnimationPlayer::MergeOptions());
	player.advance_time(h, 0.5f);
	struct Seen {
		AnimationPlayer* player;
		AnimationHandle h;
		int calls = 0;
		std::thread::id thread;
		double shown = -1.0;
	} seen{&player, h};
	SizedCallback<24> cb(
	    [](Seen** d) {
		    Seen& s = **d;
		    ++s.calls;
		    s.thread = std::this_thread::get_id();
		    int loops;
		    s.player->get_time(s.h, s.shown, loops);
	    },
	    &seen);
	w->update_animations(0.1f, 0.1f, cb);
	EXPECT_EQ(1, seen.calls);
	EXPECT_EQ(std::this_thread::get_id(), seen.thread);
	EXPECT_EQ(0.0, seen.shown);
	EXPECT_NEAR(0.5f, player.pose(h).p[1].x, 1e-6f);
	player.delete_animation(h);
}

// A clip reloaded with fewer bones: every player of it evaluates only the new
// clip's bones, whatever its animations asked for before.
TEST(WorldUpdate, a_reloaded_clip_of_fewer_bones_keeps_its_players_inside_their_poses)
{
	WorldServices s;
	TestWorld w(s);
	datagen::AnimationTrack track;
	track.positions = {{0.5f, {1, 0, 0}}, {1.0f, {2, 0, 0}}};
	test::Clip four = test::load_clip(datagen::animation_from_tracks(1.0f, {track, track, track, track}, false));
	test::Clip two = test::load_clip(datagen::animation_from_tracks(1.0f, {track, track}, true));
	AnimationPlayer& player = w->animation_player();
	std::vector<AnimationHandle> handles;
	for (bool loop : {true, false}) {
		handles.push_back(player.new_animation(four.get(), loop, AnimationPlayer::MergeOptions()));
		player.set_active_bones(handles.back(), loop ? 4 : 64);
	}
	for (AnimationHandle h : handles)
		player.advance_time(h, 0.25f);
	w->update(0.1f, 0.1f);
	w->reload_animation(four.get(), two.get());
	for (AnimationHandle h : handles)
		player.advance_time(h, 0.5f);
	w->update(0.1f, 0.1f);
	for (AnimationHandle h : handles) {
		EXPECT_EQ(2u, player.pose(h).n);
		EXPECT_NEAR(1.5f, player.pose(h).p[1].x, 1e-3f);
		player.delete_animation(h);
	}
}

// Destroyed units leave every list at once and are freed after the next physics
// step. A world without physics gets no step: it frees them at the update's step
// point instead of keeping them until it is destroyed. A video holds the step
// back, and the units with it.
TEST(WorldUpdate, destroyed_units_are_freed_at_the_next_step_point)
{
	struct Case {
		bool disable_physics;
		unsigned video_players;
		bool replay_playing_back;
		unsigned queued_after_update;
	} cases[] = {{false, 0, false, 0}, {true, 0, false, 0}, {false, 1, false, 1}, {false, 0, true, 1}};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "physics " << !c.disable_physics << " videos " << c.video_players
		                                << " replay " << c.replay_playing_back);
		WorldServices s;
		WorldConfig config;
		config.disable_physics = c.disable_physics;
		config.enable_replay = c.replay_playing_back;
		TestWorld w(s, config);
		std::optional<test::PhysicsCallCounts> calls;
		if (!c.disable_physics)
			calls.emplace(*w->physics_world());
		test::FakeVideo video;
		if (c.video_players)
			w->gui_world()->video_players().push_back(&video);
		// Without the GUI material the recorder holds no frame until one is begun.
		if (c.replay_playing_back) {
			w->replay()->new_frame();
			w->replay()->start_playback();
		}
		std::vector<Unit*> units = spawn(w, 3);
		w->set_anim_moving(*units[1], 5);
		const UnitReference ref = units[1]->reference();
		w->destroy_unit(*units[1]);
		EXPECT_EQ(2u, w->num_units());
		EXPECT_EQ(units[0], w->unit(0));
		EXPECT_EQ(units[2], w->unit(1));
		EXPECT_EQ(nullptr, unit_reference::dereference(ref));
		EXPECT_TRUE(w->moving_keyframed().empty());
		EXPECT_EQ(1u, w->num_units_to_delete());
		w->update(0.1f, 0.1f);
		EXPECT_EQ(c.queued_after_update, w->num_units_to_delete());
		w->gui_world()->video_players().clear();
		if (!c.disable_physics) {
			EXPECT_EQ(c.queued_after_update ? 0u : 1u, calls->flushes);
		}
	}
}

TEST(WorldUpdate, replay_playback_holds_animation_and_physics_back_but_not_the_scene)
{
	WorldServices s;
	WorldConfig config;
	config.enable_replay = true;
	TestWorld w(s, config);
	test::PhysicsCallCounts physics_calls(*w->physics_world());
	test::FlowLog flow;
	test::RecordingFlow graph("f");
	graph.source(7, test::flow_kinds::DELAY);
	std::vector<Unit*> units = spawn(w, 3);
	Unit* flowing = w->spawn_unit(*test::mold(1), matrix4x4_identity(), graph.get(), false);
	w->set_anim_moving(*units[0], 1000);
	w->set_anim_moving(*units[1], 1000);
	Replay& replay = *w->replay();
	ASSERT_TRUE(replay.is_recording());

	// Recording: one frame per update, one record per keyframed moving unit
	// (the world has no GUI material: the recorder began no frame of its own).
	w->update(0.1f, 0.1f);
	EXPECT_EQ(1u, replay.num_frames());
	EXPECT_EQ(2u, replay.num_unit_records());
	EXPECT_EQ(1u, w->animation_state_machines()->updates());
	EXPECT_EQ(1u, physics_calls.updates);

	replay.start_playback();
	flow::TriggerContext tc;
	flowing->fill(tc);
	w->queue_flow_event(0.05f, tc, make_flow_event(7, 0));
	units[0]->scene_graph().set_local(0, test::translated(4.0f, 0.0f, 0.0f));
	const unsigned gui_updates = w->gui_world()->updates();
	const unsigned sound_updates = w->sound_world()->updates();
	w->update(0.1f, 0.1f);
	// Nothing animated, stepped or recorded...
	EXPECT_EQ(3u, w->update_count());
	EXPECT_EQ(1u, w->animation_state_machines()->updates());
	EXPECT_EQ(1u, physics_calls.updates);
	EXPECT_EQ(1u, replay.num_frames());
	EXPECT_EQ(2u, replay.num_unit_records());
	// ...but the scene, the GUI, sound and flow went on.
	EXPECT_EQ(4.0f, x_of(units[0]));
	EXPECT_EQ(gui_updates + 1, w->gui_world()->updates());
	EXPECT_EQ(sound_updates + 1, w->sound_world()->updates());
	EXPECT_EQ(std::vector<std::string>{"f 7:0"}, flow.lines);

	replay.stop_playback();
	w->update(0.1f, 0.1f);
	EXPECT_EQ(2u, replay.num_frames());
	EXPECT_EQ(2u, w->animation_state_machines()->updates());
	EXPECT_EQ(2u, physics_calls.updates);
}

TEST(WorldUpdate, the_sleep_check_asks_twenty_units_of_a_set_per_update)
{
	WorldServices s;
	TestWorld w(s);
	std::vector<Unit*> units = spawn(w, 50);
	for (Unit* u : units)
		w->set_anim_moving(*u, 0);
	ASSERT_EQ(50u, w->moving_keyframed().size());
	// Every unit stopped moving: each update retires the twenty it asks.
	const unsigned expected[] = {30, 10, 0};
	for (unsigned left : expected) {
		w->update(0.1f, 0.1f);
		EXPECT_EQ(left, w->moving_keyframed().size());
	}
	// The dynamic set the same way: no unit of it moves by physics.
	for (Unit* u : units)
		w->set_physics_moving(*u);
	for (unsigned left : expected) {
		w->update(0.1f, 0.1f);
		EXPECT_EQ(left, w->moving_dynamic().size());
	}
}

TEST(WorldUpdate, the_sleep_check_continues_where_the_last_update_stopped)
{
	WorldServices s;
	TestWorld w(s);
	std::vector<Unit*> units = spawn(w, 50);
	for (Unit* u : units)
		w->set_anim_moving(*u, 1000);
	w->update(0.1f, 0.1f);  // asks positions 0-19
	Unit* early = w->moving_keyframed()[5];
	Unit* next = w->moving_keyframed()[25];
	// Both stop: their moving count is already behind the update count.
	early->set_moving(-2);
	next->set_moving(-2);
	w->update(0.1f, 0.1f);  // asks 20-39
	EXPECT_TRUE(early->is_moving());
	EXPECT_FALSE(next->is_moving());
	w->update(0.1f, 0.1f);  // asks 40-48 (one left), then wraps to 0-10
	EXPECT_FALSE(early->is_moving());
	EXPECT_EQ(48u, w->moving_keyframed().size());
}

TEST(WorldUpdate, spawned_units_move_when_their_resource_animates)
{
	WorldServices s;
	TestWorld w(s);
	std::unique_ptr<SceneGraph> m = test::mold(1);
	Unit* still = w->spawn_unit(*m, matrix4x4_identity(), nullptr, false);
	EXPECT_FALSE(still->is_moving());
	// A child of a moving unit counts as moving too.
	w->set_anim_moving(*still, 10);
	Unit* child = w->spawn_unit(*m, matrix4x4_identity(), nullptr, false);
	child->set_parent(still);
	EXPECT_EQ(unsigned(Unit::ANIM_MOVEMENT), child->check_movement());
	child->set_parent(nullptr);
}

TEST(SceneGraphManagerThreaded, pads_the_unit_list_to_a_multiple_of_four)
{
	WorldServices s;
	TestWorld w(s);
	SceneGraphManager sgm(s.jobs);
	const unsigned counts[][2] = {{0, 0}, {5, 8}, {50, 52}};
	for (const auto& c : counts) {
		std::vector<Unit*> units = spawn(w, c[0], 3);
		Vector<Unit*> list(memory_globals::default_allocator());
		for (Unit* u : units)
			list.push_back(u);
		SceneDirtyFlags flags(memory_globals::default_allocator());
		flags.resize(3);
		// Node 1 of every third unit moved; every entry holds exactly its own unit's nodes.
		for (unsigned i = 0; i < units.size(); i += 3)
			units[i]->scene_graph().set_local(1, test::translated(7.0f, 0.0f, 0.0f));
		sgm.update(list, flags);
		ASSERT_EQ(c[1], flags.size());
		for (unsigned i = 0; i < units.size(); ++i) {
			SCOPED_TRACE(i);
			EXPECT_EQ(i % 3 == 0 ? std::vector<int>{1} : std::vector<int>{}, test::flagged(flags[i]));
			EXPECT_EQ(i % 3 == 0 ? 7.0f : 1.0f, x_of(units[i], 1));
		}
	}
	EXPECT_EQ(3u, num_chunks(52, scene_graph_manager::slice_settings()));
	EXPECT_EQ(20u, chunk_size(52, scene_graph_manager::slice_settings()));
}

// The world keeps its flag vectors from one update to the next: what an
// earlier, longer call wrote is gone, padding included.
TEST(SceneGraphManagerThreaded, a_kept_flag_vector_is_written_whole)
{
	WorldServices s;
	TestWorld w(s);
	SceneGraphManager sgm(s.jobs);
	std::vector<Unit*> units = spawn(w, 8, 2);
	Vector<Unit*> list(memory_globals::default_allocator());
	for (Unit* u : units) {
		list.push_back(u);
		u->scene_graph().set_local(1, test::translated(2.0f, 0.0f, 0.0f));
	}
	SceneDirtyFlags flags(memory_globals::default_allocator());
	sgm.update(list, flags);
	ASSERT_EQ(8u, flags.size());
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_EQ(std::vector<int>{1}, test::flagged(flags[i])) << i;
	list.resize(5);
	units[4]->scene_graph().set_local(0, test::translated(1.0f, 0.0f, 0.0f));
	sgm.update(list, flags);
	ASSERT_EQ(8u, flags.size());
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_EQ(i == 4 ? std::vector<int>{0} : std::vector<int>{}, test::flagged(flags[i])) << i;
}

TEST(SceneGraphManagerThreaded, graphs_that_remember_keep_the_previous_world_transforms)
{
	WorldServices s;
	TestWorld w(s);
	std::vector<Unit*> units = spawn(w, 1, 2);
	SceneGraph& g = units[0]->scene_graph();
	g.set_remembers_last_world_transform(true);
	const Matrix4x4 before = g.world(1);
	g.set_local(1, test::translated(4.0f, 0.0f, 0.0f));
	w->set_anim_moving(*units[0], 1);
	w->update(0.1f, 0.1f);
	EXPECT_TRUE(test::matrices_near(before, g.data()._last_world[1]));
	EXPECT_EQ(4.0f, x_of(units[0], 1));
}

TEST(WorldUpdateThreaded, moving_units_are_reflected_once_each_one_stream_per_chunk)
{
	test::RenderTypes types;
	WorldServices s;
	TestWorld w(s);
	std::vector<Unit*> units = spawn(w, 50, 2);
	for (unsigned i = 0; i < units.size(); ++i) {
		units[i]->scene_graph().set_local(1, test::translated(static_cast<float>(i), 2.0f, 0.0f));
		if (i < 30)
			w->set_anim_moving(*units[i], 5);
		else
			w->set_physics_moving(*units[i]);
	}
	// Some units are in both moving sets: still one package each.
	for (unsigned i = 0; i < 10; ++i)
		w->set_physics_moving(*units[i]);
	w.srs.reset();
	w->update(0.1f, 0.1f);
	// 50 units in chunks of at least 10: five chunks, each with its own stream.
	ASSERT_EQ(1u + 5u, w.srs.n_active_streams());
	std::multimap<unsigned, test::ReflectedGraph> graphs = test::reflected_graphs(w.srs);
	ASSERT_EQ(50u, graphs.size());
	unsigned per_stream[6] = {};
	for (Unit* u : units) {
		SCOPED_TRACE(u->scene_graph().render_handle);
		ASSERT_EQ(1u, graphs.count(u->scene_graph().render_handle));
		const test::ReflectedGraph& g = graphs.find(u->scene_graph().render_handle)->second;
		++per_stream[g.stream];
		EXPECT_EQ(std::vector<int>{1}, g.nodes);
		EXPECT_TRUE(test::matrices_near(u->scene_graph().world(1), g.matrices[0]));
	}
	EXPECT_EQ(0u, per_stream[0]);
	for (unsigned i = 1; i < 6; ++i)
		EXPECT_EQ(10u, per_stream[i]);
}

TEST(WorldUpdateThreaded, linked_units_follow_their_parents_at_every_depth_in_one_update)
{
	test::RenderTypes types;
	WorldServices s;
	TestWorld w(s);
	std::vector<Unit*> chain = spawn(w, 5, 1);
	// Linked deepest first, so the set's order is the wrong one for updating.
	for (unsigned i = 4; i >= 1; --i) {
		w->link(*chain[i], 0, *chain[i - 1], 0);
		chain[i]->scene_graph().set_local(0, test::translated(1.0f, 0.0f, 0.0f));
	}
	for (unsigned i = 0; i < 5; ++i)
		EXPECT_EQ(i, chain[i]->link_depth());
	chain[0]->scene_graph().set_local(0, test::translated(5.0f, 0.0f, 0.0f));
	w->set_anim_moving(*chain[0], 1);
	w.srs.reset();
	w->update(0.1f, 0.1f);
	for (unsigned i = 0; i < 5; ++i)
		EXPECT_EQ(5.0f + static_cast<float>(i), x_of(chain[i])) << i;
	std::multimap<unsigned, test::ReflectedGraph> graphs = test::reflected_graphs(w.srs);
	for (Unit* u : chain) {
		ASSERT_EQ(1u, graphs.count(u->scene_graph().render_handle));
		EXPECT_EQ(std::vector<int>{0}, graphs.find(u->scene_graph().render_handle)->second.nodes);
	}
	// Next update nothing moves: the children are still recomputed against
	// their parents, and land where they were.
	w->update(0.1f, 0.1f);
	for (unsigned i = 0; i < 5; ++i)
		EXPECT_EQ(5.0f + static_cast<float>(i), x_of(chain[i])) << i;
}

TEST(WorldUpdateThreaded, a_moving_linked_unit_is_reflected_once_with_both_flag_sets)
{
	test::RenderTypes types;
	WorldServices s;
	TestWorld w(s);
	std::vector<Unit*> parent = spawn(w, 1, 1);
	std::vector<Unit*> child = spawn(w, 2, 2);
	// One child moved by animation, one by physics; both are linked too.
	for (Unit* c : child) {
		w->link(*c, 0, *parent[0], 0);
		c->scene_graph().set_local(1, test::translated(3.0f, 0.0f, 0.0f));
	}
	w->set_anim_moving(*child[0], 1);
	w->set_physics_moving(*child[1]);
	w.srs.reset();
	w->update(0.1f, 0.1f);
	std::multimap<unsigned, test::ReflectedGraph> graphs = test::reflected_graphs(w.srs);
	for (Unit* c : child) {
		ASSERT_EQ(1u, graphs.count(c->scene_graph().render_handle));
		EXPECT_EQ((std::vector<int>{0, 1}), graphs.find(c->scene_graph().render_handle)->second.nodes);
	}
}

// Sets this large are mirrored in jobs: every unit's nodes still take its own
// body's pose after the step, a unit in both moving sets is written by both, and
// the render side gets each unit's moved nodes once; the nodes come out bit for
// bit as with the main thread alone.
TEST(WorldUpdateThreaded, large_moving_sets_take_their_bodies_poses_as_on_one_thread)
{
	test::RenderTypes types;
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.actors = {datagen::actor_record_on("body", "root", "dynamic")};
	constexpr unsigned N = 320, ALSO_KEYFRAMED = 300;
	std::vector<Matrix4x4> nodes[2];
	const unsigned workers[2] = {0, 3};
	for (unsigned run = 0; run < 2; ++run) {
		SCOPED_TRACE(workers[run]);
		WorldServices s(workers[run]);
		TestWorld w(s);
		test::LoadedUnit ur(d);
		std::vector<Unit*> units;
		for (unsigned i = 0; i < N; ++i) {
			Matrix4x4 tm = matrix4x4_identity();
			tm.v[12] = 3.0f * static_cast<float>(i);
			tm.v[14] = 10.0f + 0.01f * static_cast<float>(i);
			units.push_back(test::spawn(*w, *ur, tm));
			w->set_physics_moving(*units.back());
			if (i < ALSO_KEYFRAMED)
				w->set_anim_moving(*units.back(), 5);
		}
		for (unsigned frame = 0; frame < 2; ++frame) {
			w.srs.reset();
			w->update(1.0f / 30.0f, 1.0f / 30.0f);
		}
		std::multimap<unsigned, test::ReflectedGraph> graphs = test::reflected_graphs(w.srs);
		for (unsigned i = 0; i < N; ++i) {
			SCOPED_TRACE(i);
			const SceneGraph& g = units[i]->scene_graph();
			const Matrix4x4 pose = units[i]->actor(0)->pose();
			EXPECT_EQ(0, memcmp(&pose, &g.world(0), sizeof(pose)));
			ASSERT_EQ(1u, graphs.count(g.render_handle));
			const test::ReflectedGraph& r = graphs.find(g.render_handle)->second;
			EXPECT_EQ((std::vector<int>{0, 1, 2}), r.nodes);
			for (unsigned k = 0; k < r.nodes.size() && k < 3; ++k) {
				EXPECT_EQ(0, memcmp(&r.matrices[k], &g.world(static_cast<int>(k)), sizeof(Matrix4x4)));
				nodes[run].push_back(g.world(static_cast<int>(k)));
			}
		}
		for (Unit* u : units)
			w->destroy_unit(*u);
	}
	ASSERT_EQ(nodes[0].size(), nodes[1].size());
	EXPECT_EQ(0, memcmp(nodes[0].data(), nodes[1].data(), nodes[0].size() * sizeof(Matrix4x4)));
}

TEST(WorldUpdate, a_linked_unit_whose_parent_went_away_is_unlinked)
{
	WorldServices s;
	TestWorld w(s);
	std::vector<Unit*> units = spawn(w, 4, 1);
	w->link(*units[1], 0, *units[0], 0);
	// Linking again keeps one entry.
	w->link(*units[1], 0, *units[0], 0);
	w->link(*units[2], 0, *units[1], 0);
	w->link(*units[3], 0, *units[0], 0);
	ASSERT_EQ(3u, w->linked().size());
	Array<Unit*> children(memory_globals::default_allocator());
	units[0]->children(children);
	// The last linked child comes first.
	ASSERT_EQ(2u, children.size());
	EXPECT_EQ(units[3], children[0]);
	EXPECT_EQ(units[1], children[1]);
	w->destroy_unit(*units[1]);
	EXPECT_EQ(nullptr, units[2]->parent());
	EXPECT_EQ(2u, w->linked().size());
	w->update(0.1f, 0.1f);
	ASSERT_EQ(1u, w->linked().size());
	EXPECT_EQ(units[3], w->linked()[0]);
	EXPECT_EQ(UINT_MAX, units[2]->linked_index().index);
	EXPECT_TRUE(units[2]->scene_graph().data()._parent[0].is_root());
	EXPECT_EQ(nullptr, units[2]->scene_graph().data()._external_world);
}

TEST(WorldUpdate, a_world_that_does_not_render_keeps_no_state_between_updates)
{
	for (bool disable_rendering : {true, false}) {
		SCOPED_TRACE(disable_rendering);
		WorldServices s;
		WorldConfig config;
		config.disable_rendering = disable_rendering;
		TestWorld w(s, config);
		std::vector<Unit*> units = spawn(w, 20, 1);
		for (Unit* u : units)
			w->set_anim_moving(*u, 100);
		unsigned streams[2], heads[2];
		for (int frame = 0; frame < 2; ++frame) {
			for (Unit* u : units)
				u->scene_graph().set_local(0, test::translated(static_cast<float>(frame), 0.0f, 0.0f));
			w->update(0.1f, 0.1f);
			streams[frame] = w.srs.n_active_streams();
			heads[frame] = w.srs.render_package_stream(0).write_head();
		}
		if (disable_rendering) {
			EXPECT_EQ(streams[0], streams[1]);
			EXPECT_EQ(heads[0], heads[1]);
		} else {
			// Nothing hands this world's streams on here, so they pile up.
			EXPECT_LT(streams[0], streams[1]);
			EXPECT_LT(heads[0], heads[1]);
		}
	}
}

TEST(WorldUpdate, frame_lines_go_after_one_update_permanent_lines_stay)
{
	test::RenderTypes types;
	WorldServices s;
	TestWorld w(s);
	w->frame_lines()->add({0, 0, 0}, {1, 0, 0}, 0xFFFF0000u);
	w->frame_lines()->add({0, 0, 0}, {0, 1, 0}, 0xFFFF0000u);
	w->permanent_lines()->add({0, 0, 0}, {0, 0, 1}, 0xFF00FF00u);
	w->frame_lines_2d()->add({0, 0, 0}, {5, 5, 0}, 0xFF0000FFu);
	w->update(0.1f, 0.1f);
	EXPECT_EQ(0u, w->frame_lines()->line_segments().size());
	EXPECT_EQ(0u, w->frame_lines_2d()->line_segments().size());
	EXPECT_EQ(1u, w->permanent_lines()->line_segments().size());
	// What was dispatched: the frame lines, the permanent lines and the 2D lines,
	// in that order, then the physics world's three, the sound world's and the
	// vector fields' debug lines (none: debug drawing is off).
	RenderPackageStream& rps = w.srs.render_package_stream(0);
	rps.reset_read_head();
	RenderPackageStream::MessageHeader* h;
	void* data;
	std::vector<std::pair<unsigned, unsigned>> dispatched;
	while (rps.get_message(&h, &data)) {
		LineObjectDrawer::DispatchLinesPackage p;
		memcpy(&p, data, sizeof(p));
		if (p.header.object_type == RenderLineObjectDrawer::TYPE)
			dispatched.push_back({p.header.handle, p.n_lines});
	}
	const unsigned depth = w->line_object_drawer()->render_handle, flat = w->line_object_drawer_2d()->render_handle;
	EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{
	              {depth, 2}, {depth, 1}, {flat, 1}, {depth, 0}, {depth, 0}, {depth, 0}, {depth, 0}, {depth, 0}}),
	          dispatched);
}

TEST(WorldUpdate, update_unit_reflects_one_unit_at_once)
{
	test::RenderTypes types;
	WorldServices s;
	TestWorld w(s);
	std::vector<Unit*> units = spawn(w, 2, 3);
	units[1]->scene_graph().set_local(2, test::translated(9.0f, 0.0f, 0.0f));
	w.srs.reset();
	w->update_unit(*units[1]);
	EXPECT_EQ(9.0f, x_of(units[1], 2));
	ASSERT_EQ(2u, w.srs.n_active_streams());
	std::multimap<unsigned, test::ReflectedGraph> graphs = test::reflected_graphs(w.srs);
	ASSERT_EQ(1u, graphs.size());
	EXPECT_EQ(1u, graphs.begin()->second.stream);
	EXPECT_EQ(std::vector<int>{2}, graphs.begin()->second.nodes);
	// Nothing moving and nothing linked: the reflection job takes no stream.
	w->update(0.1f, 0.1f);
	EXPECT_EQ(2u, w.srs.n_active_streams());
}
