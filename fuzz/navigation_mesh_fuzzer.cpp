// Navigation mesh blobs from level data: whatever the check accepts is walked
// as the queries and the search walk it (the tree by its escapes, every
// polygon's vertices and neighbours, the centroids and the box), so a blob it
// lets through can never send a walk outside the bytes or round in circles.

#include "engine/ai/navigation_mesh.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	Allocator& a = memory_globals::default_allocator();
	// A level keeps its mesh on a 4-byte boundary.
	std::vector<uint32_t> words((size + 3) / 4);
	if (size)
		memcpy(words.data(), data, size);
	if (!navigation::validate_resource(words.data(), size))
		return 0;
	const auto* r = reinterpret_cast<const navigation::MeshResource*>(words.data());
	navigation::Mesh mesh(a, matrix4x4_identity(), r);
	float sum = 0;
	// The tree walk that passes every box: it visits each node once.
	unsigned steps = 0;
	for (uint32_t i = 0; i < mesh.num_bv_tree_nodes(); ++steps) {
		const navigation::BVNode& node = mesh.bv_tree_node(i);
		if (node.skip_or_poly >= 0)
			sum += mesh.centroid(static_cast<unsigned>(node.skip_or_poly)).x;
		// Alternate passing and failing, so escapes are followed too.
		i = (steps % 2 || node.skip_or_poly >= 0) ? i + 1 : static_cast<uint32_t>(-static_cast<int64_t>(node.skip_or_poly));
		if (steps > mesh.num_bv_tree_nodes())
			__builtin_trap();
	}
	for (unsigned p = 0; p < mesh.num_polygons(); ++p) {
		const navigation::Polygon& poly = mesh.polygon(p);
		for (unsigned k = 0; k < 6 && poly.vertices[k] != navigation::NO_INDEX; ++k) {
			const unsigned next = navigation::next_slot(poly, k);
			sum += mesh.local_vertex(poly.vertices[next]).y;
			if (poly.neighbors[k] != navigation::NO_INDEX)
				sum += mesh.centroid(poly.neighbors[k]).z;
		}
	}
	const OOBB box = mesh.oobb();
	sum += box.min.x;
	volatile float keep = sum;
	(void)keep;
	return 0;
}
