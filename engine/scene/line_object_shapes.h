#pragma once
// Whole debug shapes appended to a LineObject as segments: lines, circles, arcs,
// crosses, arrows, cones, spheres, half spheres, boxes, capsules, spherical
// cones and decimal numbers. Every shape only appends.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class LineObject;

namespace line_object {

void line(LineObject& lines, unsigned color, const Vector3& start, const Vector3& end);
void circle(LineObject& lines, unsigned color, const Vector3& pos, float radius, const Vector3& normal, int segments);
// Starts at `start` and sweeps arc_length radians clockwise about `normal`.
void arc(LineObject& lines, unsigned color, const Vector3& center, const Vector3& start, const Vector3& normal,
         float arc_length, int segments);
void xyz_cross(LineObject& lines, unsigned color, const Vector3& pos, float radius);
void arrow(LineObject& lines, unsigned color, const Vector3& from, const Vector3& to, float head_height,
           float head_radius);
// p1 is the tip, p2 the centre of the base.
void cone(LineObject& lines, unsigned color, const Vector3& p1, const Vector3& p2, float radius, int segments, int bars);
void sphere(LineObject& lines, unsigned color, const Vector3& pos, float radius, int segments, int parts);
// The dome lies on the side of -normal.
void half_sphere(LineObject& lines, unsigned color, const Vector3& pos, float radius, const Vector3& normal,
                 int segments, int parts);
// `radius` holds the half extents; tm places the box.
void box(LineObject& lines, unsigned color, const Matrix4x4& tm, const Vector3& radius);
// `circles` does not change the drawing: each end cap always has two parts.
void capsule(LineObject& lines, unsigned color, const Vector3& p1, const Vector3& p2, float radius, int segments,
             int circles, int bars);
// Apex p1; the base is a spherical cap of `radius` about p1 whose pole lies towards p2.
void spherical_cone(LineObject& lines, unsigned color, const Vector3& p1, const Vector3& p2, float radius,
                    float spread_angle, int segments, int bars);
// Numbers in the x-z plane; pos is the glyph's top-left corner. A negative width
// means height / 2, a negative spacing width / 2. Values outside 0-9 have no glyph.
void digit(LineObject& lines, unsigned color, int digit, const Vector3& pos, float height, float width);
void negative_sign(LineObject& lines, unsigned color, const Vector3& pos, float height, float width);
void integer(LineObject& lines, unsigned color, int integer, const Vector3& pos, float height, float width,
             float spacing);

}  // namespace line_object

}  // namespace kelvaron
