#pragma once
// Actors for tests that need one in a physics world: a sphere made through
// the world's create_actor, static unless asked otherwise, in group 1 and
// colliding with it (queries with the default filter meet members of any
// group, and never a shape in none).

#include "engine/physics/actor_desc.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_world.h"

namespace kelvaron::test {

inline ActorConnector* make_test_actor(PhysicsWorld& pw, Level* level, Unit* unit, IdString32 name,
                                       const Matrix4x4& tm = matrix4x4_identity(), bool dynamic = false)
{
	ActorDesc desc(pw.allocator());
	if (dynamic)
		desc.actor().flags |= 1u << ActorProperties::DYNAMIC;
	ShapeProperties shape;
	shape.collision_filter = CollisionFilter(1, 1);
	desc.add_sphere(0.5f, MaterialProperties(), shape);
	return pw.create_actor(desc, pw.allocator().make_new<DefaultInitialShapeState>(), tm, level, unit, name,
	                       IdString64("test"));
}

}  // namespace kelvaron::test
