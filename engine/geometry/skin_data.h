#pragma once
// The skin of a mesh: every bone's inverse bind matrix and scene-graph node,
// and the bone sets that the mesh's batches draw with (a vertex's blend index
// i in a batch of set s means the bone at position i of set s). Owned by the
// unit resource; mesh objects hold plain pointers to it.

#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

class InputArchive;
struct MeshGeometry;

struct SkinData {
	explicit SkinData(Allocator& a);
	~SkinData();

	// Reads inverse bind matrices (count, 16 floats each), node indices (count,
	// u32 each) and matrix index sets (count; per set a count and u32 each).
	// The record comes from outside the program, so it is checked
	// (skin_data::check) and a broken one is reported and leaves no bones.
	void serialize(InputArchive& a);

	Vector<Matrix4x4> inv_bind_matrices;
	Vector<unsigned> node_indices;
	Vector<Vector<unsigned>> matrix_index_sets;

	SkinData(const SkinData&) = delete;
	SkinData& operator=(const SkinData&) = delete;
};

namespace skin_data {

// Null when the skin is whole, else what is wrong with it: a node index count
// other than the bone count, or a set naming a bone the skin does not have.
const char* check(const SkinData& skin);
// The same, and further against what it is used with: node indices must name
// nodes of a scene graph of n_nodes nodes (~0u when no graph is known yet),
// and every batch range of the geometry (when given) must name an existing
// bone set.
const char* check(const SkinData& skin, unsigned n_nodes, const MeshGeometry* geometry);
// The largest node index, -1 for a skin without bones.
int max_node_index(const SkinData& skin);

}  // namespace skin_data

}  // namespace kelvaron
