// Navigation mesh blobs from level data: the input is the blob itself or,
// with its first byte odd, edits of a small blob from our writer. Whatever the
// check accepts is walked as the queries and the search walk it (the tree by
// its escapes, every polygon's vertices and neighbours, the centroids and the
// box), then queried, searched and merged with itself, so a blob it lets
// through can never send a walk outside the bytes or round in circles.

#include "engine/ai/navigation_mesh.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/navigation_mesh_writer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

const std::vector<uint8_t>& small_blob()
{
	static const std::vector<uint8_t> blob = [] {
		datagen::NavLevel level;
		std::string error;
		datagen::parse_nav_level("box 0 0 -0.2 4 3 0\nbox 1 1 0 2 2 2\nramp 4 5 0 0 3 1\n", level, error);
		return datagen::navigation_mesh_blob(datagen::polygonise_nav_level(level));
	}();
	return blob;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	fuzz::init_once();
	fuzz::write_seeds(*argc, *argv, {small_blob()});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t input_size)
{
	fuzz::init_once();
	Allocator& a = memory_globals::default_allocator();
	const std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, input_size, small_blob());
	const size_t size = bytes.size();
	// A level keeps its mesh on a 4-byte boundary.
	std::vector<uint32_t> words((size + 3) / 4);
	if (size)
		memcpy(words.data(), bytes.data(), size);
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
	if (mesh.num_polygons()) {
		const unsigned last = mesh.num_polygons() - 1;
		for (unsigned v = 0; v < mesh.num_vertices() && v < 64; ++v) {
			const Vector3 p = mesh.global_vertex(v) + Vector3{0.3f, -0.2f, 0.5f};
			unsigned polygon = navigation::find_polygon(p, mesh);
			const unsigned nearest = navigation::find_nearest_polygon(p, mesh);
			if (polygon == navigation::NO_POLYGON)
				polygon = nearest == navigation::NO_POLYGON ? 0 : nearest;
			Vector3 moved = p + Vector3{1.5f, 0.7f, 0}, up;
			navigation::update_polygon(moved, up, mesh, polygon);
			navigation::constrain_to_polygon(moved, mesh, polygon);
			sum += navigation::project_to_polygon(moved, mesh, polygon).z + navigation::distance(p, mesh, last).x;
		}
		Array<int> path(a);
		navigation::Mesh::SearchOptions o;
		o.max_search_nodes = 200;
		mesh.search(0, static_cast<int>(last), o, path);
		std::vector<uint16_t> p(path.begin(), path.end()), left(p.size()), right(p.size());
		navigation::funnel(mesh, static_cast<uint32_t>(p.size()), p.data(), left.data(), right.data());
	}
	const navigation::MeshResource* twice[2] = {r, r};
	const Matrix4x4 tms[2] = {matrix4x4_identity(), matrix4x4_identity()};
	if (navigation::MeshResource* merged = navigation::merge(a, 2, twice, tms, navigation::MergeOptions()))
		a.deallocate(merged);
	volatile float keep = sum;
	(void)keep;
	return 0;
}
