/*
 * Builds worlds on a shared set of test services and checks what they create, hand out and give
 * back. Each test makes its services first and its world after them, so the world, declared later,
 * is gone before the services it uses. The tests then drive the world directly and compare its
 * counts, its stored pointers and the messages it writes to the render stream. Ownership is the
 * common thread: whatever the world creates must leave its lists when destroyed by hand, or go
 * with the world. The death tests at the end pin down the assertion text for calls that break a
 * precondition.
 */
#include "application/world/world.h"

#include "application/gui/gui_world.h"
#include "application/level/level.h"
#include "application/rendering/shading_environment.h"
#include "tools/datagen/shading_environment_writer.h"
#include "application/sound/sound_world.h"
#include "application/world/unit.h"
#include "application/world/unit_reference.h"
#include "application/world/world_replay.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "engine/ai/navigation_mesh.h"
#include "engine/physics/physics_world.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/line_object_drawer.h"
#include "tests/application/level/level_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/engine/ai/navigation_test_meshes.h"
#include "tests/engine/physics/physics_world_counts.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvaron;
using test::TestWorld;
using test::WorldServices;

namespace {

// The four flags are positional and of one type, so a swapped pair still compiles. The order is
// physics, sound and rendering off, then replay on.
WorldConfig config_with(bool disable_physics, bool disable_sound, bool disable_rendering, bool enable_replay)
{
	// Starts from the default configuration, so settings not named here keep their defaults.
	WorldConfig c;
	c.disable_physics = disable_physics;
	c.disable_sound = disable_sound;
	c.disable_rendering = disable_rendering;
	c.enable_replay = enable_replay;
	return c;
}

}  // namespace

TEST(World, a_default_world_has_every_service_but_replay_and_decals)
{
	WorldServices s;
	TestWorld w(s);
	EXPECT_TRUE(w->has_physics());
	EXPECT_EQ(1u, s.sdk.num_worlds());
	// The depth-tested drawer is not a separate object: the world hands out the one its physics
	// world draws with.
	EXPECT_EQ(&w->physics_world()->line_drawer(), w->line_object_drawer());
	EXPECT_TRUE(w->rendering());
	EXPECT_FALSE(w->sound_world()->disabled());
	EXPECT_EQ(nullptr, w->replay());
	EXPECT_EQ(nullptr, w->decal_world());
	EXPECT_NE(nullptr, w->baked_light_world());
	EXPECT_NE(nullptr, w->particle_world());
	EXPECT_NE(nullptr, w->gui_world());
	EXPECT_NE(nullptr, w->story_player());
	EXPECT_NE(nullptr, w->scatter_system());
	EXPECT_NE(nullptr, w->vector_fields());
	EXPECT_NE(nullptr, w->flow_switchboard());
	// The count starts at 1, not 0, so after n updates it reads n + 1.
	EXPECT_EQ(1u, w->update_count());
	EXPECT_EQ(0.0f, w->update_timer().t());
	EXPECT_EQ(0.0f, w->last_scene_time_step());
	EXPECT_TRUE(w->flow_enabled());
	EXPECT_FALSE(w->editor_flow_enabled());
	EXPECT_EQ(-2, w->script_object_ref());
	// Without a zozazed system the world's zozazed interface stays inactive.
	EXPECT_FALSE(w->zozazed()->active());
}

TEST(World, configuration_flags_leave_their_services_out)
{
	WorldServices s;
	{
		TestWorld w(s, config_with(true, false, false, false));
		EXPECT_FALSE(w->has_physics());
		EXPECT_EQ(0u, s.sdk.num_worlds());
		// Updates must cope with the absent physics world and must not create one late, which the
		// SDK's count would show.
		for (int i = 0; i < 3; ++i)
			w->update(0.1f, 0.1f);
		EXPECT_EQ(0u, s.sdk.num_worlds());
	}
	{
		TestWorld w(s, config_with(false, true, true, true));
		EXPECT_TRUE(w->sound_world()->disabled());
		EXPECT_FALSE(w->rendering());
		// The flag has to reach both sides: TestWorld passes its inverse to the render interface,
		// while the world reads it from the configuration.
		EXPECT_FALSE(w.wri.rendering());
		ASSERT_NE(nullptr, w->replay());
	}
}

TEST(World, physics_is_stepped_only_with_a_physics_world_and_no_video)
{
	WorldServices s;
	TestWorld w(s);
	// Counting has to start before the first update, or the totals below would miss steps.
	test::PhysicsCallCounts calls(*w->physics_world());
	w->update(0.25f, 0.5f);
	w->update(0.25f, 0.5f);
	EXPECT_EQ(2u, calls.updates);
	// Two updates of 0.25 give 0.5, so physics runs on the first argument. The second one, 0.5 per
	// update, would have given 1.0.
	EXPECT_FLOAT_EQ(0.5f, calls.simulated_time);
	test::FakeVideo video;
	w->gui_world()->video_players().push_back(&video);
	w->update(0.25f, 0.5f);
	EXPECT_EQ(2u, calls.updates);
	// The list holds a plain pointer to a local that is destroyed before the world, so it must be
	// emptied here.
	w->gui_world()->video_players().clear();
	// Queries and events are processed in every update, stepped or not.
	EXPECT_EQ(3u, calls.query_passes);
}

// Leaves one of nearly everything a world can own undestroyed, then deletes the world and checks
// that the outside counts return to where they began.
TEST(World, destruction_leaves_nothing_registered_or_allocated)
{
	datagen::LooseDatabase db = test::editor_material_database();
	test::add_level(db, "levels/nested", datagen::LevelRecord());
	WorldServices s(3, &db);
	test::EditorMaterials materials(s.rm);
	test::LoadedResources levels(s.rm, {"levels/nested"});
	test::RecordingFlow graph("level");
	graph.source(1, test::flow_kinds::DELAY);
	datagen::LevelRecord record = test::level_with_flow(graph.blob());
	record.nested_levels = {{1, datagen::id64("levels/nested")}};
	test::LoadedLevel level(record);
	// Taken before the world exists, so units alive elsewhere in the process do not disturb the
	// comparison.
	const unsigned references = unit_reference::num_units();
	{
		TestWorld w(s);
		std::unique_ptr<SceneGraph> m = test::mold(3, true);
		for (int i = 0; i < 4; ++i)
			w->spawn_unit(*m, matrix4x4_identity(), nullptr, false);
		w->set_anim_moving(*w->unit(0), 10);
		// Links node 0 of unit 1 to node 2 of unit 0. Node 2 is the last of the three-node chain,
		// so a smaller mold would not do.
		w->link(*w->unit(1), 0, *w->unit(0), 2);
		// Unit 3 is the last in the list, so indices 0 to 2 still name the same units in the calls
		// that follow.
		w->destroy_unit(*w->unit(3));
		w->destroy_unit_actor(*w->unit(2), 0);
		w->destroy_unit_physics(*w->unit(2));
		EXPECT_EQ(1u, w->load_level(level.resource, matrix4x4_identity(), IdString64("level"))->num_nested_levels());
		ViewportTemplate t(memory_globals::default_allocator(), ViewportData());
		w->create_viewport(t);
		w->create_debug_lines(true);
		w->create_debug_lines(false)->add({0, 0, 0}, {1, 1, 1}, 0xFFFFFFFFu);
		const navigation::MeshResource parts[2] = {};
		const navigation::MeshResource* list[2] = {&parts[0], &parts[1]};
		const Matrix4x4 tms[2] = {matrix4x4_identity(), matrix4x4_identity()};
		// The returned mesh is dropped on purpose: the world keeps its own record of it and has to
		// free it.
		w->create_merged_navigation_mesh(2, list, tms, navigation::MergeOptions());
		w->set_script_object_ref(-2);
		// Three of the four units are left, and the prototype units of the level and its nested level.
		EXPECT_EQ(references + 5, unit_reference::num_units());
		// Three line drawers, the particle world, six units' graphs, the viewport.
		EXPECT_EQ(11u, w.wri.num_registered());
		// Destroys the world early while the render interface, a member of the same helper, stays
		// alive to be asked what is still registered. Before this the count is 3 + 1 + 6 + 1 = 11.
		// The six graphs are four spawned units and two prototypes, because the destroyed unit has
		// lost its reference but waits for an update to be freed.
		w.destroy();
		EXPECT_EQ(0u, w.wri.num_registered());
		EXPECT_EQ(0u, s.sdk.num_worlds());
	}
	EXPECT_EQ(references, unit_reference::num_units());
	// Every trace allocator of the world, the units and the physics world asserts
	// in its destructor when something is left; getting here means none did.
}

// Viewport order is not stable across a removal. With a, b, c at 0, 1, 2, destroying b puts c at
// index 1 and leaves a at 0, so an index kept from before may name another viewport.
TEST(World, viewports_are_removed_by_moving_the_last_into_the_hole)
{
	WorldServices s;
	TestWorld w(s);
	ViewportTemplate t(memory_globals::default_allocator(), ViewportData());
	Viewport* a = w->create_viewport(t);
	Viewport* b = w->create_viewport(t);
	Viewport* c = w->create_viewport(t);
	EXPECT_EQ(Viewport::VIEWPORT_MARKER, b->_marker);
	EXPECT_NE(RenderStateObject::NOT_INITIALIZED, b->render_handle);
	w->destroy_viewport(*b);
	ASSERT_EQ(2u, w->num_viewports());
	EXPECT_EQ(a, w->viewport(0));
	EXPECT_EQ(c, w->viewport(1));
}

TEST(World, shading_environments_follow_their_resource)
{
	datagen::LooseDatabase db;
	const uint64_t type = datagen::id64("shading_environment");
	datagen::ShadingEnvironmentRecord se;
	datagen::add_shading_variable(se, datagen::SE_SCALAR, datagen::id32("exposure"));
	se.settings = {datagen::shading_setting(se, datagen::id32("default"))};
	// Both resources have the same content under different names, so only the address of the
	// loaded data tells them apart.
	db.resources.push_back({type, datagen::id64("day"), {{0, datagen::shading_environment_file(se), {}}}});
	db.resources.push_back({type, datagen::id64("night"), {{0, datagen::shading_environment_file(se), {}}}});
	WorldServices s(3, &db);
	s.rm.register_type(IdString64("shading_environment"))
	    .load(&shading_environment_resource::load, &shading_environment_resource::destroy);
	// Nothing loads the two resources up front; they are brought in when first asked for by name.
	s.rm.set_autoload_enabled(true);
	TestWorld w(s);
	const IdString64 se_type("shading_environment");
	ShadingEnvironment* a = w->create_shading_environment(IdString64("day"));
	ShadingEnvironment* b = w->create_shading_environment(IdString64("night"));
	ShadingEnvironment* c = w->create_shading_environment(IdString64("day"));
	auto* day = static_cast<ShadingEnvironmentData*>(s.rm.get_void_ptr(se_type, IdString64("day")));
	auto* night = static_cast<ShadingEnvironmentData*>(s.rm.get_void_ptr(se_type, IdString64("night")));
	EXPECT_EQ(day, a->se_data());
	EXPECT_EQ(night, b->se_data());
	// An empty name leaves the environment as it was.
	w->set_shading_environment(*b, IdString64());
	EXPECT_EQ(night, b->se_data());
	w->set_shading_environment(*b, IdString64("day"));
	EXPECT_EQ(day, b->se_data());
	// A reload moves every environment of the old data to the new.
	w->reload_shading_environments(day, night);
	// By now all three environments used day, b since the switch above, so each of them has to end
	// up on night.
	EXPECT_EQ(night, a->se_data());
	EXPECT_EQ(night, b->se_data());
	EXPECT_EQ(night, c->se_data());
	w->destroy_shading_environment(*a);
	EXPECT_EQ(2u, w->num_shading_environments());
	// The environments point into the resource data, so the world must go before that data is
	// unloaded.
	w.destroy();
	s.rm.unload_all_autoloaded();
}

TEST(World, debug_lines_go_back_to_the_drawer_they_came_from)
{
	WorldServices s;
	TestWorld w(s);
	// The drawers may already hold line objects of the world's own, so the test compares against
	// these counts and not against zero.
	const unsigned depth = w->line_object_drawer()->num_line_objects();
	const unsigned no_depth = w->line_object_drawer_no_depth_test()->num_line_objects();
	// Passing true selects the drawer without depth test, false the depth-tested one.
	LineObject* a = w->create_debug_lines(true);
	LineObject* b = w->create_debug_lines(false);
	EXPECT_EQ(no_depth + 1, w->line_object_drawer_no_depth_test()->num_line_objects());
	EXPECT_EQ(depth + 1, w->line_object_drawer()->num_line_objects());
	a->add({0, 0, 0}, {1, 0, 0}, 0xFF0000FFu);
	w->dispatch_debug_lines(*a);
	RenderPackageStream& rps = w.srs.render_package_stream(0);
	rps.reset_read_head();
	RenderPackageStream::MessageHeader* h;
	void* data;
	ASSERT_TRUE(rps.get_message(&h, &data));
	EXPECT_EQ(unsigned(LineObjectDrawer::DISPATCH_LINES), h->type);
	LineObjectDrawer::DispatchLinesPackage p;
	// Copies the package out of the stream's bytes, which avoids relying on their alignment.
	memcpy(&p, data, sizeof(p));
	EXPECT_EQ(w->line_object_drawer_no_depth_test()->render_handle, p.header.handle);
	EXPECT_EQ(a->id(), p.id);
	EXPECT_EQ(1u, p.n_lines);
	EXPECT_EQ(20u, p.lines_offset);
	w->destroy_debug_lines(*a);
	w->destroy_debug_lines(*b);
	// Both counts are checked because a line object returned to the wrong drawer would leave one
	// count too high.
	EXPECT_EQ(no_depth, w->line_object_drawer_no_depth_test()->num_line_objects());
	EXPECT_EQ(depth, w->line_object_drawer()->num_line_objects());
}

TEST(World, drawers_take_the_settings_of_their_kind_of_lines)
{
	WorldServices s;
	TestWorld w(s);
	struct Case {
		LineObjectDrawer* drawer;
		bool is_2d;
		float sort_depth;
		const char* shader;
	} cases[] = {
	    {w->line_object_drawer(), false, 0.95f, "line_object"},
	    {w->line_object_drawer_no_depth_test(), false, 1.0f, "line_object:DEPTH_TEST_DISABLED"},
	    {w->line_object_drawer_2d(), true, 0.0f, "line_object:DEPTH_TEST_DISABLED"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(c.is_2d, c.drawer->is_2d());
		EXPECT_EQ(c.sort_depth, c.drawer->sort_depth());
		// The option after the colon is part of the hashed name. The last two drawers share it and
		// differ only in their 2D flag and sort depth.
		EXPECT_EQ(IdString32(c.shader), c.drawer->shader());
	}
}

TEST(World, merged_navigation_meshes_are_owned_until_destroyed)
{
	WorldServices s;
	TestWorld w(s);
	// Three level meshes of one square each, placed in a row along x.
	const navigation_test_meshes::SourceMesh square({{{0, 1, 2, 3}, {}}}, navigation_test_meshes::square(0, 0));
	const navigation::MeshResource* list[3] = {square.resource(), square.resource(), square.resource()};
	Matrix4x4 tms[3] = {matrix4x4_identity(), matrix4x4_identity(), matrix4x4_identity()};
	set_translation(tms[1], {1, 0, 0});
	set_translation(tms[2], {2, 0, 0});
	navigation::Mesh* a = w->create_merged_navigation_mesh(3, list, tms, navigation::MergeOptions());
	navigation::Mesh* b = w->create_merged_navigation_mesh(2, list, tms, navigation::MergeOptions());
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(3u, a->num_polygons());
	// Three squares of four corners give 12, so corners that coincide at a seam are kept
	// separately. The search below shows that the polygons are connected all the same.
	EXPECT_EQ(12u, a->num_vertices());
	EXPECT_EQ(2u, b->num_polygons());
	// The merged mesh is walkable across its seams, at the identity pose.
	Array<int> path(memory_globals::default_allocator());
	EXPECT_TRUE(a->search(0, 2, navigation::Mesh::SearchOptions(), path));
	EXPECT_EQ(3u, path.size());
	// The third square covers x from 2 to 3, so a point at 2.5 lies in polygon 2.
	EXPECT_EQ(2u, navigation::find_polygon({2.5f, 0.5f, 0}, *a));
	// A pose that is not a number makes no mesh, and the world owns nothing
	// for it.
	Matrix4x4 broken[2] = {matrix4x4_identity(), matrix4x4_identity()};
	set_translation(broken[1], {NAN, 0, 0});
	testing::internal::CaptureStdout();
	EXPECT_EQ(nullptr, w->create_merged_navigation_mesh(2, list, broken, navigation::MergeOptions()));
	EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("[Navigation] Cannot merge"));
	EXPECT_EQ(2u, w->num_navigation_meshes());
	w->destroy_navigation_mesh(a);
	EXPECT_EQ(1u, w->num_navigation_meshes());
	testing::internal::CaptureStdout();
	// A mesh the world does not know is only reported on stdout and the list stays as it is. An
	// unknown viewport, by contrast, ends in an assertion.
	w->destroy_navigation_mesh(a);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("[World] Navigation mesh not found")) << out;
	EXPECT_EQ(1u, w->num_navigation_meshes());
	w->destroy_navigation_mesh(b);
	EXPECT_EQ(0u, w->num_navigation_meshes());
}

TEST(World, a_batch_detached_at_once_leaves_the_others_in_their_order)
{
	WorldServices s;
	TestWorld w(s);
	Unit* u[6];
	for (Unit*& unit : u) {
		unit = w->spawn_unit(*test::mold(1), matrix4x4_identity(), nullptr, false);
		w->set_anim_moving(*unit, 1);
	}
	// The batch is deliberately not in list order. Taking out 4, 1 and 2 must leave 0, 3, 5, so
	// the gaps are closed by shifting, unlike with viewports.
	Unit* const batch[3] = {u[4], u[1], u[2]};
	w->detach_units(batch, 3);
	ASSERT_EQ(3u, w->num_units());
	EXPECT_EQ(u[0], w->unit(0));
	EXPECT_EQ(u[3], w->unit(1));
	EXPECT_EQ(u[5], w->unit(2));
	// Detaching also clears the reference and the place in the moving set at once, so no later
	// update visits a unit that has left.
	for (Unit* d : batch) {
		EXPECT_EQ(unit_reference::null_reference(), d->reference());
		EXPECT_FALSE(w->moving_keyframed().has(d));
	}
	EXPECT_TRUE(w->moving_keyframed().has(u[3]));
	// The world no longer lists these units, so the test has to have them destroyed itself while
	// the world is alive.
	for (Unit* d : batch)
		w->destroy_detached_unit(*d);
}

TEST(World, render_timer_catches_up_with_the_simulated_time)
{
	WorldServices s;
	TestWorld w(s);
	w->update(0.5f, 0.5f);
	w->update(0.25f, 0.25f);
	// One tick covers all updates since the last one: 0.5 + 0.25 = 0.75. A second tick with no
	// update between has a delta of zero.
	w->tick_render_timer();
	EXPECT_FLOAT_EQ(0.75f, w->render_timer().t());
	EXPECT_FLOAT_EQ(0.75f, w->render_timer().delta());
	w->tick_render_timer();
	EXPECT_FLOAT_EQ(0.0f, w->render_timer().delta());
	w->update(0.125f, 1.0f);
	w->tick_render_timer();
	// Only the first argument of the update counts here: the delta is 0.125, not 1.0, and the time
	// becomes 0.75 + 0.125 = 0.875.
	EXPECT_FLOAT_EQ(0.125f, w->render_timer().delta());
	EXPECT_FLOAT_EQ(0.875f, w->render_timer().t());
}

// Each failing call runs in a child process, so the world here is unchanged by it and can be used
// for the next case. The expected texts are regular expressions, hence the escaped parentheses.
TEST(WorldDeathTest, misuse_is_reported)
{
	WorldServices s;
	TestWorld w(s, config_with(true, false, false, false));
	EXPECT_EXIT(w->physics_world(), testing::ExitedWithCode(1), "Assertion failed: _physics_world != nullptr\n\n");
	ViewportTemplate t(memory_globals::default_allocator(), ViewportData());
	// A second world on the same services supplies a viewport that is valid but not in the first
	// world's list.
	TestWorld other(s);
	Viewport* v = other->create_viewport(t);
	EXPECT_EXIT(w->destroy_viewport(*v), testing::ExitedWithCode(1), "Assertion failed: it != _viewports.end\\(\\)\n\n");
	EXPECT_EXIT(w->update(-0.1f, 0.0f), testing::ExitedWithCode(1),
	            "Assertion failed: dt >= 0\n\nWorld timestep must be positive.");
	Unit* u = w->spawn_unit(*test::mold(1), matrix4x4_identity(), nullptr, false);
	// No update completes in this process, so the unit stays queued and its memory is still there
	// when the second call passes it in.
	w->destroy_unit(*u);
	EXPECT_EXIT(w->destroy_unit(*u), testing::ExitedWithCode(1),
	            "Assertion failed: it != end\\(\\)\n\nTrying to remove nonexisting value in vector.");
	Unit* twice = w->spawn_unit(*test::mold(1), matrix4x4_identity(), nullptr, false);
	// The first entry is removed normally; the second then finds nothing, so a batch must not name
	// a unit twice.
	Unit* const batch[2] = {twice, twice};
	EXPECT_EXIT(w->detach_units(batch, 2), testing::ExitedWithCode(1),
	            "Assertion failed: it != end\\(\\)\n\nTrying to remove nonexisting value in vector.");
	test::LoadedLevel empty{datagen::LevelRecord()};
	// Constructed directly and not through load_level, so the world has no record of it.
	Level level(memory_globals::default_allocator(), *empty, *w, matrix4x4_identity(), IdString64());
	EXPECT_EXIT(w->destroy_level(level), testing::ExitedWithCode(1), "Assertion failed: has_level\\(level\\)\n\n");
}
