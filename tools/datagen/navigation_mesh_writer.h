#pragma once
// Writer of the engine's own navigation mesh blob, as levels carry it:
// u32 polygon count P, u32 vertex count V, u32 tree node count B; P polygons
// of u16 vertices[6] and u16 neighbours[6] (0xFFFF for an unused slot or an
// open edge); V vertices of three f32; B tree nodes of f32 min x, min y, max
// x, max y and i32 leaf polygon or negated escape index (INT32_MIN when the
// node's subtree reaches the end), in pre-order.
// The walkable ground of a level of boxes and ramps is cut into square cells,
// one quad per cell, linked where two cells meet at the same height.

#include "tools/datagen/bytes.h"
#include "tools/datagen/rozu_writer.h"

#include <cstdint>
#include <vector>

namespace datagen {

struct NavMeshPolygon {
	// Three to six vertex indices, counter-clockwise seen from above.
	std::vector<uint16_t> vertices;
	// The polygon beyond each edge (edge i runs from vertex i to the next);
	// missing entries and 0xFFFF are open edges.
	std::vector<uint16_t> neighbors;
};

struct NavMesh {
	std::vector<float> vertices;  // x, y, z per vertex
	std::vector<NavMeshPolygon> polygons;
};

struct NavMeshFaults {
	int64_t num_polygons_field = -1;  // written in place of P
	int64_t num_vertices_field = -1;  // in place of V
	int64_t num_bv_nodes_field = -1;  // in place of B
};

// A strip of `squares` unit squares in a row along x on the ground, each the
// neighbour of the next.
NavMesh strip_navigation_mesh(uint16_t squares);

// The blob, with a tree built by splitting the polygons' boxes at the median
// of the longer axis.
Bytes navigation_mesh_blob(const NavMesh& mesh, const NavMeshFaults& faults = {});

// The ground of the level: for each cell of the grid over its surfaces, the
// highest surface reaching into the cell when it covers the whole cell; a
// cell that a higher surface only partly covers (a wall) is left out. Empty
// when the cells would pass 65535 polygons.
NavMesh polygonise_nav_level(const NavLevel& level, float cell_size = 1.0f);

}  // namespace datagen
