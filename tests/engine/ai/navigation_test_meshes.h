#pragma once
// Navigation mesh blobs for tests, written from polygon and vertex lists:
// source meshes without a tree (what the merge reads), meshes made walkable
// by merging one source at the identity pose, and the sample level's ground
// from the data writer.

#include "engine/ai/navigation_mesh.h"
#include "tools/datagen/navigation_mesh_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace navigation_test_meshes {

using kelvaron::Vector3;

struct PolygonSpec {
	std::vector<uint16_t> vertices;
	// Missing entries are open edges.
	std::vector<uint16_t> neighbors;
};

// A blob with polygons and vertices and no tree.
class SourceMesh {
public:
	SourceMesh(const std::vector<PolygonSpec>& polygons, const std::vector<Vector3>& vertices)
	{
		words.assign(kelvaron::navigation::resource_size(polygons.size(), vertices.size(), 0) / 4, 0);
		words[0] = uint32_t(polygons.size());
		words[1] = uint32_t(vertices.size());
		auto* p = reinterpret_cast<kelvaron::navigation::Polygon*>(words.data() + 3);
		for (size_t i = 0; i < polygons.size(); ++i) {
			for (unsigned k = 0; k < 6; ++k) {
				p[i].vertices[k] = k < polygons[i].vertices.size() ? polygons[i].vertices[k] : 0xFFFF;
				p[i].neighbors[k] = k < polygons[i].neighbors.size() ? polygons[i].neighbors[k] : 0xFFFF;
			}
		}
		if (!vertices.empty())
			memcpy(p + polygons.size(), vertices.data(), vertices.size() * sizeof(Vector3));
	}
	const kelvaron::navigation::MeshResource* resource() const
	{
		return reinterpret_cast<const kelvaron::navigation::MeshResource*>(words.data());
	}

private:
	std::vector<uint32_t> words;
};

// A merged blob and an instance of it, freed together.
class WalkableMesh {
public:
	WalkableMesh(kelvaron::Allocator& a, const SourceMesh& source,
	             const kelvaron::Matrix4x4& pose = kelvaron::matrix4x4_identity())
	    : _a(a)
	{
		const kelvaron::navigation::MeshResource* list[1] = {source.resource()};
		const kelvaron::Matrix4x4 tms[1] = {kelvaron::matrix4x4_identity()};
		_blob = kelvaron::navigation::merge(a, 1, list, tms, kelvaron::navigation::MergeOptions());
		_mesh = std::make_unique<kelvaron::navigation::Mesh>(a, pose, _blob);
	}
	~WalkableMesh()
	{
		_mesh.reset();
		_a.deallocate(_blob);
	}
	kelvaron::navigation::Mesh& operator*() const { return *_mesh; }
	kelvaron::navigation::Mesh* operator->() const { return _mesh.get(); }

	WalkableMesh(const WalkableMesh&) = delete;
	WalkableMesh& operator=(const WalkableMesh&) = delete;

private:
	kelvaron::Allocator& _a;
	kelvaron::navigation::MeshResource* _blob;
	std::unique_ptr<kelvaron::navigation::Mesh> _mesh;
};

// A unit square with its corners at (x, y) and (x + 1, y + 1), counter-
// clockwise from the lowest corner, at height z.
inline std::vector<Vector3> square(float x, float y, float z = 0)
{
	return {{x, y, z}, {x + 1, y, z}, {x + 1, y + 1, z}, {x, y + 1, z}};
}

// The sample level's ground in 4-aligned words, checked before use as a
// level's would be; the empty mesh when the check refuses it.
class SampleLevelMesh {
public:
	SampleLevelMesh()
	{
		datagen::NavLevel level;
		std::string error;
		const char* root = getenv("KV_SOURCE_DIR");
		EXPECT_TRUE(datagen::load_sample_nav_level(root ? root : ".", level, error)) << error;
		const datagen::Bytes b = datagen::navigation_mesh_blob(datagen::polygonise_nav_level(level));
		words.resize((b.size() + 3) / 4);
		memcpy(words.data(), b.data(), b.size());
		const char* why = "";
		valid = kelvaron::navigation::validate_resource(words.data(), b.size(), &why);
		EXPECT_TRUE(valid) << why;
	}
	const kelvaron::navigation::MeshResource* resource() const
	{
		return valid ? reinterpret_cast<const kelvaron::navigation::MeshResource*>(words.data())
		             : &kelvaron::navigation::_empty_mesh_resource;
	}

private:
	std::vector<uint32_t> words;
	bool valid = false;
};

}  // namespace navigation_test_meshes
