#pragma once
// Writers of the scene records embedded in unit resources: scene graphs,
// cameras and lights, little-endian as the console's data is.

#include "tools/datagen/bytes.h"

#include <array>

namespace datagen {

constexpr uint16_t LINK_NONE = 0;
constexpr uint16_t LINK_INTERNAL = 1;
constexpr uint16_t LINK_EXTERNAL = 2;
constexpr uint16_t LINK_UNLINKED = 3;

struct SceneNodeRecord {
	// Rotation rows x, y, z.
	std::array<float, 9> rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	std::array<float, 3> position = {0, 0, 0};
	std::array<float, 3> scale = {1, 1, 1};
	// Row after row; row 3 is the translation.
	std::array<float, 16> world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	uint16_t parent_type = LINK_NONE;
	uint16_t parent_index = 0;
	uint32_t name = 0;
};

// A node at `position` with no rotation or scale, its world matrix the given one
// (a root's world is its local pose).
SceneNodeRecord scene_node(std::array<float, 3> position, std::array<float, 3> world_position, uint16_t parent_type,
                           uint16_t parent_index, uint32_t name);

// u32 n; n local transforms (rotation rows, position, scale: 15 f32); n world
// matrices (16 f32); n parent links (u16 type, u16 index); n names (u32): 4 + 132 n bytes.
Bytes scene_graph_record(const std::vector<SceneNodeRecord>& nodes);

constexpr uint32_t ORTHOGRAPHIC_PROJECTION = 0;
constexpr uint32_t PERSPECTIVE_PROJECTION = 1;

struct CameraRecord {
	uint32_t name = 0;
	int32_t node = 0;
	float near_range = 0.1f;
	float far_range = 1000.0f;
	float vertical_fov = 0.785398f;
	uint32_t type = PERSPECTIVE_PROJECTION;
};

// name, node index (i32), near, far, vertical fov, projection type: 24 bytes.
Bytes camera_record(const CameraRecord& camera);

constexpr uint32_t LIGHT_OMNI = 0;
constexpr uint32_t LIGHT_SPOT = 1;
constexpr uint32_t LIGHT_DIRECTIONAL = 2;
constexpr uint32_t LIGHT_CAST_SHADOWS = 1;
constexpr uint32_t LIGHT_DISABLED = 2;

struct LightRecord {
	uint32_t name = 0;
	int32_t node = 0;
	std::array<float, 3> color = {1, 1, 1};
	float intensity = 1.0f;
	float falloff_start = 0.0f;
	float falloff_end = 8.0f;
	float falloff_exponent = 1.0f;
	float spot_angle_start = 0.0f;
	float spot_angle_end = 3.1415f;
	uint32_t type = LIGHT_OMNI;
	uint32_t flags = 0;
	uint32_t material = 0;
};

// name, node index, colour, intensity, falloff start/end/exponent, spot angles,
// then type before flags, then the material name: 56 bytes.
Bytes light_record(const LightRecord& light);

}  // namespace datagen
