#pragma once
// Writer of the "physics_properties" resource: the project's material, shape and
// actor templates, collision filters, drivable surfaces and tire types.
//
// Version 12, little-endian, no padding. Four sorted maps (u32 count, entries in
// ascending order of their u32 name id): materials (id, f32 dynamic friction,
// f32 static friction, f32 restitution, f32 density, i32 friction combine mode,
// i32 restitution combine mode), shape templates (id, u32 flags, i64 is, i64
// collides with), actor templates (id, u32 flags, f32 mass, f32 minimum inertia
// fraction, 3 f32 inertia, f32 linear damping, f32 angular damping), collision
// filters (id, i64 is, i64 collides with); two lists of u32 name ids (drivable
// surfaces, tire types); a sorted map of tire frictions (id, u32 n, n f32).

#include "tools/datagen/bytes.h"

#include <string>
#include <utility>
#include <vector>

namespace datagen {

constexpr uint32_t PHYSICS_PROPERTIES_FORMAT = 12;

struct MaterialTemplate {
	std::string name;
	float dynamic_friction = 0.1f;
	float static_friction = 0.1f;
	float restitution = 0.2f;
	float density = 1000.0f;
	int32_t friction_combine_mode = 0;  // 0 average, 1 min, 2 multiply, 3 max
	int32_t restitution_combine_mode = 0;
};

// Shape flag bits.
enum : uint32_t {
	SHAPE_FLAG_DISABLE_COLLISION = 1u << 0,
	SHAPE_FLAG_DISABLE_RAYCASTING = 1u << 1,
	SHAPE_FLAG_DISABLE_RESPONSE = 1u << 2,
	SHAPE_FLAG_DISABLE_SCENE_QUERIES = 1u << 3,
	SHAPE_FLAG_SWEEP = 1u << 4,
	SHAPE_FLAG_TRIGGER = 1u << 5,
};

struct ShapeTemplate {
	std::string name;
	uint32_t flags = 0;
	int64_t is = 0;
	int64_t collides_with = 0;
};

// Actor flag bits.
enum : uint32_t {
	TEMPLATE_DYNAMIC = 1u << 0,
	TEMPLATE_KINEMATIC = 1u << 1,
	TEMPLATE_DISABLE_COLLISION = 1u << 2,
	TEMPLATE_DISABLE_RESPONSE = 1u << 3,
	TEMPLATE_DISABLE_GRAVITY = 1u << 4,
};

struct ActorTemplate {
	std::string name;
	uint32_t flags = 0;
	float mass = 0.0f;
	float minimum_inertia_fraction = 0.1f;
	float inertia[3] = {0, 0, 0};
	float linear_damping = 0.01f;
	float angular_damping = 0.05f;
};

struct CollisionFilterTemplate {
	std::string name;
	int64_t is = 0;
	int64_t collides_with = 0;
};

struct PhysicsPropertiesRecord {
	std::vector<MaterialTemplate> materials;
	std::vector<ShapeTemplate> shapes;
	std::vector<ActorTemplate> actors;
	std::vector<CollisionFilterTemplate> filters;
	std::vector<std::string> drivable_surfaces;  // material names, in this order
	std::vector<std::string> tire_types;         // in this order, duplicates kept
	std::vector<std::pair<std::string, std::vector<float>>> tire_frictions;
};

// The maps are sorted by name id unless `sorted` is false (then written in the
// record's order, as a broken compiler would).
Bytes physics_properties(const PhysicsPropertiesRecord& record, uint32_t version = PHYSICS_PROPERTIES_FORMAT,
                         bool sorted = true);

// The sample game's templates: materials "default", "rubber", "ice" and "heavy";
// shape templates "default", "trigger", "ghost" (no collision), "query_only",
// "vehicle" and "vehicle_wheel" (no collision) in a vehicle group of their own;
// actor templates "static", "dynamic", "kinematic" and "heavy_dynamic";
// collision filters "default", "everything", "debris" and "player"; drivable
// surfaces "default" and "ice"; tire types "normal" and "snow" with frictions.
PhysicsPropertiesRecord sample_physics_properties();

}  // namespace datagen
