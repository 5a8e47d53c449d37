#pragma once
// A vehicle of the kit's vehicle library on a unit's chassis actor: built from
// its vehicle resource, stepped with every vehicle of its scene before each
// simulation substep, driven through analog controls and gears, and read back
// per wheel.
//
// A vehicle joins its physics world's vehicles (world_vehicles.h) when it is
// made there, and leaves them when it goes.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

namespace platform::physics {
class BatchQuery;
class Physics;
class RigidDynamic;
class Scene;
class Shape;
class VehicleDrive;
class VehicleDrive4W;
class VehicleDriveTank;
class VehicleDriveTankRawInputData;
struct RaycastHit;
struct RaycastQueryResult;
struct Transform;
}  // namespace platform::physics

namespace kelvaron {

class VehicleResource;
class WorldVehicles;

// What the set-up needs of one wheel: its shape in the chassis actor, and its
// centre relative to the chassis shape node as the vehicle resource places them.
struct WheelInfo {
	unsigned pxshape_index = 0;
	// Filled by the set-up from pxshape_index.
	platform::physics::Shape* pxshape = nullptr;
	Vector3 center_offset = {0.0f, 0.0f, 0.0f};
};

class Vehicle {
public:
	static constexpr unsigned MAX_SHAPES = 21;
	static constexpr int MAX_GEAR = 30;
	// Analog inputs of the drives (four-wheel, tank).
	enum Input : unsigned { INPUT_ACCEL = 0, INPUT_BRAKE = 1, INPUT_HANDBRAKE = 2, INPUT_STEER_LEFT = 3, INPUT_STEER_RIGHT = 4 };

	explicit Vehicle(Allocator& a);
	~Vehicle();

	// Builds the kit vehicle on `px_actor` (whose shape chassis_pxshape_index
	// is the chassis), from each wheel's shape and centre, and puts it at
	// start_transform in first gear, one of `vehicles`, the vehicles of the
	// world whose scene is px_scene. Data it cannot build (a null actor, shape
	// indices past the actor's shapes, shapes that are not convex meshes, fewer
	// than 4 wheels, a friction graph of fewer than six values, no steer pair
	// or more than 8 of them for a four-wheel drive, an unknown physics model)
	// is reported; where the report returns, the wheel infos are dropped and
	// false comes back, for the caller to delete the vehicle.
	bool create(const VehicleResource& resource, const platform::physics::Transform& start_transform,
	            platform::physics::RigidDynamic* px_actor, unsigned chassis_pxshape_index,
	            const Array<WheelInfo>& wheel_infos, WorldVehicles& vehicles,
	            platform::physics::Scene& px_scene, platform::physics::Physics& px_physics);

	bool is_created() const { return pxvehicledrive_or_null() != nullptr; }
	IdString32 name() const { return _name; }
	bool is_enabled() const { return _enabled; }
	platform::physics::RigidDynamic* px_actor() const { return _px_actor; }
	platform::physics::Scene* scene() const { return _scene; }
	// The vehicle made after this one in its world, or null.
	Vehicle* next_vehicle() const { return _next; }
	unsigned chassis_shape_index() const { return _chassis_shape_index; }
	const Array<WheelInfo>& wheel_infos() const { return _wheels; }
	unsigned num_wheels() const { return _wheels.size(); }
	bool has_wheeled_physics() const { return _veh_drive_4w != nullptr; }
	bool has_tank_physics() const { return _veh_drive_tank != nullptr; }
	// The drive of either kind; reported when there is none.
	platform::physics::VehicleDrive* pxvehicledrive() const;

	// Input smoothing, before its world raycasts and updates its vehicles.
	void update(float dt);
	void set_input_smoothing_enabled(bool on) { _input_smoothing_enabled = on; }
	bool is_input_smoothing_enabled() const { return _input_smoothing_enabled; }

	// Controls: with smoothing on they set the raw input, else the drive's
	// analog input. The wheeled ones report on a tank and the tank ones on a
	// four-wheel drive, and do nothing there.
	void set_accelerator(float v);
	void set_wheeled_brake(float v);
	void set_wheeled_handbrake(float v);
	void set_wheeled_steer(float v);
	void set_tank_left_thrust(float v);
	void set_tank_right_thrust(float v);
	void set_tank_left_brake(float v);
	void set_tank_right_brake(float v);

	// Gears: -1 reverse, 0 neutral, 1 and up forward, up to MAX_GEAR.
	bool set_gear(int gear);
	int current_gear() const;
	void set_gear_up(bool);
	void set_gear_down(bool);
	unsigned num_forward_gears() const;
	bool is_auto_gears_enabled() const;
	void set_auto_gears_enabled(bool on);
	float engine_rotation_speed() const;
	void set_engine_rotation_speed(float speed);

	void add_force(const Vector3& force);
	// The mass of the chassis body the forces push; 0 without one.
	float mass() const;
	float forward_speed() const;
	float sideways_speed() const;
	bool is_in_air() const;

	// What the kit last computed of one wheel.
	struct WheelState {
		float wheel_rotation_speed, wheel_rotation_angle, steer_angle;
		float suspension_jounce, suspension_force;
		float tire_longitudinal_slip, tire_lateral_slip, tire_friction;
		unsigned tire_drivable_surface_index;
		Vector3 tire_drivable_surface_contact_point, tire_drivable_surface_contact_normal;
		Vector3 tire_longitudinal_dir, tire_lateral_dir;
		Vector3 suspension_line_start, suspension_line_dir;
	};
	// Indices at or past num_wheels() are reported and read as zeroes (the
	// setters then set nothing).
	WheelState wheel_state(unsigned i) const;
	void set_wheel_rotation_speed(unsigned i, float v);
	void set_wheel_rotation_angle(unsigned i, float a);

	// World poses of the chassis shape and of wheel i's shape (rows: x, y, z
	// axes, then the position); a bad wheel index is reported and gives the
	// chassis pose.
	Matrix4x4 chassis_pose() const;
	Matrix4x4 wheel_pose(unsigned i) const;
	Vector3 wheel_position(unsigned i) const;

	// The kit's state of the drive, for checks.
	unsigned steer_table_pairs() const;
	// Pair i of the steer table as (x, y); null past the pairs.
	const float* steer_table_pair(unsigned i) const;
	float drive_analog_input(unsigned input) const;
	float wheel_sprung_mass(unsigned i) const;
	unsigned num_undriven_wheels() const { return _num_undriven_wheels; }

	// Once, after the kit's extensions, with the physics object.
	static void physx_init(platform::physics::Physics& physics);
	// First thing of the kit's shut-down.
	static void physx_close();
	static unsigned physx_init_calls();
	static unsigned physx_close_calls();
	static platform::physics::Physics* physics();

	Vehicle(const Vehicle&) = delete;
	Vehicle& operator=(const Vehicle&) = delete;

private:
	friend class WorldVehicles;
	// The batch of `n` wheel rays in `scene`, which pass over every vehicle's
	// chassis and wheel shapes.
	static platform::physics::BatchQuery* create_wheel_ray_batch(platform::physics::Scene& scene,
	                                                             platform::physics::RaycastQueryResult* results,
	                                                             platform::physics::RaycastHit* hits, unsigned n);
	platform::physics::VehicleDrive* pxvehicledrive_or_null() const;
	bool check_wheel(unsigned i) const;
	bool build(const VehicleResource& resource, platform::physics::Physics& px_physics);
	void release_drive();

	Allocator& _allocator;
	// Raw inputs of a four-wheel drive: accelerator, brake, handbrake, steer.
	float _raw_inputs_4w[4] = {};
	platform::physics::VehicleDriveTankRawInputData* _raw_inputs_tank = nullptr;
	bool _input_smoothing_enabled = true;
	bool _enabled = false;
	IdString32 _name;
	unsigned _chassis_shape_index = 0xFFFFFFFFu;
	platform::physics::Shape* _chassis_shape = nullptr;
	Array<WheelInfo> _wheels;
	platform::physics::RigidDynamic* _px_actor = nullptr;
	platform::physics::Scene* _scene = nullptr;
	platform::physics::VehicleDrive4W* _veh_drive_4w = nullptr;
	platform::physics::VehicleDriveTank* _veh_drive_tank = nullptr;
	unsigned _num_undriven_wheels = 0;
	// Rise then fall rates of the five analog inputs.
	float _smoothing[2][5] = {};
	float _steer_table[8][2] = {};
	unsigned _steer_table_pairs = 0;
	// The vehicles of its world, from the time it is made there.
	WorldVehicles* _world = nullptr;
	Vehicle* _previous = nullptr;
	Vehicle* _next = nullptr;
};

}  // namespace kelvaron
