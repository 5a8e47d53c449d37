/*
 * Drives the moving bodies: mass, velocities, forces, damping, sleep and kinematic motion, turned
 * into what Bullet expects. Setters check their input first, then let defer_write keep the call if
 * the scene is stepping, and only then touch the body. Mass, inertia and the kinematic flag meet
 * in push_mass, which must run after a change to any of them. Velocity and force calls share
 * write_now as their gate and wake_for as their last step. A kinematic target is only stored when
 * set and moves the body when apply_kinematic_target runs.
 */
#include "platform/physics/rigid_body.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/deferred.h"
#include "platform/physics/scene.h"
#include "platform/physics/scene_world.h"

#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::physics {

namespace rigid_body_internal {

// A body falls asleep once it has moved slower than these (m/s, rad/s) for
// the library's deactivation time.
constexpr float SLEEP_LINEAR_SPEED = 0.1f;
constexpr float SLEEP_ANGULAR_SPEED = 0.1f;

// Zero passes; infinities and NaN do not.
bool finite_non_negative(float v) { return std::isfinite(v) && v >= 0; }

// The square of an inertia stays a float below this (and the gyroscopic
// step's products of three inertias and a spin stay finite for any spin the
// kit's bodies reach).
constexpr float MAX_GYROSCOPIC_INERTIA = 1e12f;

// The library damps by multiplying velocities with (1 - d) to the power of the
// step; this d gives exp(-damping t).
btScalar library_damping(float damping) { return btScalar(1) - std::exp(-damping); }

}  // namespace rigid_body_internal

using namespace rigid_body_internal;

// The mass of 1 makes Bullet build a movable body; push_mass later replaces it.
RigidBody::RigidBody(Physics& physics, const Transform& pose) : RigidActor(ConcreteType::RIGID_DYNAMIC, physics, pose, 1)
{
	_body->setSleepingThresholds(SLEEP_LINEAR_SPEED, SLEEP_ANGULAR_SPEED);
}

void RigidBody::set_cmass_local_pose(const Transform& pose)
{
	if (!pose.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidBody::set_cmass_local_pose: the pose is not valid");
		return;
	}
	if (detail::defer_write(_scene, [this, pose] { set_cmass_local_pose(pose); }))
		return;
	// Taken before the offset changes, since get_global_pose depends on it. The actor stays where
	// it is and only the body's origin moves: an unrotated actor at (0, 4, 0) given a centre at
	// (0, 1, 0) gets its body at (0, 5, 0).
	Transform actor_pose = get_global_pose();
	set_body_to_actor(pose.get_inverse());
	_body->setWorldTransform(detail::bt(actor_pose * pose));
	_body->setInterpolationWorldTransform(_body->getWorldTransform());
	// set_body_to_actor has already refreshed the box, but with the body still at its old pose, so
	// it is done again.
	if (_scene)
		_scene->world().dynamics().updateSingleAabb(_body);
}

void RigidBody::set_mass(float mass)
{
	// Zero is refused because Bullet would read it as an immovable body.
	if (!std::isfinite(mass) || mass <= 0) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidBody::set_mass: %g is not a mass", mass);
		return;
	}
	if (detail::defer_write(_scene, [this, mass] { set_mass(mass); }))
		return;
	_mass = mass;
	push_mass();
}

void RigidBody::set_mass_space_inertia_tensor(const Vec3& inertia)
{
	// A zero component is allowed and means that torques cannot turn the body about that axis.
	if (!finite_non_negative(inertia.x) || !finite_non_negative(inertia.y) || !finite_non_negative(inertia.z)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidBody::set_mass_space_inertia_tensor: not an inertia");
		return;
	}
	if (detail::defer_write(_scene, [this, inertia] { set_mass_space_inertia_tensor(inertia); }))
		return;
	_inertia = inertia;
	push_mass();
}

void RigidBody::set_mass_and_inertia(float mass, const Vec3& inertia)
{
	// The two halves are judged apart: a bad mass is reported and dropped while a good inertia is
	// still taken, and the other way round.
	const bool take_mass = std::isfinite(mass) && mass > 0;
	if (!take_mass)
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidBody::set_mass: %g is not a mass", mass);
	const bool take_inertia =
	    finite_non_negative(inertia.x) && finite_non_negative(inertia.y) && finite_non_negative(inertia.z);
	if (!take_inertia)
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidBody::set_mass_space_inertia_tensor: not an inertia");
	if (!take_mass && !take_inertia)
		return;
	// The deferred write is this lambda and not the method again, so a refused half is not
	// reported twice, and both values reach the body in one push_mass.
	auto apply = [this, take_mass, mass, take_inertia, inertia] {
		if (take_mass)
			_mass = mass;
		if (take_inertia)
			_inertia = inertia;
		push_mass();
	};
	if (!detail::defer_write(_scene, apply))
		apply();
}

Vec3 RigidBody::get_mass_space_inv_inertia_tensor() const
{
	// A zero inertia has a zero inverse instead of a division by zero: (2, 0, 4) gives (0.5, 0,
	// 0.25).
	auto inv = [](float v) { return v > 0 ? 1.0f / v : 0.0f; };
	return {inv(_inertia.x), inv(_inertia.y), inv(_inertia.z)};
}

void RigidBody::push_mass()
{
	if (is_kinematic_body()) {
		// Infinite mass for the solver, without the library's static mark.
		_body->setMassProps(0, btVector3(0, 0, 0));
		// Must follow setMassProps, which sets the static mark whenever the mass is 0.
		_body->setCollisionFlags((_body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT) |
		                         btCollisionObject::CF_KINEMATIC_OBJECT);
	} else {
		_body->setMassProps(_mass, detail::bt(_inertia));
	}
	// The library's implicit gyroscopic step multiplies inertias with each
	// other, which overflows a float for large bodies (a solid sphere of 2 km
	// at the density of water) and turns their spin into NaN: those spin
	// without it, as the kit's bodies never had one.
	const float largest = std::max({_inertia.x, _inertia.y, _inertia.z});
	// An inertia of 1e20 would square to 1e40, past the float maximum of about 3.4e38, while 1e12
	// squares to 1e24. The largest component decides for the whole body.
	const int gyroscopic = BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY;
	_body->setFlags(largest < MAX_GYROSCOPIC_INERTIA ? _body->getFlags() | gyroscopic : _body->getFlags() & ~gyroscopic);
	// Brings the world-space inverse inertia in line with the new values at the body's present
	// orientation.
	_body->updateInertiaTensor();
	// Bullet holds gravity as a force scaled by the mass, so it is given again once the mass is in
	// place.
	apply_actor_flags();
}

Vec3 RigidBody::get_linear_velocity() const { return detail::kit(_body->getLinearVelocity()); }

Vec3 RigidBody::get_angular_velocity() const { return detail::kit(_body->getAngularVelocity()); }

void RigidBody::wake_for(bool autowake)
{
	// Activating also restarts the body's rest time, so it gets the full deactivation time before
	// it can sleep.
	if (autowake && _scene)
		_body->activate(true);
}

// True only when the caller should write to the body at once. A value that is not finite is
// reported right away, even during a step. The kinematic test comes after the deferral, so a kept
// call is judged by the flag in force when it runs again; on a kinematic body it is dropped
// without a report.
template <class Again>
bool RigidBody::write_now(const Vec3& value, const char* refusal, Again&& again)
{
	if (!value.is_finite()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "%s", refusal);
		return false;
	}
	if (detail::defer_write(_scene, std::forward<Again>(again)))
		return false;
	return !is_kinematic_body();
}

void RigidBody::set_linear_velocity(const Vec3& v, bool autowake)
{
	if (!write_now(v, "RigidBody::set_linear_velocity: not a velocity",
	               [this, v, autowake] { set_linear_velocity(v, autowake); }))
		return;
	_body->setLinearVelocity(detail::bt(v));
	// Setting a zero velocity is no reason to wake a sleeping body.
	wake_for(autowake && !v.is_zero());
}

void RigidBody::set_angular_velocity(const Vec3& w, bool autowake)
{
	if (!write_now(w, "RigidBody::set_angular_velocity: not a velocity",
	               [this, w, autowake] { set_angular_velocity(w, autowake); }))
		return;
	_body->setAngularVelocity(detail::bt(w));
	wake_for(autowake && !w.is_zero());
}

void RigidBody::add_force(const Vec3& force, ForceMode::Enum mode, bool autowake)
{
	if (!write_now(force, "RigidBody::add_force: not a force",
	               [this, force, mode, autowake] { add_force(force, mode, autowake); }))
		return;
	btVector3 f = detail::bt(force);
	// Forces gather until the step, while impulses and velocity changes act at once. For a mass of
	// 2 and a value of 6, FORCE accelerates by 3, ACCELERATION applies a force of 12 and so
	// accelerates by 6, IMPULSE adds 3 to the velocity and VELOCITY_CHANGE adds 6.
	switch (mode) {
	case ForceMode::FORCE: _body->applyCentralForce(f); break;
	case ForceMode::ACCELERATION: _body->applyCentralForce(f * _mass); break;
	case ForceMode::IMPULSE: _body->applyCentralImpulse(f); break;
	case ForceMode::VELOCITY_CHANGE: _body->setLinearVelocity(_body->getLinearVelocity() + f); break;
	}
	wake_for(autowake && !force.is_zero());
}

void RigidBody::add_torque(const Vec3& torque, ForceMode::Enum mode, bool autowake)
{
	if (!write_now(torque, "RigidBody::add_torque: not a torque",
	               [this, torque, mode, autowake] { add_torque(torque, mode, autowake); }))
		return;
	btVector3 t = detail::bt(torque);
	switch (mode) {
	case ForceMode::FORCE: _body->applyTorque(t); break;
	case ForceMode::ACCELERATION: {
		// The inertia tensor lies along the body's own axes.
		const btMatrix3x3& r = _body->getWorldTransform().getBasis();
		// The torque is turned into the body's axes, scaled there component by component, and
		// turned back. For a body rotated 90 degrees about z with inertia (2, 3, 4), a world
		// torque of (0, 1, 0) is (1, 0, 0) locally, becomes (2, 0, 0) and returns as (0, 2, 0).
		btVector3 local = r.transpose() * t;
		_body->applyTorque(r * (local * detail::bt(_inertia)));
		break;
	}
	case ForceMode::IMPULSE: _body->applyTorqueImpulse(t); break;
	case ForceMode::VELOCITY_CHANGE: _body->setAngularVelocity(_body->getAngularVelocity() + t); break;
	}
	wake_for(autowake && !torque.is_zero());
}

void RigidBody::clear_force(ForceMode::Enum mode)
{
	if (detail::defer_write(_scene, [this, mode] { clear_force(mode); }))
		return;
	// Impulses and velocity changes took effect at once; only forces wait.
	if (mode != ForceMode::FORCE && mode != ForceMode::ACCELERATION)
		return;
	// clearForces drops the torque together with the force, so the torque is put back afterwards.
	// It has to be a copy, as a reference would read zero by then.
	btVector3 torque = _body->getTotalTorque();
	_body->clearForces();
	_body->applyTorque(torque);
}

void RigidBody::clear_torque(ForceMode::Enum mode)
{
	if (detail::defer_write(_scene, [this, mode] { clear_torque(mode); }))
		return;
	if (mode != ForceMode::FORCE && mode != ForceMode::ACCELERATION)
		return;
	// The mirror of clear_force: here the force is the part that survives.
	btVector3 force = _body->getTotalForce();
	_body->clearForces();
	_body->applyCentralForce(force);
}

Vec3 RigidBody::center_of_mass_world() const { return detail::kit(_body->getWorldTransform().getOrigin()); }

RigidDynamic::RigidDynamic(Physics& physics, const Transform& pose) : RigidBody(physics, pose)
{
	// A damping of 0.5 becomes a factor of about 0.393, and over a step of 0.1 s Bullet keeps
	// 0.607 to the power 0.1, about 0.951 of the velocity, which is exp(-0.05).
	_body->setDamping(library_damping(_linear_damping), library_damping(_angular_damping));
}

void RigidDynamic::set_kinematic_target(const Transform& destination)
{
	if (!destination.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidDynamic::set_kinematic_target: the pose is not valid");
		return;
	}
	if (detail::defer_write(_scene, [this, destination] { set_kinematic_target(destination); }))
		return;
	// Tested after the deferral, so a body made kinematic earlier in the same step can already
	// take a target.
	if (!(_dynamic_flags & RigidDynamicFlag::KINEMATIC) || !_scene) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_OPERATION,
		                  "RigidDynamic::set_kinematic_target: the body must be kinematic and in a scene");
		return;
	}
	// A second target before the first is applied replaces it.
	_target = destination;
	_has_target = true;
	_scene->world().want_target(*this);
}

bool RigidDynamic::get_kinematic_target(Transform& target) const
{
	// The caller's target is left untouched when none is pending, which is also the case once the
	// last one has been applied.
	if (!_has_target)
		return false;
	target = _target;
	return true;
}

void RigidDynamic::apply_kinematic_target(float)
{
	if (!_has_target)
		return;
	// The library gives a kinematic body the velocity that took it from where
	// it was (its interpolation pose) to here, for the solver.
	_body->setWorldTransform(detail::bt(_centred ? _target : _target * _actor_to_body));
	// Each target moves the body once; without a new one it stays where it is.
	_has_target = false;
}

void RigidDynamic::set_linear_damping(float damping)
{
	if (!finite_non_negative(damping)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidDynamic::set_linear_damping: %g is not a damping", damping);
		return;
	}
	if (detail::defer_write(_scene, [this, damping] { set_linear_damping(damping); }))
		return;
	_linear_damping = damping;
	// Bullet takes both dampings in one call, so the unchanged one is passed along.
	_body->setDamping(library_damping(_linear_damping), library_damping(_angular_damping));
}

void RigidDynamic::set_angular_damping(float damping)
{
	if (!finite_non_negative(damping)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidDynamic::set_angular_damping: %g is not a damping", damping);
		return;
	}
	if (detail::defer_write(_scene, [this, damping] { set_angular_damping(damping); }))
		return;
	_angular_damping = damping;
	_body->setDamping(library_damping(_linear_damping), library_damping(_angular_damping));
}

// A body that merely wants to deactivate still counts as awake.
bool RigidDynamic::is_sleeping() const { return _body->getActivationState() == ISLAND_SLEEPING; }

void RigidDynamic::set_wake_counter(float wake_counter)
{
	if (!finite_non_negative(wake_counter)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidDynamic::set_wake_counter: %g is not a time", wake_counter);
		return;
	}
	if (detail::defer_write(_scene, [this, wake_counter] { set_wake_counter(wake_counter); }))
		return;
	if (is_kinematic_body())
		return;
	// The library puts a body to sleep after gDeactivationTime of rest; a wake
	// counter is the rest that is left.
	if (wake_counter > 0)
		_body->activate(true);
	// This follows activate, which sets the rest time to 0. With a deactivation time of 2, a
	// counter of 0.5 sets a rest of 1.5; a counter above 2 is cut to the full 2. A counter of 0
	// does not wake the body and leaves it no rest to go.
	_body->setDeactivationTime(std::max(btScalar(0), gDeactivationTime - wake_counter));
}

float RigidDynamic::get_wake_counter() const
{
	// A sleeping body has no rest left, whatever time is stored in it.
	if (!_body->isActive())
		return 0;
	return std::max(btScalar(0), gDeactivationTime - _body->getDeactivationTime());
}

void RigidDynamic::wake_up(float wake_counter) { set_wake_counter(wake_counter); }

void RigidDynamic::put_to_sleep()
{
	if (detail::defer_write(_scene, [this] { put_to_sleep(); }))
		return;
	if (is_kinematic_body())
		return;
	// Velocities and gathered forces are dropped so that the body does not resume an old motion
	// when it wakes.
	_body->setLinearVelocity(btVector3(0, 0, 0));
	_body->setAngularVelocity(btVector3(0, 0, 0));
	_body->clearForces();
	_body->setActivationState(ISLAND_SLEEPING);
}

void RigidDynamic::set_rigid_dynamic_flag(RigidDynamicFlag::Enum flag, bool value)
{
	set_rigid_dynamic_flags(value ? RigidDynamicFlags(_dynamic_flags | flag) : RigidDynamicFlags(_dynamic_flags & ~flag));
}

void RigidDynamic::set_rigid_dynamic_flags(RigidDynamicFlags flags)
{
	if (detail::defer_write(_scene, [this, flags] { set_rigid_dynamic_flags(flags); }))
		return;
	bool was = _dynamic_flags & RigidDynamicFlag::KINEMATIC;
	// Stored before push_mass is called, because push_mass picks its branch by reading this flag
	// back through is_kinematic_body.
	_dynamic_flags = flags;
	bool kinematic = flags & RigidDynamicFlag::KINEMATIC;
	// The work below is for a change of the kinematic flag only; setting it to the value it has
	// must not stop the body.
	if (was == kinematic)
		return;
	_body->setLinearVelocity(btVector3(0, 0, 0));
	_body->setAngularVelocity(btVector3(0, 0, 0));
	_body->clearForces();
	if (_scene)
		_scene->world().set_kinematic(*this, kinematic);
	if (kinematic) {
		push_mass();
		// A kinematic body is always awake: it moves when it is told to.
		_body->forceActivationState(DISABLE_DEACTIVATION);
	} else {
		// push_mass does not take the kinematic mark off a dynamic body, so it is cleared here.
		_body->setCollisionFlags(_body->getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
		push_mass();
		// Forced, because the plain setter does not leave DISABLE_DEACTIVATION. The rest time
		// starts over, and a target not yet applied is dropped.
		_body->forceActivationState(ACTIVE_TAG);
		_body->setDeactivationTime(0);
		_has_target = false;
	}
	// Evens out the two poses so that the switch itself gives the body no velocity.
	_body->setInterpolationWorldTransform(_body->getWorldTransform());
}

}  // namespace platform::physics
