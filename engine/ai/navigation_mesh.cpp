#include "engine/ai/navigation_mesh.h"

namespace kelvaron::navigation {

MeshResource* merge(Allocator& a, unsigned count, const MeshResource**, const Matrix4x4*, const MergeOptions&)
{
	MeshResource* r = static_cast<MeshResource*>(a.allocate(sizeof(MeshResource), alignof(MeshResource)));
	r->num_merged_meshes = count;
	return r;
}

}  // namespace kelvaron::navigation
