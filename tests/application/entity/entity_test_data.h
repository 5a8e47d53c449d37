#pragma once
// Data of the entity tests: a one-triangle mesh geometry without material
// slots and a scene resource holding it beside cooked physics meshes.

#include "tools/datagen/mesh_records.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "tools/datagen/scene_resource_writer.h"

namespace kelvaron::test {

inline datagen::Bytes triangle_geometry()
{
	return datagen::mesh_geometry_record(datagen::one_triangle_geometry());
}

// Render meshes "trunk" and "leaves", triangle mesh "ground", convex mesh "rock".
inline datagen::SceneResource tree_scene()
{
	datagen::SceneResource s;
	s.meshes = {{"trunk", triangle_geometry()}, {"leaves", triangle_geometry()}};
	s.triangle_meshes = {{"ground", datagen::cooked_triangle_mesh({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {0, 1, 2}, {})}};
	// The corner tetrahedron.
	s.convex_meshes = {{"rock", datagen::cooked_convex_hull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
	                                                        {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}})}};
	return s;
}

}  // namespace kelvaron::test
