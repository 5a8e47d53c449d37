#pragma once
// Vehicles of the vehicle library: a rigid dynamic chassis on suspended
// wheels, driven through an engine, clutch and gears by a four-wheel drive
// (front left, front right, rear left, rear right, then undriven wheels) or a
// tank drive (left wheels at even indices, right ones at odd, all driven).
// The drive's analog inputs, gears and engine speed are its dynamic data; the
// wheels' spin, steer, suspension and tire state are read back per wheel.
// Raw pad inputs reach a drive's analog inputs through the smoothing calls at
// the end.
//
// The model (vehicle_update.h steps it), in the chassis's centre-of-mass
// frame: each wheel's suspension is a preloaded spring and damper along its
// travel direction (its sprung mass rests at jounce 0); the tire's
// longitudinal and lateral impulses take out slip between the wheel's rim and
// the ground within the tire's stiffness and the friction circle of its
// load; the engine spins up under throttle on its torque curve and reaches
// the driven wheels through the clutch, which couples engine and wheels
// implicitly (stable at any clutch strength), with the gear ratio times the
// final ratio and each wheel's share of the drive (the differential's splits,
// or the tank's thrusts). Brakes stop a wheel's spin within their torque.

#include "platform/physics/vehicle_components.h"

namespace platform::physics {

class Physics;
class RigidDynamic;
struct RaycastQueryResult;

struct VehicleDrive4WControl {
	enum Enum : uint32_t {
		ANALOG_INPUT_ACCEL = 0,
		ANALOG_INPUT_BRAKE = 1,
		ANALOG_INPUT_HANDBRAKE = 2,
		ANALOG_INPUT_STEER_LEFT = 3,
		ANALOG_INPUT_STEER_RIGHT = 4,
		MAX_NB_ANALOG_INPUTS = 5
	};
};

struct VehicleDriveTankControl {
	enum Enum : uint32_t {
		ANALOG_INPUT_ACCEL = 0,
		ANALOG_INPUT_BRAKE_LEFT = 1,
		ANALOG_INPUT_BRAKE_RIGHT = 2,
		ANALOG_INPUT_THRUST_LEFT = 3,
		ANALOG_INPUT_THRUST_RIGHT = 4,
		MAX_NB_ANALOG_INPUTS = 5
	};
};

// Standard tanks thrust forward only (0 to 1) and turn by braking a side;
// special ones thrust each side from -1 to 1.
struct VehicleDriveTankControlModel {
	enum Enum : uint32_t { STANDARD = 0, SPECIAL = 1 };
};

struct VehicleType {
	enum Enum : uint32_t { DRIVE_4W = 0, DRIVE_TANK = 1 };
};

class VehicleDriveDynData {
public:
	void set_analog_input(float value, uint32_t type)
	{
		if (type < VehiclePadSmoothingData::MAX_NB_ANALOG_INPUTS)
			_analog[type] = value;
	}
	float get_analog_input(uint32_t type) const
	{
		return type < VehiclePadSmoothingData::MAX_NB_ANALOG_INPUTS ? _analog[type] : 0.0f;
	}

	void set_use_auto_gears(bool on) { _use_auto_gears = on; }
	bool get_use_auto_gears() const { return _use_auto_gears; }
	// Gears in the library's numbering (VehicleGearsData).
	void set_current_gear(uint32_t gear) { _current_gear = gear; }
	uint32_t get_current_gear() const { return _current_gear; }
	void set_target_gear(uint32_t gear) { _target_gear = gear; }
	uint32_t get_target_gear() const { return _target_gear; }
	void set_engine_rotation_speed(float speed) { _engine_speed = speed; }
	float get_engine_rotation_speed() const { return _engine_speed; }

	// The vehicle update's own.
	float gear_switch_time = 0.0f;
	float auto_box_switch_time = 0.0f;

private:
	float _analog[VehiclePadSmoothingData::MAX_NB_ANALOG_INPUTS] = {};
	bool _use_auto_gears = false;
	uint32_t _current_gear = VehicleGearsData::NEUTRAL;
	uint32_t _target_gear = VehicleGearsData::NEUTRAL;
	float _engine_speed = 0.0f;
};

// What the last update left of one wheel.
struct VehicleWheelDynState {
	float rotation_speed = 0.0f;
	float rotation_angle = 0.0f;
	float steer = 0.0f;
	float jounce = 0.0f;
	float suspension_force = 0.0f;
	float long_slip = 0.0f;
	float lat_slip = 0.0f;
	float friction = 0.0f;
	uint32_t surface_type = VehicleDrivableSurfaceToTireFrictionPairs::UNKNOWN_SURFACE_TYPE;
	Vec3 contact_point = Vec3(0, 0, 0);
	Vec3 contact_normal = Vec3(0, 0, 0);
	Vec3 long_dir = Vec3(0, 0, 0);
	Vec3 lat_dir = Vec3(0, 0, 0);
	Vec3 susp_line_start = Vec3(0, 0, 0);
	Vec3 susp_line_dir = Vec3(0, 0, 0);
	bool in_air = true;
	// This wheel's answer of the last suspension raycasts, or null.
	const RaycastQueryResult* raycast = nullptr;
};

class VehicleWheels {
public:
	VehicleType::Enum get_vehicle_type() const { return _type; }
	RigidDynamic* get_rigid_dynamic_actor() const { return _actor; }
	uint32_t get_nb_wheels() const { return _nb_wheels; }
	const VehicleWheelsSimData& wheels_sim_data() const { return _sim; }

	// The actor shape that follows wheel `wheel` (its local pose is set by
	// each update); -1 for none. Out-of-range indices are reported.
	void set_wheel_shape_mapping(uint32_t wheel, int32_t shape_index);
	int32_t get_wheel_shape_mapping(uint32_t wheel) const;

	// Per-wheel state; an index at or past the wheel count is reported, reads
	// as a wheel at rest and is ignored by the setters.
	const VehicleWheelDynState& wheel_state(uint32_t wheel) const;
	float get_wheel_rotation_speed(uint32_t wheel) const { return wheel_state(wheel).rotation_speed; }
	void set_wheel_rotation_speed(uint32_t wheel, float speed);
	float get_wheel_rotation_angle(uint32_t wheel) const { return wheel_state(wheel).rotation_angle; }
	void set_wheel_rotation_angle(uint32_t wheel, float angle);
	float get_steer(uint32_t wheel) const { return wheel_state(wheel).steer; }
	float get_susp_jounce(uint32_t wheel) const { return wheel_state(wheel).jounce; }
	float get_suspension_force(uint32_t wheel) const { return wheel_state(wheel).suspension_force; }
	float get_tire_long_slip(uint32_t wheel) const { return wheel_state(wheel).long_slip; }
	float get_tire_lat_slip(uint32_t wheel) const { return wheel_state(wheel).lat_slip; }
	float get_tire_friction(uint32_t wheel) const { return wheel_state(wheel).friction; }
	uint32_t get_tire_drivable_surface_type(uint32_t wheel) const { return wheel_state(wheel).surface_type; }
	Vec3 get_tire_drivable_surface_contact_point(uint32_t wheel) const { return wheel_state(wheel).contact_point; }
	Vec3 get_tire_drivable_surface_contact_normal(uint32_t wheel) const { return wheel_state(wheel).contact_normal; }
	Vec3 get_tire_longitudinal_dir(uint32_t wheel) const { return wheel_state(wheel).long_dir; }
	Vec3 get_tire_lateral_dir(uint32_t wheel) const { return wheel_state(wheel).lat_dir; }
	Vec3 get_susp_line_start(uint32_t wheel) const { return wheel_state(wheel).susp_line_start; }
	Vec3 get_susp_line_dir(uint32_t wheel) const { return wheel_state(wheel).susp_line_dir; }

	// Speed of the chassis along the library's forward and lateral axes.
	float compute_forward_speed() const;
	float compute_sideways_speed() const;
	// No wheel touched the ground in the last update.
	bool is_in_air() const;

	// The vehicle update's own.
	VehicleWheelDynState& wheel_state_for_update(uint32_t wheel) { return _state[wheel]; }

protected:
	explicit VehicleWheels(VehicleType::Enum type) : _type(type) {}
	bool setup_wheels(RigidDynamic* actor, const VehicleWheelsSimData& sim, const char* call);
	void set_wheels_to_rest_state();

private:
	VehicleType::Enum _type;
	RigidDynamic* _actor = nullptr;
	uint32_t _nb_wheels = 0;
	VehicleWheelsSimData _sim;
	VehicleWheelDynState _state[VehicleWheelsSimData::MAX_NB_WHEELS];
	int32_t _shape_mapping[VehicleWheelsSimData::MAX_NB_WHEELS] = {};
};

class VehicleDrive : public VehicleWheels {
public:
	VehicleDriveDynData drive_dyn_data;
	const VehicleDriveSimData4W& drive_sim_data() const { return _drive_sim; }
	// Wheels still, engine stopped, inputs released, no gear change pending;
	// the gear stays.
	void set_to_rest_state();

protected:
	explicit VehicleDrive(VehicleType::Enum type) : VehicleWheels(type) {}
	// Room for least to MAX_NB_WHEELS wheels; null, after a report as
	// type_name's allocate, for any other count.
	template <class Drive>
	static Drive* allocate_drive(const char* type_name, uint32_t least, uint32_t nb_wheels);
	// The wheels and the drive data, once the caller has checked the counts.
	bool setup_drive(RigidDynamic* actor, const VehicleWheelsSimData& wheels, const VehicleDriveSimData4W& drive,
	                 const char* call);

	VehicleDriveSimData4W _drive_sim;
	uint32_t _capacity = 0;
};

class VehicleDrive4W final : public VehicleDrive {
public:
	// Null, after a report, for fewer than 4 or more than 20 wheels.
	static VehicleDrive4W* allocate(uint32_t nb_wheels);
	void free();
	// The first four wheels are driven and the remaining nb_non_driven_wheels
	// are not; false, after a report, when the counts do not add up to the
	// wheel data's or the actor is null.
	bool setup(Physics& physics, RigidDynamic* actor, const VehicleWheelsSimData& wheels,
	           const VehicleDriveSimData4W& drive, uint32_t nb_non_driven_wheels);

	VehicleDrive4W() : VehicleDrive(VehicleType::DRIVE_4W) {}
};

class VehicleDriveTank final : public VehicleDrive {
public:
	// Null, after a report, for fewer than 2 or more than 20 wheels.
	static VehicleDriveTank* allocate(uint32_t nb_wheels);
	void free();
	bool setup(Physics& physics, RigidDynamic* actor, const VehicleWheelsSimData& wheels,
	           const VehicleDriveSimData4W& drive, uint32_t nb_driven_wheels);
	void set_drive_model(VehicleDriveTankControlModel::Enum model) { _model = model; }
	VehicleDriveTankControlModel::Enum get_drive_model() const { return _model; }

	VehicleDriveTank() : VehicleDrive(VehicleType::DRIVE_TANK) {}

private:
	VehicleDriveTankControlModel::Enum _model = VehicleDriveTankControlModel::STANDARD;
};

// Unsmoothed pad values of a four-wheel drive.
class VehicleDrive4WRawInputData {
public:
	void set_analog_accel(float v) { _accel = v; }
	float get_analog_accel() const { return _accel; }
	void set_analog_brake(float v) { _brake = v; }
	float get_analog_brake() const { return _brake; }
	void set_analog_handbrake(float v) { _handbrake = v; }
	float get_analog_handbrake() const { return _handbrake; }
	// Positive steers right.
	void set_analog_steer(float v) { _steer = v; }
	float get_analog_steer() const { return _steer; }

private:
	float _accel = 0.0f;
	float _brake = 0.0f;
	float _handbrake = 0.0f;
	float _steer = 0.0f;
};

class VehicleDriveTankRawInputData {
public:
	explicit VehicleDriveTankRawInputData(VehicleDriveTankControlModel::Enum model) : _model(model) {}
	VehicleDriveTankControlModel::Enum get_drive_model() const { return _model; }
	void set_analog_accel(float v) { _accel = v; }
	float get_analog_accel() const { return _accel; }
	void set_analog_left_thrust(float v) { _left_thrust = v; }
	float get_analog_left_thrust() const { return _left_thrust; }
	void set_analog_right_thrust(float v) { _right_thrust = v; }
	float get_analog_right_thrust() const { return _right_thrust; }
	void set_analog_left_brake(float v) { _left_brake = v; }
	float get_analog_left_brake() const { return _left_brake; }
	void set_analog_right_brake(float v) { _right_brake = v; }
	float get_analog_right_brake() const { return _right_brake; }

private:
	VehicleDriveTankControlModel::Enum _model;
	float _accel = 0.0f;
	float _left_thrust = 0.0f;
	float _right_thrust = 0.0f;
	float _left_brake = 0.0f;
	float _right_brake = 0.0f;
};

// Each analog input of the drive moves toward its raw value at its rise rate
// (growing in size) or fall rate (shrinking), in units per second. The
// steer is then scaled by the table's value at the forward speed; it lands
// on the steer-right input (the steer-left input is set to 0).
void vehicle_drive_4w_smooth_analog_raw_inputs_and_set_analog_inputs(const VehiclePadSmoothingData& smoothing,
                                                                     const VehicleSteerVsForwardSpeedTable& steer_table,
                                                                     const VehicleDrive4WRawInputData& raw, float dt,
                                                                     VehicleDrive4W& drive);
void vehicle_drive_tank_smooth_analog_raw_inputs_and_set_analog_inputs(const VehiclePadSmoothingData& smoothing,
                                                                       const VehicleDriveTankRawInputData& raw, float dt,
                                                                       VehicleDriveTank& drive);

}  // namespace platform::physics
