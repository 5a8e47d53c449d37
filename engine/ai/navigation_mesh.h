#pragma once
// The engine's navigation meshes: mesh resources, placed instances of them,
// and one resource merged from several placed meshes.
//
// Searches and the mesh data come with the navigation issue; a resource here
// only knows how many meshes were merged into it.

#include "foundation/math/matrix4x4.h"
#include "foundation/memory/allocator.h"
#include "foundation/utility/script_type_markers.h"

namespace kelvaron::navigation {

struct MeshResource {
	unsigned num_merged_meshes;
};

struct MergeOptions {};

class Mesh {
public:
	Mesh(Allocator& a, const Matrix4x4& pose, const MeshResource* resource)
	    : _marker(script_type_markers::NAVIGATION_MESH_MARKER), _pose(pose), _resource(resource)
	{
	}
	~Mesh() { _marker = 0; }

	const MeshResource* resource() const { return _resource; }
	const Matrix4x4& pose() const { return _pose; }

	Mesh(const Mesh&) = delete;
	Mesh& operator=(const Mesh&) = delete;

private:
	// First, so that a script value can be checked before it is read as a mesh.
	unsigned _marker;
	Matrix4x4 _pose;
	const MeshResource* _resource;
};

// A new resource on `a` (the caller frees it with `a`) made of `count` meshes
// placed at `poses`.
MeshResource* merge(Allocator& a, unsigned count, const MeshResource** meshes, const Matrix4x4* poses,
                    const MergeOptions& options);

}  // namespace kelvaron::navigation
