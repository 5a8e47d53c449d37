/*
 * Reads joint descriptions from an archive and moves the frame of either side through a matrix.
 * serialize reads the fields common to all joints first, because the type among them decides how
 * many bytes must follow and which union member they fill.
 */
#include "engine/physics/joint.h"

#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"

namespace kelvaron {

namespace joint_internal {

void read_spring(InputArchive& a, JointDesc::Spring& s) { a & s.spring & s.damper & s.target; }

}  // namespace joint_internal

void JointDesc::transform_1(const Matrix4x4& tm)
{
	_anchor_1 = transform(tm, _anchor_1);
	_normal_1 = transform_without_translation(tm, _normal_1);
	_axis_1 = transform_without_translation(tm, _axis_1);
}

void JointDesc::transform_2(const Matrix4x4& tm)
{
	_anchor_2 = transform(tm, _anchor_2);
	_normal_2 = transform_without_translation(tm, _normal_2);
	_axis_2 = transform_without_translation(tm, _axis_2);
}

bool JointDesc::serialize(InputArchive& a)
{
	using joint_internal::read_spring;
	a & _name & _enabled & _actor_1 & _actor_2 & _normal_1 & _normal_2 & _axis_1 & _axis_2 & _global_axis & _anchor_1 &
	    _anchor_2 & _global_anchor & _max_force & _max_torque & _joint_flags & _type;
	// Settled before the union is touched, so an unknown type or short data fails with no
	// parameter read. A revolute joint needs 28 bytes: two limits and two motor floats (16), then
	// a spring of three floats (12).
	const unsigned bytes = parameter_bytes(_type);
	if (bytes == UNKNOWN_TYPE) {
		KV_ERROR("");
		return false;
	}
	if (a.size() - a.position() < static_cast<int64_t>(bytes))
		return false;
	switch (_type) {
	case SPHERICAL_JOINT:
		// Makes this the union's active member before its fields are read, and drops the -FLT_MAX
		// swing limit the constructor put there.
		_spherical = SphericalJoint();
		a & _spherical.swing_axis & _spherical.twist_limit_low & _spherical.twist_limit_high & _spherical.swing_limit;
		read_spring(a, _spherical.twist_spring);
		read_spring(a, _spherical.swing_spring);
		read_spring(a, _spherical.joint_spring);
		return true;
	case REVOLUTE_JOINT:
		_revolute = RevoluteJoint();
		a & _revolute.limit_low & _revolute.limit_high & _revolute.motor.velocity_target & _revolute.motor.max_force;
		read_spring(a, _revolute.spring);
		return true;
	case DISTANCE_JOINT:
		_distance = DistanceJoint();
		a & _distance.min_distance & _distance.max_distance;
		read_spring(a, _distance.spring);
		return true;
	default: return true;  // the kinds without parameters
	}
}

unsigned JointDesc::parameter_bytes(int type)
{
	switch (type) {
	case SPHERICAL_JOINT: return SPHERICAL_BYTES;
	case REVOLUTE_JOINT: return REVOLUTE_BYTES;
	case DISTANCE_JOINT: return DISTANCE_BYTES;
	// Zero is a valid size, distinct from UNKNOWN_TYPE: these kinds pass both checks in serialize
	// and end in its default case.
	case PRISMATIC_JOINT:
	case CYLINDRICAL_JOINT:
	case FIXED_JOINT:
	case POINT_IN_PLANE_JOINT:
	case POINT_ON_LINE_JOINT: return 0;
	default: return UNKNOWN_TYPE;
	}
}

}  // namespace kelvaron
