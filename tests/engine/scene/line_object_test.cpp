#include "engine/scene/line_object.h"
#include "engine/scene/line_object_shapes.h"
#include "tests/engine/scene/scene_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

using namespace kelvaron;
using test::vectors_near;

namespace {

const unsigned WHITE = 0xFFFFFFFFu;

struct Lines {
	Lines() : o(memory_globals::default_allocator(), 17) {}
	unsigned size() const { return o.line_segments().size(); }
	const LineSegment& operator[](unsigned i) const { return o.line_segments()[i]; }
	LineObject o;
};

// The strokes of one glyph cell as drawn: (u1, w1, u2, w2) back in cell units.
std::vector<std::array<float, 4>> strokes(const Lines& l, unsigned first, unsigned count, Vector3 pos, float height,
                                          float width)
{
	std::vector<std::array<float, 4>> out;
	for (unsigned i = first; i < first + count; ++i) {
		const LineSegment& s = l[i];
		out.push_back({(s.p0.x - pos.x) / width, (pos.z - s.p0.z) / height, (s.p1.x - pos.x) / width,
		               (pos.z - s.p1.z) / height});
	}
	return out;
}

}  // namespace

TEST(LineObject, a_new_object_is_empty_and_reset_keeps_id_and_marker)
{
	static_assert(offsetof(LineSegment, p1) == 12 && offsetof(LineSegment, c) == 24, "segment layout");
	Lines l;
	EXPECT_EQ(0x63053930, l.o.marker());
	EXPECT_EQ(17u, l.o.id());
	EXPECT_EQ(0u, l.size());
	line_object::line(l.o, 0xFF102030u, {1, 2, 3}, {4, 5, 6});
	EXPECT_EQ(1u, l.size());
	EXPECT_EQ(0xFF102030u, l[0].c);
	EXPECT_TRUE(vectors_near({4, 5, 6}, l[0].p1));
	l.o.reset();
	EXPECT_EQ(0u, l.size());
	EXPECT_EQ(17u, l.o.id());
	EXPECT_EQ(0x63053930, l.o.marker());
}

TEST(LineObject, every_shape_appends_its_count_of_segments)
{
	const Vector3 o = {0, 0, 0}, up = {0, 0, 1};
	struct Case {
		const char* shape;
		std::function<void(LineObject&)> draw;
		unsigned segments;
	};
	const Case cases[] = {
	    {"line", [&](LineObject& l) { line_object::line(l, WHITE, o, up); }, 1},
	    {"circle", [&](LineObject& l) { line_object::circle(l, WHITE, o, 1, up, 6); }, 6},
	    {"arc", [&](LineObject& l) { line_object::arc(l, WHITE, o, {1, 0, 0}, up, 1.0f, 5); }, 5},
	    {"xyz_cross", [&](LineObject& l) { line_object::xyz_cross(l, WHITE, o, 2); }, 3},
	    {"arrow", [&](LineObject& l) { line_object::arrow(l, WHITE, o, {0, 0, 5}, 1, 0.5f); }, 19},
	    {"cone", [&](LineObject& l) { line_object::cone(l, WHITE, up, o, 1, 8, 3); }, 11},
	    // Ring 0 has three circles of 8; ring 1 (radius 0.866) six of truncate(6.93 + 0.5) = 7.
	    {"sphere", [&](LineObject& l) { line_object::sphere(l, WHITE, o, 1, 8, 2); }, 66},
	    {"half_sphere", [&](LineObject& l) { line_object::half_sphere(l, WHITE, o, 1, up, 8, 2); }, 59},
	    {"box", [&](LineObject& l) { line_object::box(l, WHITE, matrix4x4_identity(), {1, 1, 1}); }, 12},
	    {"capsule", [&](LineObject& l) { line_object::capsule(l, WHITE, o, {0, 0, 3}, 1, 8, 3, 4); }, 4 + 2 * 59},
	    {"spherical_cone", [&](LineObject& l) { line_object::spherical_cone(l, WHITE, o, up, 1, 0.5f, 3, 5); }, 35},
	    {"digit", [&](LineObject& l) { line_object::digit(l, WHITE, 8, o, 2, 1); }, 5},
	    {"negative_sign", [&](LineObject& l) { line_object::negative_sign(l, WHITE, o, 2, 1); }, 1},
	    {"integer", [&](LineObject& l) { line_object::integer(l, WHITE, -305, o, 2, 1, 0.5f); }, 14},
	};
	for (const Case& c : cases) {
		Lines l;
		c.draw(l.o);
		EXPECT_EQ(c.segments, l.size()) << c.shape;
		for (unsigned i = 0; i < l.size(); ++i)
			ASSERT_EQ(WHITE, l[i].c) << c.shape;
	}
}

TEST(LineObject, counts_of_zero_or_less_stop_only_their_own_loop)
{
	Lines l;
	line_object::circle(l.o, WHITE, {0, 0, 0}, 1, {0, 0, 1}, 0);
	line_object::circle(l.o, WHITE, {0, 0, 0}, 1, {0, 0, 1}, -3);
	line_object::arc(l.o, WHITE, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, -1);
	line_object::sphere(l.o, WHITE, {0, 0, 0}, 0, 8, 2);
	line_object::sphere(l.o, WHITE, {0, 0, 0}, 1, 8, 0);
	line_object::half_sphere(l.o, WHITE, {0, 0, 0}, 0, {0, 0, 1}, 8, 2);
	EXPECT_EQ(0u, l.size());
	// A cone without bars still has its base circle.
	line_object::cone(l.o, WHITE, {0, 0, 1}, {0, 0, 0}, 1, 6, 0);
	EXPECT_EQ(6u, l.size());
	line_object::sphere(l.o, WHITE, {0, 0, 0}, 1, 8, 1);
	EXPECT_EQ(6u + 24u, l.size());
}

TEST(LineObject, circle_starts_on_the_x_axis_of_its_normal)
{
	Lines l;
	line_object::circle(l.o, WHITE, {0, 0, 0}, 1, {0, 0, 1}, 4);
	ASSERT_EQ(4u, l.size());
	// The x axis of (0, 0, 1) is (0, 1, 0) and its y axis (-1, 0, 0).
	EXPECT_EQ((Vector3{0, 1, 0}), l[0].p0);
	EXPECT_TRUE(vectors_near({-1, 0, 0}, l[0].p1));
	EXPECT_TRUE(vectors_near({0, -1, 0}, l[1].p1));
	EXPECT_TRUE(vectors_near({1, 0, 0}, l[2].p1));
	// The last point is computed at 2 pi, not copied from the first.
	const float t = 6.2831855f;
	EXPECT_EQ((Vector3{-std::sin(t), std::cos(t), 0.0f}), l[3].p1);
	EXPECT_TRUE(vectors_near(l[0].p0, l[3].p1));
	// A normal along x takes its axes from the other formula.
	Lines side;
	line_object::circle(side.o, WHITE, {0, 0, 0}, 2, {1, 0, 0}, 4);
	EXPECT_TRUE(vectors_near({0, 2, 0}, side[0].p0));
}

TEST(LineObject, arc_sweeps_clockwise_about_its_normal)
{
	Lines l;
	line_object::arc(l.o, WHITE, {1, 1, 0}, {3, 1, 0}, {0, 0, 1}, 3.1415927f / 2.0f, 2);
	ASSERT_EQ(2u, l.size());
	EXPECT_TRUE(vectors_near({3, 1, 0}, l[0].p0));
	// Towards cross(start - center, normal) = (0, -2, 0).
	EXPECT_TRUE(vectors_near({1, -1, 0}, l[1].p1));
	EXPECT_TRUE(vectors_near({1 + std::sqrt(2.0f), 1 - std::sqrt(2.0f), 0}, l[0].p1, 1e-5f));
}

TEST(LineObject, cross_box_and_arrow_come_in_order)
{
	Lines cross;
	line_object::xyz_cross(cross.o, WHITE, {1, 1, 1}, 0.5f);
	EXPECT_EQ((Vector3{0.5f, 1, 1}), cross[0].p0);
	EXPECT_EQ((Vector3{1.5f, 1, 1}), cross[0].p1);
	EXPECT_EQ((Vector3{1, 0.5f, 1}), cross[1].p0);
	EXPECT_EQ((Vector3{1, 1, 1.5f}), cross[2].p1);

	Lines box;
	line_object::box(box.o, WHITE, matrix4x4_identity(), {1, 2, 3});
	ASSERT_EQ(12u, box.size());
	// From (-,-,-): x, y, z; (-,-,+): x, y; (-,+,-): x, z; (-,+,+): x; (+,-,-): y, z; (+,-,+): y; (+,+,-): z.
	const Vector3 starts[12] = {{-1, -2, -3}, {-1, -2, -3}, {-1, -2, -3}, {-1, -2, 3}, {-1, -2, 3}, {-1, 2, -3},
	                            {-1, 2, -3},  {-1, 2, 3},   {1, -2, -3},  {1, -2, -3}, {1, -2, 3},  {1, 2, -3}};
	const Vector3 ends[12] = {{1, -2, -3}, {-1, 2, -3}, {-1, -2, 3}, {1, -2, 3}, {-1, 2, 3}, {1, 2, -3},
	                          {-1, 2, 3},  {1, 2, 3},   {1, 2, -3},  {1, -2, 3}, {1, 2, 3},  {1, 2, 3}};
	for (unsigned i = 0; i < 12; ++i) {
		EXPECT_EQ(starts[i], box[i].p0) << i;
		EXPECT_EQ(ends[i], box[i].p1) << i;
	}

	Lines arrow;
	const Vector3 to = {0, 0, 5};
	line_object::arrow(arrow.o, WHITE, {0, 0, 0}, to, 1, 0.5f);
	EXPECT_EQ(to, arrow[0].p1);
	for (unsigned i = 13; i < 19; ++i)
		EXPECT_EQ(to, arrow[i].p0) << i;
	// The first bar ends on the base circle's first vertex.
	EXPECT_TRUE(vectors_near(arrow[1].p0, arrow[13].p1));
	EXPECT_TRUE(vectors_near({0, 0, 4}, arrow[1].p0 + Vector3{0, -0.5f, 0}));
}

TEST(LineObject, domes_spheres_and_capsules)
{
	Lines dome;
	line_object::half_sphere(dome.o, WHITE, {0, 0, 2}, 1, {0, 0, 1}, 12, 3);
	for (unsigned i = 0; i < dome.size(); ++i) {
		ASSERT_LE(dome[i].p0.z, 2.0f + 1e-5f) << i;
		ASSERT_LE(dome[i].p1.z, 2.0f + 1e-5f) << i;
	}

	// Coinciding ends draw a sphere of two parts; the circles count changes nothing.
	Lines capsule, sphere, other;
	line_object::capsule(capsule.o, WHITE, {1, 1, 1}, {1, 1, 1}, 2, 10, 5, 4);
	line_object::sphere(sphere.o, WHITE, {1, 1, 1}, 2, 10, 2);
	ASSERT_EQ(sphere.size(), capsule.size());
	for (unsigned i = 0; i < sphere.size(); ++i)
		ASSERT_EQ(sphere[i].p1, capsule[i].p1);
	line_object::capsule(capsule.o, WHITE, {0, 0, 0}, {0, 0, 4}, 1, 8, 1, 4);
	line_object::capsule(other.o, WHITE, {0, 0, 0}, {0, 0, 4}, 1, 8, 9, 4);
	ASSERT_EQ(122u, other.size());
	for (unsigned i = 0; i < other.size(); ++i)
		ASSERT_EQ(capsule[sphere.size() + i].p0, other[i].p0);
	// Bars run the full length between the caps.
	EXPECT_TRUE(vectors_near({0, 0, 4}, other[0].p1 - other[0].p0));
}

TEST(LineObject, spherical_cone_closes_at_its_pole)
{
	Lines l;
	const Vector3 apex = {0, 0, 0}, pole = {0, 2, 0};
	line_object::spherical_cone(l.o, WHITE, apex, pole, 2, 0.6f, 4, 6);
	ASSERT_EQ(4u * 6u + 6u + 6u * 4u, l.size());
	// Bars leave the apex; meridians start at the pole.
	EXPECT_EQ(apex, l[24].p0);
	EXPECT_EQ(pole, l[30].p0);
	EXPECT_TRUE(vectors_near(l[30 + 3].p1, l[24].p1, 1e-5f));
	EXPECT_NEAR(2.0f, length(l[24].p1), 1e-5f);
}

// A direction whose length is below 0.0001, or not a number at all, gives
// zero axes: the shape collapses onto its centre instead of spreading the
// NaN over every point it draws.
TEST(LineObject, directions_too_short_or_not_a_number_give_zero_axes)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const Vector3 o = {0, 0, 0};
	struct Case {
		const char* what;
		Vector3 tip;
	};
	const Case cases[] = {
	    {"short", {0.00005f, 0, 0}}, {"not a number", {nan, 0, 0}}, {"one lane not a number", {0, 0, nan}}};
	for (const Case& c : cases) {
		Lines cone;
		line_object::cone(cone.o, WHITE, c.tip, o, 1, 4, 2);
		ASSERT_EQ(6u, cone.size()) << c.what;
		// The base circle and the bars' rim ends lie on the base's centre.
		for (unsigned i = 0; i < 4; ++i) {
			EXPECT_EQ(o, cone[i].p0) << c.what << " " << i;
			EXPECT_EQ(o, cone[i].p1) << c.what << " " << i;
		}
		EXPECT_EQ(o, cone[4].p1) << c.what;
		EXPECT_EQ(o, cone[5].p1) << c.what;

		Lines cap;
		line_object::spherical_cone(cap.o, WHITE, o, c.tip, 1, 0.5f, 2, 3);
		ASSERT_EQ(2u * 3u + 3u + 3u * 2u, cap.size()) << c.what;
		// Rings, bars and meridians all end at the apex.
		for (unsigned i = 0; i < cap.size(); ++i)
			EXPECT_EQ(o, cap[i].p1) << c.what << " " << i;
	}
}

TEST(LineObject, integers_are_drawn_from_the_right)
{
	Lines l;
	const Vector3 pos = {100, 0, 50};
	line_object::integer(l.o, WHITE, -305, pos, 20, 10, 5);
	ASSERT_EQ(14u, l.size());
	// 5 at x = 45, 0 at 30, 3 at 15, the minus at 0.
	using S = std::vector<std::array<float, 4>>;
	EXPECT_EQ((S{{0, 0, 1, 0}, {0, 0, 0, 0.5f}, {0, 0.5f, 1, 0.5f}, {1, 0.5f, 1, 1}, {0, 1, 1, 1}}),
	          strokes(l, 0, 5, pos + Vector3{45, 0, 0}, 20, 10));
	EXPECT_EQ((S{{0, 0, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, 0}, {1, 0, 0, 0}}), strokes(l, 5, 4, pos + Vector3{30, 0, 0}, 20, 10));
	EXPECT_EQ((S{{0, 0, 1, 0}, {1, 0, 1, 1}, {0, 1, 1, 1}, {0.5f, 0.5f, 1, 0.5f}}),
	          strokes(l, 9, 4, pos + Vector3{15, 0, 0}, 20, 10));
	EXPECT_EQ((S{{0, 0.5f, 1, 0.5f}}), strokes(l, 13, 1, pos, 20, 10));

	// A negative width is half the height, a negative spacing half the width.
	Lines d;
	line_object::integer(d.o, WHITE, 47, {0, 0, 0}, 8, -1, -1);
	ASSERT_EQ(5u, d.size());
	EXPECT_EQ((Vector3{6, 0, 0}), d[0].p0);
	EXPECT_EQ((Vector3{10, 0, 0}), d[0].p1);
	EXPECT_EQ((Vector3{0, 0, 0}), d[2].p0);
	Lines zero;
	line_object::integer(zero.o, WHITE, 0, {0, 0, 0}, 2, 1, 0);
	EXPECT_EQ(4u, zero.size());
}

TEST(LineObject, glyph_table_ends_are_kept)
{
	// Every glyph stays inside its cell.
	for (int digit = 0; digit <= 9; ++digit) {
		Lines l;
		line_object::digit(l.o, WHITE, digit, {0, 0, 0}, 1, 1);
		ASSERT_GE(l.size(), 1u);
		for (unsigned i = 0; i < l.size(); ++i) {
			for (const Vector3& p : {l[i].p0, l[i].p1}) {
				ASSERT_TRUE(p.x >= 0 && p.x <= 1 && p.z <= 0 && p.z >= -1) << digit;
				ASSERT_EQ(0.0f, p.y);
			}
		}
	}
	// Values without a glyph draw nothing rather than reading past the table.
	Lines none;
	for (int digit : {-1, 10, 1000, INT_MIN, INT_MAX})
		line_object::digit(none.o, WHITE, digit, {0, 0, 0}, 1, 1);
	EXPECT_EQ(0u, none.size());
	// The one int without a positive counterpart: 2147483648 and a minus.
	Lines min;
	line_object::integer(min.o, WHITE, INT_MIN, {0, 0, 0}, 2, 1, 0);
	Lines digits;
	for (int d : {8, 4, 6, 3, 8, 4, 7, 4, 1, 2})
		line_object::digit(digits.o, WHITE, d, {0, 0, 0}, 2, 1);
	EXPECT_EQ(digits.size() + 1, min.size());
	EXPECT_EQ((Vector3{0, 0, -1}), min[min.size() - 1].p0);
	EXPECT_EQ((Vector3{10, 0, 0}), min[0].p0);
}
