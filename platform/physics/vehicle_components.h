#pragma once
// The vehicle library's description of a vehicle: chassis, engine, gears,
// clutch, differential and steering geometry of the drive; wheel, tire and
// suspension data of each wheel; the smoothing of pad inputs, a small lookup
// table, and the table of tire friction on each drivable surface.
//
// The defaults below are this library's own (no value of a description is
// left unset):
// - engine: moment of inertia 1 kg m^2, peak torque 500
//   N m, max omega 600 rad/s; torque curve (0, 0.8), (0.33, 1), (1, 0.8) of
//   the peak over omega / max omega; damping 0.15 at full throttle, 2.0 and
//   0.35 at zero throttle with the clutch engaged and disengaged.
// - gears: reverse -4, neutral 0, first to fifth 4, 2, 1.5, 1.1, 1; final
//   ratio 4; switch time 0.5 s. The automatic box shifts up at 65 % of max
//   omega and down at 50 %, and waits 2 s after a shift before the next.
// - clutch strength 10; open four-wheel differential, splits 0.45 front of
//   rear and 0.5 left of right.
// - wheel: radius 0.5 m, width 0.3 m, mass 20 kg (inertia 0.5 m r^2), damping
//   0.25, brake 1500 N m, handbrake 3000 N m, max steer pi / 3.
// - tire: lateral stiffness 2 (x, of the load) and 17.95 (y, per radian of
//   slip angle), longitudinal 1000 per unit gravity, friction versus slip
//   (0, 1), (0.1, 1), (1, 1); tire type 0.
// - suspension: compression and droop 0.3 m, spring 35000 N/m, damper 4500
//   N s/m, sprung mass 0 (the vehicle's set-up gives it a share of the
//   chassis).

#include "platform/physics/math.h"

#include <cstdint>

namespace platform::physics {

class Material;

// Up to N pairs (x, y); y at x is read off the line through them, flat past
// the ends.
template <uint32_t N>
class FixedSizeLookupTable {
public:
	// Pairs past N are dropped.
	void add_pair(float x, float y)
	{
		if (_num_pairs == N)
			return;
		_x[_num_pairs] = x;
		_y[_num_pairs] = y;
		++_num_pairs;
	}
	float get_y(float x) const
	{
		if (_num_pairs == 0)
			return 0.0f;
		if (x <= _x[0])
			return _y[0];
		for (uint32_t i = 1; i < _num_pairs; ++i) {
			if (x < _x[i]) {
				const float span = _x[i] - _x[i - 1];
				const float t = span > 0.0f ? (x - _x[i - 1]) / span : 1.0f;
				return _y[i - 1] + t * (_y[i] - _y[i - 1]);
			}
		}
		return _y[_num_pairs - 1];
	}
	uint32_t get_nb_pairs() const { return _num_pairs; }
	float get_x(uint32_t i) const { return _x[i]; }
	float get_y_at(uint32_t i) const { return _y[i]; }
	void clear() { _num_pairs = 0; }

private:
	float _x[N] = {};
	float _y[N] = {};
	uint32_t _num_pairs = 0;
};

struct VehicleChassisData {
	Vec3 moi = Vec3(0, 0, 0);
	float mass = 1500.0f;
	Vec3 cm_offset = Vec3(0, 0, 0);
};

struct VehicleEngineData {
	static constexpr uint32_t MAX_NB_TORQUE_CURVE_ENTRIES = 8;
	VehicleEngineData()
	{
		torque_curve.add_pair(0.0f, 0.8f);
		torque_curve.add_pair(0.33f, 1.0f);
		torque_curve.add_pair(1.0f, 0.8f);
	}
	FixedSizeLookupTable<MAX_NB_TORQUE_CURVE_ENTRIES> torque_curve;
	float moi = 1.0f;
	float peak_torque = 500.0f;
	float max_omega = 600.0f;
	float damping_rate_full_throttle = 0.15f;
	float damping_rate_zero_throttle_clutch_engaged = 2.0f;
	float damping_rate_zero_throttle_clutch_disengaged = 0.35f;
};

// Gear 0 is reverse, 1 neutral, 2 and up forward.
struct VehicleGearsData {
	enum Enum : uint32_t { REVERSE = 0, NEUTRAL = 1, FIRST = 2, MAX_NB_GEAR_RATIOS = 32 };
	VehicleGearsData()
	{
		const float defaults[] = {-4.0f, 0.0f, 4.0f, 2.0f, 1.5f, 1.1f, 1.0f};
		for (uint32_t i = 0; i < 7; ++i)
			ratios[i] = defaults[i];
	}
	float ratios[MAX_NB_GEAR_RATIOS] = {};
	float final_ratio = 4.0f;
	uint32_t nb_ratios = 7;
	float switch_time = 0.5f;
};

struct VehicleAutoBoxData {
	float up_ratio = 0.65f;
	float down_ratio = 0.5f;
	float latency = 2.0f;
};

struct VehicleClutchData {
	float strength = 10.0f;
};

struct VehicleDifferential4WData {
	enum Enum : uint32_t {
		LS_4WD = 0,
		LS_FRONTWD = 1,
		LS_REARWD = 2,
		OPEN_4WD = 3,
		OPEN_FRONTWD = 4,
		OPEN_REARWD = 5,
		MAX_NB_DIFF_TYPES = 6
	};
	float front_rear_split = 0.45f;
	float front_left_right_split = 0.5f;
	float rear_left_right_split = 0.5f;
	float centre_bias = 1.3f;
	float front_bias = 1.3f;
	float rear_bias = 1.3f;
	uint32_t type = OPEN_4WD;
};

struct VehicleAckermannGeometryData {
	float accuracy = 1.0f;
	float front_width = 0.0f;
	float rear_width = 0.0f;
	float axle_separation = 0.0f;
};

struct VehicleWheelData {
	float radius = 0.5f;
	float width = 0.3f;
	float mass = 20.0f;
	float moi = 0.5f * 20.0f * 0.25f;
	float damping_rate = 0.25f;
	float max_brake_torque = 1500.0f;
	float max_hand_brake_torque = 3000.0f;
	float max_steer = 3.14159265f / 3.0f;
	float toe_angle = 0.0f;
};

struct VehicleTireData {
	float lat_stiff_x = 2.0f;
	float lat_stiff_y = 17.95f;
	float longitudinal_stiffness_per_unit_gravity = 1000.0f;
	// Friction multiplier at three points of longitudinal slip.
	float friction_vs_slip_graph[3][2] = {{0.0f, 1.0f}, {0.1f, 1.0f}, {1.0f, 1.0f}};
	uint32_t type = 0;
};

struct VehicleSuspensionData {
	float spring_strength = 35000.0f;
	float spring_damper_rate = 4500.0f;
	float max_compression = 0.3f;
	float max_droop = 0.3f;
	float sprung_mass = 0.0f;
};

// What a drive of either kind is made of; the tank reads the same data.
struct VehicleDriveSimData4W {
	VehicleEngineData engine;
	VehicleGearsData gears;
	VehicleAutoBoxData auto_box;
	VehicleClutchData clutch;
	VehicleDifferential4WData diff;
	VehicleAckermannGeometryData ackermann;

	void set_engine_data(const VehicleEngineData& d) { engine = d; }
	void set_gears_data(const VehicleGearsData& d) { gears = d; }
	void set_clutch_data(const VehicleClutchData& d) { clutch = d; }
	void set_diff_data(const VehicleDifferential4WData& d) { diff = d; }
	void set_ackermann_geometry_data(const VehicleAckermannGeometryData& d) { ackermann = d; }
};

// Per-wheel data of a vehicle, positions in the chassis's centre-of-mass
// frame. Made with allocate and given back with free; a drive keeps a copy.
class VehicleWheelsSimData {
public:
	static constexpr uint32_t MAX_NB_WHEELS = 20;

	struct Wheel {
		VehicleWheelData wheel;
		VehicleTireData tire;
		VehicleSuspensionData suspension;
		Vec3 susp_travel_direction = Vec3(0, 0, -1);
		Vec3 wheel_centre_offset = Vec3(0, 0, 0);
		Vec3 susp_force_app_point_offset = Vec3(0, 0, 0);
		Vec3 tire_force_app_point_offset = Vec3(0, 0, 0);
	};

	// Null for 0 wheels or more than MAX_NB_WHEELS.
	static VehicleWheelsSimData* allocate(uint32_t nb_wheels);
	void free();

	uint32_t get_nb_wheels() const { return _nb_wheels; }
	// Indices at or past the wheel count are reported and ignored.
	void set_wheel_data(uint32_t id, const VehicleWheelData& d);
	void set_tire_data(uint32_t id, const VehicleTireData& d);
	void set_suspension_data(uint32_t id, const VehicleSuspensionData& d);
	void set_susp_travel_direction(uint32_t id, const Vec3& dir);
	void set_wheel_centre_offset(uint32_t id, const Vec3& offset);
	void set_susp_force_app_point_offset(uint32_t id, const Vec3& offset);
	void set_tire_force_app_point_offset(uint32_t id, const Vec3& offset);
	const Wheel& wheel(uint32_t id) const { return _wheels[id]; }

private:
	bool check(uint32_t id, const char* call) const;

	uint32_t _nb_wheels = 0;
	Wheel _wheels[MAX_NB_WHEELS];
};

// Rise and fall rates, in input units per second, of each analog input.
struct VehiclePadSmoothingData {
	static constexpr uint32_t MAX_NB_ANALOG_INPUTS = 16;
	float rise_rates[MAX_NB_ANALOG_INPUTS] = {};
	float fall_rates[MAX_NB_ANALOG_INPUTS] = {};
};

using VehicleSteerVsForwardSpeedTable = FixedSizeLookupTable<8>;

// The friction of each tire type on each drivable surface; a surface is a
// material. Ground of a material the table does not list is of surface type
// UNKNOWN_SURFACE_TYPE, on which every tire's friction is 1.
class VehicleDrivableSurfaceToTireFrictionPairs {
public:
	static constexpr uint32_t UNKNOWN_SURFACE_TYPE = 0xFFFFFFFFu;

	// Null for no tire types or no surfaces.
	static VehicleDrivableSurfaceToTireFrictionPairs* allocate(uint32_t nb_tire_types, uint32_t nb_surface_types);
	// Surface i is `materials[i]`, of type `surface_types[i]`, for i below
	// the surface count of allocate; every friction starts at 1.
	void setup(uint32_t nb_tire_types, uint32_t nb_surface_types, const Material* const* materials,
	           const uint32_t* surface_types);
	void release();

	// Surface and tire indices outside the table are reported and ignored.
	void set_type_pair_friction(uint32_t surface_type, uint32_t tire_type, float friction);
	float get_type_pair_friction(uint32_t surface_type, uint32_t tire_type) const;
	// The surface type of ground of `material`.
	uint32_t surface_type(const Material* material) const;
	uint32_t get_nb_tire_types() const { return _nb_tire_types; }
	uint32_t get_nb_surface_types() const { return _nb_surfaces; }

private:
	uint32_t slot(uint32_t surface_type) const;

	uint32_t _nb_tire_types = 0;
	uint32_t _nb_surfaces = 0;
	// Per surface, its material and type; then surfaces x tire types frictions.
	const Material** _materials = nullptr;
	uint32_t* _surface_types = nullptr;
	float* _frictions = nullptr;
};

}  // namespace platform::physics
