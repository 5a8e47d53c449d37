/*
 * Creates and sets up four-wheel and tank drives, keeps their per-wheel state and turns raw pad
 * values into smoothed analog inputs. A drive is made by allocate, which fixes its wheel capacity,
 * and then filled by setup, which checks the counts, copies the wheel and drive data and puts the
 * wheels to rest. Until setup succeeds the wheel count is 0, so every wheel index is out of range.
 * The smoothing functions read the previous input from drive_dyn_data and write the next one back,
 * so they are meant to run once per time step.
 */
#include "platform/physics/vehicle_drive.h"

#include "platform/physics/kit_support.h"
#include "platform/physics/rigid_body.h"

#include <cmath>

namespace platform::physics {

namespace vehicle_drive_internal {

// One shared constant state, returned for bad wheel indices. Its address also serves as a marker:
// the setters compare against it to tell that an index was refused.
const VehicleWheelDynState& rest_state()
{
	static const VehicleWheelDynState state;
	return state;
}

float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One input moved toward its raw value by at most its rate times dt.
float smooth(float current, float raw, float rise_rate, float fall_rate, float dt)
{
	// The rate depends on magnitude, not sign: going from 0.2 to -0.8 uses the rise rate, and from
	// 0.8 to -0.2 the fall rate.
	const bool rising = std::fabs(raw) > std::fabs(current);
	const float step = (rising ? rise_rate : fall_rate) * dt;
	// The step stops at the raw value instead of passing it. With current 0.2, raw 1, rise rate 6
	// and dt 0.05, the step is 0.3 and the result 0.5; from 0.9 it would be 1. A rate of 0 holds
	// the input where it is.
	if (raw > current)
		return current + step < raw ? current + step : raw;
	return current - step > raw ? current - step : raw;
}

// The input's index also selects its rates, so the smoothing arrays must be filled in the order of
// the drive's control enum.
void smooth_input(const VehiclePadSmoothingData& smoothing, uint32_t input, float raw, float dt, VehicleDrive& drive)
{
	const float current = drive.drive_dyn_data.get_analog_input(input);
	drive.drive_dyn_data.set_analog_input(
	    smooth(current, raw, smoothing.rise_rates[input], smoothing.fall_rates[input], dt), input);
}

}  // namespace vehicle_drive_internal

void VehicleWheels::set_wheel_shape_mapping(uint32_t wheel, int32_t shape_index)
{
	if (wheel >= _nb_wheels) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "VehicleWheels::set_wheel_shape_mapping: wheel %u of %u", wheel,
		                  _nb_wheels);
		return;
	}
	_shape_mapping[wheel] = shape_index;
}

int32_t VehicleWheels::get_wheel_shape_mapping(uint32_t wheel) const
{
	// -1 stands both for a wheel without a shape and for an index out of range, which is not
	// reported here.
	return wheel < _nb_wheels ? _shape_mapping[wheel] : -1;
}

const VehicleWheelDynState& VehicleWheels::wheel_state(uint32_t wheel) const
{
	if (wheel < _nb_wheels)
		return _state[wheel];
	KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "VehicleWheels: wheel %u of %u", wheel, _nb_wheels);
	return vehicle_drive_internal::rest_state();
}

void VehicleWheels::set_wheel_rotation_speed(uint32_t wheel, float speed)
{
	// wheel_state does the range check and the report; getting the rest state back means there is
	// no entry to write.
	if (&wheel_state(wheel) != &vehicle_drive_internal::rest_state())
		_state[wheel].rotation_speed = speed;
}

void VehicleWheels::set_wheel_rotation_angle(uint32_t wheel, float angle)
{
	if (&wheel_state(wheel) != &vehicle_drive_internal::rest_state())
		_state[wheel].rotation_angle = angle;
}

bool VehicleWheels::setup_wheels(RigidDynamic* actor, const VehicleWheelsSimData& sim, const char* call)
{
	// Checked before anything is stored, so a refused call leaves an earlier setup as it was.
	if (!actor) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "%s: no actor", call);
		return false;
	}
	_actor = actor;
	_nb_wheels = sim.get_nb_wheels();
	// The data is copied whole, so the caller may free or change its own afterwards without
	// affecting this vehicle.
	_sim = sim;
	for (uint32_t i = 0; i < VehicleWheelsSimData::MAX_NB_WHEELS; ++i)
		_shape_mapping[i] = -1;
	set_wheels_to_rest_state();
	return true;
}

// Clears all MAX_NB_WHEELS entries, not just those in use. A cleared wheel counts as in the air
// and holds no raycast result.
void VehicleWheels::set_wheels_to_rest_state()
{
	for (uint32_t i = 0; i < VehicleWheelsSimData::MAX_NB_WHEELS; ++i)
		_state[i] = VehicleWheelDynState();
}

// One wheel on the ground is enough for false. With no wheels, as before setup, the answer is
// true.
bool VehicleWheels::is_in_air() const
{
	for (uint32_t i = 0; i < _nb_wheels; ++i)
		if (!_state[i].in_air)
			return false;
	return true;
}

void VehicleDrive::set_to_rest_state()
{
	set_wheels_to_rest_state();
	for (uint32_t i = 0; i < VehiclePadSmoothingData::MAX_NB_ANALOG_INPUTS; ++i)
		drive_dyn_data.set_analog_input(0.0f, i);
	drive_dyn_data.set_engine_rotation_speed(0.0f);
	// Making the target equal to the current gear cancels a pending change; clearing the switch
	// time alone would leave the two different.
	drive_dyn_data.set_target_gear(drive_dyn_data.get_current_gear());
	drive_dyn_data.gear_switch_time = 0.0f;
	drive_dyn_data.auto_box_switch_time = 0.0f;
}

// Both drive types call this from this file, so the template can be defined here and not in the
// header. The capacity is only a limit that setup checks later, as the wheel arrays have a fixed
// size.
template <class Drive>
Drive* VehicleDrive::allocate_drive(const char* type_name, uint32_t least, uint32_t nb_wheels)
{
	if (nb_wheels < least || nb_wheels > VehicleWheelsSimData::MAX_NB_WHEELS) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "%s::allocate: %u wheels", type_name, nb_wheels);
		return nullptr;
	}
	Drive* drive = detail::make<Drive>(type_name);
	if (drive)
		drive->_capacity = nb_wheels;
	return drive;
}

// The drive data is replaced only once the wheels are accepted. drive_dyn_data is not touched, so
// gears, inputs and engine speed carry over when a vehicle is set up again; set_to_rest_state
// clears the inputs and engine speed.
bool VehicleDrive::setup_drive(RigidDynamic* actor, const VehicleWheelsSimData& wheels,
                               const VehicleDriveSimData4W& drive, const char* call)
{
	if (!setup_wheels(actor, wheels, call))
		return false;
	_drive_sim = drive;
	return true;
}

VehicleDrive4W* VehicleDrive4W::allocate(uint32_t nb_wheels)
{
	return allocate_drive<VehicleDrive4W>("VehicleDrive4W", 4, nb_wheels);
}

void VehicleDrive4W::free() { detail::destroy(this); }

bool VehicleDrive4W::setup(Physics&, RigidDynamic* actor, const VehicleWheelsSimData& wheels,
                           const VehicleDriveSimData4W& drive, uint32_t nb_non_driven_wheels)
{
	// Six wheels of data need nb_non_driven_wheels = 2 and a drive allocated for at least 6. Fewer
	// wheels than the capacity are accepted.
	if (wheels.get_nb_wheels() != 4 + nb_non_driven_wheels || wheels.get_nb_wheels() > _capacity) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "VehicleDrive4W::setup: %u wheels of data for 4 + %u wheels in room for %u",
		                  wheels.get_nb_wheels(), nb_non_driven_wheels, _capacity);
		return false;
	}
	return setup_drive(actor, wheels, drive, "VehicleDrive4W::setup");
}

VehicleDriveTank* VehicleDriveTank::allocate(uint32_t nb_wheels)
{
	return allocate_drive<VehicleDriveTank>("VehicleDriveTank", 2, nb_wheels);
}

void VehicleDriveTank::free() { detail::destroy(this); }

bool VehicleDriveTank::setup(Physics&, RigidDynamic* actor, const VehicleWheelsSimData& wheels,
                             const VehicleDriveSimData4W& drive, uint32_t nb_driven_wheels)
{
	// Here the count is the total, as all of a tank's wheels are driven: 8 wheels of data go with
	// nb_driven_wheels = 8.
	if (wheels.get_nb_wheels() != nb_driven_wheels || nb_driven_wheels > _capacity) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "VehicleDriveTank::setup: %u wheels of data for %u driven wheels in room for %u",
		                  wheels.get_nb_wheels(), nb_driven_wheels, _capacity);
		return false;
	}
	return setup_drive(actor, wheels, drive, "VehicleDriveTank::setup");
}

void vehicle_drive_4w_smooth_analog_raw_inputs_and_set_analog_inputs(const VehiclePadSmoothingData& smoothing,
                                                                     const VehicleSteerVsForwardSpeedTable& steer_table,
                                                                     const VehicleDrive4WRawInputData& raw, float dt,
                                                                     VehicleDrive4W& drive)
{
	using namespace vehicle_drive_internal;
	using C = VehicleDrive4WControl;
	// Raw values are clamped before smoothing, so an out-of-range pad value cannot become the
	// target.
	smooth_input(smoothing, C::ANALOG_INPUT_ACCEL, clamp(raw.get_analog_accel(), 0, 1), dt, drive);
	smooth_input(smoothing, C::ANALOG_INPUT_BRAKE, clamp(raw.get_analog_brake(), 0, 1), dt, drive);
	smooth_input(smoothing, C::ANALOG_INPUT_HANDBRAKE, clamp(raw.get_analog_handbrake(), 0, 1), dt, drive);
	// Steer right and left share one smoothed value: right is positive.
	const float steer = clamp(raw.get_analog_steer(), -1, 1);
	// Right minus left gives one signed value, so a steer set earlier on the left input is also
	// picked up: left 0.4 and right 0 read as -0.4.
	const float current = drive.drive_dyn_data.get_analog_input(C::ANALOG_INPUT_STEER_RIGHT) -
	                      drive.drive_dyn_data.get_analog_input(C::ANALOG_INPUT_STEER_LEFT);
	// The side of the raw steer picks the rates, even while the current value is still on the
	// other side; a centred stick uses the right side's.
	const uint32_t rates = steer >= 0 ? C::ANALOG_INPUT_STEER_RIGHT : C::ANALOG_INPUT_STEER_LEFT;
	const float smoothed = smooth(current, steer, smoothing.rise_rates[rates], smoothing.fall_rates[rates], dt);
	// An empty table has to be handled here, because its get_y returns 0 and would cancel all
	// steering. The absolute speed makes reversing use the same entries as driving forward.
	const float scale = steer_table.get_nb_pairs() ? steer_table.get_y(std::fabs(drive.compute_forward_speed())) : 1.0f;
	drive.drive_dyn_data.set_analog_input(0.0f, C::ANALOG_INPUT_STEER_LEFT);
	drive.drive_dyn_data.set_analog_input(clamp(smoothed * scale, -1, 1), C::ANALOG_INPUT_STEER_RIGHT);
}

void vehicle_drive_tank_smooth_analog_raw_inputs_and_set_analog_inputs(const VehiclePadSmoothingData& smoothing,
                                                                       const VehicleDriveTankRawInputData& raw, float dt,
                                                                       VehicleDriveTank& drive)
{
	using namespace vehicle_drive_internal;
	using C = VehicleDriveTankControl;
	// A standard tank's negative thrust is cut to 0, while a special one keeps it down to -1. The
	// drive's own model decides this.
	const float low = drive.get_drive_model() == VehicleDriveTankControlModel::SPECIAL ? -1.0f : 0.0f;
	smooth_input(smoothing, C::ANALOG_INPUT_ACCEL, clamp(raw.get_analog_accel(), 0, 1), dt, drive);
	smooth_input(smoothing, C::ANALOG_INPUT_BRAKE_LEFT, clamp(raw.get_analog_left_brake(), 0, 1), dt, drive);
	smooth_input(smoothing, C::ANALOG_INPUT_BRAKE_RIGHT, clamp(raw.get_analog_right_brake(), 0, 1), dt, drive);
	smooth_input(smoothing, C::ANALOG_INPUT_THRUST_LEFT, clamp(raw.get_analog_left_thrust(), low, 1), dt, drive);
	smooth_input(smoothing, C::ANALOG_INPUT_THRUST_RIGHT, clamp(raw.get_analog_right_thrust(), low, 1), dt, drive);
}

}  // namespace platform::physics
