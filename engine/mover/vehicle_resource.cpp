/*
 * Decodes one vehicle record from an archive and answers index-checked lookups on the result.
 * Fields are read purely by position, so moving, adding or dropping a read shifts everything after
 * it. A list count that does not fit stops the read at once and leaves the record marked broken,
 * so broken() should be consulted before the values are used. The static lookups at the end turn
 * names into enum values or type numbers.
 */
#include "engine/mover/vehicle_resource.h"

#include "foundation/error/error.h"
#include "foundation/io/archive_containers.h"
#include "foundation/io/input_archive.h"

namespace kelvaron {

namespace vehicle_resource_internal {

// Stored size of one render node: a four-byte name and a four-byte type, 4 + 4 = 8. It has to
// follow RenderNodeInfo::serialize, because the count check depends on it.
constexpr unsigned RENDER_NODE_BYTES = 8;
constexpr unsigned PAIR_BYTES = 8;

// Counts come from data: each is checked against the bytes left before the
// list grows, and a count that does not fit breaks the record.
bool read_floats(InputArchive& a, Vector<float>& v)
{
	unsigned n = 0;
	a & n;
	// Checked before resizing, so a corrupt count cannot ask for a huge list. With 12 bytes left a
	// count of 3 fits, while 4 would need 16 and fails.
	if (!a.check_count(n, sizeof(float)))
		return false;
	v.resize(n);
	for (float& f : v)
		a & f;
	return true;
}

bool read_pairs(InputArchive& a, Vector<VehicleResource::Pair>& v)
{
	unsigned n = 0;
	a & n;
	if (!a.check_count(n, PAIR_BYTES))
		return false;
	v.resize(n);
	for (VehicleResource::Pair& p : v)
		a & p.steer & p.speed;
	return true;
}

// Nine floats, 36 bytes in all. Rise and fall rates both come through here, so a change of order
// affects both.
void read_rates(InputArchive& a, VehicleResource::Rates& r)
{
	a & r.accelerator & r.brake & r.handbrake & r.steer_left & r.steer_right & r.brake_left & r.brake_right &
	    r.thrust_left & r.thrust_right;
}

IdString32 render_node(const Vector<VehicleResource::RenderNodeInfo>& nodes, unsigned i)
{
	KV_ASSERT(i < nodes.size(), "Render node index out of range %d", static_cast<int>(i));
	return i < nodes.size() ? nodes[i].node : IdString32();
}

VehicleResource::SceneGraphNodeTransformType transform_type(const Vector<VehicleResource::RenderNodeInfo>& nodes,
                                                            unsigned i)
{
	KV_ASSERT(i < nodes.size(), "Render node index out of range %d", static_cast<int>(i));
	// Only the index is checked. A stored type of 7 comes back as 7, not SGN_NONE, so callers have
	// to cope with values outside the enum.
	return i < nodes.size() ? static_cast<VehicleResource::SceneGraphNodeTransformType>(nodes[i].transform_type)
	                        : VehicleResource::SGN_NONE;
}

}  // namespace vehicle_resource_internal

using namespace vehicle_resource_internal;

void VehicleResource::RenderNodeInfo::serialize(InputArchive& a) { a & node & transform_type; }

IdString32 VehicleResource::Wheel::render_node(unsigned i) const
{
	// The qualification is needed: inside the member, the plain name would find Wheel::render_node
	// and not the namespace function.
	return vehicle_resource_internal::render_node(render_nodes, i);
}

VehicleResource::SceneGraphNodeTransformType VehicleResource::Wheel::render_node_transform_type(unsigned i) const
{
	return transform_type(render_nodes, i);
}

bool VehicleResource::Wheel::serialize(InputArchive& a)
{
	a & shape_node;
	if (!read_records(a, render_nodes, RENDER_NODE_BYTES))
		return false;
	a & shape_node_position & mass & radius_scale & position_offset & max_brake_torque & max_handbrake_torque &
	    max_steer & damping_rate;
	a & tire.type & tire.lateral_stiffness_x & tire.lateral_stiffness_y & tire.longitudal_stiffness &
	    tire.force_application_offset;
	// This list sits in the middle of the wheel, so after a failed count the position of the
	// suspension fields is unknown and reading must stop.
	if (!read_floats(a, tire.friction_versus_slip))
		return false;
	Suspension& s = suspension;
	a & s.max_compression & s.max_droop & s.spring_strength & s.spring_damper_rate & s.sprung_mass &
	    s.travel_direction & s.force_application_offset;
	return true;
}

VehicleResource::VehicleResource(Allocator& a)
    : _enabled(false), _chassis(a), _gears(a), _clutch_strength(0.0f), _ackermann_accuracy(0.0f), _wheels(a),
      _steer_vs_forward_speed(a), _broken(false)
{
}

// The wheels come last in the data although they are held before the steer
// table.
void VehicleResource::serialize(InputArchive& a)
{
	// Set before the first read so that each early return leaves the record broken; only reaching
	// the end clears it. Fields read before a failure keep their new values.
	_broken = true;
	a & _enabled & _name & _actor_name & _vehicle_physics_model & _tank_drive_model_name;
	a & _chassis.shape_node;
	if (!read_records(a, _chassis.render_nodes, RENDER_NODE_BYTES))
		return;
	a & _chassis.shape_node_position & _chassis.mass & _chassis.center_of_mass_offset &
	    _chassis.moment_of_inertia.mass_factor & _chassis.moment_of_inertia.responsiveness;
	a & _engine.peak_torque & _engine.max_omega & _engine.damping_full_throttle &
	    _engine.damping_zero_throttle_clutch_engaged & _engine.damping_zero_throttle_clutch_disengaged;
	Differential& d = _differential;
	a & d.type & d.front_rear_split & d.front_left_right_split & d.rear_left_right_split & d.center_bias &
	    d.front_bias & d.rear_bias;
	a & _gears.auto_gears_enabled & _gears.final_ratio & _gears.switch_time;
	if (!read_floats(a, _gears.ratios))
		return;
	a & _clutch_strength & _ackermann_accuracy;
	read_rates(a, _input_smoothing.rise_rates);
	read_rates(a, _input_smoothing.fall_rates);
	if (!read_pairs(a, _steer_vs_forward_speed))
		return;
	unsigned n = 0;
	a & n;
	// WHEEL_BYTES counts both inner lists as empty, so this is only a lower bound: two wheels need
	// at least 264 bytes. Wheel::serialize then checks the inner counts itself.
	if (!a.check_count(n, WHEEL_BYTES))
		return;
	_wheels.resize(n);
	// The list already has n entries when a wheel fails, so num_wheels() does not reveal the
	// failure.
	for (Wheel& w : _wheels)
		if (!w.serialize(a))
			return;
	_broken = false;
}

IdString32 VehicleResource::chassis_render_node(unsigned i) const
{
	return vehicle_resource_internal::render_node(_chassis.render_nodes, i);
}

VehicleResource::SceneGraphNodeTransformType VehicleResource::chassis_render_node_transform_type(unsigned i) const
{
	return transform_type(_chassis.render_nodes, i);
}

const VehicleResource::Wheel* VehicleResource::get_wheel(unsigned i) const
{
	KV_ASSERT(i < _wheels.size(), "Wheel index out of range %d", static_cast<int>(i));
	return i < _wheels.size() ? &_wheels[i] : nullptr;
}

VehicleResource::SceneGraphNodeTransformType VehicleResource::transform_type_from_name(IdString32 name)
{
	const struct {
		const char* name;
		SceneGraphNodeTransformType type;
	} types[] = {{"none", SGN_NONE}, {"full", SGN_FULL}, {"translation", SGN_TRANSLATION}, {"rotation", SGN_ROTATION}};
	for (const auto& t : types)
		if (name == IdString32(t.name))
			return t.type;
	// Reached only by an unmatched name. "none" returns the same value from the loop, without a
	// report.
	KV_ASSERT(false, "Invalid transform type %s", name.to_string());
	return SGN_NONE;
}

int VehicleResource::differential_type_from_name(IdString32 name)
{
	const char* names[] = {"ls_4wd", "ls_frontwd", "ls_rearwd", "open_4wd", "open_frontwd", "open_rearwd"};
	// The position in the table is the returned number, so "open_4wd" gives 3. Reordering the
	// names changes the results, and the bound has to match the table's length.
	for (int i = 0; i < 6; ++i)
		if (name == IdString32(names[i]))
			return i;
	return -1;
}

// Unlike transform_type_from_name, an unknown name is not reported here, so the caller has to look
// at the result.
bool VehicleResource::tank_drive_model_from_name(IdString32 name, eDriveModel& out)
{
	if (name == IdString32("standard")) {
		out = eDRIVE_MODEL_STANDARD;
		return true;
	}
	if (name == IdString32("special")) {
		out = eDRIVE_MODEL_SPECIAL;
		return true;
	}
	return false;
}

}  // namespace kelvaron
