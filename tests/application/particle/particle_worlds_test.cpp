/*
 * Plays small effects through a game-side particle world and its render-side twin and checks what
 * both sides report. The builders at the top make effects that the tests load by name into a
 * ParticleWorlds; a test then calls w.game, runs w.frame() and looks at w.render or asks w.game
 * again. A frame applies the packages, updates the render side and then collects its results, so a
 * call on the game side reaches the render side with the next frame, and the game side learns of
 * an ended system a frame after it left the playing list.
 */
#include "application/particle/particle_world_implementation.h"
#include "application/particle/render_particle_world_implementation.h"

#include "application/particle/particle_events.h"
#include "application/particle/particle_system.h"
#include "application/particle/render_owned.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/particle/particle_worlds_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kelvaron {

namespace particle_worlds_test_file {

using datagen::particle_operator;
namespace pwp = particle_world_packages;

// The channel list fixes the layout ML, and the operators below are built from ML's entries.
// Effects made from this cloud must keep these channels, or their operators would address the
// wrong data.
datagen::ParticleCloudDesc moving_cloud()
{
	datagen::ParticleCloudDesc c;
	c.capacity = 16;
	c.channels = {{"position", 16}, {"velocity", 16}, {"bounces", 4}, {"age", 4}, {"life", 4}};
	c.position_channel = "position";
	c.max_radius = 0.5f;
	return c;
}

const datagen::ParticleLayout ML = moving_cloud().layout();

// Four particles at once on the first update, moving 1 m/s along x for good.
datagen::ParticleEffectDesc burst(uint32_t casts_shadows = 0, uint32_t disable_culling = 0, uint32_t clouds = 1)
{
	datagen::ParticleCloudDesc c = moving_cloud();
	// Particles get a life of 1000 and the effect one of 100, far longer than the tests play, so
	// counts stay put unless a test ends something.
	c.initializers = {particle_operator(15, {ML["life"], 1000.0f}), particle_operator(16, {ML["velocity"], 1.0f, 0.0f, 0.0f})};
	// The burst has to stay the last simulator: the loop below swaps it through back(), and idle()
	// removes it with pop_back().
	c.simulators = {particle_operator(0, {ML["age"], ML["life"]}), particle_operator(1, {ML["position"], ML["velocity"]}),
	                particle_operator(12, test::burst_fields({{-1.0f, 4}}))};
	datagen::ParticleEffectDesc e;
	e.life_time = 100.0f;
	e.casts_shadows = casts_shadows;
	e.disable_culling = disable_culling;
	for (uint32_t i = 0; i < clouds; ++i) {
		// The copy is taken before the burst is exchanged, so the first cloud emits 4 particles
		// and each further one 2; two clouds make 6.
		e.clouds.push_back(c);
		c.simulators.back() = particle_operator(12, test::burst_fields({{-1.0f, 2}}, i + 1));
	}
	return e;
}

// Emits nothing, ever, and so plays with an empty box until destroyed.
datagen::ParticleEffectDesc idle()
{
	datagen::ParticleEffectDesc e = burst();
	e.clouds[0].simulators.pop_back();
	// The order gives the indices the tests use: v is 0 and w is 1.
	e.variables = {{"v", {1, 2, 3}}, {"w", {4, 5, 6}}};
	return e;
}

// Asks the world for its ground the first time it runs.
datagen::ParticleEffectDesc grounded()
{
	datagen::ParticleEffectDesc e = idle();
	e.clouds[0].simulators.push_back(particle_operator(
	    13, {ML["position"], ML["velocity"], ML["bounces"], 0.5f, 0.2f, 0.1f, 4.0f, 3u, 1000}));
	return e;
}

const std::map<std::string, datagen::ParticleEffectDesc>& effects()
{
	static const std::map<std::string, datagen::ParticleEffectDesc> e = {
	    {"fx/burst", burst()},       {"fx/shadow", burst(1)}, {"fx/unculled", burst(0, 1)},
	    {"fx/two_clouds", burst(0, 0, 2)}, {"fx/idle", idle()},   {"fx/grounded", grounded()},
	};
	return e;
}

Matrix4x4 at(float x, float y = 0.0f, float z = 0.0f)
{
	Matrix4x4 m = matrix4x4_identity();
	set_translation(m, {x, y, z});
	return m;
}

unsigned count_records(const EventStream& events, unsigned type)
{
	unsigned n = 0;
	const char* end = events.end();
	for (const char* r = events.begin(); r && static_cast<size_t>(end - r) >= event::HEADER_SIZE; r = event::next(r))
		n += event::type(r) == type;
	return n;
}

// A scene graph of two nodes at x = 0 and x = 1 with its render-side copy.
struct Graph {
	// The render-side copy is made from sg with its handle already set, and the entry in w.graphs
	// is what the fixture looks up for a LINK package that names the handle. That entry is a plain
	// pointer, so a test that lets the graph go first clears w.graphs.
	explicit Graph(test::ParticleWorlds& w, unsigned handle) : owned(test::mold(2)), sg(*owned)
	{
		sg.render_handle = handle;
		rsg = std::make_unique<RenderSceneGraph>(memory_globals::default_allocator(), sg);
		w.graphs[handle] = rsg.get();
	}
	// Declared before sg, because members are initialized in this order and sg refers to the graph
	// that owned holds.
	std::unique_ptr<SceneGraph> owned;
	SceneGraph& sg;
	std::unique_ptr<RenderSceneGraph> rsg;
};

// What a frame leaves on the render side, as bytes: the systems' ids and
// orientations, the culling records, the shadow and light lists and the
// count table.
std::vector<char> frame_output(test::ParticleWorlds& w)
{
	std::vector<char> out;
	auto add = [&out](const void* p, size_t n) {
		out.insert(out.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
	};
	for (unsigned i = 0; i < w.render->num_playing(); ++i) {
		const ParticleSystem& s = *w.render->lookup_particle_system()[i];
		const unsigned id = s.id();
		add(&id, sizeof(id));
		add(&s.orientation(), sizeof(Matrix4x4));
	}
	for (const ParticleCullingObjects& list :
	     {w.render->culling_objects(), w.render->shadow_culling_objects(), w.render->light_culling_objects()}) {
		add(&list.count, sizeof(list.count));
		add(list.objects, sizeof(culling::Object) * list.count);
	}
	const Array<char>& table = w.game->render_owned().particle_counts;
	add(table.begin(), table.size());
	return out;
}

// Systems created, moved, moved again and ended over six frames; with
// `walk`, each frame also asks something of a system that is not there, which
// has the frame walk every system rather than leave its moves to the job.
std::vector<std::vector<char>> moving_frames(bool walk)
{
	std::map<std::string, datagen::ParticleEffectDesc> fx = effects();
	datagen::ParticleEffectDesc brief = idle();
	// At 1/30 s a frame the age is 0.033 after one update and 0.067 after two, so the effect ends
	// in its second update.
	brief.life_time = 0.05f;
	fx["fx/brief"] = brief;
	test::ParticleWorlds w(fx);
	RenderPackageStream stop(memory_globals::default_allocator());
	// Written once and read again in each walking frame after the read head is reset. Ids count up
	// from 1, so 0xFFFFFF names no system here.
	pwp::stop_spawning(stop, RenderStatePackageHeader{RenderParticleWorld::TYPE, 3}, 0xFFFFFFu);
	const char* names[] = {"fx/burst", "fx/shadow", "fx/two_clouds", "fx/brief", "fx/unculled", "fx/burst"};
	std::vector<std::vector<char>> frames;
	std::vector<unsigned> ids;
	std::map<unsigned, float> moved_to;
	for (unsigned frame = 0; frame < 6; ++frame) {
		ids.push_back(w.game->create(IdString64(names[frame]), at(0)));
		moved_to[ids.back()] = 0.0f;
		// Every other system moves, the newest at once, before its first update.
		for (unsigned k = frame % 2; k < ids.size(); k += 2) {
			// k runs over the parity of the frame, and the newest index equals the frame, so it is
			// included: in frame 3 the indices 1 and 3 go to x = 10 and x = 12.
			w.game->move(ids[k], at(float(3 * frame + k)));
			moved_to[ids[k]] = float(3 * frame + k);
		}
		// Applied before the extra request so that both reach the render side ahead of the update;
		// the apply inside w.frame() then finds the streams reset.
		w.apply();
		stop.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		while (walk && stop.get_message(&h, &data))
			w.render->update(h->type, static_cast<RenderStatePackageHeader*>(data), nullptr);
		w.frame();
		frames.push_back(frame_output(w));
		for (unsigned i = 0; i < w.render->num_playing(); ++i) {
			const ParticleSystem& s = *w.render->lookup_particle_system()[i];
			EXPECT_EQ(moved_to[s.id()], translation(s.orientation()).x) << "system " << s.id() << ", frame " << frame;
		}
	}
	EXPECT_LT(w.render->num_playing(), ids.size()) << "the brief system ended on the way";
	return frames;
}

}  // namespace particle_worlds_test_file

using namespace particle_worlds_test_file;

// Follows one id through its end: destroy writes a request, the next frame takes the system off
// the playing list, and the frame after that deletes and reports it.
TEST(ParticleWorld, ids_count_from_one_and_an_effect_plays_until_the_render_side_reports_it_gone)
{
	test::ParticleWorlds w(effects());
	const unsigned a = w.game->create(IdString64("fx/burst"), at(1));
	const unsigned b = w.game->create(IdString64("fx/burst"), at(2));
	EXPECT_EQ(1u, a);
	EXPECT_EQ(2u, b);
	w.frame();
	ASSERT_EQ(2u, w.render->num_playing());

	w.game->destroy(a);
	EXPECT_TRUE(w.game->is_playing(a)) << "until the render side has applied the destroy";
	// Asking again while the end is pending changes nothing: a single system is being destroyed
	// after the frame.
	w.game->destroy(a);
	w.frame();
	EXPECT_EQ(1u, w.render->num_playing());
	EXPECT_EQ(1u, w.render->num_destroying());
	EXPECT_TRUE(w.game->is_playing(a)) << "the system is deleted, and reported, one update later";
	w.frame();
	EXPECT_FALSE(w.game->is_playing(a));
	EXPECT_TRUE(w.game->is_playing(b));
	EXPECT_EQ(0u, w.render->num_destroying());
	// Id 1 is free by now and still not handed out again, so an old id kept by a caller does not
	// name the new effect.
	EXPECT_EQ(3u, w.game->create(IdString64("fx/burst"), at(3)));
}

TEST(ParticleWorld, a_system_created_and_destroyed_in_one_frame_is_never_simulated)
{
	test::ParticleWorlds w(effects());
	// A grounded system asks for its grid the first time it runs.
	const unsigned kept = w.game->create(IdString64("fx/grounded"), at(0));
	w.frame();
	EXPECT_EQ(1u, count_records(w.events, ParticleGridSampleRequest::type));
	w.game->destroy(kept);

	const unsigned gone = w.game->create(IdString64("fx/grounded"), at(0));
	// Both packages are applied in the same frame, the create stream before the destroy stream, so
	// the system is already on its way out when the update starts.
	w.game->destroy(gone);
	w.frame();
	// The events hold the last frame's records only, so the request of the first frame is not
	// counted again.
	EXPECT_EQ(0u, count_records(w.events, ParticleGridSampleRequest::type));
	EXPECT_EQ(0u, w.render->num_playing());
	w.frame();
	EXPECT_FALSE(w.game->is_playing(gone));
	EXPECT_FALSE(w.game->is_playing(kept));
}

TEST(ParticleWorld, sampled_heights_come_back_as_a_package_to_the_grid_that_asked)
{
	test::ParticleWorlds w(effects());
	const unsigned id = w.game->create(IdString64("fx/grounded"), at(2, 3, 7));
	w.frame();
	std::vector<ParticleGridSampleRequest> requests;
	event::for_each(w.events, [&](const char* r) {
		if (event::type(r) == ParticleGridSampleRequest::type)
			requests.push_back(event::event<ParticleGridSampleRequest>(r));
	});
	ASSERT_EQ(1u, requests.size());
	// The layout of a 3-point grid 4 across about the effect, asked from its height.
	const ParticleGridSampleRequest q = requests[0];
	// Three points span 4 in two cells, so a cell is 4 / 2 = 2, and the grid starts half its width
	// before the effect: x = 2 - 2 = 0 and y = 3 - 2 = 1.
	EXPECT_EQ(0.0f, q.min_x);
	EXPECT_EQ(1.0f, q.min_y);
	EXPECT_EQ(2.0f, q.cell_size);
	EXPECT_EQ(3u, q.cells);
	EXPECT_EQ(7.0f, q.z);
	ParticleSystem* s = w.render->find(id);
	ASSERT_NE(nullptr, s);
	// q.grid names the grid on the render side, and the lookup returns it only if the size matches
	// too, which keeps heights of another size out.
	CollisionGrid* g = s->collision_grid_at(q.grid, 3);
	ASSERT_NE(nullptr, g);
	EXPECT_EQ(collision_grid::EMPTY_HEIGHT, collision_grid::height(*g, 4)) << "nothing arrived yet";
	EXPECT_EQ(nullptr, s->collision_grid_at(q.grid, 4)) << "a grid of another size is not this one";

	float heights[9];
	for (unsigned i = 0; i < 9; ++i)
		heights[i] = float(i);
	// The reply is written as a package and lands in the grid g when the next frame applies it.
	w.game->collision_grid_reply(q, heights);
	w.frame();
	for (unsigned i = 0; i < 9; ++i)
		EXPECT_EQ(float(i), collision_grid::height(*g, i));

	// An answer for a system gone meanwhile is dropped.
	w.game->destroy(id);
	w.frame();
	w.frame();
	ASSERT_EQ(nullptr, w.render->find(id));
	// q still names the grid of a deleted system, so the answer must not be written through that
	// pointer.
	w.game->collision_grid_reply(q, heights);
	w.frame();
}

TEST(ParticleWorld, culling_records_carry_the_visibility_of_their_box_and_lists_hold_plain_indices)
{
	test::ParticleWorlds w(effects());
	const unsigned idle = w.game->create(IdString64("fx/idle"), at(0));
	const unsigned unculled = w.game->create(IdString64("fx/unculled"), at(0));
	const unsigned shadow = w.game->create(IdString64("fx/shadow"), at(0));
	const unsigned plain = w.game->create(IdString64("fx/burst"), at(0));
	// The first update emits; the second sees the particles in the boxes.
	w.frame();
	w.frame();
	const ParticleCullingObjects objects = w.render->culling_objects();
	ASSERT_EQ(4u, objects.count);
	// Keyed by system id, because a record's id is just a place among the playing systems. The
	// pointers refer to the render side's records and are not used after the next frame.
	std::map<unsigned, const culling::Object*> by_id;
	for (unsigned i = 0; i < objects.count; ++i) {
		const culling::Object& o = objects.objects[i];
		EXPECT_EQ(i, o.id) << "no flag bit is left in the id";
		EXPECT_EQ(ParticleSystem::TYPE, o.type);
		by_id[w.render->lookup_particle_system()[i]->id()] = &o;
	}
	// A system without particles is still listed, with flag 0, so the records stay in step with
	// the playing systems.
	EXPECT_EQ(0u, by_id[idle]->visibility_flag);
	EXPECT_EQ(0.0f, get_x(by_id[idle]->min));
	EXPECT_EQ(1.0f, get_w(by_id[idle]->max));
	EXPECT_EQ(7u, by_id[unculled]->visibility_flag);
	EXPECT_EQ(1u, by_id[shadow]->visibility_flag);
	EXPECT_EQ(1u, by_id[plain]->visibility_flag);
	EXPECT_LT(get_x(by_id[plain]->min), get_x(by_id[plain]->max));

	const ParticleCullingObjects shadows = w.render->shadow_culling_objects();
	ASSERT_EQ(1u, shadows.count);
	// The id in a shadow record is an index into the playing systems, not into the shadow list.
	EXPECT_EQ(shadow, w.render->lookup_particle_system()[shadows.objects[0].id]->id());
	EXPECT_EQ(0u, w.render->light_culling_objects().count);

	// dt 0 simulates nothing and still lists every system.
	const float x = get_x(by_id[plain]->max);
	w.frame(0.0f);
	EXPECT_EQ(4u, w.render->culling_objects().count);
	for (unsigned i = 0; i < 4; ++i)
		if (w.render->lookup_particle_system()[i]->id() == plain)
			EXPECT_EQ(x, get_x(w.render->culling_objects().objects[i].max));
}

// The shadow list is read from flags kept with each playing system: it must
// follow the systems as others end and the last one moves into each gap.
TEST(ParticleWorld, the_shadow_list_holds_the_casters_playing_as_systems_come_and_go)
{
	test::ParticleWorlds w(effects());
	// Builds the expected list from the playing systems themselves and compares it byte for byte,
	// ids included, so a shadow record left over from a system's former place fails. An ASSERT in
	// here ends the lambda, not the test.
	auto expect_casters_listed = [&w](unsigned expected, const char* when) {
		std::vector<culling::Object> casters;
		for (unsigned i = 0; i < w.render->num_playing(); ++i)
			if (w.render->lookup_particle_system()[i]->casts_shadows())
				casters.push_back(w.render->culling_objects().objects[i]);
		const ParticleCullingObjects shadows = w.render->shadow_culling_objects();
		ASSERT_EQ(expected, casters.size()) << when;
		ASSERT_EQ(expected, shadows.count) << when;
		EXPECT_EQ(0, memcmp(casters.data(), shadows.objects, sizeof(culling::Object) * expected)) << when;
	};
	const unsigned first = w.game->create(IdString64("fx/shadow"), at(0));
	const unsigned plain = w.game->create(IdString64("fx/burst"), at(1));
	w.game->create(IdString64("fx/shadow"), at(2));
	w.frame();
	expect_casters_listed(2, "all three playing");
	// The plain system holds place 1 and the last caster place 2; the caster moves to place 1, and
	// its flag has to move with it.
	w.game->destroy(plain);
	w.frame();
	expect_casters_listed(2, "a caster moved into the plain one's place");
	w.game->destroy(first);
	w.frame();
	expect_casters_listed(1, "one caster left");
	w.game->create(IdString64("fx/shadow"), at(3));
	w.game->create(IdString64("fx/burst"), at(4));
	w.frame();
	expect_casters_listed(2, "a caster and a plain one added");
}

TEST(ParticleWorld, the_count_table_holds_every_system_and_cloud_of_the_last_update)
{
	test::ParticleWorlds w(effects());
	EXPECT_EQ(0u, w.game->num_particles());
	EXPECT_EQ(0u, w.game->render_owned().particle_counts.size()) << "empty before the first update";
	w.frame();
	EXPECT_EQ(12u, w.game->render_owned().particle_counts.size()) << "the bare header without systems";

	const unsigned one = w.game->create(IdString64("fx/burst"), at(0));
	const unsigned two = w.game->create(IdString64("fx/two_clouds"), at(0));
	w.frame();
	w.frame();
	// Header 12, two systems of 12 each, and 1 + 2 = 3 clouds of 4 each: 48 bytes.
	EXPECT_EQ(12u + 12u * 2 + 4u * 3, w.game->render_owned().particle_counts.size());
	EXPECT_EQ(4u, w.game->num_particles(one));
	EXPECT_EQ(4u, w.game->num_particles(one, 0));
	EXPECT_EQ(0u, w.game->num_particles(one, 1));
	EXPECT_EQ(6u, w.game->num_particles(two));
	EXPECT_EQ(4u, w.game->num_particles(two, 0));
	EXPECT_EQ(2u, w.game->num_particles(two, 1));
	EXPECT_EQ(0u, w.game->num_particles(two, 2));
	EXPECT_EQ(0u, w.game->num_particles(99));
	EXPECT_EQ(10u, w.game->num_particles());
}

// What the render side lists after systems ended: the systems left, in the
// order that moving the last system into each gap gives, with culling records,
// the shadow list and the count table in that order.
TEST(ParticleWorld, ended_systems_leave_with_the_last_system_moved_into_each_gap)
{
	std::map<std::string, datagen::ParticleEffectDesc> fx = effects();
	datagen::ParticleEffectDesc brief = idle();
	brief.life_time = 0.05f;
	fx["fx/brief"] = brief;
	test::ParticleWorlds w(fx);
	std::vector<unsigned> ids;
	for (const char* name : {"fx/burst", "fx/brief", "fx/shadow", "fx/brief", "fx/brief", "fx/two_clouds"})
		ids.push_back(w.game->create(IdString64(name), at(0)));
	// The second update ends the brief ones; they leave at the next.
	w.frame();
	w.frame();
	EXPECT_EQ(6u, w.render->num_playing());
	w.frame();
	// Places 1, 3 and 4 end. The last system, place 5, fills place 1, and the brief ones behind
	// the shadow effect drop off the tail, so 0, 5, 2 remain.
	const std::vector<unsigned> left = {ids[0], ids[5], ids[2]};
	ASSERT_EQ(left.size(), w.render->num_playing());
	EXPECT_EQ(3u, w.render->num_destroying());
	const ParticleCullingObjects objects = w.render->culling_objects();
	ASSERT_EQ(left.size(), objects.count);
	for (unsigned i = 0; i < left.size(); ++i) {
		EXPECT_EQ(left[i], w.render->lookup_particle_system()[i]->id()) << i;
		EXPECT_EQ(i, objects.objects[i].id);
	}
	const ParticleCullingObjects shadows = w.render->shadow_culling_objects();
	ASSERT_EQ(1u, shadows.count);
	EXPECT_EQ(2u, shadows.objects[0].id);
	EXPECT_EQ(0, memcmp(&objects.objects[2], &shadows.objects[0], sizeof(culling::Object)));

	const Array<char>& table = w.game->render_owned().particle_counts;
	// Clouds per system in the new order, then their particles in one flat list: 4 for burst, 4
	// and 2 for two_clouds, 4 for shadow, 14 in all.
	const unsigned ncs[] = {1, 2, 1}, clouds[] = {4, 4, 2, 4};
	Array<char> expected(memory_globals::default_allocator());
	particle_counts::build(expected, 3, left.data(), ncs, clouds);
	ASSERT_EQ(expected.size(), table.size());
	EXPECT_EQ(0, memcmp(expected.begin(), table.begin(), table.size()));
	EXPECT_EQ(14u, w.game->num_particles());
	EXPECT_EQ(0u, w.game->num_particles(ids[1]));

	// Ended between updates, by time advanced past its life: gone at the next one.
	const unsigned late = w.game->create(IdString64("fx/brief"), at(0));
	w.frame();
	ASSERT_EQ(4u, w.render->num_playing());
	// The frame before left its age at about 0.033, still below 0.05. The added second is applied
	// ahead of the update, so the system leaves the playing list in that update and not one later.
	w.game->advance_time(late, 1.0f);
	w.frame();
	EXPECT_EQ(3u, w.render->num_playing());
	EXPECT_EQ(nullptr, w.render->find(late));
}

// A frame whose only requests are moves leaves them to the frame's job, whose
// threads read them at once; the same frames with another request walk every
// system first. Both leave the same bytes, frame by frame.
TEST(ParticleWorldThreaded, moves_made_by_the_frame_job_match_moves_made_by_the_walk)
{
	const std::vector<std::vector<char>> job = moving_frames(false), walk = moving_frames(true);
	ASSERT_EQ(walk.size(), job.size());
	for (size_t i = 0; i < job.size(); ++i)
		EXPECT_TRUE(job[i] == walk[i]) << "frame " << i;
}

// Ids far apart may share their place in what the job tests first: only the
// id moved moves.
TEST(ParticleWorld, a_move_moves_only_its_system_among_ids_far_apart)
{
	test::ParticleWorlds w(effects());
	// Two ids differ from 5 by 2^14 and 2^20, and 6 is its neighbour. All are below 2^24, so they
	// turn into float positions without rounding.
	const unsigned ids[] = {5, 5 + (1u << 14), 5 + (1u << 20), 6};
	RenderPackageStream created(memory_globals::default_allocator());
	for (unsigned id : ids)
		pwp::create(created, RenderStatePackageHeader{RenderParticleWorld::TYPE, 3}, w.resource("fx/idle"), at(0), id,
		            IdString64("fx/idle"));
	RenderPackageStream::MessageHeader* h;
	void* data;
	while (created.get_message(&h, &data))
		w.render->update(h->type, static_cast<RenderStatePackageHeader*>(data), nullptr);
	w.render->update(1.0f / 30.0f, nullptr);
	for (unsigned moved = 0; moved < 4; ++moved) {
		w.render->move(ids[moved], at(float(ids[moved])));
		w.render->update(1.0f / 30.0f, nullptr);
		// After each round the ids moved so far stand at x = id and the rest still at 0, so a move
		// that hits a second system shows at once.
		for (unsigned i = 0; i < 4; ++i)
			EXPECT_EQ(i <= moved ? float(ids[i]) : 0.0f, translation(w.render->find(ids[i])->orientation()).x)
			    << "id " << ids[i] << " after moving " << ids[moved];
	}
}

TEST(ParticleWorld, the_first_variable_set_and_the_last_move_of_a_frame_win)
{
	test::ParticleWorlds w(effects());
	const unsigned id = w.game->create(IdString64("fx/idle"), at(0));
	EXPECT_EQ(1u, w.game->find_variable(IdString64("fx/idle"), IdString32("w")));
	EXPECT_EQ(0xFFFFFFFFu, w.game->find_variable(IdString64("fx/idle"), IdString32("nope")));
	w.frame();
	w.game->set_variable(id, 1, {7, 7, 7});
	// Ignored, because the value 7 set earlier in the frame for index 1 stands. Moves go the other
	// way: x = 6 replaces x = 5.
	w.game->set_variable(id, 1, {8, 8, 8});
	w.game->set_variable(id, 0, {9, 9, 9});
	w.game->move(id, at(5));
	w.game->move(id, at(6));
	// An index past the effect's variables is dropped with a warning.
	w.game->set_variable(id, 2, {1, 1, 1});
	w.game->set_variable(id, 0xFFFFFFFFu, {1, 1, 1});
	w.frame();
	ParticleSystem* s = w.render->find(id);
	ASSERT_NE(nullptr, s);
	EXPECT_EQ(7.0f, s->variables()[1].x);
	EXPECT_EQ(9.0f, s->variables()[0].x);
	EXPECT_EQ(6.0f, translation(s->orientation()).x);
	ASSERT_EQ(2u, s->variables().size());
}

TEST(ParticleWorld, an_orphan_under_destroy_goes_down_in_the_same_update_and_is_reported_one_later)
{
	test::ParticleWorlds w(effects());
	Graph g(w, 9);
	const unsigned destroyed = w.game->create(IdString64("fx/idle"), at(0));
	// These two have particles, so stopping does not end them.
	const unsigned stopped = w.game->create(IdString64("fx/burst"), at(0));
	const unsigned unlinked = w.game->create(IdString64("fx/burst"), at(0));
	// The local pose is y = 1 and node 1 stands at x = 1, which puts the system at (1, 1).
	w.game->link(destroyed, SceneGraphHandle(&g.sg, 1), at(0, 1), pwp::DESTROY_ORPHAN);
	w.game->link(stopped, SceneGraphHandle(&g.sg, 0), at(0, 2), pwp::STOP_SPAWNING_ORPHAN);
	w.game->link(unlinked, SceneGraphHandle(&g.sg, 0), at(0, 3), pwp::UNLINK_ORPHAN);
	// A new link goes to the front of the graph's list, so the walk meets the effects in reverse
	// order of linking.
	EXPECT_EQ(unlinked, w.game->first_linked_effect(g.sg));
	EXPECT_EQ(stopped, w.game->next_linked_effect(unlinked));
	EXPECT_EQ(destroyed, w.game->next_linked_effect(stopped));
	// The second update counts the particles the first emitted.
	w.frame();
	w.frame();
	ParticleSystem* s = w.render->find(destroyed);
	ASSERT_NE(nullptr, s);
	EXPECT_EQ(1.0f, translation(s->orientation()).x) << "local, then the node's world matrix";
	EXPECT_EQ(1.0f, translation(s->orientation()).y);

	// Both sides have to be told of the graph's end: this clears the game side's links, and
	// destroyed_scene_graph starts the orphan policies on the render side.
	w.game->remove_scene_graph(g.sg);
	EXPECT_EQ(0xFFFFFFFFu, w.game->first_linked_effect(g.sg));
	EXPECT_TRUE(w.game->is_playing(destroyed)) << "kept until the render side reports it";
	w.render->destroyed_scene_graph(g.rsg.get());
	w.graphs.clear();
	w.frame();
	EXPECT_EQ(nullptr, w.render->find(destroyed));
	ASSERT_NE(nullptr, w.render->find(stopped));
	// It keeps playing without emitting because its particles are still alive; the unlinked one
	// goes on emitting without a node.
	EXPECT_FALSE(w.render->find(stopped)->emitting());
	EXPECT_TRUE(w.render->find(unlinked)->emitting());
	EXPECT_EQ(0u, w.render->num_links());
	EXPECT_TRUE(w.game->is_playing(destroyed));
	w.frame();
	EXPECT_FALSE(w.game->is_playing(destroyed));
	EXPECT_TRUE(w.game->is_playing(stopped));
}

TEST(ParticleWorld, a_reload_makes_the_effect_again_under_its_id_pose_and_link)
{
	test::ParticleWorlds w(effects());
	Graph g(w, 9);
	const unsigned linked = w.game->create(IdString64("fx/idle"), at(0));
	const unsigned going = w.game->create(IdString64("fx/idle"), at(0));
	const unsigned other = w.game->create(IdString64("fx/burst"), at(0));
	w.game->link(linked, SceneGraphHandle(&g.sg, 1), at(5), pwp::DESTROY_ORPHAN);
	w.frame();
	ParticleSystem* before = w.render->find(linked);
	ASSERT_NE(nullptr, before);
	// Ages the old system by a second, so an age of one frame later on can come only from a new
	// one.
	w.render->find(linked)->advance_time(1.0f);

	w.game->destroy(going);
	const ParticleSystemResource* r = w.resource("fx/idle");
	w.game->reload(IdString64("fx/idle"), r, r);
	w.frame();
	// Taken down at once, and made again by the game side's collection.
	EXPECT_EQ(1u, w.render->num_playing());
	EXPECT_TRUE(w.game->is_playing(linked));
	EXPECT_EQ(0xFFFFFFFFu, w.game->first_linked_effect(g.sg)) << "the game side forgets the link";
	w.frame();
	ParticleSystem* after = w.render->find(linked);
	ASSERT_NE(nullptr, after);
	EXPECT_FLOAT_EQ(1.0f / 30.0f, after->age()) << "it plays from the start";
	// Local x = 5 on node 1 at x = 1 gives 6.
	EXPECT_EQ(6.0f, translation(after->orientation()).x) << "the render side's link drives it";
	EXPECT_EQ(1u, w.render->num_links());
	EXPECT_EQ(nullptr, w.render->find(going)) << "a pending destroy is not made again";
	EXPECT_FALSE(w.game->is_playing(going));
	EXPECT_NE(nullptr, w.render->find(other));
	EXPECT_EQ(2u, w.render->num_playing());
}

// Linking an effect again moves it to the new node for good: whatever goes
// from the links later, the old one never drives it again.
TEST(ParticleWorld, a_second_link_of_an_effect_takes_the_place_of_its_first)
{
	test::ParticleWorlds w(effects());
	Graph first(w, 9), second(w, 10);
	const unsigned other = w.game->create(IdString64("fx/burst"), at(0));
	const unsigned moved = w.game->create(IdString64("fx/burst"), at(0));
	w.game->link(other, SceneGraphHandle(&first.sg, 0), at(0), pwp::UNLINK_ORPHAN);
	w.game->link(moved, SceneGraphHandle(&first.sg, 0), at(0, 1), pwp::UNLINK_ORPHAN);
	w.frame();
	ASSERT_NE(nullptr, w.render->find(moved));
	EXPECT_EQ(1.0f, translation(w.render->find(moved)->orientation()).y);

	// The effect already hangs on the first graph, and the new link has to replace that one: 2
	// links remain, not 3.
	w.game->link(moved, SceneGraphHandle(&second.sg, 1), at(0, 2), pwp::UNLINK_ORPHAN);
	w.frame();
	EXPECT_EQ(2u, w.render->num_links());
	// Takes one link out of the list, so a leftover of the old link would show in the count or
	// drive the system to the first graph's pose.
	w.game->destroy(other);
	w.frame();
	w.frame();
	EXPECT_EQ(1u, w.render->num_links());
	ParticleSystem* s = w.render->find(moved);
	ASSERT_NE(nullptr, s);
	EXPECT_EQ(1.0f, translation(s->orientation()).x) << "node 1 of the second graph";
	EXPECT_EQ(2.0f, translation(s->orientation()).y);
}

// A graph that goes while its effects wait to be made again after a reload is
// never read again; each effect's policy is carried out on the system made
// again under its id.
TEST(ParticleWorld, a_graph_gone_while_its_effects_are_made_again_orphans_the_new_systems)
{
	test::ParticleWorlds w(effects());
	auto g = std::make_unique<Graph>(w, 9);
	const unsigned destroyed = w.game->create(IdString64("fx/burst"), at(0));
	const unsigned stopped = w.game->create(IdString64("fx/burst"), at(0));
	const unsigned unlinked = w.game->create(IdString64("fx/burst"), at(0));
	w.game->link(destroyed, SceneGraphHandle(&g->sg, 1), at(0, 1), pwp::DESTROY_ORPHAN);
	w.game->link(stopped, SceneGraphHandle(&g->sg, 0), at(0, 2), pwp::STOP_SPAWNING_ORPHAN);
	w.game->link(unlinked, SceneGraphHandle(&g->sg, 1), at(0, 3), pwp::UNLINK_ORPHAN);
	w.frame();
	ASSERT_EQ(3u, w.render->num_playing());

	const ParticleSystemResource* r = w.resource("fx/burst");
	w.game->reload(IdString64("fx/burst"), r, r);
	w.game->remove_scene_graph(g->sg);
	w.render->destroyed_scene_graph(g->rsg.get());
	w.graphs.clear();
	g.reset();
	w.frame();
	EXPECT_EQ(0u, w.render->num_playing()) << "all three wait to be made again";

	// This frame makes the three systems again and applies the policies to them: one is destroyed,
	// one stopped and one left alone.
	w.frame();
	EXPECT_EQ(0u, w.render->num_links());
	EXPECT_EQ(nullptr, w.render->find(destroyed)) << "its orphan policy took it down";
	EXPECT_EQ(nullptr, w.render->find(stopped)) << "stopped before it emitted, it had nothing left to play";
	ASSERT_NE(nullptr, w.render->find(unlinked));
	EXPECT_TRUE(w.render->find(unlinked)->emitting());
	// Node 1 gave x = 1 and the local pose y = 3; with the graph deleted, both can come only from
	// the pose kept at the reload.
	EXPECT_EQ(1.0f, translation(w.render->find(unlinked)->orientation()).x) << "the pose it was taken down at";
	EXPECT_EQ(3.0f, translation(w.render->find(unlinked)->orientation()).y);
	w.frame();
	EXPECT_FALSE(w.game->is_playing(destroyed));
	EXPECT_FALSE(w.game->is_playing(stopped));
	EXPECT_TRUE(w.game->is_playing(unlinked));
}

TEST(ParticleWorld, without_a_render_side_a_destroyed_effect_goes_at_once_and_nothing_is_written)
{
	test::ParticleWorlds w(effects(), false);
	const unsigned id = w.game->create(IdString64("fx/burst"), at(0));
	EXPECT_EQ(1u, id);
	w.game->move(id, at(1));
	EXPECT_EQ(0u, w.srs.create_package_stream().write_head());
	EXPECT_EQ(0u, w.srs.render_package_stream(0).write_head());
	EXPECT_TRUE(w.game->is_playing(id));
	w.game->destroy(id);
	// With no render side to report the end, destroy itself has to remove the effect and give back
	// its lock.
	EXPECT_FALSE(w.game->is_playing(id));
	EXPECT_EQ(0u, w.srs.destroy_package_stream().write_head());
	// The resource lock went with it.
	EXPECT_FALSE(w.services.rm.is_locked(w.resource("fx/burst")));
}

// No render side takes a reloaded effect down to be made again: the game side
// plays it on under the new resource, whose lock it gives back at the end
// once the reload has moved the lock there.
TEST(ParticleWorld, without_a_render_side_a_reloaded_effect_goes_on_under_the_new_resource)
{
	test::ParticleWorlds w(effects(), false);
	const unsigned id = w.game->create(IdString64("fx/idle"), at(0));
	const ParticleSystemResource* old = w.resource("fx/idle");
	// Another loaded effect stands in for the reloaded copy.
	const ParticleSystemResource* replacement = w.resource("fx/burst");
	w.game->reload(IdString64("fx/idle"), old, replacement);
	EXPECT_EQ(0u, w.srs.render_package_stream(0).write_head());
	EXPECT_TRUE(w.game->is_playing(id));
	// A lock is known by its name as well as its resource, so this has to be the 32-bit form of
	// the effect's name that create locked with.
	const IdString32 lock_name(IdString64("fx/idle").id());
	// The test moves the lock by hand. Destroy then has to release it on the replacement; were the
	// effect still tied to the old resource, the replacement would stay locked.
	w.services.rm.unlock(old, lock_name);
	w.services.rm.lock(replacement, lock_name);
	w.game->destroy(id);
	EXPECT_FALSE(w.game->is_playing(id));
	EXPECT_FALSE(w.services.rm.is_locked(replacement));
	EXPECT_FALSE(w.services.rm.is_locked(old));
}

TEST(ParticleWorld, a_playing_effect_holds_one_lock_on_its_resource_until_it_is_destroyed)
{
	test::ParticleWorlds w(effects());
	const ParticleSystemResource* r = w.resource("fx/burst");
	const unsigned id = w.game->create(IdString64("fx/burst"), at(0));
	EXPECT_TRUE(w.services.rm.is_locked(r));
	ASSERT_NE(nullptr, w.game->cloned_materials(id));
	EXPECT_EQ(0u, w.game->cloned_materials(id)->size());
	w.frame();
	ASSERT_NE(nullptr, w.render->material_index(id)) << "an empty map from an empty CLONE_MATERIALS";
	EXPECT_EQ(0u, w.render->material_index(id)->size());
	w.game->destroy(id);
	// The lock goes with the request, before another frame has run, while the render side still
	// holds the system until it has applied the destroy.
	EXPECT_FALSE(w.services.rm.is_locked(r));
	// The second destroy comes when the lock is already given back and must not unlock again.
	w.game->destroy(id);
	w.frame();
	w.frame();
	EXPECT_EQ(nullptr, w.render->material_index(id));
}

TEST(ParticleWorldDeathTest, broken_effects_and_clashing_ids_stop_with_their_texts)
{
	std::map<std::string, datagen::ParticleEffectDesc> broken;
	datagen::ParticleEffectDesc old_version = burst();
	old_version.version = 44;
	broken["fx/old"] = old_version;
	// The world is built inside the statement, so it exists just in the child process that dies.
	EXPECT_DEATH(
	    {
		    test::ParticleWorlds w(broken);
		    w.game->create(IdString64("fx/old"), at(0));
	    },
	    "Particle system resource version mismatch, expected 45, found 44");

	std::map<std::string, datagen::ParticleEffectDesc> bad_visualizer;
	datagen::ParticleEffectDesc v = burst();
	v.clouds[0].visualizers = {datagen::raw_visualizer(3, datagen::Bytes(8, 0))};
	bad_visualizer["fx/bad"] = v;
	EXPECT_DEATH(
	    {
		    test::ParticleWorlds w(bad_visualizer);
		    w.game->create(IdString64("fx/bad"), at(0));
	    },
	    "Bad visualizer");
}

}  // namespace kelvaron

namespace kelvaron {

TEST(ParticleWorldThreaded, systems_of_one_world_update_on_six_workers_and_report_every_particle)
{
	// Six workers share 64 systems, so jobs of one update can run side by side; the results must
	// not depend on which finishes first.
	test::ParticleWorlds w(particle_worlds_test_file::effects(), true, 6);
	std::vector<unsigned> ids;
	for (unsigned i = 0; i < 64; ++i)
		ids.push_back(w.game->create(IdString64(i % 2 ? "fx/burst" : "fx/two_clouds"), particle_worlds_test_file::at(float(i))));
	for (unsigned f = 0; f < 10; ++f)
		w.frame();
	ASSERT_EQ(64u, w.render->culling_objects().count);
	for (unsigned i = 0; i < 64; ++i) {
		EXPECT_EQ(i % 2 ? 4u : 6u, w.game->num_particles(ids[i]));
		// No system ended, so place i still holds the i-th one created.
		EXPECT_EQ(i, w.render->culling_objects().objects[i].id);
	}
	EXPECT_EQ(32u * 4 + 32u * 6, w.game->num_particles());
}

}  // namespace kelvaron
