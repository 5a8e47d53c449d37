// The material query: the nearest triangle of a unit's meshes along a segment,
// the names its material gives the asked contexts, the hit and its normal.

#include "application/rendering/decal_geometry.h"
#include "application/rendering/decal_material_query.h"
#include "engine/geometry/triangle_finder.h"
#include "engine/material/material.h"
#include "engine/material/material_template.h"
#include "tests/engine/scene/mesh_test_support.h"
#include "foundation/math/random.h"
#include "tools/datagen/mesh_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

using namespace kelvaron;

namespace decal_material_query_test {

// The mesh fixture's geometry: triangles (0,0)-(1,1)-(2,0), (3,1)-(4,0)-(5,1)
// and (5,1)-(4,0)-(0,0) in the plane z = 0.5 of node 0, at (0, 51, 0) in the
// world; materials 0, 1, 0.
class DecalMaterialQuery : public test::MeshWorld {
protected:
	DecalMaterialQuery() : names(test::heap()), contexts(test::heap())
	{
		finder = finder_for({0, 1 | 1u << 27, 2});
		geometry->triangle_finder = reinterpret_cast<const MeshTriangleFinder*>(finder.data());
		near_geometry = geometry_at_depth(2.5f);
		near_geometry->triangle_finder = geometry->triangle_finder;
		// Slot 0 is "skin_a", slot 1 "skin_b"; their templates are shared by every copy.
		MeshObject& probe = spawn();
		const char* surfaces[] = {"metal", "wood"};
		for (unsigned i = 0; i < 2; ++i) {
			MaterialTemplate::MaterialContext c;
			c.context = IdString32("surface");
			c.material = IdString32(surfaces[i]);
			probe.materials()[i]->material_template().material_contexts.push_back(c);
		}
		meshes.pop_back();
		contexts.push_back(IdString32("surface"));
		contexts.push_back(IdString32("sound"));
		contexts.push_back(IdString32("surface"));
	}

	// One leaf holding every entry: the query then tests each triangle.
	static std::vector<uint32_t> finder_for(const std::vector<uint32_t>& entries)
	{
		datagen::TriangleFinderNode leaf{{-10, -10, -10}, {10, 10, 10}, 0, static_cast<uint32_t>(entries.size())};
		return words_of(datagen::triangle_finder_record({leaf}, entries));
	}

	// A finder record in words, aligned as the resource's data holds it.
	static std::vector<uint32_t> words_of(const datagen::Bytes& b)
	{
		std::vector<uint32_t> words((b.size() + 3) / 4);
		memcpy(words.data(), b.data(), b.size());
		return words;
	}

	static std::unique_ptr<MeshGeometry> geometry_from(const datagen::MeshGeometryRecord& r)
	{
		datagen::Bytes bytes = datagen::mesh_geometry_record(r);
		SharedPtr<InputBuffer> buffer(
		    test::heap().make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), test::heap());
		InputArchive a(buffer);
		auto g = std::make_unique<MeshGeometry>(test::heap());
		g->serialize(a);
		return g;
	}

	// The same triangles lifted to another depth.
	std::unique_ptr<MeshGeometry> geometry_at_depth(float z)
	{
		datagen::MeshGeometryRecord r = test::skinned_geometry();
		for (unsigned v = 0; v < r.vertices; ++v) {
			uint8_t* p = r.vertex_data.data() + v * r.stride + 8;
			memcpy(p, &z, 4);
		}
		return geometry_from(r);
	}

	// A geometry of the fixture's vertex layout with these triangles, given
	// corner by corner, every vertex its own.
	static std::unique_ptr<MeshGeometry> geometry_of(const std::vector<Vector3>& corners)
	{
		datagen::MeshGeometryRecord r = test::skinned_geometry();
		r.vertices = static_cast<uint32_t>(corners.size());
		r.vertex_data.assign(size_t(r.stride) * corners.size(), 0);
		r.indices.clear();
		for (uint32_t v = 0; v < r.vertices; ++v) {
			memcpy(r.vertex_data.data() + size_t(v) * r.stride, &corners[v], sizeof(Vector3));
			r.indices.push_back(v);
		}
		r.batches = {{0, 0, r.vertices / 3, 0}};
		return geometry_from(r);
	}

	MeshObject& spawn_of(MeshGeometry* g)
	{
		meshes.push_back(std::make_unique<MeshObject>(test::heap(), *templ, g, materials, IdString64("units/other")));
		meshes.back()->set_scene_graph(graph);
		return *meshes.back();
	}

	MeshObject& spawn_near()
	{
		meshes.push_back(std::make_unique<MeshObject>(test::heap(), *templ, near_geometry.get(), materials,
		                                              IdString64("units/near")));
		meshes.back()->set_scene_graph(graph);
		return *meshes.back();
	}

	bool query(const std::vector<const MeshObject*>& on, const Vector3& from, const Vector3& to)
	{
		const unsigned before = names.size();
		decal_material_query::query_material(on.data(), static_cast<unsigned>(on.size()), from, to, contexts, &names,
		                                     &position, &normal);
		return names.size() != before;
	}

	// The query's answer against plain_query's, bit for bit: whether it hits,
	// and on a hit the surface name, the position and the normal.
	::testing::AssertionResult answers_as_plain_walk(const MeshObject& mesh, const Vector3& from, const Vector3& to,
	                                                 bool* hit);

	std::vector<uint32_t> finder;
	std::unique_ptr<MeshGeometry> near_geometry;
	Vector<IdString32> names;
	Vector<IdString32> contexts;
	Vector3 position{-1, -1, -1};
	Vector3 normal{-1, -1, -1};
};

bool lands_at(const Vector3& a, const Vector3& b) { return length(a - b) < 1e-4f; }

}  // namespace decal_material_query_test

using namespace decal_material_query_test;

TEST_F(DecalMaterialQuery, the_hit_material_names_every_context_asked_for)
{
	MeshObject& mesh = spawn();
	ASSERT_TRUE(query({&mesh}, {1, 51.4f, 5}, {1, 51.4f, -5}));
	ASSERT_EQ(3u, names.size());
	EXPECT_EQ(IdString32("metal"), names[0]);
	EXPECT_EQ(IdString32(), names[1]) << "a context the material lacks gives an empty name";
	EXPECT_EQ(IdString32("metal"), names[2]);
	EXPECT_TRUE(lands_at({1, 51.4f, 0.5f}, position));
	EXPECT_TRUE(lands_at({0, 0, -1}, normal)) << "from the triangle's winding";

	// Material 1 on the second triangle.
	ASSERT_TRUE(query({&mesh}, {3.5f, 51.8f, 5}, {3.5f, 51.8f, -5}));
	EXPECT_EQ(IdString32("wood"), names[3]);
}

TEST_F(DecalMaterialQuery, the_nearer_hit_wins_whatever_the_mesh_order_or_facing)
{
	MeshObject& far = spawn();
	MeshObject& close = spawn_near();
	ASSERT_TRUE(query({&far, &close}, {1, 51.4f, 5}, {1, 51.4f, -5}));
	EXPECT_TRUE(lands_at({1, 51.4f, 2.5f}, position));
	// From below the order turns round; the back face is hit with its own normal.
	ASSERT_TRUE(query({&close, &far}, {1, 51.4f, -5}, {1, 51.4f, 5}));
	EXPECT_TRUE(lands_at({1, 51.4f, 0.5f}, position));
	EXPECT_TRUE(lands_at({0, 0, -1}, normal));
}

TEST_F(DecalMaterialQuery, hidden_meshes_are_hit_and_misses_write_nothing)
{
	MeshObject& mesh = spawn();
	mesh.set_visibility(false);
	EXPECT_TRUE(query({&mesh}, {1, 51.4f, 5}, {1, 51.4f, -5}));

	const Vector3 p = position, n = normal;
	const unsigned count = names.size();
	const struct {
		const char* what;
		Vector3 from, to;
	} misses[] = {
	    {"beside the triangles", {10, 51.4f, 5}, {10, 51.4f, -5}},
	    {"along the plane", {-1, 51.4f, 0.5f}, {6, 51.4f, 0.5f}},
	    {"a segment of no length", {1, 51.4f, 5}, {1, 51.4f, 5}},
	    {"pointing away", {1, 51.4f, 5}, {1, 51.4f, 9}},
	};
	for (const auto& m : misses) {
		EXPECT_FALSE(query({&mesh}, m.from, m.to)) << m.what;
		EXPECT_EQ(p, position) << m.what;
		EXPECT_EQ(n, normal) << m.what;
	}
	EXPECT_EQ(count, names.size());
	// Without a triangle finder a mesh is not looked at.
	geometry->triangle_finder = nullptr;
	EXPECT_FALSE(query({&mesh}, {1, 51.4f, 5}, {1, 51.4f, -5}));
}

TEST_F(DecalMaterialQuery, a_material_index_the_mesh_lacks_names_no_surface)
{
	// The finder says material 7 for the first triangle, which the mesh does not have.
	std::vector<uint32_t> broken = finder_for({0 | 7u << 27, 1 | 1u << 27, 2});
	geometry->triangle_finder = reinterpret_cast<const MeshTriangleFinder*>(broken.data());
	MeshObject& mesh = spawn();
	EXPECT_FALSE(query({&mesh}, {1, 51.4f, 5}, {1, 51.4f, -5}));
	// Behind it, a surface that is whole still answers.
	MeshObject& close = spawn_near();
	ASSERT_TRUE(query({&close, &mesh}, {1, 51.4f, -5}, {1, 51.4f, 5}));
}

TEST_F(DecalMaterialQuery, triangles_are_taken_from_the_leaves_the_segment_meets_in_the_finder_s_order)
{
	// Triangle 0 is listed twice, with materials 1 and 0: at one distance the
	// listing met first wins. A leaf whose box the segment misses is not
	// looked at, whatever its triangles. Each finder is a new one for the same
	// geometry, whose triangles it may list otherwise than the one before.
	using Node = datagen::TriangleFinderNode;
	const Node everywhere_a{{-10, -10, -10}, {10, 10, 10}, 0, 1};
	const Node everywhere_b{{-10, -10, -10}, {10, 10, 10}, 1, 2};
	const Node far_a{{20, 20, 20}, {30, 30, 30}, 0, 1};
	const std::vector<uint32_t> twice = {0 | 1u << 27, 0};
	const struct {
		const char* what;
		std::vector<Node> nodes;
		std::vector<uint32_t> entries;
		const char* surface;  // null for a miss
	} cases[] = {
	    {"only a triangle beside the segment", {everywhere_a}, {1 | 1u << 27}, nullptr},
	    {"only the triangle under the segment", {everywhere_a}, {0}, "metal"},
	    {"material 1 listed first", {everywhere_a, everywhere_b}, twice, "wood"},
	    {"material 0 listed first", {everywhere_b, everywhere_a}, twice, "metal"},
	    {"material 1 in a leaf the segment misses", {far_a, everywhere_b}, twice, "metal"},
	    {"both listings in leaves the segment misses", {far_a}, twice, nullptr},
	};
	MeshObject& mesh = spawn();
	std::vector<std::vector<uint32_t>> finders;
	for (const auto& c : cases) {
		finders.push_back(words_of(datagen::triangle_finder_record(c.nodes, c.entries)));
	}
	for (unsigned round = 0; round < 2; ++round) {
		for (unsigned i = 0; i < finders.size(); ++i) {
			geometry->triangle_finder = reinterpret_cast<const MeshTriangleFinder*>(finders[i].data());
			names.clear();
			ASSERT_EQ(cases[i].surface != nullptr, query({&mesh}, {1, 51.4f, 5}, {1, 51.4f, -5}))
			    << cases[i].what << ", round " << round;
			if (cases[i].surface)
				EXPECT_EQ(IdString32(cases[i].surface), names[0]) << cases[i].what << ", round " << round;
		}
	}
}

namespace decal_material_query_test {

// The query as a plain walk: every entry the finder lists for the segment's
// box, its triangle's box tested, then the ray test; the nearest hit first
// found wins.
struct Answer {
	bool hit = false;
	unsigned material = 0;
	Vector3 position{};
	Vector3 normal{};
};

Answer plain_query(const MeshObject& mesh, const Vector3& from, const Vector3& to)
{
	using namespace decal_geometry;
	Answer a;
	const MeshGeometry& g = *mesh.geometry();
	const Vector3 dir = normalize(to - from);
	const Matrix4x4 v = inverse(mesh.node().world());
	const Vector3 f = transform(v, from), e = transform(v, to);
	AABB segment{f, f};
	insert(segment, e);
	Array<unsigned> candidates(test::heap());
	triangle_finder::find(&candidates, *g.triangle_finder, {segment.min, segment.max});
	const GeometryAccessor acc(&g);
	const unsigned offset = position_offset(g);
	const Vector3 d = transform_without_translation(v, dir);
	float best = FLT_MAX;
	Vector3 p[3];
	for (unsigned entry : candidates) {
		const unsigned t = triangle_finder::extract_primitive(entry);
		const Vector3 p0 = acc.position(t, 0, offset), p1 = acc.position(t, 1, offset), p2 = acc.position(t, 2, offset);
		float at = 0.0f;
		if (!overlaps(triangle_aabb(p0, p1, p2), segment) || !intersect_ray_triangle(f, d, p0, p1, p2, &at) ||
		    !(at < best) || triangle_finder::extract_material(entry) >= mesh.materials().size())
			continue;
		best = at;
		a.hit = true;
		a.material = triangle_finder::extract_material(entry);
		p[0] = p0;
		p[1] = p1;
		p[2] = p2;
	}
	if (a.hit) {
		a.position = from + dir * best;
		a.normal = transform_without_translation(mesh.node().world(), normalize(cross(p[0] - p[1], p[0] - p[2])));
	}
	return a;
}

::testing::AssertionResult DecalMaterialQuery::answers_as_plain_walk(const MeshObject& mesh, const Vector3& from,
                                                                     const Vector3& to, bool* hit)
{
	const Answer want = plain_query(mesh, from, to);
	names.clear();
	position = normal = {-1, -1, -1};
	*hit = query({&mesh}, from, to);
	if (*hit != want.hit)
		return ::testing::AssertionFailure() << (want.hit ? "missed a hit" : "hit where the plain walk misses");
	const IdString32 surfaces[] = {IdString32("metal"), IdString32("wood")};
	if (*hit && names[0] != surfaces[want.material])
		return ::testing::AssertionFailure() << "another material";
	if (*hit && !(position == want.position && normal == want.normal))
		return ::testing::AssertionFailure() << "at (" << position.x << ", " << position.y << ", " << position.z
		                                     << ") facing (" << normal.x << ", " << normal.y << ", " << normal.z
		                                     << "), not at (" << want.position.x << ", " << want.position.y << ", "
		                                     << want.position.z << ") facing (" << want.normal.x << ", "
		                                     << want.normal.y << ", " << want.normal.z << ")";
	return ::testing::AssertionSuccess();
}

}  // namespace decal_material_query_test

TEST_F(DecalMaterialQuery, a_deep_finder_over_many_triangles_answers_as_a_plain_walk_of_its_candidates)
{
	// 200 triangles on a few heights, some of them twins; leaves and inner
	// nodes whose boxes do not always hold what they list, so that which
	// leaves are walked is the finder's own business; triangles listed in
	// more than one leaf and with either material.
	Random rnd(17);
	std::vector<Vector3> corners;
	for (unsigned t = 0; t < 200; ++t) {
		const Vector3 at{rnd(0.0f, 16.0f), rnd(0.0f, 16.0f), float(t % 3)};
		const Vector3 a = t % 10 == 9 ? corners[corners.size() - 3] : at;
		const Vector3 b = t % 10 == 9 ? corners[corners.size() - 2] : at + Vector3{rnd(0.2f, 2.0f), 0, rnd(-0.5f, 0.5f)};
		const Vector3 c = t % 10 == 9 ? corners[corners.size() - 1] : at + Vector3{0, rnd(0.2f, 2.0f), rnd(-0.5f, 0.5f)};
		corners.insert(corners.end(), {a, b, c});
	}
	std::unique_ptr<MeshGeometry> many = geometry_of(corners);
	ASSERT_EQ(600u, many->vertex_stream.vertices);

	// Inner nodes each over 6 leaves, each leaf listing a run of triangles.
	using Node = datagen::TriangleFinderNode;
	std::vector<Node> nodes;
	std::vector<uint32_t> entries;
	const unsigned inner = 5, leaves = 6;
	const unsigned n_nodes = 1 + inner * (1 + leaves);
	nodes.push_back({{-1, -1, -1}, {20, 20, 4}, -int32_t(n_nodes), 0});
	for (unsigned i = 0; i < inner; ++i) {
		const float x0 = float(i) * 3.2f - (i == 2 ? 3.0f : 0.0f);
		nodes.push_back({{x0, -1, -1}, {x0 + 4.0f, 20, 4}, -int32_t(nodes.size() + 1 + leaves), 0});
		for (unsigned l = 0; l < leaves; ++l) {
			const uint32_t first = static_cast<uint32_t>(entries.size());
			const unsigned n = 5 + rnd(40u);
			for (unsigned k = 0; k < n; ++k)
				entries.push_back(rnd(200u) | (rnd(2u) << 27));
			const float y0 = float(l) * 3.0f - 1.0f;
			nodes.push_back({{x0 - 1.0f, y0, -1}, {x0 + 5.0f, y0 + 4.5f, 4}, int32_t(first),
			                 static_cast<uint32_t>(entries.size())});
		}
	}
	ASSERT_EQ(n_nodes, nodes.size());
	const datagen::Bytes b = datagen::triangle_finder_record(nodes, entries);
	const std::vector<uint32_t> words = words_of(b);
	ASSERT_EQ(nullptr, triangle_finder::check(reinterpret_cast<const MeshTriangleFinder*>(words.data()), b.size(), 200));
	many->triangle_finder = reinterpret_cast<const MeshTriangleFinder*>(words.data());
	MeshObject& mesh = spawn_of(many.get());

	unsigned hits = 0;
	for (unsigned i = 0; i < 400; ++i) {
		// Down onto the triangles, along them, or anyhow; a few short ones.
		const Vector3 from{rnd(-1.0f, 17.0f), 51.0f + rnd(-1.0f, 17.0f), rnd(-1.0f, 4.0f)};
		Vector3 to{rnd(-1.0f, 17.0f), 51.0f + rnd(-1.0f, 17.0f), rnd(-1.0f, 4.0f)};
		if (i % 4 == 0)
			to = {from.x, from.y, -2.0f};
		if (i % 7 == 0)
			to = from + Vector3{0.01f, 0.02f, -0.05f};
		bool hit = false;
		ASSERT_TRUE(answers_as_plain_walk(mesh, from, to, &hit)) << "segment " << i;
		hits += hit ? 1 : 0;
	}
	EXPECT_GT(hits, 40u) << "the segments should mostly meet a triangle";
}

TEST_F(DecalMaterialQuery, a_flat_finder_of_many_leaves_answers_as_a_plain_walk_where_boxes_only_touch)
{
	// 300 triangles far from the origin, where a box's centre and half size
	// round, a few of them twins; one with an infinite corner, whose box meets
	// every segment, and one with a NaN, whose box meets none. A root over 37
	// leaves, each listing the triangles of its square among others, 5 to 60
	// entries in all, so that their runs of entries cross blocks of sixteen;
	// leaf boxes that do not always hold what they list.
	const unsigned leaves = 37, squares = 36;
	auto square = [](unsigned l) { return Vector3{999.0f + float(l % 6) * 3.0f, float(l / 6) * 3.0f - 1.0f, 0.0f}; };
	Random rnd(29);
	std::vector<Vector3> corners;
	for (unsigned t = 0; t < 300; ++t) {
		const Vector3 at = square(t % squares) + Vector3{rnd(0.0f, 3.0f), rnd(0.0f, 3.0f), float(t % 4) * 0.3f};
		const bool twin = t % 11 == 10;
		for (unsigned k = 0; k < 3; ++k) {
			const Vector3 offset{k == 1 ? rnd(0.01f, 2.0f) : 0.0f, k == 2 ? rnd(0.01f, 2.0f) : 0.0f, rnd(-0.3f, 0.3f)};
			corners.push_back(twin ? corners[corners.size() - 3] : at + offset);
		}
	}
	corners[3 * 100 + 1].x = INFINITY;
	corners[3 * 200 + 2].y = NAN;
	std::unique_ptr<MeshGeometry> many = geometry_of(corners);

	using Node = datagen::TriangleFinderNode;
	std::vector<Node> nodes;
	std::vector<uint32_t> entries;
	nodes.push_back({{990, -1, -1}, {1020, 20, 4}, -int32_t(1 + leaves), 0});
	for (unsigned l = 0; l < leaves; ++l) {
		const uint32_t first = static_cast<uint32_t>(entries.size());
		const unsigned others = rnd(46u);
		for (unsigned t = l % squares, k = 0; t < 300 || k < others; ++k) {
			const bool own = t < 300 && (k >= others || rnd(2u) == 0);
			entries.push_back((own ? t : rnd(300u)) | (rnd(2u) << 27));
			t += own ? squares : 0;
		}
		const Vector3 at = square(l);
		nodes.push_back({{at.x, at.y, -1}, {at.x + 4.5f, at.y + 4.5f, 4}, int32_t(first),
		                 static_cast<uint32_t>(entries.size())});
	}
	const datagen::Bytes b = datagen::triangle_finder_record(nodes, entries);
	const std::vector<uint32_t> words = words_of(b);
	ASSERT_EQ(nullptr, triangle_finder::check(reinterpret_cast<const MeshTriangleFinder*>(words.data()), b.size(), 300));
	many->triangle_finder = reinterpret_cast<const MeshTriangleFinder*>(words.data());
	MeshObject& mesh = spawn_of(many.get());

	// The least and the greatest x of the triangles of each block of
	// sixteen entries, with the y of the corner there: where a box around a
	// block, rounded inwards, would drop a triangle its own box test keeps.
	std::vector<Vector3> edges;
	const unsigned block = MeshGeometry::TriangleBoxes::BLOCK;
	for (size_t first = 0; first < entries.size(); first += block) {
		Vector3 least{INFINITY, 0, 0}, greatest{-INFINITY, 0, 0};
		for (size_t e = first; e < std::min(entries.size(), first + block); ++e) {
			for (unsigned k = 0; k < 3; ++k) {
				const Vector3 p = corners[3 * triangle_finder::extract_primitive(entries[e]) + k];
				if (std::isfinite(p.x) && std::isfinite(p.y)) {
					least = p.x < least.x ? p : least;
					greatest = p.x > greatest.x ? p : greatest;
				}
			}
		}
		edges.insert(edges.end(), {least, greatest});
	}

	unsigned hits = 0;
	for (unsigned i = 0; i < 450; ++i) {
		// Straight down at a block's edge, through the triangle reaching it;
		// down anywhere; or anyhow.
		const Vector3 edge = edges[(i / 3) % edges.size()];
		Vector3 from{edge.x, 51.0f + edge.y + rnd(0.0f, 0.2f), 2.0f};
		Vector3 to{from.x, from.y, -1.0f};
		if (i % 3 == 1)
			from.x = to.x = 1000.0f + rnd(-1.0f, 17.0f);
		if (i % 3 == 2)
			to = {1000.0f + rnd(-1.0f, 17.0f), 51.0f + rnd(-1.0f, 17.0f), rnd(-1.0f, 4.0f)};
		bool hit = false;
		ASSERT_TRUE(answers_as_plain_walk(mesh, from, to, &hit)) << "segment " << i;
		hits += hit ? 1 : 0;
	}
	EXPECT_GT(hits, 100u) << "the segments should mostly meet a triangle";
}

// A triangle so large that its normal overflows to no number at all is still
// hit, and reports the zero normal rather than one of NaNs.
TEST_F(DecalMaterialQuery, a_hit_whose_normal_cannot_be_computed_reports_the_zero_normal)
{
	// In mesh space the triangle spans 4e19 in x and y: either product of its
	// normal's z overflows, and their difference is no number. The node scales
	// by 1e20, so that the ray's direction in mesh space keeps the ray test's
	// products finite.
	std::unique_ptr<MeshGeometry> huge = geometry_of({{0, 0, 0}, {4e19f, 2e19f, 0}, {2e19f, 4e19f, 0}});
	const datagen::TriangleFinderNode leaf{{-1e20f, -1e20f, -1e20f}, {1e20f, 1e20f, 1e20f}, 0, 1};
	const std::vector<uint32_t> words = words_of(datagen::triangle_finder_record({leaf}, {0}));
	huge->triangle_finder = reinterpret_cast<const MeshTriangleFinder*>(words.data());
	Matrix4x4 scaled = matrix4x4_identity();
	scaled.v[0] = scaled.v[5] = scaled.v[10] = 1e20f;
	graph.set_world_and_local(0, scaled);
	MeshObject& mesh = spawn_of(huge.get());
	ASSERT_TRUE(query({&mesh}, {1e38f, 1e38f, 1e10f}, {1e38f, 1e38f, -1e10f}));
	EXPECT_EQ(IdString32("metal"), names[0]);
	EXPECT_EQ(vector3(0, 0, 0), normal);
	EXPECT_TRUE(std::isfinite(position.z));
}
