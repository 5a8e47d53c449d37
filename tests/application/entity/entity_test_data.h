#pragma once
// Data of the entity tests: a one-triangle mesh geometry without material
// slots and a scene resource holding it beside cooked physics meshes.

#include "tools/datagen/mesh_records.h"
#include "tools/datagen/scene_resource_writer.h"

namespace kelvaron::test {

inline datagen::Bytes triangle_geometry()
{
	datagen::MeshGeometryRecord g;
	g.vertices = 3;
	g.stride = 12;
	g.channels = {{datagen::VC_POSITION, datagen::CT_FLOAT3, 0, 0, 0}};
	for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
		datagen::put_f32(g.vertex_data, v);
	g.indices = {0, 1, 2};
	g.max[0] = 1;
	g.max[1] = 1;
	g.radius = 1;
	return datagen::mesh_geometry_record(g);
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
