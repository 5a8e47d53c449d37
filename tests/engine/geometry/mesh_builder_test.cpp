/*
 * Puts MeshBuilder through two tables of cases and one scripted sequence. The first table pairs a
 * lambda that edits a builder with one that inspects the result; the second pairs a single misuse
 * with the condition text it must report. Both tables give each case a fresh builder with a face
 * limit of 6, so no case depends on another. The misuse cases and the scripted sequence run inside
 * gtest exit tests and are judged by exit code and stderr. Small helpers turn builder state into
 * vectors so that whole lists can be compared.
 */
#include "engine/geometry/mesh_builder.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvaron;
using geometry::MeshBuilder;

namespace {

// Corner order and repeats are kept and nothing is validated here, so the cases can also hand over
// faces that the builder must refuse.
MeshBuilder::Face face_of(std::initializer_list<uint32_t> corners)
{
	MeshBuilder::Face f(memory_globals::default_allocator());
	for (uint32_t c : corners)
		f.push_back(c);
	return f;
}

// Reads the stored indices, not positions, so it still works for a face naming a point that has
// since been popped.
std::vector<uint32_t> corners_of(const MeshBuilder& b, unsigned face)
{
	std::vector<uint32_t> out;
	for (unsigned j = 0; j < b.face_point_count(face); ++j)
		out.push_back(b.face_point_index(face, j));
	return out;
}

// Gives one entry per existing point, so a popped point has no entry. With five points and one
// face {0, 1, 2} the result is {1, 1, 1, 0, 0}.
std::vector<uint32_t> ref_counts(const MeshBuilder& b)
{
	std::vector<uint32_t> out;
	for (unsigned i = 0; i < b.point_count(); ++i)
		out.push_back(b.point_ref_count(i));
	return out;
}

// Five points on a row, x = index.
void five_points(MeshBuilder& b)
{
	for (int i = 0; i < 5; ++i)
		b.push_point({float(i), 0.0f, 0.0f});
}

}  // namespace

TEST(MeshBuilder, edge_cases)
{
	struct Case {
		const char* name;
		// Steps may hold expectations too, for states that a later step overwrites.
		std::function<void(MeshBuilder&)> steps;
		std::function<void(const MeshBuilder&)> check;
	};
	const Case cases[] = {
	    {"a new builder has zero bounds", [](MeshBuilder&) {},
	     [](const MeshBuilder& b) {
		     EXPECT_EQ((Vector3{0, 0, 0}), b.min());
		     EXPECT_EQ((Vector3{0, 0, 0}), b.max());
		     EXPECT_EQ(0u, b.point_count());
		     EXPECT_EQ(0u, b.face_count());
		     EXPECT_EQ(MeshBuilder::MESH_BUILDER_MARKER, b.marker());
	     }},
	    {"one point is both bounds", [](MeshBuilder& b) { b.push_point({-1, -2, -3}); },
	     [](const MeshBuilder& b) {
		     EXPECT_EQ((Vector3{-1, -2, -3}), b.min());
		     EXPECT_EQ((Vector3{-1, -2, -3}), b.max());
		     // Pushing a point is not a reference to it; the count comes from the corners of
		     // faces.
		     EXPECT_EQ(0u, b.point_ref_count(0));
	     }},
	    {"set_point waits for recalc_bounds",
	     [](MeshBuilder& b) {
		     b.push_point({0, 0, 0});
		     b.push_point({1, 2, 3});
		     // The position changes at once while the bounds stay at the pushed {1, 2, 3} until
		     // they are recalculated.
		     b.set_point(1, {5, 5, 5});
		     EXPECT_EQ((Vector3{1, 2, 3}), b.max());
		     EXPECT_EQ((Vector3{5, 5, 5}), b.point(1));
		     b.recalc_bounds();
	     },
	     [](const MeshBuilder& b) {
		     EXPECT_EQ((Vector3{5, 5, 5}), b.max());
		     EXPECT_EQ((Vector3{0, 0, 0}), b.min());
	     }},
	    {"pop_point leaves bounds and faces",
	     [](MeshBuilder& b) {
		     five_points(b);
		     // The face names point 4, which the pop removes. Afterwards the valid indices end at
		     // 3, yet the face still lists 4 and the maximum x is still 4.
		     b.push_face(face_of({2, 3, 4}));
		     b.pop_point();
	     },
	     [](const MeshBuilder& b) {
		     EXPECT_EQ(4u, b.point_count());
		     EXPECT_EQ(4.0f, b.max().x);
		     EXPECT_EQ((std::vector<uint32_t>{2, 3, 4}), corners_of(b, 0));
	     }},
	    {"popping the last point gives zero bounds again",
	     [](MeshBuilder& b) {
		     b.push_point({7, 7, 7});
		     b.pop_point();
	     },
	     [](const MeshBuilder& b) { EXPECT_EQ((Vector3{0, 0, 0}), b.max()); }},
	    {"a pentagon is a fan of three triangles", [](MeshBuilder& b) {
		     five_points(b);
		     b.push_face(face_of({0, 1, 2, 3, 4}));
	     },
	     [](const MeshBuilder& b) {
		     // A fan over n corners has n - 2 triangles, here 5 - 2 = 3. The assertion leaves the
		     // lambda on a mismatch, so the loop below cannot ask for a missing triangle.
		     ASSERT_EQ(3u, b.face_triangle_count(0));
		     std::vector<std::vector<uint32_t>> triangles;
		     for (unsigned t = 0; t < 3; ++t) {
			     // No point has index 9, so an output that was not written shows up as a mismatch.
			     uint32_t x = 9, y = 9, z = 9;
			     b.face_triangle_point_indices(0, t, x, y, z);
			     triangles.push_back({x, y, z});
		     }
		     EXPECT_EQ((std::vector<std::vector<uint32_t>>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}), triangles);
		     // Point 0 is part of all three triangles but counts once: references are counted per
		     // face corner, not per triangle.
		     EXPECT_EQ((std::vector<uint32_t>{1, 1, 1, 1, 1}), ref_counts(b));
	     }},
	    {"a point named twice is counted twice", [](MeshBuilder& b) {
		     five_points(b);
		     b.push_face(face_of({1, 2, 1, 3}));
	     },
	     [](const MeshBuilder& b) { EXPECT_EQ((std::vector<uint32_t>{0, 2, 1, 1, 0}), ref_counts(b)); }},
	    {"removing that face lowers it by two again", [](MeshBuilder& b) {
		     five_points(b);
		     b.push_face(face_of({0, 1, 2}));
		     b.push_face(face_of({1, 2, 1, 3}));
		     // Before the removal the counts are {1, 3, 2, 1, 0}. The second face takes two from
		     // point 1 and one each from points 2 and 3.
		     b.remove_face(1);
	     },
	     [](const MeshBuilder& b) {
		     EXPECT_EQ((std::vector<uint32_t>{1, 1, 1, 0, 0}), ref_counts(b));
		     EXPECT_EQ(1u, b.face_count());
	     }},
	    {"swapping points keeps every face's positions", [](MeshBuilder& b) {
		     five_points(b);
		     b.push_face(face_of({0, 1, 2}));
		     b.push_face(face_of({2, 3, 4, 0}));
		     b.push_face(face_of({4, 4, 1}));
		     // Face 1 names both swapped points, so each corner must be rewritten once: a 4 that
		     // became 0 must not turn back into 4. Face 2 names point 4 twice, and both corners
		     // must change.
		     b.swap_points(0, 4);
	     },
	     [](const MeshBuilder& b) {
		     EXPECT_EQ((std::vector<uint32_t>{4, 1, 2}), corners_of(b, 0));
		     EXPECT_EQ((std::vector<uint32_t>{2, 3, 0, 4}), corners_of(b, 1));
		     EXPECT_EQ((std::vector<uint32_t>{0, 0, 1}), corners_of(b, 2));
		     // Positions seen through the faces are those before the swap.
		     const std::vector<float> xs[3] = {{0, 1, 2}, {2, 3, 4, 0}, {4, 4, 1}};
		     for (unsigned f = 0; f < 3; ++f)
			     for (unsigned j = 0; j < b.face_point_count(f); ++j)
				     EXPECT_EQ(xs[f][j], b.face_point(f, j).x) << f << " " << j;
		     // The counts move with the points: {2, 2, 2, 1, 3} before the swap becomes {3, 2, 2,
		     // 1, 2}.
		     EXPECT_EQ((std::vector<uint32_t>{3, 2, 2, 1, 2}), ref_counts(b));
		     EXPECT_EQ(4.0f, b.point(0).x);
	     }},
	    {"inserting at 0 moves every face up by one", [](MeshBuilder& b) {
		     five_points(b);
		     b.push_face(face_of({0, 1, 2}));
		     b.push_face(face_of({1, 2, 3}));
		     b.insert_face(0, face_of({2, 3, 4}));
		     // Index 3 equals the face count at this moment, so this insertion appends; the count
		     // itself is the highest index allowed.
		     b.insert_face(3, face_of({0, 3, 4}));
	     },
	     [](const MeshBuilder& b) {
		     EXPECT_EQ((std::vector<uint32_t>{2, 3, 4}), corners_of(b, 0));
		     EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), corners_of(b, 1));
		     EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), corners_of(b, 2));
		     EXPECT_EQ((std::vector<uint32_t>{0, 3, 4}), corners_of(b, 3));
	     }},
	    {"faces of exactly 3 and of the largest size are taken", [](MeshBuilder& b) {
		     five_points(b);
		     b.push_face(face_of({0, 1, 2}));
		     // Six corners match the limit given to the constructor. Point 0 repeats because there
		     // are just five points.
		     b.push_face(face_of({0, 1, 2, 3, 4, 0}));
	     },
	     [](const MeshBuilder& b) {
		     EXPECT_EQ(2u, b.face_count());
		     EXPECT_EQ(4u, b.face_triangle_count(1));
		     EXPECT_EQ(6u, b.max_face_size());
	     }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TraceAllocator a("mesh builder test", memory_globals::default_allocator(), false);
		{
			// The inner block ends the builder's life, and with it its use of the allocator,
			// before the allocator is destroyed.
			MeshBuilder b(a, 6);
			c.steps(b);
			c.check(b);
		}
	}
}

TEST(MeshBuilderDeathTest, misuse_is_reported_with_the_condition)
{
	struct Case {
		std::function<void(MeshBuilder&)> call;
		// Matched as a regular expression, hence the escaped parentheses.
		const char* condition;
	};
	const Case cases[] = {
	    {[](MeshBuilder& b) { b.point(5); }, "point_index < _points.size\\(\\)"},
	    {[](MeshBuilder& b) { b.point_ref_count(5); }, "point_index < _points.size\\(\\)"},
	    {[](MeshBuilder& b) { b.set_point(5, {}); }, "point_index < _points.size\\(\\)"},
	    {[](MeshBuilder& b) {
		     // The builder starts with five points, so five pops succeed and the sixth meets the
		     // empty list. The face that names them does not prevent popping.
		     b.pop_point();
		     b.pop_point();
		     b.pop_point();
		     b.pop_point();
		     b.pop_point();
		     b.pop_point();
	     },
	     "!_points.empty\\(\\)"},
	    {[](MeshBuilder& b) { b.swap_points(5, 0); }, "point_index_a < _points.size\\(\\)"},
	    {[](MeshBuilder& b) { b.swap_points(0, 5); }, "point_index_b < _points.size\\(\\)"},
	    {[](MeshBuilder& b) { b.swap_points(2, 2); }, "point_index_a != point_index_b"},
	    {[](MeshBuilder& b) { b.insert_face(3, face_of({0, 1, 2})); }, "face_index <= _faces.size\\(\\)"},
	    {[](MeshBuilder& b) { b.push_face(face_of({0, 1})); }, "face.size\\(\\) >= 3"},
	    {[](MeshBuilder& b) { b.push_face(face_of({0, 1, 2, 3, 4, 0, 1})); }, "face.size\\(\\) <= max_face_size\\(\\)"},
	    {[](MeshBuilder& b) { b.push_face(face_of({0, 1, 5})); }, "point_index < _points.size\\(\\)"},
	    {[](MeshBuilder& b) { b.remove_face(1); }, "face_index < _faces.size\\(\\)"},
	    {[](MeshBuilder& b) {
		     // The face keeps the index of the popped point.
		     b.pop_point();
		     // Removal lowers the count of each corner's point, and corner 4 now lies past the
		     // four remaining points.
		     b.remove_face(0);
	     },
	     "point_index < _points.size\\(\\)"},
	    {[](MeshBuilder& b) { b.face_point_count(1); }, "face_index < _faces.size\\(\\)"},
	    {[](MeshBuilder& b) { b.face_point_index(1, 0); }, "face_index < _faces.size\\(\\)"},
	    {[](MeshBuilder& b) { b.face_point(1, 0); }, "face_index < _faces.size\\(\\)"},
	    {[](MeshBuilder& b) { b.face_triangle_count(1); }, "face_index < _faces.size\\(\\)"},
	    {[](MeshBuilder& b) {
		     uint32_t x, y, z;
		     b.face_triangle_point_indices(1, 0, x, y, z);
	     },
	     "face_index < _faces.size\\(\\)"},
	    {[](MeshBuilder& b) {
		     uint32_t x, y, z;
		     // The five-cornered face has triangles 0 to 2, so 3 is the first index out of range.
		     b.face_triangle_point_indices(0, 3, x, y, z);
	     },
	     "face_triangle_index < face_triangle_count\\(face_index\\)"},
	    {[](MeshBuilder& b) {
		     uint32_t x, z;
		     // The three outputs must be distinct variables, since a shared one could hold just
		     // one of two indices. The condition compares addresses, not values.
		     b.face_triangle_point_indices(0, 0, x, x, z);
	     },
	     "&point_index_a != &point_index_b"},
	    {[](MeshBuilder& b) {
		     uint32_t x, y;
		     b.face_triangle_point_indices(0, 0, x, y, y);
	     },
	     "&point_index_b != &point_index_c"},
	};
	for (const Case& c : cases) {
		// With five points and one face, 5 is the first invalid point index and 1 the first
		// invalid face index, which is what the table uses.
		MeshBuilder b(memory_globals::default_allocator(), 6);
		five_points(b);
		b.push_face(face_of({0, 2, 4, 1, 3}));
		EXPECT_EXIT(c.call(b), testing::ExitedWithCode(1), std::string("Assertion failed: ") + c.condition + "\n\n")
		    << c.condition;
	}
}

namespace {

// Under reports that return, refused calls change nothing and read nothing
// outside the builder.
void refused_calls_change_nothing()
{
	// While this object lives, a failed check returns to its caller instead of ending the process,
	// so it has to exist before the first refused call.
	test::ScopedReturningReports reports;
	MeshBuilder b(memory_globals::default_allocator(), 4);
	b.pop_point();
	five_points(b);
	b.push_face(face_of({0, 1, 2}));
	// Points 0 and 1 are valid, but the refusal must come before their counts are raised; the
	// printed counts stay at 1.
	b.push_face(face_of({0, 1, 9}));
	b.push_face(face_of({0, 1, 2, 3, 4}));
	b.insert_face(7, face_of({0, 1, 2}));
	b.swap_points(1, 1);
	b.remove_face(4);
	b.set_point(9, {1, 1, 1});
	uint32_t x = 7, y = 7, z = 7;
	// A three-cornered face has just triangle 0, so the request is refused and x, y and z keep
	// their 7s.
	b.face_triangle_point_indices(0, 1, x, y, z);
	// Five points less two leaves the printed 3, which also shows that the earlier pop on the
	// empty builder did not disturb the count.
	b.pop_point();
	b.pop_point();
	// The face names points 3 and 4 after they were popped: removing it
	// lowers only the counts of points that exist.
	MeshBuilder c(memory_globals::default_allocator(), 4);
	five_points(c);
	c.push_face(face_of({0, 3, 4}));
	c.pop_point();
	c.pop_point();
	c.remove_face(0);
	// The queries with index 9 are refused as well and must yield zeros.
	fprintf(stderr, "faces %u points %u refs %u %u %u %u triangle %u %u %u x %.0f %.0f | %u %u\n", b.face_count(),
	        b.point_count(), b.point_ref_count(0), b.point_ref_count(1), b.point_ref_count(2), b.point_ref_count(9), x,
	        y, z, b.point(9).x, b.face_point(9, 0).x, c.face_count(), c.point_ref_count(0));
	fflush(stderr);
	// Ends the process without running exit handlers or flushing stdio, which is why the flush
	// comes first.
	_exit(0);
}

}  // namespace

TEST(MeshBuilderDeathTest, refused_calls_leave_the_builder_as_it_was)
{
	// The bar in the pattern is escaped because it would otherwise separate two alternatives, and
	// either half alone would match.
	EXPECT_EXIT(refused_calls_change_nothing(), testing::ExitedWithCode(0),
	            "faces 1 points 3 refs 1 1 1 0 triangle 7 7 7 x 0 0 \\| 0 0\n");
}
