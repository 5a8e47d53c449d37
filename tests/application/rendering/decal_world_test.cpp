// Decals projected onto a unit's meshes: ids handed out and taken back, the
// triangles cut to the box with their texture coordinates and frames, which
// drawer each material's triangles go to, and the packages that hide, tint and
// remove a decal as a whole, also when the world, a unit or a mesh changes.

#include "application/rendering/decal_world.h"
#include "application/rendering/render_decal_drawer_manager.h"
#include "engine/scene/mesh_object.h"
#include "tests/application/rendering/decal_world_support.h"
#include "tests/application/terrain/terrain_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace kelvaron;

namespace decal_world_test {

using test::AddedDecal;

float area(const std::vector<decal::Vertex>& v)
{
	float sum = 0;
	for (size_t i = 0; i + 2 < v.size(); i += 3)
		sum += 0.5f * length(cross(v[i + 1].p - v[i].p, v[i + 2].p - v[i].p));
	return sum;
}

bool close_to(const Vector3& a, const Vector3& b) { return length(a - b) < 1e-4f; }

class DecalWorldTest : public testing::Test, protected test::DecalScene {
protected:
	DecalWorldTest() { unit = spawn(test::floor_unit()); }

	unsigned project(const Vector3& at, const Vector3& extents = {1, 2, 1}, const char* name = "blood",
	                 const Vector<DecalWorld::MaterialDecalDrawer>* drawers = nullptr, Unit* on = nullptr)
	{
		return decals->project_decal(on ? *on : *unit, test::looking_down(at), extents, IdString32(name), drawers);
	}

	// (type, decal handle) of every package other than ADD_DECAL and TICK.
	std::vector<std::pair<unsigned, unsigned>> take_changes()
	{
		std::vector<std::pair<unsigned, unsigned>> out;
		for (const test::StreamPackage& p : take_packages()) {
			if (p.type == decal::TICK || p.type == decal::ADD_DECAL)
				continue;
			const unsigned handle = p.type == decal::REMOVE_DECAL ? p.as<decal::DecalPackage>().decal_handle
			                        : p.type == decal::SET_VISIBILITY ? p.as<decal::SetVisibilityPackage>().decal_handle
			                                                          : p.as<decal::CustomParamsPackage>().decal_handle;
			out.push_back({p.type, handle});
		}
		return out;
	}
	std::vector<unsigned> entry_handles(unsigned id)
	{
		std::vector<unsigned> out;
		for (const DecalWorld::UnitDecals::DrawerID& e : decals->decals()[id].drawer_ids)
			out.push_back(e.id);
		return out;
	}

	Unit* unit = nullptr;
};

Vector<DecalWorld::MaterialDecalDrawer> drawer_list(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
	Vector<DecalWorld::MaterialDecalDrawer> v(memory_globals::default_allocator());
	for (const auto& p : pairs)
		v.push_back(DecalWorld::MaterialDecalDrawer{IdString32(p.first), IdString32(p.second)});
	return v;
}

}  // namespace decal_world_test

using namespace decal_world_test;

TEST_F(DecalWorldTest, the_configured_database_gives_one_drawer_per_kind)
{
	ASSERT_NE(nullptr, decals);
	ASSERT_NE(nullptr, decals->database());
	EXPECT_EQ(3u, decals->database()->decals.size());
	ASSERT_NE(nullptr, decals->decal_drawer());
	EXPECT_EQ(3u, decals->decal_drawer()->drawers().size());
}

TEST_F(DecalWorldTest, ids_count_up_and_come_back_after_a_remove_or_a_miss)
{
	EXPECT_EQ(0u, project({0, 0, 1}));
	EXPECT_EQ(1u, project({0, 0, 1}));
	decals->remove_decal(0);
	EXPECT_EQ(0u, project({0, 0, 1}));
	// A miss takes the next id and gives it back at once.
	EXPECT_EQ(DecalWorld::EMPTY_DECAL, project({10, 0, 1}));
	EXPECT_EQ(3u, decals->decals().size());
	EXPECT_EQ(nullptr, decals->decals()[2].unit);
	EXPECT_EQ(0u, decals->decals()[2].drawer_ids.size());
	EXPECT_EQ(2u, project({0, 0, 1}));
	EXPECT_EQ(0u, decals->free_decal_ids().size());
}

TEST_F(DecalWorldTest, the_cut_triangles_carry_box_coordinates_and_tangent_frames_in_their_mesh_space)
{
	// The box spans x and y from -0.5 to 0.5 and z from 1 down to -1.
	const unsigned id = project({0, 0, 1});
	ASSERT_EQ(0u, id);
	const std::vector<AddedDecal> added = take_added();
	ASSERT_EQ(2u, added.size()) << "one entry for each of the two meshes under the box";
	EXPECT_EQ(entry_handles(id), (std::vector<unsigned>{added[0].handle, added[1].handle}));
	EXPECT_EQ(unit->mesh(0), decals->decals()[id].drawer_ids[0].owner);
	EXPECT_EQ(unit->mesh(1), decals->decals()[id].drawer_ids[1].owner);

	struct Case {
		int node;
		float area;
		float min_x, max_x;  // of the cut, in the node's space
	};
	// The root's quad is cut to the whole box; the arm's, one to the right,
	// keeps the box's part over it.
	const Case cases[] = {{0, 1.0f, -0.5f, 0.5f}, {1, 0.5f, -1.0f, -0.5f}};
	for (unsigned i = 0; i < 2; ++i) {
		const AddedDecal& a = added[i];
		const Case& c = cases[i];
		EXPECT_EQ(drawer("blood"), a.drawer);
		EXPECT_EQ(c.node, a.node);
		ASSERT_EQ(0u, a.vertices.size() % 3);
		EXPECT_NEAR(c.area, area(a.vertices), 1e-4f) << i;
		for (size_t t = 0; t < a.vertices.size(); t += 3) {
			const decal::Vertex* tri = &a.vertices[t];
			// The clipper leaves slivers where a cut passes through a corner;
			// their vertices take the fallback frame.
			const bool sliver = length(cross(tri[1].p - tri[0].p, tri[2].p - tri[0].p)) < 1e-6f;
			for (unsigned k = 0; k < 3; ++k) {
				const decal::Vertex& v = tri[k];
				EXPECT_GE(v.p.x, c.min_x - 1e-4f);
				EXPECT_LE(v.p.x, c.max_x + 1e-4f);
				EXPECT_NEAR(0.0f, v.p.z, 1e-5f);
				// u runs along the projector's x, v against its z (the world's
				// y); both from 0 to 1 across the box.
				const float world_x = v.p.x + float(c.node);
				EXPECT_NEAR(world_x + 0.5f, v.uv.x, 1e-4f);
				EXPECT_NEAR(0.5f - v.p.y, v.uv.y, 1e-4f);
				if (sliver)
					continue;
				EXPECT_TRUE(close_to({1, 0, 0}, v.tangent)) << t;
				EXPECT_TRUE(close_to({0, -1, 0}, v.binormal)) << t;
			}
		}
	}
}

TEST_F(DecalWorldTest, boxes_that_reach_no_front_face_give_no_decal_and_no_drawer_traffic)
{
	Matrix4x4 from_below = test::looking_down({0, 0, -1});
	y_axis(from_below) = {0, 0, 1};
	z_axis(from_below) = {0, -1, 0};
	struct Case {
		const char* what;
		Matrix4x4 tm;
		Vector3 extents;
	};
	const Case cases[] = {
	    {"beside the unit", test::looking_down({10, 0, 1}), {1, 2, 1}},
	    {"above the floor, too short to reach it", test::looking_down({0, 0, 3}), {1, 2, 1}},
	    {"looking at the floor's back", from_below, {1, 2, 1}},
	};
	take_packages();
	for (const Case& c : cases) {
		EXPECT_EQ(DecalWorld::EMPTY_DECAL, decals->project_decal(*unit, c.tm, c.extents, IdString32("blood"), nullptr))
		    << c.what;
		EXPECT_TRUE(take_packages().empty()) << c.what;
	}
	// The free list holds the one id each miss took and gave back.
	EXPECT_EQ(1u, decals->free_decal_ids().size());
	EXPECT_EQ(0u, project({0, 0, 1}));
}

TEST_F(DecalWorldTest, with_a_list_each_material_goes_to_the_drawer_of_its_context_or_to_none)
{
	// Areas (root quad and arm quad together) that reach each kind: the
	// stone half of the root's cut is 0.5, the wood halves are 0.5 each.
	struct Case {
		const char* what;
		const char* context;
		Vector<DecalWorld::MaterialDecalDrawer> list;
		bool listed;
		float blood, scorch;
	};
	const Case cases[] = {
	    {"no list: everything to the named kind", "blood", drawer_list({}), false, 1.5f, 0.0f},
	    {"both materials listed", "surface", drawer_list({{"stone_mark", "blood"}, {"wood_mark", "scorch"}}), true,
	     0.5f, 1.0f},
	    {"only wood listed: stone receives nothing", "surface", drawer_list({{"wood_mark", "scorch"}}), true, 0.0f,
	     1.0f},
	    {"only stone listed: wood receives nothing", "surface", drawer_list({{"stone_mark", "blood"}}), true, 0.5f,
	     0.0f},
	    {"an empty list", "surface", drawer_list({}), true, 0.0f, 0.0f},
	    {"a context no material has", "sound", drawer_list({{"stone_mark", "blood"}}), true, 0.0f, 0.0f},
	};
	take_packages();
	for (const Case& c : cases) {
		const unsigned id = project({0, 0, 1}, {1, 2, 1}, c.context, c.listed ? &c.list : nullptr);
		std::map<unsigned, float> by_drawer;
		for (const AddedDecal& a : take_added())
			by_drawer[a.drawer] += area(a.vertices);
		EXPECT_NEAR(c.blood, by_drawer[drawer("blood")], 1e-4f) << c.what;
		EXPECT_NEAR(c.scorch, by_drawer[drawer("scorch")], 1e-4f) << c.what;
		EXPECT_EQ(c.blood + c.scorch == 0.0f, id == DecalWorld::EMPTY_DECAL) << c.what;
		decals->remove_decal(id);
	}
}

TEST_F(DecalWorldTest, a_material_index_past_the_mesh_slots_receives_nothing)
{
	// Triangle 0 listed with material 7 of a geometry of two slots, and
	// triangle 1 with its own material 1.
	Unit* odd = spawn(test::floor_unit({0 | 7u << 27, 1 | 1u << 27}));
	take_packages();
	ASSERT_NE(DecalWorld::EMPTY_DECAL, project({0, 0, 1}, {1, 2, 1}, "blood", nullptr, odd));
	float total = 0;
	for (const AddedDecal& a : take_added())
		total += area(a.vertices);
	EXPECT_NEAR(1.0f, total, 1e-4f) << "only the wood halves of both meshes";
	Unit* none = spawn(test::floor_unit({0 | 31u << 27}));
	EXPECT_EQ(DecalWorld::EMPTY_DECAL, project({0, 0, 1}, {1, 2, 1}, "blood", nullptr, none));
}

TEST_F(DecalWorldTest, a_decal_is_tinted_hidden_and_removed_as_a_whole)
{
	test::ScopedConsole console;
	const unsigned id = project({0, 0, 1});
	const std::vector<unsigned> h = entry_handles(id);
	ASSERT_EQ(2u, h.size());
	take_packages();

	decals->set_custom_params(id, {1, 2, 3});
	// Only the decal's entry on the hidden mesh follows it.
	unit->set_mesh_visibility(1, false, 255);
	decals->remove_decal(id);
	using P = std::pair<unsigned, unsigned>;
	EXPECT_EQ((std::vector<P>{{decal::SET_CUSTOM_PARAMS, h[0]},
	                          {decal::SET_CUSTOM_PARAMS, h[1]},
	                          {decal::SET_VISIBILITY, h[1]},
	                          {decal::REMOVE_DECAL, h[0]},
	                          {decal::REMOVE_DECAL, h[1]}}),
	          take_changes());
	EXPECT_EQ(std::vector<unsigned>{id}, std::vector<unsigned>(decals->free_decal_ids().begin(), decals->free_decal_ids().end()));

	// No decal, a removed one and one never handed out change nothing; the
	// last two are logged, and the free list keeps the id once.
	const size_t before = test::ConsoleRecorder::messages.size();
	for (unsigned bad : {DecalWorld::EMPTY_DECAL, id, 99u}) {
		decals->set_custom_params(bad, {1, 1, 1});
		decals->remove_decal(bad);
	}
	EXPECT_TRUE(take_changes().empty());
	EXPECT_EQ(1u, decals->free_decal_ids().size());
	unsigned warnings = 0;
	for (size_t i = before; i < test::ConsoleRecorder::messages.size(); ++i)
		warnings += test::ConsoleRecorder::messages[i].find("there is no decal") != std::string::npos;
	EXPECT_EQ(4u, warnings);
	EXPECT_NE(project({0, 0, 1}), project({0, 0, 1}));
}

TEST_F(DecalWorldTest, meshes_hidden_in_the_default_context_are_not_projected_onto)
{
	struct Case {
		const char* what;
		unsigned char hidden;  // contexts cleared on mesh 0
		size_t entries;
	};
	const Case cases[] = {{"shown", 0, 2}, {"hidden everywhere", 255, 1}, {"hidden from shadows only", 2, 2}};
	for (const Case& c : cases) {
		unit->set_mesh_visibility(0, true, 255);
		if (c.hidden)
			unit->set_mesh_visibility(0, false, c.hidden);
		const unsigned id = project({0, 0, 1});
		ASSERT_NE(DecalWorld::EMPTY_DECAL, id) << c.what;
		EXPECT_EQ(c.entries, decals->decals()[id].drawer_ids.size()) << c.what;
		EXPECT_EQ(unit->mesh(1), decals->decals()[id].drawer_ids.back().owner) << c.what;
		decals->remove_decal(id);
	}
}

TEST_F(DecalWorldTest, the_world_ticks_the_drawers_and_takes_decals_away_with_their_unit)
{
	Unit* other = spawn(test::floor_unit());
	const unsigned a = project({0, 0, 1});
	const unsigned b = project({0, 0, 1}, {1, 2, 1}, "blood", nullptr, other);
	const unsigned c = project({0, 0, 1});
	const std::vector<unsigned> ha = entry_handles(a), hc = entry_handles(c);
	take_packages();

	(*world)->update(0.25f, 0.25f);
	std::vector<float> ticks;
	for (const test::StreamPackage& p : take_packages())
		if (p.type == decal::TICK)
			ticks.push_back(p.as<decal::TickPackage>().dt);
	EXPECT_EQ(std::vector<float>{0.25f}, ticks);

	(*world)->destroy_unit(*unit);
	using P = std::pair<unsigned, unsigned>;
	EXPECT_EQ((std::vector<P>{{decal::REMOVE_DECAL, ha[0]},
	                          {decal::REMOVE_DECAL, ha[1]},
	                          {decal::REMOVE_DECAL, hc[0]},
	                          {decal::REMOVE_DECAL, hc[1]}}),
	          take_changes());
	EXPECT_EQ(other, decals->decals()[b].unit);
	EXPECT_EQ(2u, decals->free_decal_ids().size());

	// A detached unit's decals go the same way.
	(*world)->detach_unit(*other);
	EXPECT_EQ(2u, take_changes().size());
	EXPECT_EQ(3u, decals->free_decal_ids().size());
	(*world)->unit_allocator().make_delete(other);
}

TEST_F(DecalWorldTest, a_unit_whose_projection_missed_leaves_one_free_id_when_it_goes)
{
	Unit* other = spawn(test::floor_unit());
	EXPECT_EQ(DecalWorld::EMPTY_DECAL, project({10, 0, 1}, {1, 2, 1}, "blood", nullptr, other));
	(*world)->destroy_unit(*other);
	EXPECT_EQ(1u, decals->free_decal_ids().size());
	const unsigned first = project({0, 0, 1});
	const unsigned second = project({0, 0, 1});
	EXPECT_NE(first, second);
}

TEST_F(DecalWorldTest, removing_a_decal_its_ring_could_not_hold_is_ignored_by_the_render_side)
{
	RenderPlugInterface table = decals->decal_drawer()->plug();
	RenderPlugInterface::CreateParameters cp{&test::heap(), nullptr, decals->decal_drawer()};
	auto* render = static_cast<RenderDecalDrawerManager*>(table.create(&cp));
	take_packages();
	const unsigned kept = project({0, 0, 1});
	const unsigned dropped = project({0, 0, 1}, {1, 2, 1}, "tiny");
	ASSERT_NE(DecalWorld::EMPTY_DECAL, dropped);
	decals->set_custom_params(dropped, {1, 2, 3});
	decals->remove_decal(dropped);
	decals->remove_decal(kept);
	std::vector<test::StreamPackage> packages = take_packages();
	for (test::StreamPackage& p : packages)
		render->update(p.type, reinterpret_cast<const RenderStatePackageHeader*>(p.payload.data()), nullptr);
	EXPECT_EQ(0u, render->drawer(drawer("tiny")).surfaces.size());
	EXPECT_EQ(2u, render->drawer(drawer("blood")).surfaces.size()) << "removed decals stay in the ring, hidden";
	for (unsigned h : {0u, 1u, 2u, 3u})
		EXPECT_FALSE(render->active(h)) << h;
	table.destroy(render, &test::heap());
}

TEST_F(DecalWorldTest, the_material_query_reaches_hidden_meshes_of_the_unit)
{
	Vector<IdString32> contexts(test::heap());
	contexts.push_back(IdString32("surface"));
	contexts.push_back(IdString32("sound"));
	Vector<IdString32> names(test::heap());
	Vector3 position{-1, -1, -1}, normal{-1, -1, -1};
	unit->set_mesh_visibility(0, false, 255);
	// Above the diagonal of the root's quad: wood.
	decals->query_material(*unit, {-0.5f, 0.5f, 2}, {-0.5f, 0.5f, -2}, contexts, &names, &position, &normal);
	ASSERT_EQ(2u, names.size());
	EXPECT_EQ(IdString32("wood_mark"), names[0]);
	EXPECT_EQ(IdString32(), names[1]);
	EXPECT_TRUE(close_to({-0.5f, 0.5f, 0}, position));
	EXPECT_TRUE(close_to({0, 0, 1}, normal));
	// A miss writes nothing.
	decals->query_material(*unit, {5, 5, 2}, {5, 5, -2}, contexts, &names, &position, &normal);
	EXPECT_EQ(2u, names.size());
	EXPECT_TRUE(close_to({-0.5f, 0.5f, 0}, position));
}

namespace decal_world_test {

// Under reports that return, a world named with a database nobody loaded
// reports it and goes on without decals.
void world_without_its_database()
{
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	test::WorldServices s(1);
	s.rm.register_type(IdString64("surface_properties")).load(&decals_resource::load, &decals_resource::destroy);
	WorldConfig config;
	config.decals = IdString64("missing_decals");
	{
		test::TestWorld w(s, config);
		std::unique_ptr<SceneGraph> mold = test::mold(1);
		Unit* u = w->spawn_unit(*mold, matrix4x4_identity(), nullptr, false);
		DecalWorld* d = w->decal_world();
		const bool quiet = d && !d->database() && !d->decal_drawer() &&
		                   d->project_decal(*u, test::looking_down({0, 0, 1}), {1, 2, 1}, IdString32("blood"), nullptr) ==
		                       DecalWorld::EMPTY_DECAL;
		d->remove_decal(0);
		w->update(0.1f, 0.1f);
		w->destroy_unit(*u);
		fprintf(stderr, quiet ? "no decals\n" : "decals\n");
	}
	fflush(stderr);
	_exit(0);
}

}  // namespace decal_world_test

TEST(DecalWorldDeathTest, a_world_whose_database_is_not_loaded_reports_it_and_has_no_decals)
{
	EXPECT_EXIT(world_without_its_database(), testing::ExitedWithCode(0),
	            "Resource not loaded, type: `[^`]*`, name: `[^`]*`(.|\n)*no decals");
}
