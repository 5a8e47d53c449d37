#pragma once
// The Lua module "MeshBuilder": points, faces, bounds, face selections and
// debug drawings of the editable meshes the Application module makes for
// scripts. Indices cross the Lua boundary counted from 1.

#include "foundation/collection/array.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class LuaEnvironment;

namespace geometry {
class MeshBuilder;
}

namespace script_interface_mesh_builder {

void load(LuaEnvironment& environment);
// Every point moved `distance` along the unit average of the unit normals of
// the fan triangles it is a corner of; points no face uses stay. Every face
// corner must name a point of the builder.
void compute_offset_points(const geometry::MeshBuilder& builder, float distance, Array<Vector3>& out);

}  // namespace script_interface_mesh_builder

}  // namespace kelvaron
