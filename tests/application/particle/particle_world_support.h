#pragma once
// What the particle tests that play through a world put into it: a static
// box for ground and named vector fields of one constant value.

#include "application/world/world.h"
#include "engine/physics/actor_desc.h"
#include "engine/physics/physics_world.h"
#include "engine/vector_field/vector_fields.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/vector_field_writer.h"

#include <gtest/gtest.h>

#include <deque>

namespace kelvaron::test {

// A static box of half extents `half` whose top lies at height `top`, in
// group 1 and colliding with it, as the queries of particles meet it.
inline void add_ground_box(PhysicsWorld& pw, const Vector3& half, float top)
{
	ActorDesc desc(pw.allocator());
	ShapeProperties shape;
	shape.collision_filter = CollisionFilter(1, 1);
	desc.add_box(half, MaterialProperties(), shape);
	Matrix4x4 tm = matrix4x4_identity();
	set_translation(tm, {0, 0, top - half.z});
	EXPECT_NE(nullptr, pw.create_actor(desc, pw.allocator().make_new<DefaultInitialShapeState>(), tm, nullptr, nullptr,
	                                   IdString32("ground"), IdString64("test")));
}

// A field of that name with the value v everywhere; its program bytes live
// as long as the test program.
inline void add_constant_field(World& w, IdString32 name, const Vector3& v)
{
	static std::deque<datagen::Bytes> programs;
	programs.push_back(datagen::constant_vector_field(v.x, v.y, v.z));
	vector_field::EffectConfig config;
	config.resource = reinterpret_cast<const VectorLanguageResource*>(programs.back().data());
	config.resource_length = static_cast<unsigned>(programs.back().size());
	vector_field::add(*w.vector_fields()->add(name), config);
}

}  // namespace kelvaron::test
