#pragma once
// Sweeps of one geometry against another outside any scene: a sphere or
// capsule moved from its pose along a unit direction, for at most a distance,
// against a sphere, capsule or box at its pose, or against a list of
// triangles. They advance by the closest distance of the two until they touch
// (within 1e-5), so they are exact to that tolerance for any pair; a pair
// that overlaps at the start is hit at distance 0 with the normal against the
// sweep. A hit's normal points from what was hit towards the swept geometry,
// its impact lies on the surface hit.

#include "platform/physics/geometry.h"
#include "platform/physics/geometry_utils.h"
#include "platform/physics/scene_query.h"

namespace platform::physics {

// False, with the hit untouched, when nothing is met within distance, or for
// a swept geometry other than a sphere or capsule or another geometry other
// than a sphere, capsule or box.
bool sweep_geometry(const Vec3& unit_dir, float distance, const Geometry& swept, const Transform& swept_pose,
                    const Geometry& other, const Transform& other_pose, SweepHit& hit,
                    SceneQueryFlags flags = SceneQueryFlag::IMPACT | SceneQueryFlag::NORMAL | SceneQueryFlag::DISTANCE);

// The nearest of the triangles the sweep meets; hit.face_index is its index.
// first_index, when given and below count, names the triangle to try first
// (a good guess makes the others cheap to pass over) and is set to the one hit.
bool sweep_triangles(const Vec3& unit_dir, float distance, const Geometry& swept, const Transform& swept_pose,
                     uint32_t count, const Triangle* triangles, SweepHit& hit,
                     SceneQueryFlags flags = SceneQueryFlag::IMPACT | SceneQueryFlag::NORMAL | SceneQueryFlag::DISTANCE,
                     uint32_t* first_index = nullptr);

}  // namespace platform::physics
