/*
 * Walks a box tree stored as a flat array and checks such a record before it is walked. find needs
 * no stack: nodes lie in depth-first order, so it either steps to the next node or jumps over a
 * subtree. It tests no bounds itself and relies on check having accepted the record, above all on
 * skip indices that lead forward, which make the walk end.
 */
#include "engine/geometry/triangle_finder.h"

#include <cstdint>
#include <cstring>

namespace kelvaron::triangle_finder {

namespace triangle_finder_internal {

const char* base(const MeshTriangleFinder& f) { return reinterpret_cast<const char*>(&f); }

bool overlaps(const Node& n, const float centre[3], const float half[3])
{
	for (unsigned k = 0; k < 3; ++k) {
		// Boxes overlap on an axis when their centres are no further apart than the sum of their
		// half sizes: 0..2 and 2..6 have centres 3 apart and half sizes 1 + 2, so they touch and
		// count.
		float c = (n.min[k] + n.max[k]) * 0.5f;
		float h = (n.max[k] - n.min[k]) * 0.5f;
		float d = c - centre[k];
		if (d < 0.0f)
			d = -d;
		// Written so that a NaN fails the test.
		if (!(d <= h + half[k]))
			return false;
	}
	return true;
}

}  // namespace triangle_finder_internal

using namespace triangle_finder_internal;

void find(Array<unsigned>* result, const MeshTriangleFinder& finder, const AABB& box)
{
	const Node* nodes = reinterpret_cast<const Node*>(base(finder) + finder.nodes_offset);
	const unsigned* entries = reinterpret_cast<const unsigned*>(base(finder) + finder.primitives_offset);
	const float centre[3] = {(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
	                         (box.min.z + box.max.z) * 0.5f};
	const float half[3] = {(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
	                       (box.max.z - box.min.z) * 0.5f};
	unsigned i = 0;
	while (i < finder.n_aabb_nodes) {
		const Node& n = nodes[i];
		bool hit = overlaps(n, centre, half);
		if (hit && n.first >= 0) {
			for (unsigned e = static_cast<unsigned>(n.first); e < n.end; ++e)
				result->push_back(entries[e]);
		}
		// A missed inner node 0 with first -5 sends the walk to node 5, past its subtree; a hit
		// inner node or any leaf goes on to the next node. Negated in 64 bits, as the smallest int
		// has no positive counterpart.
		if (!hit && n.first < 0)
			i = static_cast<unsigned>(-static_cast<int64_t>(n.first));
		else
			++i;
	}
}

const char* check(const MeshTriangleFinder* finder, size_t bytes, unsigned n_triangles)
{
	if (bytes < sizeof(MeshTriangleFinder))
		return "the record is shorter than its header";
	if (reinterpret_cast<uintptr_t>(finder) % 4 != 0)
		return "the record is not 4-byte aligned";
	const MeshTriangleFinder& f = *finder;
	if (f.nodes_offset % 4 != 0 || f.primitives_offset % 4 != 0)
		return "an offset is not 4-byte aligned";
	// The offset is compared with bytes first, so that the subtraction cannot wrap; the 64-bit
	// product keeps a huge node count from wrapping to a small one.
	if (f.nodes_offset < sizeof(MeshTriangleFinder) || f.nodes_offset > bytes ||
	    uint64_t(f.n_aabb_nodes) * sizeof(Node) > bytes - f.nodes_offset)
		return "the nodes lie outside the record";
	if (f.primitives_offset < sizeof(MeshTriangleFinder) || f.primitives_offset > bytes)
		return "the entries lie outside the record";
	uint64_t n_entries = (bytes - f.primitives_offset) / 4;
	const char* b = base(f);
	for (unsigned i = 0; i < f.n_aabb_nodes; ++i) {
		Node n;
		memcpy(&n, b + f.nodes_offset + size_t(i) * sizeof(Node), sizeof(Node));
		if (n.first >= 0) {
			if (static_cast<unsigned>(n.first) > n.end || n.end > n_entries)
				return "a leaf lists entries the record does not hold";
			if (n_triangles != ~0u) {
				for (unsigned e = static_cast<unsigned>(n.first); e < n.end; ++e) {
					unsigned entry;
					memcpy(&entry, b + f.primitives_offset + size_t(e) * 4, 4);
					if (extract_primitive(entry) >= n_triangles)
						return "an entry names a triangle the geometry does not have";
				}
			}
		} else {
			// An inner node 3 of 10 may skip to 4 up to 10, where 10 ends the walk.
			int64_t skip = -static_cast<int64_t>(n.first);
			if (skip <= i || skip > f.n_aabb_nodes)
				return "an inner node's skip index does not lead forward within the nodes";
		}
	}
	return nullptr;
}

}  // namespace kelvaron::triangle_finder
