#pragma once
// The flat per-node arrays of one scene graph (every node stored after its
// parent) and the parent link of a node.

#include "engine/scene/scene_flags.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix4x4.h"

#include <cstdint>

namespace kelvaron {

struct SceneGraphData {
	struct Parent {
		enum Type : uint16_t { NONE = 0, INTERNAL = 1, EXTERNAL = 2, UNLINKED = 3 };

		uint16_t type;
		uint16_t index;

		bool is_internal() const { return type == INTERNAL; }
		bool is_external() const { return type == EXTERNAL; }
		bool is_root() const { return !is_internal() && !is_external(); }
	};

	unsigned _n = 0;
	// The world matrices of the one other graph that EXTERNAL nodes hang from; borrowed.
	Matrix4x4* _external_world = nullptr;
	LocalTransform* _local = nullptr;
	Matrix4x4* _world = nullptr;
	// Present only while the graph remembers the world matrices of the last pass.
	Matrix4x4* _last_world = nullptr;
	Parent* _parent = nullptr;
	IdString32* _names = nullptr;
	SceneFlags _dirty_flags;
	// Carried with the arrays for the physics write-back; the passes leave it alone.
	SceneFlags _world_dirty_flags;
};

}  // namespace kelvaron
