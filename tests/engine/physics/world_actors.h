#pragma once
// Actors made through a physics world's create_actor for the world's tests,
// and the poses and shape template they are made with.

#include "engine/physics/actor_desc.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_world.h"

namespace kelvaron::test {

constexpr unsigned DYNAMIC_ACTOR = 1u << ActorProperties::DYNAMIC;
constexpr unsigned KINEMATIC_ACTOR = 1u << ActorProperties::KINEMATIC;

// A shape in group 1 that collides with group 1.
inline ShapeProperties solid()
{
	ShapeProperties s;
	s.collision_filter = CollisionFilter(1, 1);
	return s;
}

inline Matrix4x4 scaled(const Vector3& s, const Vector3& t = {0.0f, 0.0f, 0.0f})
{
	Matrix4x4 m = matrix4x4_identity();
	m.v[0] = s.x;
	m.v[5] = s.y;
	m.v[10] = s.z;
	set_translation(m, t);
	return m;
}

inline Matrix4x4 at(float x, float y, float z)
{
	Matrix4x4 m = matrix4x4_identity();
	set_translation(m, {x, y, z});
	return m;
}

// The world owns the state; a null one makes the default.
inline ActorConnector* make(PhysicsWorld& w, ActorDesc& desc, const Matrix4x4& tm, const char* name = "actor",
                            IInitialShapeState* state = nullptr)
{
	if (!state)
		state = w.allocator().make_new<DefaultInitialShapeState>();
	return w.create_actor(desc, state, tm, nullptr, nullptr, IdString32(name), IdString64("units/test"));
}

// A static actor of one cooked kit object (a triangle mesh, a hull or the
// height field of `field`), borrowed: the actor's shape takes a reference.
inline ActorConnector* cooked_actor(PhysicsWorld& w, int type, void* object, const Matrix4x4& tm,
                                    ActorDesc::HeightFieldShape field = {nullptr, 0, 0, 1.0f, 1.0f, 1.0f, false})
{
	ActorDesc d(w.allocator());
	ActorDesc::Shape& s = d.shape(static_cast<unsigned>(d.add_sphere(1.0f, MaterialProperties(), solid())));
	s.type = type;
	if (type == ActorDesc::MESH_SHAPE) {
		s.mesh.mesh = object;
	} else if (type == ActorDesc::CONVEX_SHAPE) {
		s.convex.mesh = object;
	} else {
		field.height_field = object;
		s.height_field = field;
	}
	return make(w, d, tm, "cooked");
}

}  // namespace kelvaron::test
