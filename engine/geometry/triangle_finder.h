#pragma once
// The triangle finder of a mesh: a flattened box tree over its triangles,
// stored read-only inside the unit resource's data, and the box query that
// decals and painters use to find the triangles near a place.
//
// Layout (offsets from the header's first byte): the header; n_aabb_nodes
// nodes of 32 bytes in depth-first order {min xyz, max xyz, i32 first, u32
// end}; primitive entries of 4 bytes. A leaf (first >= 0) owns entries first
// .. end - 1; an inner node's negated first is the index of the node after its
// subtree. An entry holds a triangle number in bits 0-26 and a material index
// in bits 27-31.

#include "foundation/collection/array.h"
#include "foundation/math/vector3.h"

#include <cstddef>

namespace kelvaron {

struct MeshTriangleFinder {
	unsigned n_aabb_nodes;
	unsigned nodes_offset;
	unsigned primitives_offset;
};
static_assert(sizeof(MeshTriangleFinder) == 12);

namespace triangle_finder {

struct AABB {
	Vector3 min;
	Vector3 max;
};

struct Node {
	float min[3];
	float max[3];
	int first;
	unsigned end;
};
static_assert(sizeof(Node) == 32);

// The nodes and the entries of a finder, within its record.
inline const Node* nodes(const MeshTriangleFinder& finder)
{
	return reinterpret_cast<const Node*>(reinterpret_cast<const char*>(&finder) + finder.nodes_offset);
}
inline const unsigned* entries(const MeshTriangleFinder& finder)
{
	return reinterpret_cast<const unsigned*>(reinterpret_cast<const char*>(&finder) + finder.primitives_offset);
}

// Appends the entries of every leaf whose box overlaps the query box
// (touching counts); the result is not cleared and an entry may repeat once
// per leaf that lists it.
void find(Array<unsigned>* result, const MeshTriangleFinder& finder, const AABB& box);

inline unsigned extract_primitive(unsigned entry) { return entry & 0x7FFFFFFu; }
inline unsigned extract_material(unsigned entry) { return entry >> 27; }

// Null when a finder record of `bytes` bytes at `finder` may be queried, else
// what is wrong: offsets outside the record or off 4-byte alignment, a leaf
// range past the entries, a skip index that does not move forward (the query
// would never end) or points past the nodes, or (with n_triangles other than
// ~0u) an entry naming a triangle the geometry does not have.
const char* check(const MeshTriangleFinder* finder, size_t bytes, unsigned n_triangles = ~0u);

}  // namespace triangle_finder

}  // namespace kelvaron
