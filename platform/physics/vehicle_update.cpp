/*
 * Turns the control inputs of vehicles into wheel spin, suspension and tire impulses, and finally
 * a velocity change of the chassis. vehicle_suspension_raycasts comes first, since it leaves each
 * wheel a pointer to its ray's answer, which vehicle_updates then reads; the results buffer must
 * stay alive and unchanged in between. Within one vehicle the inputs become drive shares, brake
 * torques and steer angles, then gears, engine and clutch change the wheels' spin, and a loop over
 * the wheels sums impulses in a Body that is written to the actor once. The basis axes and the
 * update mode are globals shared by all vehicles.
 */
#include "platform/physics/vehicle_update.h"

#include "platform/physics/batch_query.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

#include <atomic>
#include <cmath>

namespace platform::physics {

namespace vehicle_update_internal {

std::atomic<bool> initialised{false};
// The axes and the mode are plain globals, unlike the atomic flag above, so they must not be set
// while another thread steps vehicles or asks for their speeds.
Vec3 basis_up(0, 1, 0);
Vec3 basis_forward(0, 0, 1);
VehicleUpdateMode::Enum update_mode = VehicleUpdateMode::VELOCITY_CHANGE;

constexpr float TWO_PI = 6.28318531f;
// Below this speed, slips are measured against it instead, so that a vehicle
// at rest has finite slips.
constexpr float MIN_SLIP_SPEED = 0.1f;

float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// With the default axes this is (0, 0, 1) x (0, 1, 0) = (-1, 0, 0), so right is the negative x
// axis. The order of the cross product fixes the sign of steering, lateral slip and wheel spin.
Vec3 basis_right() { return basis_forward.cross(basis_up); }

// The friction multiplier of the tire's graph at a longitudinal slip.
float friction_at_slip(const VehicleTireData& tire, float slip)
{
	// Each row is a point (slip, friction), and the rows must be in ascending order of slip. With
	// the points (0, 1), (0.1, 1.2) and (1, 0.8), a slip of -0.55 is taken as 0.55, falls halfway
	// along the second segment and gives 1.0.
	const float (&g)[3][2] = tire.friction_vs_slip_graph;
	const float s = std::fabs(slip);
	if (s <= g[0][0])
		return g[0][1];
	for (int i = 1; i < 3; ++i) {
		if (s < g[i][0]) {
			const float span = g[i][0] - g[i - 1][0];
			const float t = span > 0 ? (s - g[i - 1][0]) / span : 1.0f;
			return g[i - 1][1] + t * (g[i][1] - g[i - 1][1]);
		}
	}
	// Past the last point the friction stays level rather than following the last slope, which
	// could lead below zero.
	return g[2][1];
}

// Each wheel's share of the drive torque; 0 for undriven wheels.
void drive_shares(const VehicleDrive& drive, float* shares)
{
	using CT = VehicleDriveTankControl;
	const uint32_t n = drive.get_nb_wheels();
	for (uint32_t i = 0; i < n; ++i)
		shares[i] = 0.0f;
	// On a tank the even wheels are on the left and the odd ones on the right, and each side
	// follows its own thrust. With 8 wheels, left thrust 1 and right thrust -1, the SPECIAL model
	// gives 0.125 and -0.125, which turns the tank on the spot; other models hold the right side
	// at 0.
	if (drive.get_vehicle_type() == VehicleType::DRIVE_TANK) {
		const float low =
		    static_cast<const VehicleDriveTank&>(drive).get_drive_model() == VehicleDriveTankControlModel::SPECIAL ? -1.0f
		                                                                                                         : 0.0f;
		const float left = clamp(drive.drive_dyn_data.get_analog_input(CT::ANALOG_INPUT_THRUST_LEFT), low, 1);
		const float right = clamp(drive.drive_dyn_data.get_analog_input(CT::ANALOG_INPUT_THRUST_RIGHT), low, 1);
		for (uint32_t i = 0; i < n; ++i)
			shares[i] = (i % 2 == 0 ? left : right) / static_cast<float>(n);
		return;
	}
	// The splits are fixed fractions and take no account of wheel speeds, so the LS and OPEN
	// variants of a layout behave alike here. A front_rear_split of 0.4 with even left-right
	// splits gives 0.2, 0.2, 0.3, 0.3; the four shares add up to 1.
	const VehicleDifferential4WData& d = drive.drive_sim_data().diff;
	float front = 0.0f;
	float rear = 0.0f;
	switch (d.type) {
	case VehicleDifferential4WData::LS_FRONTWD:
	case VehicleDifferential4WData::OPEN_FRONTWD: front = 1.0f; break;
	case VehicleDifferential4WData::LS_REARWD:
	case VehicleDifferential4WData::OPEN_REARWD: rear = 1.0f; break;
	default:
		front = clamp(d.front_rear_split, 0, 1);
		rear = 1.0f - front;
		break;
	}
	const float fl = clamp(d.front_left_right_split, 0, 1);
	const float rl = clamp(d.rear_left_right_split, 0, 1);
	// Wheels 0 and 1 are front left and front right, 2 and 3 rear left and rear right.
	// brake_torques and steer_angles count on the same order, and wheels from 4 on keep a share of
	// 0.
	shares[0] = front * fl;
	shares[1] = front * (1.0f - fl);
	shares[2] = rear * rl;
	shares[3] = rear * (1.0f - rl);
}

// Gears: a pending change completes after the switch time (the clutch is out
// meanwhile); the automatic box picks the next change from the engine speed.
// The ratio through the clutch, 0 while out.
float update_gears(VehicleDrive& drive, float dt)
{
	VehicleDriveDynData& dyn = drive.drive_dyn_data;
	const VehicleDriveSimData4W& sim = drive.drive_sim_data();
	// The count is capped at the size of the ratio table, so that the lookup at the end stays
	// inside it.
	const uint32_t nb_ratios = sim.gears.nb_ratios < VehicleGearsData::MAX_NB_GEAR_RATIOS
	                               ? sim.gears.nb_ratios
	                               : static_cast<uint32_t>(VehicleGearsData::MAX_NB_GEAR_RATIOS);
	// The time adds up over steps. With a switch time of 0.5 and a dt of 0.25, the first step
	// returns 0 and the second completes the change and already drives through the new gear. The
	// early return also stops the automatic box from choosing again in mid-change.
	if (dyn.get_target_gear() != dyn.get_current_gear()) {
		dyn.gear_switch_time += dt;
		if (dyn.gear_switch_time < sim.gears.switch_time)
			return 0.0f;
		dyn.set_current_gear(dyn.get_target_gear());
		dyn.gear_switch_time = 0.0f;
		// The latency starts afresh in the new gear, which keeps the box from shifting straight
		// back.
		dyn.auto_box_switch_time = 0.0f;
	}
	const uint32_t gear = dyn.get_current_gear();
	// Gears below FIRST are left to the driver.
	if (dyn.get_use_auto_gears() && gear >= VehicleGearsData::FIRST) {
		dyn.auto_box_switch_time += dt;
		const float omega = dyn.get_engine_rotation_speed();
		if (dyn.auto_box_switch_time >= sim.auto_box.latency) {
			// With an up_ratio of 0.65 and a max_omega of 600 the box shifts up above 390, unless
			// this is the last gear. The new target takes effect from the next step, so this step
			// still returns the current gear's ratio.
			if (omega > sim.auto_box.up_ratio * sim.engine.max_omega && gear + 1 < nb_ratios) {
				dyn.set_target_gear(gear + 1);
				dyn.auto_box_switch_time = 0.0f;
			} else if (omega < sim.auto_box.down_ratio * sim.engine.max_omega && gear > VehicleGearsData::FIRST) {
				dyn.set_target_gear(gear - 1);
				dyn.auto_box_switch_time = 0.0f;
			}
		}
	}
	return gear < nb_ratios ? sim.gears.ratios[gear] * sim.gears.final_ratio : 0.0f;
}

// Throttle spins the engine up on its torque curve, damping slows it
// (implicitly); then the clutch couples it with the driven wheels.
void update_engine_and_clutch(VehicleDrive& drive, float accel, float ratio, const float* shares, float dt)
{
	VehicleDriveDynData& dyn = drive.drive_dyn_data;
	const VehicleEngineData& engine = drive.drive_sim_data().engine;
	// A moment of inertia or a maximum speed that is not positive becomes 1, because both are
	// divisors below.
	const float moi = engine.moi > 0 ? engine.moi : 1.0f;
	const float max_omega = engine.max_omega > 0 ? engine.max_omega : 1.0f;
	float omega = dyn.get_engine_rotation_speed();
	// The curve is read at the engine's speed as a fraction of its maximum, before this step's
	// torque is added.
	const float torque = accel * engine.peak_torque * engine.torque_curve.get_y(omega / max_omega);
	const float damping = accel > 0 ? engine.damping_rate_full_throttle
	                                : (ratio != 0 ? engine.damping_rate_zero_throttle_clutch_engaged
	                                              : engine.damping_rate_zero_throttle_clutch_disengaged);
	// The rev limit holds before the clutch takes the engine's speed: what the
	// torque would add past it never reaches the wheels, so in gear they top
	// out at max omega over the ratio.
	omega = clamp((omega + torque * dt / moi) / (1.0f + damping * dt / moi), 0, max_omega);

	const float strength = drive.drive_sim_data().clutch.strength;
	if (ratio != 0 && strength > 0) {
		// Engine and driven wheels are treated as two spinning masses joined by the clutch. The
		// sum wheels is their speed weighted by the shares, and inv_moi is how much one unit of
		// impulse reduces the slip between the two sides.
		const uint32_t n = drive.get_nb_wheels();
		float wheels = 0.0f;
		float inv_moi = 1.0f / moi;
		for (uint32_t i = 0; i < n; ++i) {
			if (shares[i] == 0)
				continue;
			const float wheel_moi = drive.wheels_sim_data().wheel(i).wheel.moi;
			wheels += shares[i] * drive.get_wheel_rotation_speed(i);
			inv_moi += ratio * ratio * shares[i] * shares[i] / (wheel_moi > 0 ? wheel_moi : 1.0f);
		}
		const float slip = omega - ratio * wheels;
		// The implicit form shrinks the slip to slip / (1 + strength * dt * inv_moi). With
		// strength 10, dt 0.1 and inv_moi 1 that is half, and no strength or step length, however
		// large, can make the slip change sign.
		const float impulse = strength * dt * slip / (1.0f + strength * dt * inv_moi);
		omega -= impulse / moi;
		for (uint32_t i = 0; i < n; ++i) {
			if (shares[i] == 0)
				continue;
			const float wheel_moi = drive.wheels_sim_data().wheel(i).wheel.moi;
			// The wheels take the same impulse scaled by ratio and share, matching the terms in
			// inv_moi. The sign of the ratio carries through, so a negative one spins them the
			// other way.
			VehicleWheelDynState& w = drive.wheel_state_for_update(i);
			w.rotation_speed += ratio * shares[i] * impulse / (wheel_moi > 0 ? wheel_moi : 1.0f);
		}
	}
	// Wheels that turn faster than the engine, or backwards, can drag it out of its range through
	// the clutch, hence the second clamp.
	dyn.set_engine_rotation_speed(clamp(omega, 0, max_omega));
}

// The brake torque of each wheel, N m.
void brake_torques(const VehicleDrive& drive, float* torques)
{
	using C4 = VehicleDrive4WControl;
	using CT = VehicleDriveTankControl;
	// The torques are limits without a direction; update_vehicle applies them against the wheel's
	// current spin.
	const VehicleDriveDynData& dyn = drive.drive_dyn_data;
	const uint32_t n = drive.get_nb_wheels();
	for (uint32_t i = 0; i < n; ++i) {
		const VehicleWheelData& data = drive.wheels_sim_data().wheel(i).wheel;
		if (drive.get_vehicle_type() == VehicleType::DRIVE_TANK) {
			const uint32_t input = i % 2 == 0 ? CT::ANALOG_INPUT_BRAKE_LEFT : CT::ANALOG_INPUT_BRAKE_RIGHT;
			torques[i] = clamp(dyn.get_analog_input(input), 0, 1) * data.max_brake_torque;
		} else {
			torques[i] = clamp(dyn.get_analog_input(C4::ANALOG_INPUT_BRAKE), 0, 1) * data.max_brake_torque;
			// The handbrake acts on the rear pair only and adds to the foot brake, so with both
			// fully on a rear wheel gets the sum of its two maxima.
			if (i == 2 || i == 3)
				torques[i] += clamp(dyn.get_analog_input(C4::ANALOG_INPUT_HANDBRAKE), 0, 1) * data.max_hand_brake_torque;
		}
	}
}

// Steer angles of the front wheels, positive to the right; the inner wheel
// turns further as the steering geometry's accuracy asks.
void steer_angles(const VehicleDrive& drive, float* angles)
{
	using C4 = VehicleDrive4WControl;
	const uint32_t n = drive.get_nb_wheels();
	for (uint32_t i = 0; i < n; ++i)
		angles[i] = 0.0f;
	if (drive.get_vehicle_type() != VehicleType::DRIVE_4W)
		return;
	const VehicleDriveDynData& dyn = drive.drive_dyn_data;
	// Left and right inputs cancel when both are held.
	const float steer = clamp(dyn.get_analog_input(C4::ANALOG_INPUT_STEER_RIGHT) -
	                              dyn.get_analog_input(C4::ANALOG_INPUT_STEER_LEFT),
	                          -1, 1);
	const VehicleAckermannGeometryData& geometry = drive.drive_sim_data().ackermann;
	for (uint32_t i = 0; i < 2; ++i) {
		const float angle = steer * drive.wheels_sim_data().wheel(i).wheel.max_steer;
		angles[i] = angle;
		// Without usable geometry both front wheels keep the plain angle. An angle of 0 has to
		// leave here too, since its tangent would be the divisor of the radius.
		if (angle == 0 || geometry.axle_separation <= 0 || geometry.front_width <= 0)
			continue;
		// The turning centre lies on the rear axle's line, as far out as the
		// plain angle puts it; each wheel points square to it.
		const float radius = geometry.axle_separation / std::tan(std::fabs(angle));
		// Steering right makes wheel 1 the inner one, steering left wheel 0. With an axle
		// separation of 2.5, a front width of 1.5 and an angle whose tangent is 0.5, the radius is
		// 5; the inner wheel is 4.25 out and turns 0.53 rad, the outer 5.75 out and turns 0.41,
		// against 0.46 for the plain angle.
		const bool inner = (angle > 0) == (i == 1);
		const float offset = inner ? -0.5f * geometry.front_width : 0.5f * geometry.front_width;
		const float ideal = std::atan(geometry.axle_separation / (radius + offset));
		const float a = clamp(geometry.accuracy, 0, 1);
		// The geometry is worked out on absolute angles, so the side is put back here. An accuracy
		// of 0 gives the plain angle, 1 the ideal one.
		angles[i] = std::copysign(a * ideal + (1.0f - a) * std::fabs(angle), angle);
	}
}

// The chassis during one update. Impulses collect in dv and dw while v and w keep their values
// from the start, so each wheel sees the same motion and the order of the wheels does not matter
// to the chassis. Arms r are world-space vectors from the centre of mass.
struct Body {
	RigidDynamic* actor;
	Transform cm_pose;
	float mass;
	Vec3 inv_inertia;
	Vec3 v;
	Vec3 w;
	Vec3 dv = Vec3(0, 0, 0);
	Vec3 dw = Vec3(0, 0, 0);

	Vec3 world_inv_inertia(const Vec3& t) const
	{
		// The inertia is diagonal only in the mass frame, so the vector is turned into that frame,
		// scaled and turned back.
		return cm_pose.q.rotate(inv_inertia.multiply(cm_pose.q.rotate_inv(t)));
	}
	Vec3 velocity_at(const Vec3& r) const { return v + w.cross(r); }
	void apply_impulse(const Vec3& j, const Vec3& r)
	{
		dv += j / mass;
		dw += world_inv_inertia(r.cross(j));
	}
};

void update_vehicle(float dt, const Vec3& gravity, const VehicleDrivableSurfaceToTireFrictionPairs& pairs,
                    VehicleWheels& vehicle)
{
	RigidDynamic* actor = vehicle.get_rigid_dynamic_actor();
	// A dt of 0 must not get further, because the ACCELERATION mode divides by it.
	if (!actor || !actor->get_scene() || dt <= 0)
		return;
	// The cast is unchecked: each vehicle passed in has to be a VehicleDrive.
	VehicleDrive& drive = static_cast<VehicleDrive&>(vehicle);
	const uint32_t n = vehicle.get_nb_wheels();
	const VehicleWheelsSimData& sim = vehicle.wheels_sim_data();

	Body body{actor, actor->get_global_pose() * actor->get_cmass_local_pose(), actor->get_mass(), Vec3(), Vec3(), Vec3()};
	// Written as a negation so that a NaN mass is turned away as well.
	if (!(body.mass > 0))
		return;
	const Vec3 inertia = actor->get_mass_space_inertia_tensor();
	// An inertia of 0 stands for an axis that cannot be turned, so its inverse is 0 as well.
	body.inv_inertia = Vec3(inertia.x > 0 ? 1 / inertia.x : 0, inertia.y > 0 ? 1 / inertia.y : 0,
	                        inertia.z > 0 ? 1 / inertia.z : 0);
	body.v = actor->get_linear_velocity();
	body.w = actor->get_angular_velocity();
	// Gravity only sizes the suspension and stiffness forces here; its pull on the chassis is not
	// part of dv.
	const float g = gravity.magnitude();
	const Vec3 up = body.cm_pose.rotate(basis_up);
	const Vec3 forward = body.cm_pose.rotate(basis_forward);
	const Vec3 right = body.cm_pose.rotate(basis_right());

	float shares[VehicleWheelsSimData::MAX_NB_WHEELS];
	float brakes[VehicleWheelsSimData::MAX_NB_WHEELS];
	float steers[VehicleWheelsSimData::MAX_NB_WHEELS];
	drive_shares(drive, shares);
	brake_torques(drive, brakes);
	steer_angles(drive, steers);
	const float accel = clamp(drive.drive_dyn_data.get_analog_input(VehicleDrive4WControl::ANALOG_INPUT_ACCEL), 0, 1);
	// The gears come before the engine because the clutch needs this step's ratio, and both come
	// before the wheel loop, so brakes and tires act on wheels that have already been driven.
	const float ratio = update_gears(drive, dt);
	update_engine_and_clutch(drive, accel, ratio, shares, dt);

	for (uint32_t i = 0; i < n; ++i) {
		const VehicleWheelsSimData::Wheel& data = sim.wheel(i);
		VehicleWheelDynState& state = vehicle.wheel_state_for_update(i);
		const float radius = data.wheel.radius;
		const float wheel_moi = data.wheel.moi > 0 ? data.wheel.moi : 1.0f;
		// Without a sprung mass the wheel carries an even part of the chassis, such as 375 kg of
		// 1500 kg on four wheels.
		const float sprung = data.suspension.sprung_mass > 0 ? data.suspension.sprung_mass : body.mass / n;
		state.steer = steers[i];

		// Wheel damping, then the brakes, which never turn the wheel back.
		state.rotation_speed /= 1.0f + data.wheel.damping_rate * dt / wheel_moi;
		// This is the most speed the brake can take away in the step. At 15 rad/s, a wheel turning
		// at 10 stops and one turning at 20 slows to 5.
		const float brake = brakes[i] * dt / wheel_moi;
		state.rotation_speed = std::fabs(state.rotation_speed) <= brake
		                           ? 0.0f
		                           : state.rotation_speed - std::copysign(brake, state.rotation_speed);

		const Vec3 dir = body.cm_pose.rotate(data.susp_travel_direction);
		state.susp_line_dir = dir;
		state.susp_line_start = body.cm_pose.transform(data.wheel_centre_offset - data.susp_travel_direction *
		                                                                             data.suspension.max_compression);
		const RaycastQueryResult* ray = state.raycast;
		// A wheel that was given no ray counts as being in the air, just like one whose ray found
		// nothing.
		const bool hit = ray && ray->nb_hits > 0 && ray->hits;
		state.in_air = !hit;
		if (!hit) {
			// In the air the wheel hangs at full droop and passes nothing to the chassis, but its
			// spin still goes on into the rotation angle below.
			state.jounce = -data.suspension.max_droop;
			state.suspension_force = 0.0f;
			state.long_slip = state.lat_slip = state.friction = 0.0f;
			state.surface_type = VehicleDrivableSurfaceToTireFrictionPairs::UNKNOWN_SURFACE_TYPE;
			state.contact_point = state.contact_normal = Vec3(0, 0, 0);
			state.long_dir = (forward * std::cos(steers[i]) + right * std::sin(steers[i]));
			state.lat_dir = state.long_dir.cross(up);
		} else {
			const RaycastHit& h = ray->hits[0];
			state.contact_point = h.impact;
			state.contact_normal = h.normal;
			// The ray starts at the wheel centre's place at full compression, so distance less
			// radius is how far the wheel has come down from there. With a max_compression of 0.3,
			// a radius of 0.5 and a distance of 0.6, the jounce is 0.2; positive means compressed.
			state.jounce = clamp(data.suspension.max_compression - (h.distance - radius),
			                     -data.suspension.max_droop, data.suspension.max_compression);

			// Suspension: the spring holds the sprung mass at jounce 0.
			const Vec3 susp_point = body.cm_pose.rotate(data.susp_force_app_point_offset);
			// Positive while the chassis moves toward the ground, so the damper adds force in
			// compression and takes it away in rebound.
			const float jounce_speed = body.velocity_at(susp_point).dot(dir);
			float force = sprung * g + data.suspension.spring_strength * state.jounce +
			              data.suspension.spring_damper_rate * jounce_speed;
			// The ground can push but not pull, so a strong rebound ends at no force.
			force = force > 0 ? force : 0.0f;
			state.suspension_force = force;
			body.apply_impulse(-dir * (force * dt), susp_point);

			// Tire frame on the ground.
			const Vec3 heading = forward * std::cos(steers[i]) + right * std::sin(steers[i]);
			// The heading is laid into the contact plane; if it runs straight along the normal
			// nothing is left of it, and the heading itself is used.
			Vec3 long_dir = (heading - h.normal * h.normal.dot(heading)).get_normalized();
			if (long_dir.is_zero())
				long_dir = heading;
			const Vec3 lat_dir = long_dir.cross(h.normal).get_normalized();
			state.long_dir = long_dir;
			state.lat_dir = lat_dir;

			const Material* material = h.shape ? h.shape->get_material_from_internal_face_index(h.face_index) : nullptr;
			state.surface_type = pairs.surface_type(material);
			const float surface_friction = pairs.get_type_pair_friction(state.surface_type, data.tire.type);

			const Vec3 tire_point = body.cm_pose.rotate(data.tire_force_app_point_offset);
			// The slip is taken at the contact point, while the impulse below acts at the tire's
			// own application point.
			const Vec3 vc = body.velocity_at(h.impact - body.cm_pose.p);
			const float v_long = vc.dot(long_dir);
			const float v_lat = vc.dot(lat_dir);
			const float rim = state.rotation_speed * radius;
			const float slip_speed = rim - v_long;
			// Dividing by the larger of ground and rim speed keeps the slip moderate both in a
			// spin and in a skid: rim 12 over ground 10 gives 0.17, a locked wheel at 10 gives -1.
			const float reference = std::fmax(std::fmax(std::fabs(v_long), std::fabs(rim)), MIN_SLIP_SPEED);
			state.long_slip = slip_speed / reference;
			state.lat_slip = std::atan2(v_lat, std::fmax(std::fabs(v_long), MIN_SLIP_SPEED));
			state.friction = surface_friction * friction_at_slip(data.tire, state.long_slip);

			// Impulses that would take out the slip, within the stiffness...
			const float wheel_share = 1.0f / (radius * radius / wheel_moi + 1.0f / sprung);
			float j_long = slip_speed * wheel_share;
			const float long_stiff =
			    data.tire.longitudinal_stiffness_per_unit_gravity * g * std::fabs(state.long_slip) * dt;
			j_long = clamp(j_long, -long_stiff, long_stiff);
			float j_lat = -v_lat * sprung;
			// Lateral stiffness grows with the load up to a ceiling set by the wheel's resting
			// load.
			const float lat_stiff = std::fmin(data.tire.lat_stiff_x * force, data.tire.lat_stiff_y * sprung * g) *
			                        std::fabs(state.lat_slip) * dt;
			j_lat = clamp(j_lat, -lat_stiff, lat_stiff);
			// ... and the friction circle.
			const float limit = state.friction * force * dt;
			const float total = std::sqrt(j_long * j_long + j_lat * j_lat);
			// Both parts shrink by one factor, which keeps the direction. Impulses of 30 and 40
			// have a total of 50; under a limit of 25 they become 15 and 20.
			if (total > limit && total > 0) {
				j_long *= limit / total;
				j_lat *= limit / total;
			}
			body.apply_impulse(long_dir * j_long + lat_dir * j_lat, tire_point);
			// The reaction to the push on the chassis: driving forward slows the wheel, braking
			// spins it up.
			state.rotation_speed -= j_long * radius / wheel_moi;
		}
		// Wrapping keeps the angle small enough for a float to stay precise; it keeps the sign of
		// the spin.
		state.rotation_angle = std::fmod(state.rotation_angle + state.rotation_speed * dt, TWO_PI);
	}

	if (update_mode == VehicleUpdateMode::VELOCITY_CHANGE) {
		actor->set_linear_velocity(body.v + body.dv, true);
		actor->set_angular_velocity(body.w + body.dw, true);
	} else {
		// dv and dw already contain the inverse mass and inertia, so they go in as accelerations.
		// The scene must then step by the same dt to arrive at the same change.
		actor->add_force(body.dv / dt, ForceMode::ACCELERATION, true);
		const Vec3 torque = body.dw / dt;
		actor->add_torque(torque, ForceMode::ACCELERATION, true);
	}

	// Wheel shapes follow their wheels: down the travel direction by the
	// droop, turned by the steer about up and by the spin about the axle.
	const Transform cm_local = actor->get_cmass_local_pose();
	// At most 21 shapes are fetched; a wheel mapped to none, or to an index beyond those fetched,
	// is passed over.
	Shape* shapes[21];
	const uint32_t nb_shapes = actor->get_shapes(shapes, 21, 0);
	for (uint32_t i = 0; i < n; ++i) {
		const int32_t index = vehicle.get_wheel_shape_mapping(i);
		if (index < 0 || static_cast<uint32_t>(index) >= nb_shapes)
			continue;
		const VehicleWheelsSimData::Wheel& data = sim.wheel(i);
		const VehicleWheelDynState& state = vehicle.wheel_state(i);
		// Right is forward x up, so a turn to the right is a negative rotation about up, and
		// rolling forward a negative one about right.
		const Quat steer(-state.steer, basis_up);
		const Quat spin(-state.rotation_angle, basis_right());
		const Vec3 centre = data.wheel_centre_offset - data.susp_travel_direction * state.jounce;
		// Wheel offsets are relative to the centre of mass but a shape's pose is relative to the
		// actor, hence cm_local. The spin is applied first, so the axle turns with the steer.
		shapes[index]->set_local_pose(cm_local * Transform(centre, steer * spin));
	}
}

}  // namespace vehicle_update_internal

// Only sets the flag, so it cannot fail and repeated calls change nothing.
bool init_vehicle_sdk(Physics&)
{
	vehicle_update_internal::initialised = true;
	return true;
}

void close_vehicle_sdk() { vehicle_update_internal::initialised = false; }

bool vehicle_sdk_is_initialised() { return vehicle_update_internal::initialised; }

// Each axis is normalised by itself but not squared to the other. At an angle other than ninety
// degrees basis_right() would be shorter than a unit and distort steering and sideways speed.
void vehicle_set_basis_vectors(const Vec3& up, const Vec3& forward)
{
	vehicle_update_internal::basis_up = up.get_normalized();
	vehicle_update_internal::basis_forward = forward.get_normalized();
}

void vehicle_set_update_mode(VehicleUpdateMode::Enum mode) { vehicle_update_internal::update_mode = mode; }

// Signed, so negative when moving backwards; 0 without an actor.
float VehicleWheels::compute_forward_speed() const
{
	if (!_actor)
		return 0.0f;
	const Vec3 forward = _actor->get_global_pose().rotate(vehicle_update_internal::basis_forward);
	return _actor->get_linear_velocity().dot(forward);
}

float VehicleWheels::compute_sideways_speed() const
{
	if (!_actor)
		return 0.0f;
	const Vec3 right = _actor->get_global_pose().rotate(vehicle_update_internal::basis_right());
	return _actor->get_linear_velocity().dot(right);
}

void vehicle_suspension_raycasts(BatchQuery& batch, uint32_t nb_vehicles, VehicleWheels* const* vehicles,
                                 uint32_t nb_results, RaycastQueryResult* results)
{
	// The wheels are given pointers into results, so it has to be the very buffer the batch writes
	// to. On a mismatch the wheels keep the ray pointers they had.
	if (batch.get_desc().raycast_results != results) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "vehicle_suspension_raycasts: the results are not the batch query's");
		return;
	}
	uint32_t queued = 0;
	bool reported = false;
	for (uint32_t v = 0; v < nb_vehicles; ++v) {
		VehicleWheels& vehicle = *vehicles[v];
		RigidDynamic* actor = vehicle.get_rigid_dynamic_actor();
		const Transform cm_pose =
		    actor ? actor->get_global_pose() * actor->get_cmass_local_pose() : Transform();
		for (uint32_t i = 0; i < vehicle.get_nb_wheels(); ++i) {
			VehicleWheelDynState& state = vehicle.wheel_state_for_update(i);
			// Cleared first, so that a wheel left without a ray does not read an answer from an
			// earlier call.
			state.raycast = nullptr;
			if (!actor)
				continue;
			if (queued == nb_results) {
				if (!reported)
					KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
					                  "vehicle_suspension_raycasts: %u results for more wheels", nb_results);
				reported = true;
				continue;
			}
			const VehicleWheelsSimData::Wheel& data = vehicle.wheels_sim_data().wheel(i);
			const Vec3 start = cm_pose.transform(data.wheel_centre_offset -
			                                     data.susp_travel_direction * data.suspension.max_compression);
			const Vec3 dir = cm_pose.rotate(data.susp_travel_direction);
			// With 0.3 of compression, 0.1 of droop and a radius of 0.5 the ray is 0.9 long, and a
			// hit at its very end gives a jounce of -0.1, which is full droop.
			const float length = data.suspension.max_compression + data.suspension.max_droop + data.wheel.radius;
			batch.raycast(start, dir, length, SceneQueryFilterData(), &state);
			// The slot is filled only by execute() below. Pairing by count relies on the batch
			// answering in queue order from the first slot, so it must hold no earlier raycasts.
			state.raycast = &results[queued];
			++queued;
		}
	}
	batch.execute();
}

// Null entries are skipped here, whereas vehicle_suspension_raycasts needs each pointer to be
// valid.
void vehicle_updates(float dt, const Vec3& gravity, const VehicleDrivableSurfaceToTireFrictionPairs& pairs,
                     uint32_t nb_vehicles, VehicleWheels* const* vehicles)
{
	for (uint32_t v = 0; v < nb_vehicles; ++v)
		if (vehicles[v])
			vehicle_update_internal::update_vehicle(dt, gravity, pairs, *vehicles[v]);
}

}  // namespace platform::physics
