/*
 * Turns shapes into straight segments and appends them to the caller's line object. Round shapes
 * share one scheme: a direction is normalised, two perpendicular axes are derived from it, and
 * points are placed by sine and cosine along those axes. Larger shapes are built from smaller
 * ones, so an arrow ends in a cone, and a capsule ends in half spheres made of circles and arcs.
 * Numbers instead scale stroke tables and are laid out from the last digit back to the first. No
 * state is kept between calls.
 */
#include "engine/scene/line_object_shapes.h"

#include "engine/scene/line_object.h"

#include <cmath>

namespace kelvaron::line_object {

namespace line_object_shapes_internal {

constexpr float TWO_PI = 6.2831855f;
constexpr float PI = 3.1415927f;
// Squared length below which a capsule is drawn as a sphere: 2^-46.
constexpr float epsilon = 1.4210855e-14f;

// v divided by its length, or the zero vector when the length is below 0.0001
// or not a number: a degenerate shape then collapses onto its centre, as debug
// geometry should, where dividing by a NaN length would spread NaN over every
// point it draws.
inline Vector3 direction(const Vector3& v)
{
	const float l = length(v);
	if (!(static_cast<double>(l) >= 0.0001))
		return {0.0f, 0.0f, 0.0f};
	return v / l;
}

// Two axes perpendicular to n (not normalised first): a right-handed frame (x, y, n) for a unit n.
inline void axes(const Vector3& n, Vector3& x, Vector3& y)
{
	// The branch avoids a vanishing axis: for n = (0, 0, 1) the first formula would give the zero
	// vector, while the second gives x = (0, 1, 0) and then y = (-1, 0, 0). For a unit n the
	// vector passed to direction is at least 0.5 long in either branch. A zero n gives two zero
	// axes, so rings built on them shrink to their centre.
	if (-0.5f < n.z && n.z < 0.5f)
		x = direction(Vector3{-n.y, n.x, 0.0f});
	else
		x = direction(Vector3{0.0f, n.z, -n.y});
	y = cross(n, x);
}

inline Vector3 ring_point(const Vector3& c, float r, float t, const Vector3& x, const Vector3& y)
{
	return c + x * (r * cosf(t)) + y * (r * sinf(t));
}

// Segment counts of the rings of spheres: a count that is not a number or out of
// range draws nothing rather than converting undefined.
inline int ring_segments(float r, int segments, float radius)
{
	// Scales the count with the ring's radius so that segments keep about the same length on small
	// rings, and adds 0.5 to round. With 12 segments, radius 2 and r = 1.732 this is 10.89, so 10
	// segments.
	float f = r * static_cast<float>(segments) / radius + 0.5f;
	if (!(f > -2147483648.0f && f < 2147483648.0f))
		return 0;
	return static_cast<int>(f);
}

// Callers pass i from 0 to parts - 1, so for a positive radius the offset stays below it and the
// root taken from it has a positive argument.
inline float part_offset(int i, float radius, int parts) { return static_cast<float>(i) * radius / static_cast<float>(parts); }

inline float fraction(int i, int n) { return static_cast<float>(i) / static_cast<float>(n); }

// Stroke lists in a unit cell (u right, w down), four values per stroke, ended by -1.
const float glyph_0[] = {0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, -1};
const float glyph_1[] = {0.5f, 0, 0.5f, 1, -1};
const float glyph_2[] = {0, 0, 1, 0, 1, 0, 1, 0.5f, 1, 0.5f, 0, 0.5f, 0, 0.5f, 0, 1, 0, 1, 1, 1, -1};
const float glyph_3[] = {0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 1, 0.5f, 0.5f, 1, 0.5f, -1};
const float glyph_4[] = {0, 0, 0, 0.5f, 0, 0.5f, 1, 0.5f, 1, 0, 1, 1, -1};
const float glyph_5[] = {0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0.5f, 1, 0.5f, 1, 0.5f, 1, 1, 0, 1, 1, 1, -1};
const float glyph_6[] = {0, 0, 0, 1, 0, 0.5f, 1, 0.5f, 0, 1, 1, 1, 1, 0.5f, 1, 1, -1};
const float glyph_7[] = {0, 0, 1, 0, 1, 0, 1, 1, -1};
const float glyph_8[] = {0, 0, 1, 0, 0, 0.5f, 1, 0.5f, 0, 1, 1, 1, 0, 0, 0, 1, 1, 0, 1, 1, -1};
const float glyph_9[] = {0, 0, 1, 0, 0, 0.5f, 1, 0.5f, 0, 0, 0, 0.5f, 1, 0, 1, 1, -1};
const float glyph_minus[] = {0, 0.5f, 1, 0.5f, -1};
const float* const digit_glyphs[10] = {glyph_0, glyph_1, glyph_2, glyph_3, glyph_4,
                                       glyph_5, glyph_6, glyph_7, glyph_8, glyph_9};

void draw_glyph(LineObject& lines, unsigned color, const float* glyph, const Vector3& pos, float height, float width)
{
	// The end mark is tested only where a stroke begins, so a table must hold whole groups of four
	// before its -1. Rows grow downwards, hence the minus on z: with height 2 and width 1 the
	// minus sign runs from (0, 0, -1) to (1, 0, -1) relative to pos.
	for (const float* s = glyph; *s != -1.0f; s += 4) {
		Vector3 a = pos + Vector3{width * s[0], 0.0f, -height * s[1]};
		Vector3 b = pos + Vector3{width * s[2], 0.0f, -height * s[3]};
		lines.add(a, b, color);
	}
}

}  // namespace line_object_shapes_internal

using namespace line_object_shapes_internal;

void line(LineObject& lines, unsigned color, const Vector3& start, const Vector3& end) { lines.add(start, end, color); }

void circle(LineObject& lines, unsigned color, const Vector3& pos, float radius, const Vector3& normal, int segments)
{
	Vector3 x, y;
	axes(normal, x, y);
	if (segments <= 0)
		return;
	const float step = TWO_PI / static_cast<float>(segments);
	Vector3 prev = ring_point(pos, radius, 0.0f, x, y);
	// Runs to i == segments to close the ring: the last point is at the full turn, back at the
	// first one apart from rounding.
	for (int i = 1; i <= segments; ++i) {
		Vector3 p = ring_point(pos, radius, static_cast<float>(i) * step, x, y);
		lines.add(prev, p, color);
		prev = p;
	}
}

void arc(LineObject& lines, unsigned color, const Vector3& center, const Vector3& start, const Vector3& normal,
         float arc_length, int segments)
{
	const Vector3 r = start - center;
	const float radius = length(r);
	const Vector3 nr = direction(r);
	const Vector3 X = nr * radius;
	// The order of the cross product makes the sweep clockwise: with nr = (1, 0, 0) and normal (0,
	// 0, 1), Y points along -y. Y is as long as X only when normal is a unit vector perpendicular
	// to the radius; otherwise the curve is flattened.
	const Vector3 Y = cross(nr, normal) * radius;
	if (segments <= 0)
		return;
	const float step = arc_length / static_cast<float>(segments);
	Vector3 prev;
	// There is one more point than there are segments, and the first pass only records the start.
	for (int i = 0; i <= segments; ++i) {
		const float t = static_cast<float>(i) * step;
		Vector3 p = center + X * cosf(t) + Y * sinf(t);
		if (i > 0)
			lines.add(prev, p, color);
		prev = p;
	}
}

void xyz_cross(LineObject& lines, unsigned color, const Vector3& pos, float radius)
{
	for (unsigned a = 0; a < 3; ++a) {
		Vector3 d = vector3_base(a) * radius;
		lines.add(pos - d, pos + d, color);
	}
}

void arrow(LineObject& lines, unsigned color, const Vector3& from, const Vector3& to, float head_height,
           float head_radius)
{
	const Vector3 d = direction(to - from);
	lines.add(from, to, color);
	// The head's base lies head_height back from the tip. Equal end points give a zero d, and the
	// head then collapses onto that point.
	cone(lines, color, to, to - d * head_height, head_radius, 12, 6);
}

void cone(LineObject& lines, unsigned color, const Vector3& p1, const Vector3& p2, float radius, int segments, int bars)
{
	const Vector3 n = direction(p1 - p2);
	Vector3 x, y;
	axes(n, x, y);
	// circle derives the same axes from n as the bars below, so bars meet ring vertices when
	// segments is a multiple of bars. In an arrow's head, 6 bars meet every second of 12 vertices.
	circle(lines, color, p2, radius, n, segments);
	for (int i = 0; i < bars; ++i)
		lines.add(p1, ring_point(p2, radius, fraction(i, bars) * TWO_PI, x, y), color);
}

void sphere(LineObject& lines, unsigned color, const Vector3& pos, float radius, int segments, int parts)
{
	if (radius == 0.0f || parts <= 0)
		return;
	const Vector3 axis[3] = {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
	for (int i = 0; i < parts; ++i) {
		const float offset = part_offset(i, radius, parts);
		const float r = sqrtf(radius * radius - offset * offset);
		const int seg = ring_segments(r, segments, radius);
		for (const Vector3& a : axis)
			circle(lines, color, pos + a * offset, r, a, seg);
		// Part 0 is the great circle through the centre, which has no mirror image, so only later
		// parts are drawn on both sides. Two parts give 3 + 6 = 9 circles.
		if (i > 0)
			for (const Vector3& a : axis)
				circle(lines, color, pos - a * offset, r, a, seg);
	}
}

void half_sphere(LineObject& lines, unsigned color, const Vector3& pos, float radius, const Vector3& normal,
                 int segments, int parts)
{
	Vector3 x, y;
	axes(normal, x, y);
	if (parts <= 0 || radius == 0.0f)
		return;
	for (int i = 0; i < parts; ++i) {
		const float offset = part_offset(i, radius, parts);
		const float r = sqrtf(radius * radius - offset * offset);
		const int seg = ring_segments(r, segments, radius);
		circle(lines, color, pos - normal * offset, r, -normal, seg);
		// Each arc's normal is chosen so that the cross product of its start direction and that
		// normal is -normal of the dome. This one starts at +y, passes through the pole side and
		// ends at -y. Changing the sign of one of the two alone would bend the arc to the other
		// side.
		arc(lines, color, pos + x * offset, pos + x * offset + y * r, x, PI, seg);
		arc(lines, color, pos + y * offset, pos + y * offset + x * r, -y, PI, seg);
		if (i > 0) {
			arc(lines, color, pos - x * offset, pos - x * offset - y * r, -x, PI, seg);
			arc(lines, color, pos - y * offset, pos - y * offset - x * r, y, PI, seg);
		}
	}
}

void box(LineObject& lines, unsigned color, const Matrix4x4& tm, const Vector3& radius)
{
	auto corner = [&](float x, float y, float z) {
		return transform(tm, Vector3{x * radius.x, y * radius.y, z * radius.z});
	};
	for (float x : {-1.0f, 1.0f})
		for (float y : {-1.0f, 1.0f})
			for (float z : {-1.0f, 1.0f}) {
				const Vector3 c = corner(x, y, z);
				// An edge is drawn only from its negative end, so none is drawn twice: four
				// corners per axis give 12 edges. Corner (-1, -1, -1) starts three of them, (1, 1,
				// 1) none.
				if (x < 0.0f)
					lines.add(c, corner(1.0f, y, z), color);
				if (y < 0.0f)
					lines.add(c, corner(x, 1.0f, z), color);
				if (z < 0.0f)
					lines.add(c, corner(x, y, 1.0f), color);
			}
}

void capsule(LineObject& lines, unsigned color, const Vector3& p1, const Vector3& p2, float radius, int segments,
             int circles, int bars)
{
	if (length_squared(p1 - p2) < epsilon) {
		sphere(lines, color, p1, radius, segments, 2);
		return;
	}
	const Vector3 d = p2 - p1;
	const Vector3 n = direction(d);
	Vector3 x, y;
	axes(n, x, y);
	for (int i = 0; i < bars; ++i) {
		const Vector3 start = ring_point(p1, radius, fraction(i, bars) * TWO_PI, x, y);
		lines.add(start, start + d, color);
	}
	// A dome lies on the side of -normal, so the cap at p1 takes n, which points towards p2, and
	// the cap at p2 takes -n. Both then bulge outwards.
	half_sphere(lines, color, p1, radius, n, segments, 2);
	half_sphere(lines, color, p2, radius, -n, segments, 2);
}

void spherical_cone(LineObject& lines, unsigned color, const Vector3& p1, const Vector3& p2, float radius,
                    float spread_angle, int segments, int bars)
{
	const Vector3 n = direction(p1 - p2);
	Vector3 x, y;
	axes(n, x, y);
	for (int i = 1; i <= segments; ++i) {
		const float phi = fraction(i, segments) * spread_angle;
		// The ring takes `bars` as its segment count, so its vertices fall on the meridians drawn
		// below. The angle is measured from the axis: a spread of 1.2 in 3 segments puts rings at
		// 0.4, 0.8 and 1.2.
		circle(lines, color, p1 - n * (radius * cosf(phi)), radius * sinf(phi), n, bars);
	}
	const float s = sinf(spread_angle), c = cosf(spread_angle);
	for (int j = 0; j < bars; ++j) {
		const float theta = fraction(j, bars) * TWO_PI;
		const Vector3 dir = x * cosf(theta) + y * sinf(theta);
		lines.add(p1, p1 + dir * (radius * s) - n * (radius * c), color);
	}
	for (int j = 0; j < bars; ++j) {
		const float theta = fraction(j, bars) * TWO_PI;
		const Vector3 dir = x * cosf(theta) + y * sinf(theta);
		// Meridians start at p2 itself, which is the pole of the cap when p2 lies exactly radius
		// away from p1.
		Vector3 prev = p2;
		for (int k = 1; k <= segments; ++k) {
			const float phi = fraction(k, segments) * spread_angle;
			const Vector3 p = p1 + dir * (radius * sinf(phi)) - n * (radius * cosf(phi));
			lines.add(prev, p, color);
			prev = p;
		}
	}
}

void digit(LineObject& lines, unsigned color, int digit, const Vector3& pos, float height, float width)
{
	if (width < 0.0f)
		width = height / 2.0f;
	// Only 0 to 9 have glyphs; anything else would index past the table.
	if (digit < 0 || digit > 9)
		return;
	draw_glyph(lines, color, digit_glyphs[digit], pos, height, width);
}

void negative_sign(LineObject& lines, unsigned color, const Vector3& pos, float height, float width)
{
	if (width < 0.0f)
		width = height / 2.0f;
	draw_glyph(lines, color, glyph_minus, pos, height, width);
}

void integer(LineObject& lines, unsigned color, int integer, const Vector3& pos, float height, float width,
             float spacing)
{
	if (width < 0.0f)
		width = height / 2.0f;
	if (spacing < 0.0f)
		spacing = width / 2.0f;
	const float advance = width + spacing;
	float x = 0.0f;
	const bool negative = integer < 0;
	// The magnitude as unsigned: -2147483648 has one, an int does not.
	unsigned value = negative ? 0u - static_cast<unsigned>(integer) : static_cast<unsigned>(integer);
	// Moves x to the last digit's cell, since digits come out lowest first. For -42 with height 2
	// and default width and spacing, advance is 1.5: the 2 goes to 3.0, the 4 to 1.5 and the sign
	// to 0.
	for (unsigned q = value / 10; q != 0; q /= 10)
		x += advance;
	if (negative)
		x += advance;
	// The test comes after the body so that 0 still draws one digit.
	do {
		digit(lines, color, static_cast<int>(value % 10), pos + Vector3{x, 0.0f, 0.0f}, height, width);
		value /= 10;
		x -= advance;
	} while (value != 0);
	if (negative)
		negative_sign(lines, color, pos + Vector3{x, 0.0f, 0.0f}, height, width);
}

}  // namespace kelvaron::line_object
