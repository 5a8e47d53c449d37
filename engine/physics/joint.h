#pragma once
// Joints between two actors (or an actor and the world): the description a
// unit resource holds, and the connector the physics world hands out for a
// joint it made.

#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

#include <cfloat>

namespace platform::physics {
class Joint;
}

namespace kelvaron {

class InputArchive;

struct JointDesc {
	// Bytes of a record before the parameters of its type.
	static constexpr unsigned RECORD_BYTES = 125;
	static constexpr unsigned SPHERICAL_BYTES = 60;
	static constexpr unsigned REVOLUTE_BYTES = 28;
	static constexpr unsigned DISTANCE_BYTES = 20;

	enum Type : int {
		SPHERICAL_JOINT = 0,
		REVOLUTE_JOINT = 1,
		PRISMATIC_JOINT = 2,
		CYLINDRICAL_JOINT = 3,
		FIXED_JOINT = 4,
		DISTANCE_JOINT = 5,
		POINT_IN_PLANE_JOINT = 6,
		POINT_ON_LINE_JOINT = 7,
	};
	enum Flag : int { HAS_GLOBAL_ANCHOR = 0, HAS_GLOBAL_AXIS = 1 };

	struct Spring {
		float spring;
		float damper;
		float target;
	};
	struct Motor {
		float velocity_target;
		float max_force;
	};
	struct SphericalJoint {
		Vector3 swing_axis;
		float twist_limit_low;
		float twist_limit_high;
		float swing_limit;
		Spring twist_spring;
		Spring swing_spring;
		Spring joint_spring;
	};
	struct RevoluteJoint {
		float limit_low;
		float limit_high;
		Motor motor;
		Spring spring;
	};
	struct DistanceJoint {
		float min_distance;
		float max_distance;
		Spring spring;
	};

	IdString32 _name;
	bool _enabled = true;
	// An empty name joins that side to the world.
	IdString32 _actor_1;
	IdString32 _actor_2;
	// The frame of each side: x axis, y axis and origin, in its actor's space.
	Vector3 _normal_1 = {1.0f, 0.0f, 0.0f};
	Vector3 _normal_2 = {1.0f, 0.0f, 0.0f};
	Vector3 _axis_1 = {0.0f, 0.0f, 1.0f};
	Vector3 _axis_2 = {0.0f, 0.0f, 1.0f};
	Vector3 _global_axis = {0.0f, 0.0f, 0.0f};
	Vector3 _anchor_1 = {0.0f, 0.0f, 0.0f};
	Vector3 _anchor_2 = {0.0f, 0.0f, 0.0f};
	Vector3 _global_anchor = {0.0f, 0.0f, 0.0f};
	float _max_force = FLT_MAX;
	float _max_torque = FLT_MAX;
	unsigned _joint_flags = 0;
	int _type = SPHERICAL_JOINT;
	// The parameters of the kinds that have some, by _type; zeros until read.
	union {
		SphericalJoint _spherical;
		RevoluteJoint _revolute;
		DistanceJoint _distance;
	};

	// A description made in code is a spherical joint without a cone until
	// told otherwise: a zero swing limit would be a cone the kit refuses.
	JointDesc() : _spherical() { _spherical.swing_limit = -FLT_MAX; }

	// A side joined to the world has its frame in world space: tm moves the
	// anchor as a point and turns the axes (not normalised).
	void transform_1(const Matrix4x4& tm);
	void transform_2(const Matrix4x4& tm);
	void set_flag(int i) { _joint_flags |= 1u << i; }
	bool has_flag(int i) const { return (_joint_flags & (1u << i)) != 0; }

	// The fixed fields, then the parameters of the type. A type the engine does
	// not know is fatal, and false (after the report) where a report returns:
	// nothing after it can be read. False, with nothing reported, when the
	// archive ends before the parameters.
	bool serialize(InputArchive& a);
	// Bytes of the parameters after the type; UNKNOWN_TYPE for none of the kinds.
	static constexpr unsigned UNKNOWN_TYPE = 0xFFFFFFFFu;
	static unsigned parameter_bytes(int type);
};

// A kit joint the physics world made; the joint's user data points back here.
class JointConnector {
public:
	explicit JointConnector(platform::physics::Joint& joint) : _joint(joint) {}

	// The simulation broke it (or break_joints asked it to); it stays in the
	// world until released.
	bool broken() const;
	platform::physics::Joint& internal_joint() const { return _joint; }

	JointConnector(const JointConnector&) = delete;
	JointConnector& operator=(const JointConnector&) = delete;

private:
	platform::physics::Joint& _joint;
};

}  // namespace kelvaron
