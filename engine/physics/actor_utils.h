#pragma once
// Reading an actor's shapes for tools and plug-ins: counts, kinds and the
// world transform and dimensions of each kind. Each getter answers false
// (and writes nothing) for a shape index out of range or of another kind.

#include "foundation/math/matrix4x4.h"

namespace kelvaron {

class ActorConnector;

namespace actor_utils {

unsigned get_actor_num_shapes(const ActorConnector& actor);
// The shape's kind (ActorShape::Type), or 0xFFFFFFFF for an index out of range.
unsigned get_actor_shape_type(const ActorConnector& actor, unsigned shape);
bool get_actor_sphere(const ActorConnector& actor, unsigned shape, Matrix4x4& tm, float& radius);
bool get_actor_capsule(const ActorConnector& actor, unsigned shape, Matrix4x4& tm, float& radius,
                       float& half_height);
bool get_actor_box(const ActorConnector& actor, unsigned shape, Matrix4x4& tm, Vector3& half_extents);

}  // namespace actor_utils

}  // namespace kelvaron
