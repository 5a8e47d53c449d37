#pragma once
// The physics scene data of a unit resource, written as the engine reads it
// (little-endian): the shared-resources collection at 0, the scene-objects
// collection at the next multiple of 128, then the actor, free-joint,
// initial shape state, shape override and material override tables and the
// actors' free-joint lists, each 4-byte aligned, and last the 128-byte
// header. An empty table's offset is where it would start.

#include "tools/datagen/bytes.h"

#include <array>
#include <vector>

namespace datagen {

constexpr uint32_t SCENE_DATA_MARKER = 0x7E2C;
constexpr uint32_t SCENE_ACTOR_ENABLED = 1;
constexpr uint32_t SCENE_SHAPE_TRIGGER = 1;
constexpr uint32_t SCENE_SHAPE_SIMULATION = 2;
constexpr uint32_t SCENE_SHAPE_SCENE_QUERY = 4;
constexpr uint32_t SCENE_NO_EVENT = 0xFFFFFFFF;

using SceneMatrix = std::array<float, 16>;
constexpr SceneMatrix SCENE_IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct SceneActorRecord {
	uint32_t object_index = 0;
	uint32_t name = 0;
	uint32_t node = 0;
	uint32_t flags = SCENE_ACTOR_ENABLED;
	float linear_velocity[3] = {};
	float angular_velocity[3] = {};
	// Indices into the free-joint table.
	std::vector<uint32_t> free_joints;
	// On start touch, stay touching, end touch, trigger enter, leave, stay.
	uint32_t events[6] = {SCENE_NO_EVENT, SCENE_NO_EVENT, SCENE_NO_EVENT,
	                      SCENE_NO_EVENT, SCENE_NO_EVENT, SCENE_NO_EVENT};
};

struct SceneFreeJointRecord {
	SceneMatrix unattached_end_pose = SCENE_IDENTITY;
	uint32_t object_index = 0;
};

struct SceneShapeStateRecord {
	uint32_t actor_index = 0;
	uint32_t shape_index = 0;
	uint32_t object_index = 0;
	uint32_t flags = SCENE_SHAPE_SIMULATION | SCENE_SHAPE_SCENE_QUERY;
};

struct SceneOverrideRecord {
	uint32_t object_index = 0;
	uint32_t template_name = 0;
};

struct PhysicsSceneDataDesc {
	// Whole collections (physics_collection_writer.h).
	Bytes shared_resources;
	Bytes scene_objects;
	SceneMatrix scene_to_root_point_tm = SCENE_IDENTITY;
	std::vector<SceneActorRecord> actors;
	std::vector<SceneFreeJointRecord> free_joints;
	// Sorted by actor, then shape, as the engine looks them up.
	std::vector<SceneShapeStateRecord> shape_states;
	std::vector<SceneOverrideRecord> shape_overrides;
	std::vector<SceneOverrideRecord> material_overrides;
};

Bytes physics_scene_data(const PhysicsSceneDataDesc& desc);

// One box actor of physics_scene_boxes.
struct SceneBox {
	uint32_t name = 0;
	uint32_t node = 0;
	bool dynamic = false;
	bool enabled = true;
	float half_extent = 0.25f;
	float linear_velocity[3] = {};
	float angular_velocity[3] = {};
	// A spherical joint from the box's centre to a free end, placed at
	// free_end (in the scene's frame, before scene_to_root_point_tm).
	bool free_joint = false;
	SceneMatrix free_end = SCENE_IDENTITY;
};

// The name the boxes' one shared material exports.
constexpr uint32_t SCENE_BOX_MATERIAL = 0x8A7E1A11;

// Scene data of box actors of one shared material (0.5 / 0.5 friction, no
// restitution): shape i, then actor i, of each box, then the free joints in
// box order; one shape state per box.
Bytes physics_scene_boxes(const std::vector<SceneBox>& boxes, const SceneMatrix& scene_to_root_point_tm = SCENE_IDENTITY);

}  // namespace datagen
