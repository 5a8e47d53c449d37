#pragma once
// Joints between two actors (or an actor and the world): the description a
// unit resource holds, and the connector the physics world hands out for a
// joint it made.

#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class ActorConnector;
class InputArchive;

struct JointDesc {
	// Bytes of the record in unit resources.
	static constexpr unsigned RECORD_BYTES = 37;

	IdString32 _name;
	// An empty name joins that side to the world.
	IdString32 _actor_1;
	IdString32 _actor_2;
	Vector3 _anchor_1 = {0.0f, 0.0f, 0.0f};
	Vector3 _anchor_2 = {0.0f, 0.0f, 0.0f};
	bool _enabled = true;

	// A side joined to the world has its anchor in world space.
	void transform_1(const Matrix4x4& tm) { _anchor_1 = transform(tm, _anchor_1); }
	void transform_2(const Matrix4x4& tm) { _anchor_2 = transform(tm, _anchor_2); }

	// name, actor 1, actor 2, anchor 1, anchor 2, enabled (one byte).
	void serialize(InputArchive& a);
};

class JointConnector {
public:
	JointConnector(const JointDesc& desc, ActorConnector* actor_1, ActorConnector* actor_2)
	    : _desc(desc), _actor_1(actor_1), _actor_2(actor_2), _broken(false)
	{
	}

	const JointDesc& desc() const { return _desc; }
	ActorConnector* actor_1() const { return _actor_1; }
	ActorConnector* actor_2() const { return _actor_2; }
	bool broken() const { return _broken; }
	// Stands for the simulation breaking the joint under load.
	void set_broken() { _broken = true; }

private:
	JointDesc _desc;
	ActorConnector* _actor_1;
	ActorConnector* _actor_2;
	bool _broken;
};

}  // namespace kelvaron
