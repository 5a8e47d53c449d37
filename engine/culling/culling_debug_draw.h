#pragma once
// Culling shown as debug lines: the oriented boxes of culling objects.

#include "engine/culling/culling_object.h"

namespace kelvaron {

class LineObject;

namespace culling {

// The box of every object of src, in order.
void debug_draw(const Objects& src, LineObject& lo, unsigned col);
// One oriented box: its eight corners placed by m, twelve edges.
void debug_draw_box(LineObject& lo, const Matrix4x4I& m, const Vector4I& min, const Vector4I& max, unsigned col);

}  // namespace culling

}  // namespace kelvaron
