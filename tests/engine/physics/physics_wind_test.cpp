// Wind over a physics world: the drag each awake simulated body's shapes
// catch from a vector field, where it pushes, the limit that keeps a light
// body from outrunning the air, and what catches nothing.

#include "engine/physics/physx/physx_physics_world.h"
#include "engine/physics/physx/physx_sdk.h"

#include "engine/physics/physics_limits.h"
#include "engine/vector_field/vector_fields.h"
#include "foundation/utility/vector_language.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/vector_field_writer.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "tests/engine/physics/world_actors.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/physics.h"
#include "platform/physics/shape.h"
#include "platform/physics/triangle_mesh.h"
#include "engine/physics/physx/kit_shapes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvaron;

namespace physics_wind_test_file {

using test::PhysicsSetup;
using test::DYNAMIC_ACTOR;
using test::KINEMATIC_ACTOR;

constexpr unsigned NO_GRAVITY = 1u << ActorProperties::DISABLE_GRAVITY;
const CollisionFilter EVERY_GROUP(CollisionFilter::GROUP_MEMBERSHIP_BITS_MASK, CollisionFilter::GROUP_MEMBERSHIP_BITS_MASK);

// A floating ball of radius 1 in the kit (its description 2.5 cm smaller).
ActorConnector* ball(PhysicsWorld& w, float mass, const Vector3& at = {0.0f, 0.0f, 10.0f})
{
	ActorDesc d(w.allocator());
	d.actor().flags = DYNAMIC_ACTOR | NO_GRAVITY;
	d.actor().mass = mass;
	d.add_sphere(0.975f, MaterialProperties(), test::solid());
	return test::make(w, d, test::at(at.x, at.y, at.z), "ball");
}

// A field of one effect that adds v everywhere.
struct Wind {
	explicit Wind(const Vector3& v)
	    : program(datagen::constant_vector_field(v.x, v.y, v.z)), field(vector_field::make(memory_globals::default_allocator()))
	{
		vector_field::EffectConfig c;
		c.resource = reinterpret_cast<const VectorLanguageResource*>(program.data());
		c.resource_length = static_cast<unsigned>(program.size());
		vector_field::add(*field, c);
	}
	~Wind() { vector_field::destroy(memory_globals::default_allocator(), field); }
	operator const VectorField&() const { return *field; }
	Wind(const Wind&) = delete;

	datagen::Bytes program;
	VectorField* field;
};

Wind wind_of(const Vector3& v) { return Wind(v); }

// A field whose program adds its constant "push", set to (x, 0, 0, 0) after
// the program was written: values no program text can hold.
struct PatchedWind {
	explicit PatchedWind(float x)
	    : program(datagen::vector_field_program("add r1, r1, $push(1, 2, 3, 0); end")),
	      field(vector_field::make(memory_globals::default_allocator()))
	{
		VectorLanguageResource& r = *reinterpret_cast<VectorLanguageResource*>(program.data());
		vector_language::patch_global(r, IdString32("push"), vector4(x, 0.0f, 0.0f, 0.0f));
		vector_field::EffectConfig c;
		c.resource = &r;
		c.resource_length = static_cast<unsigned>(program.size());
		vector_field::add(*field, c);
	}
	~PatchedWind() { vector_field::destroy(memory_globals::default_allocator(), field); }
	PatchedWind(const PatchedWind&) = delete;

	datagen::Bytes program;
	VectorField* field;
};

}  // namespace physics_wind_test_file

using namespace physics_wind_test_file;

TEST(PhysicsWind, a_ball_catches_its_drag_above_its_centre_and_a_light_one_no_more_than_the_air_gives)
{
	// 0.5 * 1.225 * 0.47 * pi * 10^2; with mass 0.1 the update's 4/60 s would
	// make 60.3 m/s of it, so it is cut to what reaches the air's 10 m/s.
	const struct {
		float mass;
		float force;
	} cases[] = {{1.0f, 90.44f}, {0.1f, 15.0f}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.mass);
		PhysicsSetup p;
		PhysxPhysicsWorld& w = p.physx();
		ActorConnector* a = ball(w, c.mass);
		w.apply_wind(wind_of({10.0f, 0.0f, 0.0f}), EVERY_GROUP);
		ASSERT_EQ(1u, w.continuous_forces().size());
		const ContinuousForce& f = w.continuous_forces()[0];
		EXPECT_EQ(a, w.actors().dereference(f.actor));
		EXPECT_NEAR(c.force, f.force.x, 0.01f);
		EXPECT_EQ(0.0f, f.force.y);
		EXPECT_EQ(0.0f, f.force.z);
		EXPECT_NEAR(0.0f, f.at.x, 1e-5f);
		EXPECT_NEAR(10.5f, f.at.z, 1e-5f);
		// The next update pushes with it, then drops it.
		w.update(1.0f / 60.0f);
		EXPECT_GT(a->velocity().x, 0.0f);
		EXPECT_EQ(0u, w.continuous_forces().size());
	}
}

// A field's program may give any value: air faster than bodies are simulated
// blows as fast as they may go, and a value that is not finite pushes nothing.
TEST(PhysicsWind, air_beyond_the_fastest_body_blows_at_that_speed_and_air_that_is_not_finite_not_at_all)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	ActorConnector* a = ball(w, 0.1f);
	const PatchedWind gale(1e30f);
	w.apply_wind(*gale.field, EVERY_GROUP);
	ASSERT_EQ(1u, w.continuous_forces().size());
	// Cut to what brings the ball to the air's speed within the update's 4/60 s.
	EXPECT_NEAR(physics_limits::MAX_SPEED * 0.1f / (4.0f / 60.0f), w.continuous_forces()[0].force.x, 1.0f);
	w.update(1.0f / 60.0f);
	EXPECT_GT(a->velocity().x, 0.0f);
	EXPECT_LE(a->velocity().x, physics_limits::MAX_SPEED);

	for (float x : {NAN, INFINITY}) {
		const PatchedWind broken(x);
		w.apply_wind(*broken.field, EVERY_GROUP);
		EXPECT_EQ(0u, w.continuous_forces().size()) << x;
		w.update(1.0f / 60.0f);
		EXPECT_TRUE(std::isfinite(a->velocity().x));
	}
}

TEST(PhysicsWind, a_ball_moving_with_the_air_and_shapes_the_filter_misses_catch_nothing)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	ActorConnector* a = ball(w, 1.0f);
	a->set_velocity({10.0f, 0.0f, 0.0f});
	w.apply_wind(wind_of({10.0f, 0.0f, 0.0f}), EVERY_GROUP);
	ASSERT_EQ(1u, w.continuous_forces().size());
	EXPECT_EQ(0.0f, length(w.continuous_forces()[0].force));
	w.update(0.0f);

	// The ball is in group 1 and collides with group 1.
	const struct {
		CollisionFilter filter;
		unsigned records;
	} filters[] = {{CollisionFilter(0, 0), 0}, {CollisionFilter(2, 2), 0}, {CollisionFilter(1, 0), 1}, {CollisionFilter(0, 1), 1}};
	for (const auto& f : filters) {
		w.apply_wind(wind_of({0.0f, 5.0f, 0.0f}), f.filter);
		EXPECT_EQ(f.records, w.continuous_forces().size());
		w.update(0.0f);
	}
}

TEST(PhysicsWind, sleeping_bodies_and_shapes_without_a_cross_section_catch_nothing)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	const datagen::Bytes mesh_bytes = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
	px::TriangleMesh* mesh = p.sdk.physx().physics().create_triangle_mesh(mesh_bytes.data(), mesh_bytes.size());
	ASSERT_NE(nullptr, mesh);
	ActorDesc d(w.allocator());
	d.actor().flags = DYNAMIC_ACTOR | NO_GRAVITY;
	// Collision off: a body that simulates takes no mesh.
	ShapeProperties off = test::solid();
	off.flags = 1u << ShapeProperties::DISABLE_COLLISION;
	ActorDesc::Shape& m = d.shape(static_cast<unsigned>(d.add_sphere(1.0f, MaterialProperties(), off)));
	m.type = ActorDesc::MESH_SHAPE;
	m.mesh.mesh = mesh;
	d.add_sphere(0.5f, MaterialProperties(), test::solid());
	test::make(w, d, test::at(0.0f, 0.0f, 20.0f), "mesh and ball");
	mesh->release();
	ball(w, 1.0f, {5.0f, 0.0f, 10.0f})->put_to_sleep();
	// Sleep takes it out of the awake set at the next step's report.
	w.update(1.0f / 60.0f);
	ASSERT_EQ(1u, w.awake_dynamic_connectors().size());
	w.apply_wind(wind_of({10.0f, 0.0f, 0.0f}), EVERY_GROUP);
	// Only the sphere of the awake body.
	ASSERT_EQ(1u, w.continuous_forces().size());
	EXPECT_NEAR(0.5f * 1.225f * 0.47f * 3.1415927f * 0.525f * 0.525f * 100.0f, w.continuous_forces()[0].force.x, 1e-3f);
}

TEST(PhysicsWind, each_kind_of_shape_has_its_cross_section_half_size_and_drag)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	const datagen::Bytes hull_bytes = datagen::cooked_box_hull(0.5f, 1.0f, 1.5f);
	px::ConvexMesh* hull = p.sdk.physx().physics().create_convex_mesh(hull_bytes.data(), hull_bytes.size());
	ASSERT_NE(nullptr, hull);
	ActorDesc d(w.allocator());
	d.add_sphere(0.975f, MaterialProperties(), test::solid());
	d.add_capsule(0.475f, 2.0f, MaterialProperties(), test::solid());
	d.add_box({0.975f, 1.975f, 2.975f}, MaterialProperties(), test::solid());
	ActorDesc::Shape& convex = d.shape(static_cast<unsigned>(d.add_sphere(1.0f, MaterialProperties(), test::solid())));
	convex.type = ActorDesc::CONVEX_SHAPE;
	convex.convex.mesh = hull;
	d.add_plane({0.0f, 0.0f, 1.0f}, MaterialProperties(), test::solid());
	// The hull stretched by the actor: its bounds are taken as cooked.
	Matrix4x4 stretched = matrix4x4_identity();
	stretched.v[0] = 2.0f;
	ActorConnector* a = test::make(w, d, stretched);
	hull->release();
	const KitShapes shapes(a->internal_actor());
	const float pi = 3.1415927f;
	// The stretch is baked into the solids: their sizes are read back.
	px::SphereGeometry sg;
	shapes[0].get_sphere_geometry(sg);
	px::CapsuleGeometry cg;
	shapes[1].get_capsule_geometry(cg);
	px::BoxGeometry bg;
	shapes[2].get_box_geometry(bg);
	const float bx = 2 * bg.half_extents.x, by = 2 * bg.half_extents.y, bz = 2 * bg.half_extents.z;
	const struct {
		const char* what;
		float area, radius, drag;
	} expected[] = {
	    {"sphere", pi * sg.radius * sg.radius, sg.radius, 0.47f},
	    {"capsule", pi * cg.radius * cg.radius + 2 * cg.radius * 2 * cg.half_height, cg.radius + cg.half_height, 0.47f},
	    {"box", (bx * by + bx * bz + by * bz) / 3, (bx + by + bz) / 6, 1.0f},
	    {"hull", (1 * 2 + 1 * 3 + 2 * 3) / 3.0f, (1 + 2 + 3) / 6.0f, 0.8f},
	    {"plane", 0, 0, 0},
	};
	ASSERT_EQ(5u, shapes.size());
	for (unsigned i = 0; i < 5; ++i) {
		SCOPED_TRACE(expected[i].what);
		const PhysxPhysicsWorld::ShapeWindProperties got = PhysxPhysicsWorld::get_shape_wind_properties(shapes[i]);
		EXPECT_NEAR(expected[i].area, got.area, 1e-4f);
		EXPECT_NEAR(expected[i].radius, got.radius, 1e-4f);
		EXPECT_EQ(expected[i].drag, got.drag_coefficient);
	}
}
