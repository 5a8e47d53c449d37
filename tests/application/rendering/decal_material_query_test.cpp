// The material query: the nearest triangle of a unit's meshes along a segment,
// the names its material gives the asked contexts, the hit and its normal.

#include "application/rendering/decal_material_query.h"
#include "engine/geometry/triangle_finder.h"
#include "engine/material/material.h"
#include "engine/material/material_template.h"
#include "tests/engine/scene/mesh_test_support.h"
#include "tools/datagen/mesh_records.h"

#include <gtest/gtest.h>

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
		datagen::Bytes b = datagen::triangle_finder_record({leaf}, entries);
		std::vector<uint32_t> words((b.size() + 3) / 4);
		memcpy(words.data(), b.data(), b.size());
		return words;
	}

	// The same triangles lifted to another depth.
	std::unique_ptr<MeshGeometry> geometry_at_depth(float z)
	{
		datagen::MeshGeometryRecord r = test::skinned_geometry();
		for (unsigned v = 0; v < r.vertices; ++v) {
			uint8_t* p = r.vertex_data.data() + v * r.stride + 8;
			memcpy(p, &z, 4);
		}
		datagen::Bytes bytes = datagen::mesh_geometry_record(r);
		SharedPtr<InputBuffer> buffer(
		    test::heap().make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), test::heap());
		InputArchive a(buffer);
		auto g = std::make_unique<MeshGeometry>(test::heap());
		g->serialize(a);
		return g;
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
