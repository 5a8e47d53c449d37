// Navigation mesh blobs: the checks that refuse broken level data, and the
// instance's accessors, obstruction bits, centroids and bounding box.

#include "engine/ai/navigation_mesh.h"

#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace kelvaron;
using navigation::BVNode;
using navigation::NO_INDEX;
using navigation::Polygon;

namespace {

// A blob in 4-aligned words, built from its three arrays.
struct Blob {
	// Writes the header's three counts, then the polygons, vertices and nodes back to back with no
	// padding, because the accessors of MeshResource find each array by the counts before it. A
	// new array or another order here has to match the resource's own layout.
	Blob(const std::vector<Polygon>& polygons, const std::vector<Vector3>& vertices, const std::vector<BVNode>& nodes)
	{
		const uint32_t header[3] = {uint32_t(polygons.size()), uint32_t(vertices.size()), uint32_t(nodes.size())};
		bytes.insert(bytes.end(), reinterpret_cast<const char*>(header), reinterpret_cast<const char*>(header + 3));
		append(polygons);
		append(vertices);
		append(nodes);
		// Rounds up to whole 32-bit words so that the blob can be read in place at 4-byte
		// alignment. The bytes member keeps the exact length, and the resize has to come before
		// the copy, which writes into the new words.
		words.resize((bytes.size() + 3) / 4);
		memcpy(words.data(), bytes.data(), bytes.size());
	}
	template <class T>
	void append(const std::vector<T>& v)
	{
		const char* p = reinterpret_cast<const char*>(v.data());
		bytes.insert(bytes.end(), p, p + v.size() * sizeof(T));
	}
	const navigation::MeshResource& resource() const { return *reinterpret_cast<const navigation::MeshResource*>(words.data()); }
	// The stored blob with one change applied.
	Blob changed(const std::function<void(navigation::MeshResource&)>& f) const
	{
		// Only the words of the copy are changed. Its bytes member keeps the old length, so
		// valid() measures altered counts against the true size of the blob, and the source blob
		// can serve the next case.
		Blob b = *this;
		f(*reinterpret_cast<navigation::MeshResource*>(b.words.data()));
		return b;
	}
	std::vector<char> bytes;
	std::vector<uint32_t> words;
};

Polygon polygon(std::vector<uint16_t> v, std::vector<uint16_t> n)
{
	Polygon p;
	for (int i = 0; i < 6; ++i) {
		// Slots beyond the given lists become NO_INDEX, which ends a polygon of fewer than six
		// vertices and marks an edge without a neighbour. An empty neighbour list therefore means
		// no links at all.
		p.vertices[i] = i < int(v.size()) ? v[i] : NO_INDEX;
		p.neighbors[i] = i < int(n.size()) ? n[i] : NO_INDEX;
	}
	return p;
}

// A value of zero or more makes the node a leaf for that polygon. A negative one is an escape to
// the node at the absolute index -skip_or_poly, so -3 in a tree of three nodes means the end.
BVNode node(float x0, float y0, float x1, float y1, int32_t skip_or_poly)
{
	BVNode n;
	n.bv.bmin[0] = x0;
	n.bv.bmin[1] = y0;
	n.bv.bmax[0] = x1;
	n.bv.bmax[1] = y1;
	n.skip_or_poly = skip_or_poly;
	return n;
}

// The unit square as two triangles sharing the diagonal from vertex 0 to 2:
// triangle 0 is (0, 1, 2), its edge 2 (2 to 0) leads to triangle 1; triangle
// 1 is (0, 2, 3), its edge 0 (0 to 2) leads back.
Blob two_triangles()
{
	return Blob({polygon({0, 1, 2}, {NO_INDEX, NO_INDEX, 1}), polygon({0, 2, 3}, {0, NO_INDEX, NO_INDEX})},
	            {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
	            {node(0, 0, 1, 1, navigation::ESCAPE_TO_END), node(0, 0, 1, 1, 0), node(0, 0, 1, 1, 1)});
}

// Passes the exact byte count, not the rounded size of the words.
bool valid(const Blob& b) { return navigation::validate_resource(b.words.data(), b.bytes.size()); }

}  // namespace

TEST(NavigationMeshResource, the_blob_is_read_in_place_at_its_offsets)
{
	const Blob b = two_triangles();
	ASSERT_EQ(b.bytes.size(), navigation::resource_size(2, 4, 3));
	// Header 12, two polygons of 24 bytes, four vertices of 12 and three nodes of 20: 168 bytes in
	// all.
	ASSERT_EQ(b.bytes.size(), 12u + 48 + 48 + 60);
	const navigation::MeshResource& r = b.resource();
	EXPECT_EQ(r.polygons()[1].vertices[2], 3);
	EXPECT_EQ(r.vertices()[2].y, 1.0f);
	EXPECT_EQ(r.bvtree()[0].skip_or_poly, INT32_MIN);
	EXPECT_EQ(r.bvtree()[2].skip_or_poly, 1);
	EXPECT_TRUE(valid(b));
	EXPECT_TRUE(navigation::validate_resource(&navigation::_empty_mesh_resource, 12));
}

TEST(NavigationMeshResource, broken_blobs_are_refused)
{
	using R = navigation::MeshResource;
	const Blob good = two_triangles();
	// The accessors return const data. The casts write into the copy that changed() made, so these
	// helpers must not be used on the shared good blob.
	auto poly = [](R& r, int i) -> Polygon& { return const_cast<Polygon&>(r.polygons()[i]); };
	auto bv = [](R& r, int i) -> BVNode& { return const_cast<BVNode&>(r.bvtree()[i]); };
	auto vtx = [](R& r, int i) -> Vector3& { return const_cast<Vector3&>(r.vertices()[i]); };
	// Each case makes one change to a valid blob, so a wrongly accepted case points at one check.
	// With 3 polygons the arrays need 192 bytes of the 168 there are. With 0xFFFFFFFF nodes, a sum
	// kept in 32 bits would wrap to 12 + 48 + 48 - 20 = 88 and seem to fit, so the size has to be
	// worked out in a wider type or checked before multiplying.
	const struct {
		const char* name;
		std::function<void(R&)> change;
	} cases[] = {
	    {"more polygons than bytes", [](R& r) { r.num_polygons = 3; }},
	    {"more vertices than bytes", [](R& r) { r.num_vertices = 5; }},
	    {"more nodes than bytes", [](R& r) { r.num_bv_nodes = 4; }},
	    {"counts that overflow 32 bits", [](R& r) { r.num_bv_nodes = 0xFFFFFFFFu; }},
	    {"polygons without a tree", [](R& r) { r.num_bv_nodes = 0; }},
	    {"a vertex index out of range", [&](R& r) { poly(r, 0).vertices[1] = 4; }},
	    {"a neighbour out of range", [&](R& r) { poly(r, 0).neighbors[2] = 2; }},
	    {"two vertices", [&](R& r) { poly(r, 1).vertices[2] = NO_INDEX; }},
	    {"an entry after the end", [&](R& r) { poly(r, 0).vertices[4] = 1; }},
	    {"a neighbour after the end", [&](R& r) { poly(r, 0).neighbors[3] = 1; }},
	    {"a vertex that is not a number", [&](R& r) { vtx(r, 3).z = NAN; }},
	    {"an infinite vertex", [&](R& r) { vtx(r, 1).x = INFINITY; }},
	    {"a leaf out of range", [&](R& r) { bv(r, 2).skip_or_poly = 2; }},
	    {"an escape backwards", [&](R& r) { bv(r, 0).skip_or_poly = -1; }},
	    {"an escape onto itself", [&](R& r) { bv(r, 1).skip_or_poly = -1; }},
	    {"an escape past the tree", [&](R& r) { bv(r, 0).skip_or_poly = -4; }},
	    {"a box that is not a number", [&](R& r) { bv(r, 1).bv.bmax[1] = NAN; }},
	};
	for (const auto& c : cases)
		EXPECT_FALSE(valid(good.changed(c.change))) << c.name;
	// An escape to the end written as its index is as good as the marker.
	EXPECT_TRUE(valid(good.changed([&](R& r) { bv(r, 0).skip_or_poly = -3; })));

	const char* why = nullptr;
	// One byte short, 167 of 168, is enough to be refused, and the optional last argument then
	// receives the reason as text.
	EXPECT_FALSE(navigation::validate_resource(good.words.data(), good.bytes.size() - 1, &why));
	EXPECT_STREQ(why, "the mesh's counts run past its bytes");
	// Eleven bytes cannot hold the header's three counts.
	EXPECT_FALSE(navigation::validate_resource(good.words.data(), 11));
	// The start is two bytes off a word boundary, where the counts cannot be read in place.
	EXPECT_FALSE(navigation::validate_resource(reinterpret_cast<const char*>(good.words.data()) + 2, 12));
	EXPECT_FALSE(navigation::validate_resource(nullptr, 12));
}

TEST(NavigationMesh, a_new_instance_has_no_search_and_nothing_obstructed)
{
	// The mesh refers to the blob's words instead of owning them, so the blob is declared first
	// and outlives it.
	const Blob b = two_triangles();
	navigation::Mesh m(A(), matrix4x4_identity(), &b.resource());
	EXPECT_EQ(m.num_polygons(), 2u);
	EXPECT_EQ(m.num_vertices(), 4u);
	EXPECT_EQ(m.num_bv_tree_nodes(), 3u);
	EXPECT_EQ(m.search_id(), 0u);
	EXPECT_EQ(m.last_search_start_node(), -1);
	EXPECT_EQ(m.last_search_end_node(), -1);
	EXPECT_FALSE(m.is_obstructed(0));
	EXPECT_FALSE(m.is_obstructed(1));
	// Setting and clearing polygon 1 must leave the bit of polygon 0 alone.
	m.set_obstructed(1, true);
	EXPECT_TRUE(m.is_obstructed(1));
	EXPECT_FALSE(m.is_obstructed(0));
	m.set_obstructed(1, false);
	EXPECT_FALSE(m.is_obstructed(1));
	EXPECT_TRUE(m.is_using_mesh_resource(b.resource()));
	// Equal bytes at another address: the test for the resource goes by identity, not by content.
	const Blob copy = two_triangles();
	EXPECT_FALSE(m.is_using_mesh_resource(copy.resource()));
}

TEST(NavigationMesh, poses_map_points_both_ways)
{
	const Blob b = two_triangles();
	Matrix4x4 tm = matrix4x4_identity();
	navigation::Mesh m(A(), tm, &b.resource());
	// A quarter turn about z and a move.
	const float pose[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
	memcpy(tm.v, pose, sizeof(pose));
	m.set_pose(tm);
	// The pose sends the x axis to y and has its translation in the last four floats. Vertex 1 at
	// (1, 0, 0) becomes (0, 1, 0), then (5, 7, 7) after the move by (5, 6, 7).
	const Vector3 g = m.global_vertex(1);
	EXPECT_NEAR(g.x, 5, 1e-6);
	EXPECT_NEAR(g.y, 7, 1e-6);
	EXPECT_NEAR(g.z, 7, 1e-6);
	const Vector3 p{0.3f, -2, 4};
	const Vector3 back = m.to_local(m.to_global(p));
	EXPECT_NEAR(back.x, p.x, 1e-5);
	EXPECT_NEAR(back.y, p.y, 1e-5);
	EXPECT_NEAR(back.z, p.z, 1e-5);
	// A direction takes the turn alone; with the move it would come out as (5, 7, 7).
	const Vector3 d = m.to_global_without_translation({1, 0, 0});
	EXPECT_NEAR(d.x, 0, 1e-6);
	EXPECT_NEAR(d.y, 1, 1e-6);
}

TEST(NavigationMesh, centroids_and_the_box_of_the_first_three_vertices)
{
	// A quadrilateral whose fourth vertex (index 3) lies outside the box of the
	// first three, and a triangle.
	const Blob b({polygon({0, 1, 2, 3}, {}), polygon({4, 5, 6}, {})},
	             {{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {-3, 4, -5}, {10, 0, 0}, {11, 0, 0}, {10, 3, 6}},
	             {node(-3, 0, 11, 4, navigation::ESCAPE_TO_END), node(-3, 0, 2, 4, 0), node(10, 0, 11, 3, 1)});
	ASSERT_TRUE(valid(b));
	navigation::Mesh m(A(), matrix4x4_identity(), &b.resource());
	// The mean of all four vertices: x is (0 + 2 + 2 - 3) / 4, y is (0 + 0 + 2 + 4) / 4 and z is
	// (0 + 0 + 1 - 5) / 4.
	const Vector3 quad = m.centroid(0);
	EXPECT_FLOAT_EQ(quad.x, 0.25f);
	EXPECT_FLOAT_EQ(quad.y, 1.5f);
	EXPECT_FLOAT_EQ(quad.z, -1.0f);
	const Vector3 tri = astar::centroid(b.resource(), b.resource().polygons()[1]);
	EXPECT_FLOAT_EQ(tri.x, 31.0f / 3);
	EXPECT_FLOAT_EQ(tri.y, 1.0f);
	EXPECT_FLOAT_EQ(tri.z, 2.0f);
	// The vertex (-3, 4, -5) does not count here, though it does in the centroid. The minimum
	// stays at 0, and the largest y is the triangle's 3, not 4.
	const OOBB box = m.oobb();
	EXPECT_EQ(box.min.x, 0.0f);
	EXPECT_EQ(box.min.y, 0.0f);
	EXPECT_EQ(box.min.z, 0.0f);
	EXPECT_EQ(box.max.x, 11.0f);
	EXPECT_EQ(box.max.y, 3.0f);
	EXPECT_EQ(box.max.z, 6.0f);

	navigation::Mesh empty(A(), matrix4x4_identity(), &navigation::_empty_mesh_resource);
	// With no polygon to take in, the box keeps its inverted start values, minimum above maximum,
	// so callers must not read it as a real extent.
	EXPECT_EQ(empty.oobb().min.x, FLT_MAX);
	EXPECT_EQ(empty.oobb().max.z, -FLT_MAX);
}
