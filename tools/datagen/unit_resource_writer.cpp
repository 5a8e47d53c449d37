/*
 * Flattens plain description structs into the byte stream of a unit resource. unit_resource walks
 * its description in a fixed order and appends to one growing buffer; actors, joints, movers and
 * vehicles are built as separate buffers and then copied in. There is no table of section offsets,
 * so a reader finds a field only by parsing what comes before it, and one missing or extra byte
 * shifts everything after it. The shape and actor helpers only fill in structs, whose defaults
 * supply whatever they leave alone.
 */
#include "tools/datagen/unit_resource_writer.h"

namespace datagen {

namespace {

// An empty blob still writes its zero count. No padding follows the bytes, so the next field can
// start at any alignment.
void put_blob(Bytes& out, const Bytes& blob)
{
	put_u32(out, static_cast<uint32_t>(blob.size()));
	put_bytes(out, blob);
}

// Writes no count, because the type fixes the length N: resizing an array in a record struct
// changes the format with no sign of it in the stream.
template <size_t N>
void put_f32s(Bytes& out, const std::array<float, N>& v)
{
	for (float f : v)
		put_f32(out, f);
}

void put_f32_list(Bytes& out, const std::vector<float>& v)
{
	put_u32(out, static_cast<uint32_t>(v.size()));
	for (float f : v)
		put_f32(out, f);
}

void put_render_nodes(Bytes& out, const std::vector<VehicleRenderNodeRecord>& nodes)
{
	put_u32(out, static_cast<uint32_t>(nodes.size()));
	for (const VehicleRenderNodeRecord& r : nodes) {
		put_u32(out, r.node);
		put_u32(out, static_cast<uint32_t>(r.transform_type));
	}
}

void put_wheel(Bytes& out, const VehicleWheelRecord& w)
{
	put_u32(out, w.shape_node);
	put_render_nodes(out, w.render_nodes);
	put_f32s(out, w.shape_node_position);
	put_f32(out, w.mass);
	put_f32(out, w.radius_scale);
	put_f32s(out, w.position_offset);
	put_f32s(out, w.torques_steer_damping);
	put_u32(out, w.tire_type);
	put_f32s(out, w.tire_stiffness);
	put_f32s(out, w.tire_force_application_offset);
	put_f32_list(out, w.friction_versus_slip);
	put_f32s(out, w.suspension);
	put_f32s(out, w.travel_direction);
	put_f32s(out, w.suspension_force_application_offset);
}

}  // namespace

ActorShapeRecord sphere_shape(float radius, std::array<float, 3> position)
{
	ActorShapeRecord s;
	s.type = SHAPE_SPHERE;
	s.radius = radius;
	// Elements 12 to 14 are the translation; the rest stays the default identity, so the shape is
	// neither rotated nor scaled.
	s.local_tm[12] = position[0];
	s.local_tm[13] = position[1];
	s.local_tm[14] = position[2];
	return s;
}

ActorShapeRecord box_shape(std::array<float, 3> half_extents, std::array<float, 3> position)
{
	// Borrows sphere_shape for placing the translation. The zero radius has no effect, since
	// actor_record writes only the half extents for a box.
	ActorShapeRecord s = sphere_shape(0.0f, position);
	s.type = SHAPE_BOX;
	s.half_extents = half_extents;
	return s;
}

ActorShapeRecord capsule_shape(float radius, float height)
{
	ActorShapeRecord s = sphere_shape(radius);
	s.type = SHAPE_CAPSULE;
	s.height = height;
	return s;
}

ActorRecord actor_record_on(const char* name, const char* node, const char* templ, bool enabled,
                            std::vector<ActorShapeRecord> shapes)
{
	ActorRecord a;
	a.name = id32(name);
	a.node = id32(node);
	a.actor_template = id32(templ);
	a.enabled = enabled;
	a.shapes = std::move(shapes);
	return a;
}

Bytes actor_record(const ActorRecord& actor)
{
	Bytes out;
	put_u32(out, actor.name);
	put_u32(out, actor.actor_template);
	put_u32(out, actor.node);
	put_f32(out, actor.mass);
	put_u32(out, static_cast<uint32_t>(actor.shapes.size()));
	for (const ActorShapeRecord& s : actor.shapes) {
		put_u32(out, static_cast<uint32_t>(s.type));
		put_u32(out, s.material);
		put_u32(out, s.shape_template);
		for (float f : s.local_tm)
			put_f32(out, f);
		put_u32(out, static_cast<uint32_t>(s.shape_data.size()));
		put_bytes(out, s.shape_data);
		put_u32(out, s.shape_node);
		// The length of this tail depends on the type: 4 bytes for a sphere, 12 for a box, 8 for a
		// capsule, 21 for a height field, none otherwise. It is not stored, so a reader must know
		// the type to find the next shape.
		switch (s.type) {
		case SHAPE_SPHERE: put_f32(out, s.radius); break;
		case SHAPE_BOX: put_f32s(out, s.half_extents); break;
		case SHAPE_CAPSULE:
			put_f32(out, s.radius);
			put_f32(out, s.height);
			break;
		case SHAPE_HEIGHT_FIELD:
			put_u32(out, s.rows);
			put_u32(out, s.columns);
			put_f32(out, s.height_scale);
			put_f32(out, s.row_scale);
			put_f32(out, s.column_scale);
			put_u8(out, s.multiple_materials ? 1 : 0);
			break;
		default: break;  // meshes, convex meshes and types a reader must refuse
		}
	}
	for (uint32_t e : actor.events)
		put_u32(out, e);
	put_u8(out, actor.enabled ? 1 : 0);
	return out;
}

Bytes mover_record(const MoverRecord& m)
{
	Bytes out;
	put_u32(out, m.name);
	put_f32(out, m.height);
	put_f32(out, m.radius);
	put_u32(out, m.collision_filter);
	put_f32(out, m.slope_limit);
	put_u32(out, m.on_actor_hit);
	put_u32(out, m.on_mover_hit);
	return out;
}

Bytes joint_record(const JointRecord& joint)
{
	Bytes out;
	put_u32(out, joint.name);
	put_u8(out, joint.enabled ? 1 : 0);
	put_u32(out, joint.actor_1);
	put_u32(out, joint.actor_2);
	for (const std::array<float, 3>* v : {&joint.normal_1, &joint.normal_2, &joint.axis_1, &joint.axis_2,
	                                      &joint.global_axis, &joint.anchor_1, &joint.anchor_2, &joint.global_anchor})
		put_f32s(out, *v);
	put_f32(out, joint.max_force);
	put_f32(out, joint.max_torque);
	put_u32(out, joint.flags);
	put_u32(out, static_cast<uint32_t>(joint.type));
	// The type alone decides how many floats follow, whatever the vector holds: extra entries are
	// dropped and absent ones become zero. With the six default parameters, a spherical joint
	// writes them and nine zeros, a distance joint writes the first five, and a fixed joint writes
	// none.
	const size_t n = joint.type == JointRecord::SPHERICAL  ? 15
	                 : joint.type == JointRecord::REVOLUTE ? 7
	                 : joint.type == JointRecord::DISTANCE ? 5
	                                                       : 0;
	for (size_t i = 0; i < n; ++i)
		put_f32(out, i < joint.parameters.size() ? joint.parameters[i] : 0.0f);
	return out;
}

Bytes vehicle_record(const VehicleRecord& v)
{
	Bytes out;
	put_u8(out, v.enabled ? 1 : 0);
	for (uint32_t id : {v.name, v.actor_name, v.physics_model, v.tank_drive_model, v.chassis_shape_node})
		put_u32(out, id);
	put_render_nodes(out, v.chassis_render_nodes);
	put_f32s(out, v.chassis_shape_node_position);
	put_f32(out, v.chassis_mass);
	put_f32s(out, v.center_of_mass_offset);
	put_f32(out, v.mass_factor);
	put_f32(out, v.responsiveness);
	put_f32s(out, v.engine);
	put_u32(out, static_cast<uint32_t>(v.differential_type));
	put_f32s(out, v.differential);
	put_u8(out, v.auto_gears ? 1 : 0);
	put_f32(out, v.final_ratio);
	put_f32(out, v.switch_time);
	put_f32_list(out, v.gear_ratios);
	put_f32(out, v.clutch_strength);
	put_f32(out, v.ackermann_accuracy);
	put_f32s(out, v.input_smoothing);
	// The count is of pairs, so a table of one entry writes 1 followed by two floats.
	put_u32(out, static_cast<uint32_t>(v.steer_vs_forward_speed.size()));
	for (const auto& [steer, speed] : v.steer_vs_forward_speed) {
		put_f32(out, steer);
		put_f32(out, speed);
	}
	put_u32(out, static_cast<uint32_t>(v.wheels.size()));
	for (const VehicleWheelRecord& w : v.wheels)
		put_wheel(out, w);
	return out;
}

Bytes triangle_finder_blob(const std::vector<std::pair<uint32_t, Bytes>>& finders)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(finders.size()));
	// Offsets are worked out before any record is written: the table takes 4 bytes plus 8 per
	// finder. Two records of 10 and 8 bytes get offsets 20 and 32, because the first is rounded up
	// to 12.
	uint32_t offset = 4 + 8 * static_cast<uint32_t>(finders.size());
	for (const auto& [geometry, record] : finders) {
		put_u32(out, geometry);
		put_u32(out, offset);
		offset += static_cast<uint32_t>((record.size() + 3) / 4 * 4);
	}
	for (const auto& f : finders) {
		put_bytes(out, f.second);
		// This padding must match the rounding used for the offsets. Testing the whole buffer's
		// size works because the table's size is itself a multiple of 4.
		while (out.size() % 4)
			put_u8(out, 0);
	}
	return out;
}

Bytes unit_resource(const UnitResourceDesc& u)
{
	Bytes out;
	put_u32(out, u.version);
	put_u32(out, static_cast<uint32_t>(u.mesh_geometries.size()));
	// Records given as bytes are appended with no size of their own, so each must be complete for
	// a reader to find the next.
	for (const Bytes& g : u.mesh_geometries)
		put_bytes(out, g);
	put_u32(out, static_cast<uint32_t>(u.skins.size()));
	for (const Bytes& k : u.skins)
		put_bytes(out, k);
	put_blob(out, u.simple_animation);
	put_u32(out, static_cast<uint32_t>(u.simple_animation_groups.size()));
	for (const auto& [name, values] : u.simple_animation_groups) {
		put_u32(out, name);
		put_u32(out, static_cast<uint32_t>(values.size()));
		// The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF.
		for (int32_t v : values)
			put_u32(out, static_cast<uint32_t>(v));
	}
	// No count is written here, unlike the lists around it; the node section is exactly what
	// scene_graph_record returns.
	put_bytes(out, scene_graph_record(u.nodes));
	put_u32(out, static_cast<uint32_t>(u.mesh_objects.size()));
	for (const Bytes& m : u.mesh_objects)
		put_bytes(out, m);
	put_u32(out, static_cast<uint32_t>(u.actors.size()));
	for (const ActorRecord& a : u.actors)
		put_bytes(out, actor_record(a));
	put_u32(out, static_cast<uint32_t>(u.cameras.size()));
	for (const CameraRecord& c : u.cameras)
		put_bytes(out, camera_record(c));
	put_u32(out, static_cast<uint32_t>(u.lights.size()));
	for (const LightRecord& l : u.lights)
		put_bytes(out, light_record(l));
	put_u32(out, static_cast<uint32_t>(u.lod_objects.size()));
	for (const Bytes& l : u.lod_objects)
		put_bytes(out, l);
	put_u32(out, static_cast<uint32_t>(u.terrains.size()));
	for (const Bytes& t : u.terrains)
		put_bytes(out, t);
	put_u32(out, static_cast<uint32_t>(u.joints.size()));
	for (const JointRecord& j : u.joints)
		put_bytes(out, joint_record(j));
	put_u32(out, static_cast<uint32_t>(u.movers.size()));
	for (const MoverRecord& m : u.movers)
		put_bytes(out, mover_record(m));
	put_u32(out, static_cast<uint32_t>(u.script_events.size()));
	for (const auto& [name, klass, f] : u.script_events) {
		put_u32(out, name);
		put_string(out, klass);
		put_string(out, f);
	}
	put_u8(out, u.animation_blender_bones ? 1 : 0);
	put_string(out, u.animation_state_machine);
	put_blob(out, u.dynamic_data);
	put_u32(out, static_cast<uint32_t>(u.visibility_groups.size()));
	for (const auto& [name, meshes] : u.visibility_groups) {
		put_u32(out, name);
		put_u32(out, static_cast<uint32_t>(meshes.size()));
		for (uint32_t m : meshes)
			put_u32(out, m);
	}
	put_blob(out, u.flow);
	put_blob(out, u.flow_dynamic_data);
	// Its inner offsets count from the first byte after the size word, so they hold wherever the
	// blob lands in the resource.
	put_blob(out, u.triangle_finders);
	put_blob(out, u.physics_scene_data);
	put_blob(out, u.physics_scene_data_64bit);
	put_u64(out, u.default_material);
	put_blob(out, u.apex_data);
	put_u32(out, static_cast<uint32_t>(u.vehicles.size()));
	for (const VehicleRecord& v : u.vehicles)
		put_bytes(out, vehicle_record(v));
	put_u64(out, u.skeleton_name);
	return out;
}

MeshGeometryRecord one_triangle_geometry(const char* material)
{
	MeshGeometryRecord g;
	g.vertices = 3;
	g.stride = 12;
	g.channels = {{VC_POSITION, CT_FLOAT3, 0, 0, 0}};
	// Nine floats are 36 bytes, which is vertices times stride; these values have to change
	// together.
	for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
		put_f32(g.vertex_data, f);
	g.indices = {0, 1, 2};
	g.batches = {{0, 0, 1, 0}};
	g.materials = {material};
	return g;
}

}  // namespace datagen
