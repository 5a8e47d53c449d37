#pragma once
// Writer of "unit" resources (version 140): the fields in reading order, each
// list a u32 count and its records, byte blobs a u32 count and the bytes, with
// the nested records of actors, joints, movers and physics collections (mesh
// geometries, skins and mesh objects come whole from the mesh writers, LOD
// objects and terrains from theirs), and knobs that put counts into the lists
// a reader cannot follow.

#include "tools/datagen/bytes.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/scene_records.h"

#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace datagen {

constexpr uint32_t UNIT_VERSION = 140;
constexpr uint32_t UNIT_VERSION_WITH_APEX = 65676;

constexpr uint32_t ACTOR_ENABLED = 1;
constexpr uint32_t ACTOR_DYNAMIC = 2;
constexpr uint32_t ACTOR_KINEMATIC = 4;
constexpr uint32_t ACTOR_NO_COLLISION = 8;

constexpr uint32_t SHAPE_SPHERE = 0;
constexpr uint32_t SHAPE_BOX = 1;
constexpr uint32_t SHAPE_CAPSULE = 2;

struct ActorShapeRecord {
	uint32_t type = SHAPE_SPHERE;
	float radius = 0.5f;
	float half_height = 0.0f;
	std::array<float, 3> half_extents = {0, 0, 0};
	std::array<float, 3> position = {0, 0, 0};
};

struct ActorRecord {
	uint32_t name = 0;
	uint32_t node = 0;
	uint32_t flags = ACTOR_ENABLED;
	std::vector<ActorShapeRecord> shapes;
};

struct JointRecord {
	uint32_t name = 0;
	uint32_t actor_1 = 0;
	uint32_t actor_2 = 0;
	std::array<float, 3> anchor_1 = {0, 0, 0};
	std::array<float, 3> anchor_2 = {0, 0, 0};
	bool enabled = true;
};

struct MoverRecord {
	uint32_t name = 0;
	float height = 1.8f;
	float radius = 0.4f;
};

// One actor of a physics collection: {name, node name, flags}.
struct CollectionActorRecord {
	uint32_t name = 0;
	uint32_t node = 0;
	uint32_t flags = ACTOR_ENABLED;
};

struct UnitResourceDesc {
	uint32_t version = UNIT_VERSION;
	// Whole records, as the mesh writers make them.
	std::vector<Bytes> mesh_geometries;
	std::vector<Bytes> skins;
	// Whole records (mesh_object_record): geometry references count from 1,
	// skin references from the number of geometries + 1.
	std::vector<Bytes> mesh_objects;
	// Whole records, as lod_object_record and terrain_record make them; LOD
	// steps name meshes by their index in mesh_objects.
	std::vector<Bytes> lod_objects;
	std::vector<Bytes> terrains;
	// A list the reader has no records for; a non-zero count is a fault.
	uint32_t vehicles = 0;
	Bytes simple_animation;
	std::vector<std::pair<uint32_t, std::vector<int32_t>>> simple_animation_groups;
	std::vector<SceneNodeRecord> nodes;
	std::vector<ActorRecord> actors;
	std::vector<CameraRecord> cameras;
	std::vector<LightRecord> lights;
	std::vector<JointRecord> joints;
	std::vector<MoverRecord> movers;
	// Name, class, function.
	std::vector<std::tuple<uint32_t, std::string, std::string>> script_events;
	bool animation_blender_bones = false;
	std::string animation_state_machine;
	// An empty root table: the end marker and a zero word.
	Bytes dynamic_data = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
	std::vector<std::pair<uint32_t, std::vector<uint32_t>>> visibility_groups;
	Bytes flow;
	Bytes flow_dynamic_data;
	Bytes triangle_finders;
	Bytes physics_scene_data;
	Bytes physics_scene_data_64bit;
	uint64_t default_material = 0;
	Bytes apex_data;
	uint64_t skeleton_name = 0;
};

Bytes actor_record(const ActorRecord& actor);
Bytes joint_record(const JointRecord& joint);
// u32 count, then 12 bytes per actor.
Bytes physics_collection(const std::vector<CollectionActorRecord>& actors);
// The triangle finders of a unit: a count, {geometry index, offset} pairs, then
// each finder record at its offset (from the blob's start, 4-byte aligned).
Bytes triangle_finder_blob(const std::vector<std::pair<uint32_t, Bytes>>& finders);
Bytes unit_resource(const UnitResourceDesc& unit);

// The smallest drawable geometry: three float3 positions (0, 0, 0), (1, 0, 0),
// (0, 1, 0) at stride 12, one triangle in one batch drawing material slot 0,
// named `material`; 16-bit indices; bounds all zero.
MeshGeometryRecord one_triangle_geometry(const char* material);

}  // namespace datagen
