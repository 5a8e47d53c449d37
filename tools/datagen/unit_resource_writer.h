#pragma once
// Writer of "unit" resources (version 140): the fields in reading order, each
// list a u32 count and its records, byte blobs a u32 count and the bytes, with
// the nested records of actors, joints, movers, vehicles and physics collections (mesh
// geometries, skins and mesh objects come whole from the mesh writers, LOD
// objects and terrains from theirs), and knobs that put counts into the lists
// a reader cannot follow.

#include "tools/datagen/bytes.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/scene_records.h"

#include <array>
#include <cfloat>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace datagen {

constexpr uint32_t UNIT_VERSION = 140;
constexpr uint32_t UNIT_VERSION_WITH_APEX = 65676;

// Shape types of actor records.
constexpr int32_t SHAPE_SPHERE = 0;
constexpr int32_t SHAPE_BOX = 1;
constexpr int32_t SHAPE_CAPSULE = 2;
constexpr int32_t SHAPE_MESH = 3;
constexpr int32_t SHAPE_CONVEX = 4;
constexpr int32_t SHAPE_HEIGHT_FIELD = 5;
constexpr int32_t SHAPE_PLANE = 6;

constexpr std::array<float, 16> IDENTITY_TM = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// One shape of an actor record: i32 type, u32 material, u32 shape template,
// 16 f32 local transform, u32 byte count and the cooked data, u32 shape node,
// then by type: sphere f32 radius; box 3 f32 half extents; capsule f32
// radius, f32 height; mesh and convex nothing; height field u32 rows, u32
// columns, f32 height scale, f32 row scale, f32 column scale, u8 multiple
// materials. Templates default to the sample's "default" ones.
struct ActorShapeRecord {
	int32_t type = SHAPE_SPHERE;
	uint32_t material = id32("default");
	uint32_t shape_template = id32("default");
	std::array<float, 16> local_tm = IDENTITY_TM;
	Bytes shape_data;
	uint32_t shape_node = 0;
	float radius = 0.5f;
	std::array<float, 3> half_extents = {0.5f, 0.5f, 0.5f};
	float height = 1.0f;
	uint32_t rows = 0;
	uint32_t columns = 0;
	float height_scale = 1.0f;
	float row_scale = 1.0f;
	float column_scale = 1.0f;
	bool multiple_materials = false;
};

ActorShapeRecord sphere_shape(float radius, std::array<float, 3> position = {0, 0, 0});
ActorShapeRecord box_shape(std::array<float, 3> half_extents, std::array<float, 3> position = {0, 0, 0});
ActorShapeRecord capsule_shape(float radius, float height);

// An actor record: u32 name, u32 actor template, u32 node, f32 mass, u32 shape
// count and the shapes, six u32 flow events, u8 enabled. The template defaults
// to the sample's "static" one.
struct ActorRecord {
	uint32_t name = 0;
	uint32_t actor_template = id32("static");
	uint32_t node = 0;
	float mass = 0.0f;
	std::vector<ActorShapeRecord> shapes;
	// Start touch, stay touching, end touch, trigger enter, leave, stay.
	std::array<uint32_t, 6> events = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
	bool enabled = true;
};

// An actor of one shape on `node` with the sample's actor template `templ`
// ("static", "dynamic", "kinematic", ...).
ActorRecord actor_record_on(const char* name, const char* node, const char* templ, bool enabled = true,
                            std::vector<ActorShapeRecord> shapes = {ActorShapeRecord()});

// A joint between two actors of the unit (0 for the world): the fixed fields,
// then the parameters its type reads.
struct JointRecord {
	enum Type : int32_t { SPHERICAL = 0, REVOLUTE = 1, PRISMATIC = 2, CYLINDRICAL = 3, FIXED = 4, DISTANCE = 5 };

	uint32_t name = 0;
	bool enabled = true;
	uint32_t actor_1 = 0;
	uint32_t actor_2 = 0;
	std::array<float, 3> normal_1 = {1, 0, 0};
	std::array<float, 3> normal_2 = {1, 0, 0};
	std::array<float, 3> axis_1 = {0, 0, 1};
	std::array<float, 3> axis_2 = {0, 0, 1};
	std::array<float, 3> global_axis = {0, 0, 0};
	std::array<float, 3> anchor_1 = {0, 0, 0};
	std::array<float, 3> anchor_2 = {0, 0, 0};
	std::array<float, 3> global_anchor = {0, 0, 0};
	float max_force = FLT_MAX;
	float max_torque = FLT_MAX;
	uint32_t flags = 0;
	int32_t type = SPHERICAL;
	// In record order, as many as the type reads (15 spherical, 7 revolute, 5
	// distance, none otherwise), padded with zeros. A spherical joint's swing
	// limit is the sixth; by default it makes no cone.
	std::vector<float> parameters = {0, 0, 0, 0, 0, -FLT_MAX};
};

// 28 bytes: name, height, radius, collision filter, slope limit (cosine) and
// the two unit flow events (node << 16 | event, 0xFFFFFFFF for none).
struct MoverRecord {
	uint32_t name = 0;
	float height = 2.0f;
	float radius = 0.5f;
	uint32_t collision_filter = 0;
	float slope_limit = 0.707f;
	uint32_t on_actor_hit = 0xFFFFFFFFu;
	uint32_t on_mover_hit = 0xFFFFFFFFu;
};

// How a vehicle's render node follows its chassis or wheel.
constexpr int32_t SGN_NONE = 0;
constexpr int32_t SGN_FULL = 1;
constexpr int32_t SGN_TRANSLATION = 2;
constexpr int32_t SGN_ROTATION = 3;

struct VehicleRenderNodeRecord {
	uint32_t node = 0;
	int32_t transform_type = SGN_FULL;
};

struct VehicleWheelRecord {
	uint32_t shape_node = 0;
	std::vector<VehicleRenderNodeRecord> render_nodes;
	std::array<float, 3> shape_node_position = {0, 0, 0};
	float mass = 20.0f;
	float radius_scale = 1.0f;
	std::array<float, 3> position_offset = {0, 0, 0};
	// Max brake torque, max handbrake torque, max steer, damping rate.
	std::array<float, 4> torques_steer_damping = {1500, 4000, 0.5f, 0.25f};
	uint32_t tire_type = 0;
	// Lateral x, lateral y, longitudinal.
	std::array<float, 3> tire_stiffness = {2, 17, 1000};
	std::array<float, 3> tire_force_application_offset = {0, 0, 0};
	std::vector<float> friction_versus_slip = {0, 1, 0.1f, 1, 1, 1};
	// Max compression, max droop, spring strength, spring damper rate, sprung mass.
	std::array<float, 5> suspension = {0.3f, 0.1f, 35000, 4500, 0};
	std::array<float, 3> travel_direction = {0, 0, -1};
	std::array<float, 3> suspension_force_application_offset = {0, 0, 0};
};

// The vehicle record: a bool, four ids, chassis {shape node, render nodes,
// shape node position, mass, centre of mass offset, mass factor,
// responsiveness}, engine (5 f32), differential {i32 type, 6 f32}, gears {bool
// auto, final ratio, switch time, ratios list}, clutch, Ackermann accuracy, 18
// smoothing rates, the steer table as {steer, speed} pairs, and last the
// wheels. Render nodes are {node id, i32 transform type}.
struct VehicleRecord {
	bool enabled = true;
	uint32_t name = 0;
	uint32_t actor_name = 0;
	uint32_t physics_model = 0;
	uint32_t tank_drive_model = 0;
	uint32_t chassis_shape_node = 0;
	std::vector<VehicleRenderNodeRecord> chassis_render_nodes;
	std::array<float, 3> chassis_shape_node_position = {0, 0, 0};
	float chassis_mass = 1500.0f;
	std::array<float, 3> center_of_mass_offset = {0, 0, 0};
	float mass_factor = 1.0f;
	float responsiveness = 1.0f;
	// Peak torque, max omega, damping at full throttle, at zero throttle with the
	// clutch engaged and disengaged.
	std::array<float, 5> engine = {500, 600, 0.15f, 2, 0.35f};
	int32_t differential_type = 0;
	std::array<float, 6> differential = {0.45f, 0.5f, 0.5f, 1.3f, 1.3f, 1.3f};
	bool auto_gears = true;
	float final_ratio = 4.0f;
	float switch_time = 0.5f;
	std::vector<float> gear_ratios = {-4, 0, 4, 2, 1.5f};
	float clutch_strength = 10.0f;
	float ackermann_accuracy = 1.0f;
	// Rise rates then fall rates: accelerator, brake, handbrake, steer left and
	// right, brake left and right, thrust left and right.
	std::array<float, 18> input_smoothing = {};
	// {steer, speed} pairs.
	std::vector<std::pair<float, float>> steer_vs_forward_speed = {{1, 0}};
	std::vector<VehicleWheelRecord> wheels;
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
	std::vector<VehicleRecord> vehicles;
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
// One mover description, as the unit resource lists it.
Bytes mover_record(const MoverRecord& mover);
Bytes vehicle_record(const VehicleRecord& vehicle);
// The triangle finders of a unit: a count, {geometry index, offset} pairs, then
// each finder record at its offset (from the blob's start, 4-byte aligned).
Bytes triangle_finder_blob(const std::vector<std::pair<uint32_t, Bytes>>& finders);
Bytes unit_resource(const UnitResourceDesc& unit);

// The smallest drawable geometry: three float3 positions (0, 0, 0), (1, 0, 0),
// (0, 1, 0) at stride 12, one triangle in one batch drawing material slot 0,
// named `material`; 16-bit indices; bounds all zero.
MeshGeometryRecord one_triangle_geometry(const char* material);

}  // namespace datagen
