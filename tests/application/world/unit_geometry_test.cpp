/*
 * Checks that a unit resource reads its mesh geometries and skins, binds triangle finders to
 * geometries only on request, and refuses geometry data that does not fit together. Both tests
 * start from one valid description, and each refused case breaks a fresh copy of it in one place
 * before loading. The refusals run in a death-test child, because the loop over them ends its
 * process and hands the tally back through stderr and the exit code.
 */
#include "application/world/unit_resource.h"

#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "engine/geometry/triangle_finder.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/engine/support/mesh_test_data.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace kelvaron {

namespace unit_geometry_test_file {

// One leaf over the geometry's three triangles.
datagen::Bytes one_leaf_finder(uint32_t triangles)
{
	std::vector<uint32_t> entries;
	for (uint32_t t = 0; t < triangles; ++t)
		entries.push_back(t);
	// The leaf spans entries 0 to triangles - 1: with 3 it names triangles 0, 1 and 2, with 4 it
	// also names triangle 3, which a three-triangle geometry lacks.
	return datagen::triangle_finder_record({{{0, 0, 0}, {5, 1, 1}, 0, triangles}}, entries);
}

// Two geometries (the skinned one of the mesh tests and a copy), a skin, and a
// finder for the second geometry.
datagen::UnitResourceDesc two_geometries()
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(test::skinned_geometry()),
	                     datagen::mesh_geometry_record(test::skinned_geometry())};
	d.skins = {datagen::skin_data_record(test::three_bone_skin())};
	// The 1 is a zero-based geometry index, so geometry 0 stays without a finder.
	d.triangle_finders = datagen::triangle_finder_blob({{1, one_leaf_finder(3)}});
	return d;
}

void load_refused_geometry()
{
	// Reports must return here, or the first refusal would end the child before the other cases
	// ran.
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	using Edit = std::function<void(datagen::UnitResourceDesc&)>;
	const std::pair<const char*, Edit> cases[] = {
	    {"skin node past the graph",
	     [](auto& d) {
		     datagen::SkinDataRecord s = test::three_bone_skin();
		     // The graph has nodes 0 to 2, so 3 is the first index past it.
		     s.node_indices[1] = 3;
		     d.skins = {datagen::skin_data_record(s)};
	     }},
	    {"finder of a missing geometry",
	     [](auto& d) { d.triangle_finders = datagen::triangle_finder_blob({{2, one_leaf_finder(3)}}); }},
	    {"finder naming a missing triangle",
	     [](auto& d) { d.triangle_finders = datagen::triangle_finder_blob({{0, one_leaf_finder(4)}}); }},
	    {"finder count past the blob", [](auto& d) { d.triangle_finders = {9, 0, 0, 0, 0, 0, 0, 0}; }},
	    {"finder offset past the blob", [](auto& d) { d.triangle_finders = {1, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0}; }},
	    {"short finder blob", [](auto& d) { d.triangle_finders = {1, 0}; }},
	    {"broken geometry",
	     [](auto& d) {
		     datagen::MeshGeometryRecord g = test::skinned_geometry();
		     g.indices[0] = 60;
		     d.mesh_geometries = {datagen::mesh_geometry_record(g)};
	     }},
	};
	unsigned refused = 0;
	for (const auto& [what, edit] : cases) {
		datagen::UnitResourceDesc d = two_geometries();
		edit(d);
		test::LoadedUnit ur(d);
		// A resource that is invalid but still holds geometries or skins counts as kept: a refusal
		// must leave nothing behind.
		if (!ur->valid() && ur->mesh_geometries().empty() && ur->skins().empty())
			++refused;
		else
			fprintf(stderr, "kept: %s\n", what);
	}
	fprintf(stderr, "refused %u of %zu\n", refused, std::size(cases));
	_exit(refused == std::size(cases) ? 0 : 1);
}

}  // namespace unit_geometry_test_file

using namespace unit_geometry_test_file;

TEST(UnitGeometry, geometries_and_skins_are_read_and_finders_bound_at_bring_in)
{
	test::LoadedUnit ur(two_geometries());
	ASSERT_TRUE(ur->valid());
	ASSERT_EQ(2u, ur->mesh_geometries().size());
	ASSERT_EQ(1u, ur->skins().size());
	EXPECT_EQ(3u, ur->mesh_geometries()[1]->batch_ranges.size());
	EXPECT_EQ(3u, ur->skins()[0]->node_indices.size());
	EXPECT_EQ(nullptr, ur->mesh_geometries()[1]->triangle_finder);
	// Loading alone leaves the finder pointers null; this separate step sets them.
	ur->patch_geometry_triangle_finders();
	EXPECT_EQ(nullptr, ur->mesh_geometries()[0]->triangle_finder);
	ASSERT_NE(nullptr, ur->mesh_geometries()[1]->triangle_finder);
	EXPECT_EQ(1u, ur->mesh_geometries()[1]->triangle_finder->n_aabb_nodes);
	// A finder blob of n = 0 binds nothing.
	datagen::UnitResourceDesc none = two_geometries();
	none.triangle_finders = {0, 0, 0, 0};
	test::LoadedUnit empty(none);
	ASSERT_TRUE(empty->valid());
	empty->patch_geometry_triangle_finders();
	EXPECT_EQ(nullptr, empty->mesh_geometries()[1]->triangle_finder);
}

TEST(UnitGeometryDeathTest, geometry_that_spawning_cannot_use_is_refused)
{
	// The text holds the number of cases, so adding one to the table means changing it here too.
	EXPECT_EXIT(load_refused_geometry(), testing::ExitedWithCode(0), "refused 7 of 7");
}

}  // namespace kelvaron
