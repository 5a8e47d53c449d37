#pragma once
// The description of one vehicle of a unit, as its unit resource holds it: the
// vehicle's name, the unit actor that is its chassis, the physics model, the
// tuning of chassis, engine, differential, gears, clutch, steering and input
// smoothing, and its wheels. It also says which scene-graph nodes carry the
// chassis and wheel shapes and which nodes follow them, and how.
//
// Record layout (little-endian, no padding; a list is a u32 count and then
// its elements; a Vector3 is three f32):
//   enabled bool (1 byte), name u32, actor name u32, physics model u32,
//   tank drive model u32,
//   chassis: shape node u32, render nodes list of {node u32, transform type
//     i32}, shape node position Vector3, mass f32, centre of mass offset
//     Vector3, moment of inertia {mass factor f32, responsiveness f32},
//   engine: peak torque, max omega, damping rates at full throttle, at zero
//     throttle with the clutch engaged and disengaged (5 f32),
//   differential: type i32 and six f32 (front/rear split, front left/right
//     split, rear left/right split, centre, front and rear bias),
//   gears: auto gears bool, final ratio f32, switch time f32, ratios list of f32,
//   clutch strength f32, Ackermann accuracy f32,
//   input smoothing: rise rates then fall rates, nine f32 each (accelerator,
//     brake, handbrake, steer left/right, brake left/right, thrust left/right),
//   steer versus forward speed: list of {steer f32, speed f32},
//   wheels: list of {shape node u32, render nodes list, shape node position
//     Vector3, mass f32, radius scale f32, position offset Vector3, max brake
//     torque, max handbrake torque, max steer, damping rate (4 f32), tire {type
//     u32, lateral stiffness x, y and longitudinal stiffness (3 f32), force
//     application offset Vector3, friction versus slip list of f32},
//     suspension {max compression, max droop, spring strength, spring damper
//     rate, sprung mass (5 f32), travel direction Vector3, force application
//     offset Vector3}}.

#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class InputArchive;

class VehicleResource {
public:
	// How a node follows the chassis or a wheel.
	// Stored as read: values beyond these stay representable (and move nothing).
	enum SceneGraphNodeTransformType : int { SGN_NONE = 0, SGN_FULL = 1, SGN_TRANSLATION = 2, SGN_ROTATION = 3 };

	// How a tank's thrusts drive it: forward only, or each side both ways.
	enum eDriveModel : int { eDRIVE_MODEL_STANDARD = 0, eDRIVE_MODEL_SPECIAL = 1 };

	// The fewest bytes of a record and of one wheel: every list empty.
	static constexpr unsigned RECORD_BYTES = 210;
	static constexpr unsigned WHEEL_BYTES = 132;

	struct RenderNodeInfo {
		IdString32 node;
		// A SceneGraphNodeTransformType; other values move nothing.
		int transform_type = SGN_NONE;
		void serialize(InputArchive& a);
	};

	struct MomentOfInertia {
		float mass_factor = 0.0f;
		float responsiveness = 0.0f;
	};

	struct Chassis {
		explicit Chassis(Allocator& a) : render_nodes(a) {}
		IdString32 shape_node;
		Vector<RenderNodeInfo> render_nodes;
		// In the unit's space.
		Vector3 shape_node_position = {0.0f, 0.0f, 0.0f};
		float mass = 0.0f;
		Vector3 center_of_mass_offset = {0.0f, 0.0f, 0.0f};
		MomentOfInertia moment_of_inertia;
	};

	struct Engine {
		float peak_torque = 0.0f;
		float max_omega = 0.0f;
		float damping_full_throttle = 0.0f;
		float damping_zero_throttle_clutch_engaged = 0.0f;
		float damping_zero_throttle_clutch_disengaged = 0.0f;
	};

	struct Differential {
		int type = 0;
		float front_rear_split = 0.0f;
		float front_left_right_split = 0.0f;
		float rear_left_right_split = 0.0f;
		float center_bias = 0.0f;
		float front_bias = 0.0f;
		float rear_bias = 0.0f;
	};

	struct Gears {
		explicit Gears(Allocator& a) : ratios(a) {}
		bool auto_gears_enabled = true;
		float final_ratio = 0.0f;
		float switch_time = 0.0f;
		// Reverse, neutral, then the forward gears.
		Vector<float> ratios;
	};

	struct Rates {
		float accelerator = 0.0f;
		float brake = 0.0f;
		float handbrake = 0.0f;
		float steer_left = 0.0f;
		float steer_right = 0.0f;
		float brake_left = 0.0f;
		float brake_right = 0.0f;
		float thrust_left = 0.0f;
		float thrust_right = 0.0f;
	};

	struct InputSmoothing {
		Rates rise_rates;
		Rates fall_rates;
	};

	struct Pair {
		float steer = 0.0f;
		float speed = 0.0f;
	};

	struct Tire {
		explicit Tire(Allocator& a) : friction_versus_slip(a) {}
		IdString32 type;
		float lateral_stiffness_x = 0.0f;
		float lateral_stiffness_y = 0.0f;
		float longitudal_stiffness = 0.0f;
		Vector3 force_application_offset = {0.0f, 0.0f, 0.0f};
		Vector<float> friction_versus_slip;
	};

	struct Suspension {
		float max_compression = 0.0f;
		float max_droop = 0.0f;
		float spring_strength = 0.0f;
		float spring_damper_rate = 0.0f;
		// 0: the wheel carries an equal share of the chassis mass.
		float sprung_mass = 0.0f;
		Vector3 travel_direction = {0.0f, 0.0f, 0.0f};
		Vector3 force_application_offset = {0.0f, 0.0f, 0.0f};
	};

	struct Wheel {
		explicit Wheel(Allocator& a) : render_nodes(a), tire(a) {}
		IdString32 shape_node;
		Vector<RenderNodeInfo> render_nodes;
		Vector3 shape_node_position = {0.0f, 0.0f, 0.0f};
		float mass = 0.0f;
		float radius_scale = 1.0f;
		Vector3 position_offset = {0.0f, 0.0f, 0.0f};
		float max_brake_torque = 0.0f;
		float max_handbrake_torque = 0.0f;
		float max_steer = 0.0f;
		float damping_rate = 0.0f;
		Tire tire;
		Suspension suspension;

		unsigned num_render_nodes() const { return render_nodes.size(); }
		// Index checked: an index past the count is reported and gives an empty
		// name and SGN_NONE.
		IdString32 render_node(unsigned i) const;
		SceneGraphNodeTransformType render_node_transform_type(unsigned i) const;
		// False when a list count ran past the data.
		bool serialize(InputArchive& a);
	};

	explicit VehicleResource(Allocator& a);

	// Reads the record; a list count that runs past the data is reported and
	// leaves the record broken.
	void serialize(InputArchive& a);
	bool broken() const { return _broken; }

	bool is_enabled() const { return _enabled; }
	IdString32 name() const { return _name; }
	IdString32 actor_name() const { return _actor_name; }
	IdString32 get_physics_model() const { return _vehicle_physics_model; }
	IdString32 chassis_shape_node() const { return _chassis.shape_node; }
	unsigned num_wheels() const { return _wheels.size(); }
	unsigned num_chassis_render_nodes() const { return _chassis.render_nodes.size(); }
	// Index checked as for the wheels' render nodes.
	IdString32 chassis_render_node(unsigned i) const;
	SceneGraphNodeTransformType chassis_render_node_transform_type(unsigned i) const;
	const Chassis& get_chassis() const { return _chassis; }
	const Engine& get_engine() const { return _engine; }
	const Differential& get_differential() const { return _differential; }
	const Gears& get_gears() const { return _gears; }
	float get_clutch() const { return _clutch_strength; }
	float get_ackerman_correction() const { return _ackermann_accuracy; }
	const InputSmoothing& get_input_smoothing() const { return _input_smoothing; }
	const Vector<Pair>& get_steer_vs_forward_speed() const { return _steer_vs_forward_speed; }
	// Null, after a report, for an index past the wheels.
	const Wheel* get_wheel(unsigned i) const;

	// "wheeled" is the four-wheel drive, "tank" the tank drive; any other
	// model is neither.
	bool is_physics_model_drive_4w() const { return _vehicle_physics_model == IdString32("wheeled"); }
	bool is_physics_model_drive_tank() const { return _vehicle_physics_model == IdString32("tank"); }
	// The tank drive model the record names; false, `out` untouched, for a
	// name that is neither "standard" nor "special".
	bool tank_drive_model(eDriveModel& out) const { return tank_drive_model_from_name(_tank_drive_model_name, out); }

	// "none", "full", "translation", "rotation"; another name is reported
	// and gives SGN_NONE.
	static SceneGraphNodeTransformType transform_type_from_name(IdString32 name);
	// "ls_4wd" 0, "ls_frontwd" 1, "ls_rearwd" 2, "open_4wd" 3, "open_frontwd"
	// 4, "open_rearwd" 5; -1 for another name.
	static int differential_type_from_name(IdString32 name);
	static bool tank_drive_model_from_name(IdString32 name, eDriveModel& out);

	VehicleResource(const VehicleResource&) = delete;
	VehicleResource& operator=(const VehicleResource&) = delete;

private:
	bool _enabled;
	IdString32 _name;
	IdString32 _actor_name;
	IdString32 _vehicle_physics_model;
	IdString32 _tank_drive_model_name;
	Chassis _chassis;
	Engine _engine;
	Differential _differential;
	Gears _gears;
	float _clutch_strength;
	float _ackermann_accuracy;
	InputSmoothing _input_smoothing;
	Vector<Wheel> _wheels;
	Vector<Pair> _steer_vs_forward_speed;
	bool _broken;
};

}  // namespace kelvaron
