#pragma once
// What kind of surface a ray meets on a unit: the nearest triangle of its
// meshes along a segment, and the names its material gives a list of material
// contexts, with the hit position and the surface normal.

#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class MeshObject;

namespace decal_material_query {

// Casts from `from` towards `to` against the triangles of `meshes` (in mesh
// order; those without a triangle finder are skipped, hidden ones are not).
// On a hit appends one name per context to `materials` (an empty name where
// the material has none) and writes `position` and `normal` when given; a
// miss writes nothing. The segment only bounds which triangles are tested: a
// hit beyond `to` counts.
void query_material(const MeshObject* const* meshes, unsigned n_meshes, const Vector3& from, const Vector3& to,
                    const Vector<IdString32>& contexts, Vector<IdString32>* materials, Vector3* position,
                    Vector3* normal);

}  // namespace decal_material_query

}  // namespace kelvaron
