/*
 * Checks a mesh blob before it is read in place, and sets up the instances that place one in the
 * world. The accessors index the blob without range checks, so a blob from outside has to pass
 * validate_resource before a Mesh is built on it. A Mesh keeps a pointer to the blob, the pose
 * with its inverse, and one obstruction bit and one search record per polygon; vertices stay in
 * mesh-local coordinates.
 */
#include "engine/ai/navigation_mesh.h"

#include "foundation/error/error.h"
#include "foundation/utility/script_type_markers.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace kelvaron {

namespace navigation {

const MeshResource _empty_mesh_resource;

namespace navigation_mesh_internal {

// Returns false so that each check can fail in one statement. The reasons are string literals, so
// the caller has nothing to free.
bool refuse(const char** why, const char* reason)
{
	if (why)
		*why = reason;
	return false;
}

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace navigation_mesh_internal

// The order matters: alignment and size come before the header is read, the counts before the
// arrays are reached, and each index is compared with counts already accepted.
bool validate_resource(const void* data, uint64_t size, const char** why)
{
	using namespace navigation_mesh_internal;
	if (!data || reinterpret_cast<uintptr_t>(data) % 4 != 0)
		return refuse(why, "the mesh does not start on a 4-byte boundary");
	if (size < sizeof(MeshResource))
		return refuse(why, "the mesh is shorter than its header");
	const MeshResource& r = *static_cast<const MeshResource*>(data);
	// With at most 65535 elements the highest index is 65534, so no real index equals NO_INDEX.
	if (r.num_polygons > MAX_ELEMENTS || r.num_vertices > MAX_ELEMENTS)
		return refuse(why, "the mesh has more than 65535 polygons or vertices");
	// Two polygons, four vertices and three nodes need 12 + 48 + 48 + 60 = 168 bytes; bytes beyond
	// that are allowed.
	if (resource_size(r.num_polygons, r.num_vertices, r.num_bv_nodes) > size)
		return refuse(why, "the mesh's counts run past its bytes");
	if ((r.num_polygons == 0) != (r.num_bv_nodes == 0))
		return refuse(why, "the mesh's tree does not match its polygons");

	const Vector3* vertices = r.vertices();
	for (unsigned i = 0; i < r.num_vertices; ++i) {
		if (!finite(vertices[i]))
			return refuse(why, "a vertex is not finite");
	}
	const Polygon* polygons = r.polygons();
	for (unsigned i = 0; i < r.num_polygons; ++i) {
		const Polygon& p = polygons[i];
		unsigned n = 0;
		while (n < 6 && p.vertices[n] != NO_INDEX)
			++n;
		if (n < 3)
			return refuse(why, "a polygon has fewer than three vertices");
		// Used slots must come first and the rest be empty in both arrays, because next_slot
		// closes the outline at the first NO_INDEX. An empty neighbour in a used slot is an open
		// edge.
		for (unsigned k = 0; k < 6; ++k) {
			if (k < n) {
				if (p.vertices[k] >= r.num_vertices)
					return refuse(why, "a polygon names a vertex the mesh does not have");
				if (p.neighbors[k] != NO_INDEX && p.neighbors[k] >= r.num_polygons)
					return refuse(why, "a polygon names a neighbour the mesh does not have");
			} else if (p.vertices[k] != NO_INDEX || p.neighbors[k] != NO_INDEX) {
				return refuse(why, "a polygon has entries after its last vertex");
			}
		}
	}
	const BVNode* nodes = r.bvtree();
	for (unsigned i = 0; i < r.num_bv_nodes; ++i) {
		const BVNode& node = nodes[i];
		const BV& b = node.bv;
		if (!std::isfinite(b.bmin[0]) || !std::isfinite(b.bmin[1]) || !std::isfinite(b.bmax[0]) ||
		    !std::isfinite(b.bmax[1]))
			return refuse(why, "a tree node's box is not finite");
		// ESCAPE_TO_END has to be singled out before the negation below, since INT32_MIN has no
		// positive counterpart in 32 bits.
		if (node.skip_or_poly >= 0) {
			if (static_cast<uint32_t>(node.skip_or_poly) >= r.num_polygons)
				return refuse(why, "a tree leaf names a polygon the mesh does not have");
		} else if (node.skip_or_poly != ESCAPE_TO_END) {
			// Escapes only move forward, so that every walk ends.
			const uint32_t escape = static_cast<uint32_t>(-node.skip_or_poly);
			// Node i + 1 is an inner node's own first child, so node 4 may escape to 6 but not to
			// 5. An escape equal to the node count is accepted as the end.
			if (escape <= i + 1 || escape > r.num_bv_nodes)
				return refuse(why, "a tree node escapes backwards or past the tree");
		}
	}
	return true;
}

Mesh::SearchOptions::SearchOptions() : focus(1.1f), max_search_nodes(100), max_distance(FLT_MAX) {}

Mesh::Mesh(Allocator& a, const Matrix4x4& tm, const MeshResource* resource)
    : _marker(script_type_markers::NAVIGATION_MESH_MARKER), _tm(tm), _inverse_tm(inverse(tm)),
      _obstruction_state(a), _resource(resource), _search_data(a), _search_id(0), _last_search_start_node(-1),
      _last_search_end_node(-1), _last_search_start_pos{0, 0, 0}, _last_search_end_pos{0, 0, 0}
{
	KV_ASSERT_TEXT(_resource != nullptr, "_resource != nullptr", "");
	// Falls back to the empty mesh if execution goes on past the assert, so the accessors always
	// have a header to read.
	if (!_resource)
		_resource = &_empty_mesh_resource;
	_obstruction_state.resize(_resource->num_polygons);
	_search_data.resize(_resource->num_polygons);
	if (_resource->num_polygons)
		memset(static_cast<void*>(_search_data.begin()), 0, sizeof(MeshSearchData) * _resource->num_polygons);
}

Mesh::~Mesh() { script_type_markers::clear(_marker); }

// Both matrices change together, because to_local uses the stored inverse. Obstructions and search
// records are kept, as they do not depend on the pose.
void Mesh::set_pose(const Matrix4x4& tm)
{
	_tm = tm;
	_inverse_tm = inverse(tm);
}

Vector3 Mesh::centroid(unsigned polygon) const { return astar::centroid(*_resource, this->polygon(polygon)); }

OOBB Mesh::oobb() const
{
	// The qualified name is needed because this method hides the free function. The box is then
	// widened by untransformed vertices, in the mesh's own axes.
	OOBB box = kelvaron::oobb(_tm);
	for (unsigned i = 0; i < num_polygons(); ++i) {
		const Polygon& p = polygon(i);
		// The first three vertices only, as the box has always been made.
		for (unsigned k = 0; k < 3; ++k) {
			const Vector3& v = local_vertex(p.vertices[k]);
			box.min = {fminf(box.min.x, v.x), fminf(box.min.y, v.y), fminf(box.min.z, v.z)};
			box.max = {fmaxf(box.max.x, v.x), fmaxf(box.max.y, v.y), fmaxf(box.max.z, v.z)};
		}
	}
	return box;
}

}  // namespace navigation

// Averages the corners, not the area: a square from (0, 0) to (4, 4) gives (2, 2), but an extra
// vertex at (2, 0) pulls that to (2, 1.6).
Vector3 astar::centroid(const navigation::MeshResource& mesh, const navigation::Polygon& p)
{
	Vector3 sum{0, 0, 0};
	unsigned n = 0;
	while (n < 6 && p.vertices[n] != navigation::NO_INDEX) {
		sum = sum + mesh.vertices()[p.vertices[n]];
		++n;
	}
	// A polygon without vertices gives the zero vector instead of a division by zero.
	return n ? sum / static_cast<float>(n) : sum;
}

}  // namespace kelvaron
