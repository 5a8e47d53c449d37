#pragma once
// Writer of "entity" resources (version 8): header, parent table and one block
// per component type with its entity indices and data, plus writers of the
// transform, debug-name, mesh and actor component data; knobs for broken blobs.

#include "tools/datagen/bytes.h"

#include <array>
#include <string>
#include <vector>

namespace datagen {

constexpr uint32_t ENTITY_VERSION = 8;
constexpr uint32_t ENTITY_NO_PARENT = 0xFFFFFFFFu;

// Rotation rows, position and scale, as the 64-byte local transform is laid out.
struct EntityTransform {
	std::array<float, 9> rot = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	std::array<float, 3> pos = {0, 0, 0};
	std::array<float, 3> scale = {1, 1, 1};
};

struct EntityMeshMaterial {
	std::string resource;
	std::string key;
	// Empty takes the resource's first material.
	std::string material;
};

struct EntityMesh {
	std::string scene;
	std::string mesh;
	uint32_t flags = 1;
	std::vector<EntityMeshMaterial> materials;
};

struct EntityActorShape {
	uint32_t type = 0;
	std::string material;
	std::string shape_template;
	EntityTransform local;
	// Sphere: radius; box: half extents; capsule: radius, height; plane: normal.
	std::array<float, 3> values = {0, 0, 0};
	// Mesh and convex shapes.
	std::string scene;
	std::string mesh;
};

struct EntityActor {
	std::string actor_template;
	float mass = 0.0f;
	EntityTransform local;
	std::vector<EntityActorShape> shapes;
};

// One block of component data: the component's name, the blob index of each
// instance's entity and the instances' data.
struct EntityComponentBlock {
	std::string type;
	std::vector<uint32_t> entities;
	Bytes data;
	// Added to the block's size field (broken blobs).
	int32_t size_delta = 0;
};

struct EntityBlob {
	std::vector<uint32_t> parents;  // one per entity
	std::vector<EntityComponentBlock> components;
	std::string identifier = "entity";
	uint32_t version = ENTITY_VERSION;
	std::string resource_name;
};

Bytes entity_resource_bytes(const EntityBlob& blob);

Bytes entity_transform_data(const std::vector<EntityTransform>& transforms);
Bytes entity_debug_name_data(const std::vector<std::string>& names);
Bytes entity_mesh_data(const std::vector<EntityMesh>& meshes);
Bytes entity_actor_data(const std::vector<EntityActor>& actors);

}  // namespace datagen
