#pragma once
// Data of the entity tests: a one-triangle mesh geometry without material
// slots and a scene resource holding it beside cooked physics meshes.

#include "tools/datagen/mesh_records.h"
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
	s.triangle_meshes = {{"ground", datagen::Bytes(12, 7)}};
	s.convex_meshes = {{"rock", datagen::Bytes(20, 9)}};
	return s;
}

}  // namespace kelvaron::test
