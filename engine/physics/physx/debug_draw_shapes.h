#pragma once
// The collision shapes of kit actors as debug lines in world space, in one
// colour: every shape of an actor, or one shape. Height fields are drawn in
// full near the camera and as a coarse grid elsewhere; planes not at all.

#include "foundation/math/matrix4x4.h"

#include <cstdint>

namespace platform::physics {
class Actor;
class Shape;
}  // namespace platform::physics

namespace kelvaron {

class LineObject;

// 0xAARRGGBB, copied into every segment.
using Color8 = uint32_t;

// Draws nothing for an actor that is not a rigid actor.
void debug_draw_actor(const platform::physics::Actor& actor, Color8 color, LineObject& lines,
                      const Matrix4x4& debug_camera_tm);
// Only the camera's position is read, and only for height fields.
void debug_draw_shape(const platform::physics::Shape& shape, Color8 color, LineObject& lines,
                      const Matrix4x4& debug_camera_tm);

}  // namespace kelvaron
