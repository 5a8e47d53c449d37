#pragma once
// What the main-thread decal drawers send to their render-side half: the
// package types and payloads, and the decal vertex that projection writes and
// the render side uploads.

#include "application/rendering/decal_geometry.h"
#include "engine/renderer/render_object.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron::decal {

enum PackageType : unsigned { ADD_DECAL = 0, REMOVE_DECAL = 1, TICK = 2, SET_CUSTOM_PARAMS = 3, SET_VISIBILITY = 4 };

// One decal vertex as projection writes it: a triangle list in the space of
// the node the decal is attached to.
using Vertex = decal_geometry::Vertex;

// The node a decal follows, as the render side resolves it: the node index,
// the scene graph's render handle and a slot the render side fills.
struct SceneGraphNodeRef {
	int32_t index;
	uint32_t scene_graph_handle;
	uint64_t resolved;
};
static_assert(sizeof(SceneGraphNodeRef) == 16);

// ADD_DECAL (followed by geometry_size bytes of vertices at geometry_offset)
// and REMOVE_DECAL (header and decal_handle only).
struct DecalPackage {
	RenderStatePackageHeader header;
	uint32_t geometry_offset;
	uint32_t geometry_size;
	SceneGraphNodeRef sg_handle;
	uint32_t decal_handle;
	uint32_t drawer_handle;
	Matrix4x4 projector_transform;
};
static_assert(sizeof(DecalPackage) == 104);

struct TickPackage {
	RenderStatePackageHeader header;
	float dt;
};
static_assert(sizeof(TickPackage) == 12);

struct CustomParamsPackage {
	RenderStatePackageHeader header;
	uint32_t decal_handle;
	Vector3 custom_params;
};
static_assert(sizeof(CustomParamsPackage) == 24);

struct SetVisibilityPackage {
	RenderStatePackageHeader header;
	uint32_t decal_handle;
	bool visibility;
};
static_assert(sizeof(SetVisibilityPackage) == 16);

}  // namespace kelvaron::decal
