/*
 * Loads a skin and checks its indices, which the skinning code then uses without tests of its own.
 * serialize fills the three arrays in record order and runs the shorter check; the longer check
 * starts with that one, then holds the skin against a scene graph and a geometry.
 */
#include "engine/geometry/skin_data.h"

#include "engine/geometry/mesh_geometry.h"
#include "foundation/error/error.h"
#include "foundation/io/archive_containers.h"

namespace kelvaron {

SkinData::SkinData(Allocator& a) : inv_bind_matrices(a), node_indices(a), matrix_index_sets(a) {}

SkinData::~SkinData() {}

void SkinData::serialize(InputArchive& a)
{
	unsigned n = 0;
	a & n;
	// Tested before the resize, so that a refused count sizes no array.
	if (!a.check_count(n, sizeof(Matrix4x4)))
		n = 0;
	inv_bind_matrices.resize(n);
	for (Matrix4x4& m : inv_bind_matrices)
		a & m;
	a & node_indices;
	a & matrix_index_sets;
	const char* problem = skin_data::check(*this);
	if (problem) {
		KV_ASSERT(problem == nullptr, "Broken skin data: %s", problem);
		// Cleared together, since 0 node indices for 0 bones passes check again.
		inv_bind_matrices.clear();
		node_indices.clear();
		matrix_index_sets.clear();
	}
}

namespace skin_data {

const char* check(const SkinData& skin)
{
	unsigned bones = skin.inv_bind_matrices.size();
	if (skin.node_indices.size() != bones)
		return "the node indices are not one per bone";
	for (const Vector<unsigned>& set : skin.matrix_index_sets)
		for (unsigned b : set)
			if (b >= bones)
				return "a bone set names a bone the skin does not have";
	return nullptr;
}

const char* check(const SkinData& skin, unsigned n_nodes, const MeshGeometry* geometry)
{
	if (const char* problem = check(skin))
		return problem;
	// -1 must be ruled out before the cast, which would make it 0xFFFFFFFF.
	const int max_node = max_node_index(skin);
	if (max_node >= 0 && static_cast<unsigned>(max_node) >= n_nodes)
		return "a bone names a node the scene graph does not have";
	if (geometry)
		for (const MeshGeometry::BatchRange& r : geometry->batch_ranges)
			if (r.bone_set >= skin.matrix_index_sets.size())
				return "a batch range names a bone set the skin does not have";
	return nullptr;
}

int max_node_index(const SkinData& skin)
{
	// 64 bits hold -1 and every u32 alike; index 0xFFFFFFFF comes back capped to 0x7FFFFFFF.
	long long m = -1;
	for (unsigned n : skin.node_indices)
		if (static_cast<long long>(n) > m)
			m = n;
	return m > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(m);
}

}  // namespace skin_data

}  // namespace kelvaron
