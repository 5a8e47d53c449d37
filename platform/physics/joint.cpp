/*
 * Stores a joint's two frames and its optional cone, and turns them into a constraint of the
 * rigid-body library. Setters check their input first, then offer the write to defer_write, and
 * only then change the stored values and rebuild. The library's constraint is chosen in
 * make_bullet from those stored values, so a change to them takes effect through a rebuild.
 */
#include "platform/physics/joint.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/collection.h"
#include "platform/physics/deferred.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/scene.h"

#include <BulletDynamics/ConstraintSolver/btConeTwistConstraint.h>
#include <BulletDynamics/ConstraintSolver/btPoint2PointConstraint.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <cmath>

namespace platform::physics {

Joint::Joint(ConcreteType::Enum type, Physics& physics, RigidActor* actor0, const Transform& local_frame0,
             RigidActor* actor1, const Transform& local_frame1)
    : Constraint(type, physics, actor0, actor1), _local_poses{local_frame0, local_frame1}
{
}

void Joint::release()
{
	// When the write is deferred, nothing is touched now; the lambda runs the whole method again
	// later.
	if (detail::defer_write(busy_scene(), [this] { release(); }))
		return;
	if (collection)
		collection->forget(*this);
	detach();
	// Must come last: the joint's memory is gone after this, so no member may be used.
	detail::destroy(this);
}

void Joint::set_local_pose(JointActorIndex::Enum actor, const Transform& pose)
{
	if ((actor != JointActorIndex::ACTOR0 && actor != JointActorIndex::ACTOR1) || !pose.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Joint::set_local_pose: the pose is not valid");
		return;
	}
	// Checked before deferring, so a bad pose is reported at the call itself. The lambda copies
	// the pose, since the caller's reference may be gone when it runs.
	if (detail::defer_write(busy_scene(), [this, actor, pose] { set_local_pose(actor, pose); }))
		return;
	_local_poses[actor] = pose;
	rebuild();
}

Transform Joint::get_local_pose(JointActorIndex::Enum actor) const
{
	// Any value other than ACTOR1 reads the first pose, which keeps the index within the array.
	return _local_poses[actor == JointActorIndex::ACTOR1 ? 1 : 0];
}

bool JointLimitCone::is_valid() const
{
	const float pi = 3.14159265f;
	// The finite checks also turn away NaN. Both angle bounds are strict, so neither 0 nor pi
	// itself passes.
	return std::isfinite(y_angle) && std::isfinite(z_angle) && std::isfinite(contact_distance) && y_angle > 0 &&
	       z_angle > 0 && y_angle < pi && z_angle < pi && contact_distance >= 0;
}

SphericalJoint::SphericalJoint(Physics& physics, RigidActor* actor0, const Transform& local_frame0, RigidActor* actor1,
                               const Transform& local_frame1)
    : Joint(ConcreteType::SPHERICAL_JOINT, physics, actor0, local_frame0, actor1, local_frame1)
{
}

void SphericalJoint::set_limit_cone(const JointLimitCone& limit)
{
	if (!limit.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "SphericalJoint::set_limit_cone: %g, %g, %g", limit.y_angle,
		                  limit.z_angle, limit.contact_distance);
		return;
	}
	if (detail::defer_write(busy_scene(), [this, limit] { set_limit_cone(limit); }))
		return;
	_limit = limit;
	// Stays true from here on; later calls only replace the cone.
	_limited = true;
	rebuild();
}

btTypedConstraint* SphericalJoint::make_bullet(btRigidBody& body0, btRigidBody& body1, const btTransform& frame0,
                                               const btTransform& frame1)
{
	// Without a cone only the frames' origins matter, so their rotations have no effect on the
	// solver.
	if (!_limited)
		return new btPoint2PointConstraint(body0, body1, frame0.getOrigin(), frame1.getOrigin());
	// The twist about the frames' x axes stays free; the swing limits are the
	// cone's half angles about z (the first span) and y (the second).
	auto* cone = new btConeTwistConstraint(body0, body1, frame0, frame1);
	// With y_angle 0.5 and z_angle 0.3 the spans are 0.3, then 0.5; swapping them would turn an
	// uneven cone on its side. The last three values are the library's softness, bias factor and
	// relaxation factor.
	cone->setLimit(_limit.z_angle, _limit.y_angle, btScalar(SIMD_PI), 1.0f, 0.6f, 1.0f);
	return cone;
}

SphericalJoint* spherical_joint_create(Physics& physics, RigidActor* actor0, const Transform& local_frame0,
                                       RigidActor* actor1, const Transform& local_frame1)
{
	if ((!actor0 && !actor1) || actor0 == actor1 || !local_frame0.is_valid() || !local_frame1.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "spherical_joint_create: the joint needs one or two different actors and valid frames");
		return nullptr;
	}
	SphericalJoint* joint =
	    detail::make<SphericalJoint>("SphericalJoint", physics, actor0, local_frame0, actor1, local_frame1);
	// The refresh runs either now or through the deferred lambda, not both. The joint is returned
	// in either case, so a caller may hold one whose refresh is still pending.
	if (joint && !detail::defer_write(joint->busy_scene(), [joint] { joint->refresh(); }))
		joint->refresh();
	return joint;
}

}  // namespace platform::physics
