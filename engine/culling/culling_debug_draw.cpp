/*
 * Places the corners of each box in the world and draws its edges as lines, whatever the object's
 * visibility flags say.
 */
#include "engine/culling/culling_debug_draw.h"

#include "engine/scene/line_object_shapes.h"

namespace kelvaron::culling {

void debug_draw(const Objects& src, LineObject& lo, unsigned col)
{
	for (const Object& o : src)
		debug_draw_box(lo, o.m, o.min, o.max, col);
}

void debug_draw_box(LineObject& lo, const Matrix4x4I& m, const Vector4I& min, const Vector4I& max, unsigned col)
{
	const Vector3 a = vector3(min), b = vector3(max);
	const Vector3 corners[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z},
	                            {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}};
	Vector3 p[8];
	for (unsigned i = 0; i < 8; ++i)
		p[i] = vector3(transform(m, vector4i(corners[i].x, corners[i].y, corners[i].z, 1.0f)));
	// Corners 0 to 3 ring the min.z face and 4 to 7 the max.z face in the same order, so the last
	// four edges join corner i to i + 4.
	const unsigned char edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
	                                    {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
	for (const auto& e : edges)
		line_object::line(lo, col, p[e[0]], p[e[1]]);
}

}  // namespace kelvaron::culling
