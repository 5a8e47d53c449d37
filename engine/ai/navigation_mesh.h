#pragma once
// The engine's navigation meshes: convex polygons of three to six vertices
// joined across shared edges, with a bounding-volume tree over x and y, kept
// in one flat position-independent blob (`MeshResource`), and instances of a
// blob placed in the world (`Mesh`) that carry the per-instance state of the
// queries and the path search.

#include "foundation/collection/array.h"
#include "foundation/collection/bit_mask.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/oobb.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/allocator.h"
#include "foundation/utility/script_type_markers.h"

#include <cstddef>
#include <cstdint>

namespace kelvaron {

class LineObject;

namespace navigation {

// Marks an unused vertex or neighbour slot: 16-bit indices reserve it.
constexpr uint16_t NO_INDEX = 0xFFFF;
// The largest number of vertices or polygons one blob can hold.
constexpr unsigned MAX_ELEMENTS = 65535;
// What the queries return for no polygon.
constexpr unsigned NO_POLYGON = 0xFFFFFFFFu;
// The escape of an inner node whose subtree reaches the end of the tree.
constexpr int32_t ESCAPE_TO_END = INT32_MIN;

struct Polygon {
	uint16_t vertices[6];
	uint16_t neighbors[6];
};
static_assert(sizeof(Polygon) == 24, "polygons are read in place from the blob");

struct BV {
	float bmin[2] = {0, 0};
	float bmax[2] = {0, 0};
};

struct BVNode {
	BV bv;
	// A leaf's polygon (>= 0), or an inner node's escape index negated.
	int32_t skip_or_poly = 0;
};
static_assert(sizeof(BVNode) == 20, "tree nodes are read in place from the blob");

// The blob's header; the polygons, vertices and tree follow it in that order.
// A default one is the empty mesh.
struct MeshResource {
	uint32_t num_polygons = 0;
	uint32_t num_vertices = 0;
	uint32_t num_bv_nodes = 0;

	const Polygon* polygons() const { return reinterpret_cast<const Polygon*>(bytes() + 12); }
	const Vector3* vertices() const { return reinterpret_cast<const Vector3*>(bytes() + 12 + 24ull * num_polygons); }
	const BVNode* bvtree() const
	{
		return reinterpret_cast<const BVNode*>(bytes() + 12 + 24ull * num_polygons + 12ull * num_vertices);
	}

private:
	const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(this); }
};
static_assert(sizeof(MeshResource) == 12, "the header is read in place from the blob");

// The bytes of a blob with these counts.
inline uint64_t resource_size(uint64_t polygons, uint64_t vertices, uint64_t bv_nodes)
{
	return 12 + 24 * polygons + 12 * vertices + 20 * bv_nodes;
}

// The empty mesh that levels without one hand to their instance.
extern const MeshResource _empty_mesh_resource;

// Whether the `size` bytes at `data` hold a blob the queries and the search
// can walk safely: 4-aligned, counts that fit the bytes and the 16-bit
// indices, polygons of three to six vertices with indices in range, finite
// vertices, and a tree whose leaves name polygons and whose escapes only move
// forward. False (with the reason in `why`, when given) otherwise.
bool validate_resource(const void* data, uint64_t size, const char** why = nullptr);

// Edge `i` of `p` runs from vertex slot i to this slot.
inline unsigned next_slot(const Polygon& p, unsigned i) { return i == 5 || p.vertices[i + 1] == NO_INDEX ? 0 : i + 1; }

// The working record of one polygon in a path search.
struct MeshSearchData {
	int32_t search_id;
	int32_t parent;
	float cost_of_getting_here;
	bool closed;
	Vector3 pos;
};

class Mesh {
public:
	struct SearchOptions {
		SearchOptions();
		float focus;
		unsigned max_search_nodes;
		float max_distance;
	};

	// `resource` must outlive the instance.
	Mesh(Allocator& a, const Matrix4x4& tm, const MeshResource* resource);
	~Mesh();

	const Matrix4x4& pose() const { return _tm; }
	void set_pose(const Matrix4x4& tm);
	const MeshResource* resource() const { return _resource; }
	bool is_using_mesh_resource(const MeshResource& r) const { return _resource == &r; }

	unsigned num_polygons() const { return _resource->num_polygons; }
	const Polygon& polygon(unsigned i) const { return _resource->polygons()[i]; }
	unsigned num_vertices() const { return _resource->num_vertices; }
	const Vector3& local_vertex(unsigned i) const { return _resource->vertices()[i]; }
	Vector3 global_vertex(unsigned i) const { return to_global(local_vertex(i)); }
	unsigned num_bv_tree_nodes() const { return _resource->num_bv_nodes; }
	const BVNode& bv_tree_node(unsigned i) const { return _resource->bvtree()[i]; }

	bool is_obstructed(unsigned polygon) const { return _obstruction_state[polygon]; }
	void set_obstructed(unsigned polygon, bool obstructed) { _obstruction_state.set(polygon, obstructed); }

	Vector3 centroid(unsigned polygon) const;
	OOBB oobb() const;

	Vector3 to_local(const Vector3& p) const { return transform(_inverse_tm, p); }
	Vector3 to_global(const Vector3& p) const { return transform(_tm, p); }
	Vector3 to_global_without_translation(const Vector3& d) const { return transform_without_translation(_tm, d); }

	// A* from polygon `start` towards `end` (or -1: towards `end_pos` alone),
	// appending to the empty `path` the polygons from the start to the end, or
	// to the expanded polygon nearest the end position when the end is not
	// reached (false). Positions are mesh-local.
	bool search(int start, const Vector3& start_pos, int end, const Vector3& end_pos, const SearchOptions& options,
	            Array<int>& path);
	// The same from centroid to centroid; `end` must be a polygon.
	bool search(int start, int end, const SearchOptions& options, Array<int>& path);

	// Draws every polygon's outline and the links the last search made, the
	// path it returned in yellow and the rest in blue, in mesh-local
	// coordinates; nothing before the first search.
	void visualize_last_search(LineObject& lines) const;

	unsigned search_id() const { return _search_id; }
	int last_search_start_node() const { return _last_search_start_node; }
	int last_search_end_node() const { return _last_search_end_node; }

	Mesh(const Mesh&) = delete;
	Mesh& operator=(const Mesh&) = delete;

private:
	// First, so that a script value can be checked before it is read as a mesh.
	unsigned _marker;
	Matrix4x4 _tm;
	Matrix4x4 _inverse_tm;
	BitMask _obstruction_state;
	const MeshResource* _resource;
	Array<MeshSearchData> _search_data;
	uint32_t _search_id;
	int _last_search_start_node;
	int _last_search_end_node;
	Vector3 _last_search_start_pos;
	Vector3 _last_search_end_pos;
};

// The portals of a path of `n` polygons: for each step, the vertex on the
// walker's right and on the left of the shared edge. The number of portals,
// or 0xFFFFFFFF when `n` is 0 or two steps are not neighbours.
uint32_t funnel(const Mesh& mesh, uint32_t n, const uint16_t* path, uint16_t* left, uint16_t* right);

// Point queries: each takes and returns world points and works in the mesh's
// own coordinates.

// How far the point, dropped onto the polygon's plane, lies outside the
// polygon (x) and how far it is from that plane (y).
Vector2 distance(const Vector3& point, const Mesh& mesh, unsigned polygon);
// The polygon whose x, y box holds the point and that is nearest to it by
// the sum of the two distances, or NO_POLYGON.
unsigned find_polygon(const Vector3& point, const Mesh& mesh);
// The polygon nearest to the point; NO_POLYGON only for a mesh without one
// (or a point that is not a number).
unsigned find_nearest_polygon(const Vector3& point, const Mesh& mesh);
// The point moved along the polygon's normal onto its plane.
Vector3 project_to_polygon(const Vector3& point, const Mesh& mesh, unsigned polygon);
// Moves the point onto the line of each edge it lies outside of, in one pass;
// true when it moved.
bool constrain_to_polygon(Vector3& point, const Mesh& mesh, unsigned polygon);
// Follows a point that was in `polygon` into the neighbour it moved into,
// clamps it into its polygon, drops it onto the ground and gives the ground's
// unit normal in `up`; true when it had to be clamped.
bool update_polygon(Vector3& point, Vector3& up, const Mesh& mesh, unsigned& polygon);

struct MergeOptions {
	MergeOptions() : vertex_merge_tolerance(0.1f) {}
	// Open edges of different meshes whose ends lie closer than this are
	// joined; vertices themselves are never merged.
	float vertex_merge_tolerance;
};

// A new resource on `a` (the caller frees it with `a`) made of `count` meshes
// placed at `poses`, with open edges of different meshes that lie on each
// other joined and a new tree. Null, with an error logged, when a placed
// vertex is not finite or the result would pass 65535 vertices or polygons.
MeshResource* merge(Allocator& a, unsigned count, const MeshResource** meshes, const Matrix4x4* poses,
                    const MergeOptions& options);

}  // namespace navigation

namespace astar {
// The mean of the polygon's vertices, in mesh-local coordinates.
Vector3 centroid(const navigation::MeshResource& mesh, const navigation::Polygon& p);
// The midpoint of the edge of polygon `from` that leads to `to`.
Vector3 edge_midpoint(const navigation::MeshResource& mesh, int from, int to);
bool search(const navigation::MeshResource& mesh, navigation::MeshSearchData* records, uint32_t search_id,
            const BitMask& obstructed, int start, Vector3 start_pos, int end, Vector3 end_pos,
            const navigation::Mesh::SearchOptions& options, Array<int>& path);
void visualize(const navigation::MeshResource& mesh, const navigation::MeshSearchData* records, uint32_t search_id,
               int start, int end, LineObject& lines);
}  // namespace astar

}  // namespace kelvaron
