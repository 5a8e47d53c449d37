#pragma once
// Rigid bodies: mass, inertia and centre of mass, velocities and forces; the
// dynamic body adds damping, sleep and the kinematic mode. Velocities are
// those of the centre of mass, in world space. A new dynamic body has mass 1,
// inertia (1, 1, 1) and its centre of mass at its actor's origin.

#include "platform/physics/rigid_actor.h"

namespace platform::physics {

struct ForceMode {
	enum Enum : int {
		// Newtons, acting through the next step.
		FORCE = 0,
		// Newton seconds, changing the velocity now.
		IMPULSE = 1,
		// Metres per second, whatever the mass.
		VELOCITY_CHANGE = 2,
		// Metres per second squared through the next step, whatever the mass.
		ACCELERATION = 3,
	};
};

class RigidBody : public RigidActor {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::RIGID_DYNAMIC; }

	// The centre of mass and the axes of the mass-space inertia tensor, in the
	// actor's frame; the actor keeps its pose.
	void set_cmass_local_pose(const Transform& pose);
	Transform get_cmass_local_pose() const { return _actor_to_body; }
	// Mass above 0; inertia components 0 or above (0 locks that axis).
	void set_mass(float mass);
	float get_mass() const { return _mass; }
	float get_inv_mass() const { return 1.0f / _mass; }
	void set_mass_space_inertia_tensor(const Vec3& inertia);
	Vec3 get_mass_space_inertia_tensor() const { return _inertia; }
	Vec3 get_mass_space_inv_inertia_tensor() const;

	Vec3 get_linear_velocity() const;
	void set_linear_velocity(const Vec3& v, bool autowake = true);
	Vec3 get_angular_velocity() const;
	void set_angular_velocity(const Vec3& w, bool autowake = true);
	// Kinematic bodies are not pushed: forces on them do nothing.
	void add_force(const Vec3& force, ForceMode::Enum mode = ForceMode::FORCE, bool autowake = true);
	void add_torque(const Vec3& torque, ForceMode::Enum mode = ForceMode::FORCE, bool autowake = true);
	void clear_force(ForceMode::Enum mode = ForceMode::FORCE);
	void clear_torque(ForceMode::Enum mode = ForceMode::FORCE);

	// Kit-internal: set_mass, then set_mass_space_inertia_tensor, with the
	// library's body given its new mass once.
	void set_mass_and_inertia(float mass, const Vec3& inertia);
	// Kit-internal: the world position of the centre of mass.
	Vec3 center_of_mass_world() const;

protected:
	RigidBody(Physics& physics, const Transform& pose);
	void push_mass();
	void wake_for(bool autowake);
	// Whether a velocity, force or torque write goes ahead now: a value that
	// is not finite is reported as `refusal`, a write while the scene steps is
	// kept as `again` for the step's end, and a kinematic body takes none.
	template <class Again>
	bool write_now(const Vec3& value, const char* refusal, Again&& again);

	float _mass = 1;
	Vec3 _inertia{1, 1, 1};
};

struct RigidDynamicFlag {
	enum Enum : uint8_t { KINEMATIC = 0x1 };
};
using RigidDynamicFlags = uint8_t;

class RigidDynamic final : public RigidBody {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::RIGID_DYNAMIC; }

	// Where a kinematic body is to be at the end of the next step; reported as
	// an invalid operation for a body that is not kinematic or not in a scene.
	void set_kinematic_target(const Transform& destination);
	bool get_kinematic_target(Transform& target) const;

	// Velocity decays as exp(-damping t); 0 or above.
	void set_linear_damping(float damping);
	float get_linear_damping() const { return _linear_damping; }
	void set_angular_damping(float damping);
	float get_angular_damping() const { return _angular_damping; }

	bool is_sleeping() const;
	// Wakes the body for at least wake_counter seconds of rest.
	void wake_up(float wake_counter = 0.4f);
	void put_to_sleep();
	void set_wake_counter(float wake_counter);
	float get_wake_counter() const;

	void set_rigid_dynamic_flag(RigidDynamicFlag::Enum flag, bool value);
	void set_rigid_dynamic_flags(RigidDynamicFlags flags);
	RigidDynamicFlags get_rigid_dynamic_flags() const { return _dynamic_flags; }

	RigidDynamic(Physics& physics, const Transform& pose);

	// Kit-internal: moves a kinematic body to its target for a step of dt.
	void apply_kinematic_target(float dt);
	// Kit-internal: the body is on its scene's list of bodies with a target to
	// apply at the next step; the scene sets and clears it with the list.
	bool _target_listed = false;

private:
	RigidDynamicFlags _dynamic_flags = 0;
	float _linear_damping = 0;
	float _angular_damping = 0.05f;
	Transform _target;
	bool _has_target = false;
};

}  // namespace platform::physics
