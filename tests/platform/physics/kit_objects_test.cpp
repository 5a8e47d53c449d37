// The kit's objects: set-up, counts per type for leak checks, shared objects
// kept by the shapes that use them, memory through the allocator callback,
// reports through the error callback, and what is refused as an invalid
// parameter without being applied.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/metadata.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace physics_test;

// One error recorder serves the whole test and is not cleared, so the expected counts are running
// totals. INVALID_PARAMETER goes 1, 2 with the two wrong version numbers; INVALID_OPERATION goes
// 1, 2, 3 with the second foundation, the second physics object and the early release of the
// foundation. A call added in the middle shifts the later totals.
TEST(KitSetUp, refuses_another_version_and_a_second_foundation)
{
	CountingAllocator allocator;
	RecordingErrors errors;
	// No foundation exists yet, so the refusal has to reach the error callback handed to this very
	// call.
	EXPECT_EQ(nullptr, px::create_foundation(0x03030000, allocator, errors));
	EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_PARAMETER));
	px::Foundation* f = px::create_foundation(px::KIT_VERSION, allocator, errors);
	ASSERT_NE(nullptr, f);
	EXPECT_EQ(nullptr, px::create_foundation(px::KIT_VERSION, allocator, errors));
	EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_OPERATION));
	EXPECT_EQ(nullptr, px::create_base_physics(0x03020300, *f, px::TolerancesScale()));
	px::Physics* p = px::create_base_physics(px::KIT_VERSION, *f, px::TolerancesScale());
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(nullptr, px::create_base_physics(px::KIT_VERSION, *f, px::TolerancesScale()));
	// The foundation outlives the physics object.
	EXPECT_EQ(2, errors.count(px::ErrorCode::INVALID_PARAMETER));
	EXPECT_EQ(2, errors.count(px::ErrorCode::INVALID_OPERATION));
	// This release is refused because the physics object still lives. It leaves f valid, and the
	// same pointer is released for good further down, after p.
	f->release();
	EXPECT_EQ(3, errors.count(px::ErrorCode::INVALID_OPERATION));
	p->release();
	f->release();
	// Zero live blocks covers the refused calls too: none of them may keep memory it took before
	// it failed.
	EXPECT_EQ(0, allocator.live.load());
}

// Sends one report per code and expects them back in the same order with the same text. The codes
// are single bits, from 1 to 256.
TEST(KitSetUp, the_test_hook_reports_every_code_through_the_error_callback)
{
	CountingAllocator allocator;
	RecordingErrors errors;
	px::Foundation* f = px::create_foundation(px::KIT_VERSION, allocator, errors);
	ASSERT_NE(nullptr, f);
	const int codes[] = {1, 2, 4, 8, 16, 32, 64, 128, 256};
	for (int code : codes)
		px::report_error_for_test(*f, code, "Dropping contacts in sphere vs mesh", "kit.cpp", 42);
	// An ASSERT, since the loop below indexes the reports by position and would read past the end
	// if one were missing.
	ASSERT_EQ(std::size(codes), errors.reports.size());
	for (size_t i = 0; i < std::size(codes); ++i) {
		EXPECT_EQ(codes[i], errors.reports[i].code);
		EXPECT_EQ("Dropping contacts in sphere vs mesh", errors.reports[i].message);
	}
	f->release();
}

// Adds nothing to PhysicsKit; the scene, physics object, default material and recorders used below
// come from there, as does the teardown that ends each test.
class KitObjects : public PhysicsKit {};

// Follows the count of each type through three stages: created, released by the creator while
// shapes still hold on, and released by the last shape. An object leaves its count when its last
// reference goes, not when release is first called on it.
TEST_F(KitObjects, counts_per_type_follow_creation_and_release)
{
	datagen::Bytes mesh_bytes = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
	datagen::Bytes hull_bytes = datagen::cooked_box_hull(1, 1, 1);
	datagen::Bytes field_bytes = datagen::cooked_height_field(2, 2, std::vector<datagen::CookedHeightSample>(4));
	px::TriangleMesh* mesh = physics->create_triangle_mesh(mesh_bytes.data(), mesh_bytes.size());
	px::ConvexMesh* hull = physics->create_convex_mesh(hull_bytes.data(), hull_bytes.size());
	px::HeightField* field = physics->create_height_field(field_bytes.data(), field_bytes.size());
	px::Material* extra = physics->create_material(0.1f, 0.1f, 0.2f);
	px::ClothFabric* cloth = physics->create_cloth_fabric_for_test();
	ASSERT_TRUE(mesh && hull && field && extra && cloth);
	// The fixture's own scene is the one counted here.
	EXPECT_EQ(1u, physics->get_nb_scenes());
	EXPECT_EQ(1u, physics->get_nb_triangle_meshes());
	EXPECT_EQ(1u, physics->get_nb_convex_meshes());
	EXPECT_EQ(1u, physics->get_nb_height_fields());
	// Two materials: the fixture's and the extra one.
	EXPECT_EQ(2u, physics->get_nb_materials());
	EXPECT_EQ(1u, physics->get_nb_cloth_fabrics());

	// A shape keeps what it uses after its creator let go.
	px::RigidStatic* holder = physics->create_rigid_static(px::Transform());
	holder->create_shape(px::ConvexMeshGeometry(hull), *extra);
	holder->create_shape(px::TriangleMeshGeometry(mesh), *extra);
	holder->create_shape(px::HeightFieldGeometry(field), *extra);
	// One reference from its creator and one from the shape.
	EXPECT_EQ(2u, hull->get_reference_count());
	// One reference from its creator and one from each of the three shapes: 1 + 3 = 4.
	EXPECT_EQ(4u, extra->get_reference_count());
	hull->release();
	mesh->release();
	field->release();
	extra->release();
	// No shape uses the cloth fabric, so this drops its last reference and its count falls to 0 at
	// once, while the mesh, hull and field stay at 1.
	cloth->release();
	EXPECT_EQ(1u, physics->get_nb_triangle_meshes());
	EXPECT_EQ(1u, physics->get_nb_convex_meshes());
	EXPECT_EQ(1u, physics->get_nb_height_fields());
	EXPECT_EQ(2u, physics->get_nb_materials());
	EXPECT_EQ(0u, physics->get_nb_cloth_fabrics());
	// The hull may still be read after its release because the holder's shape owns the remaining
	// reference. After the holder goes, the pointer is dead.
	EXPECT_EQ(1u, hull->get_reference_count());
	// Releasing the actor releases its shapes, and with them the last references to the mesh,
	// hull, field and extra material. The fixture's material is the one left.
	holder->release();
	EXPECT_EQ(0u, physics->get_nb_triangle_meshes());
	EXPECT_EQ(0u, physics->get_nb_convex_meshes());
	EXPECT_EQ(0u, physics->get_nb_height_fields());
	EXPECT_EQ(1u, physics->get_nb_materials());
}

// Checks that a type test accepts the concrete type and its bases but not a sibling: a dynamic
// body is also a rigid body and a rigid actor, while a static one is not a rigid body. A cast to a
// type that does not fit gives null.
TEST_F(KitObjects, type_tests_follow_the_concrete_type)
{
	px::RigidDynamic* body = dynamic_sphere(px::Vec3(0, 0, 0), 1);
	px::RigidStatic* wall = static_box(px::Vec3(5, 0, 0), px::Vec3(1, 1, 1));
	px::Shape* shape;
	body->get_shapes(&shape, 1);
	EXPECT_TRUE(body->is<px::RigidDynamic>());
	EXPECT_TRUE(body->is<px::RigidBody>());
	EXPECT_TRUE(body->is<px::RigidActor>());
	EXPECT_FALSE(body->is<px::RigidStatic>());
	EXPECT_TRUE(wall->is<px::RigidStatic>());
	EXPECT_FALSE(wall->is<px::RigidBody>());
	EXPECT_EQ(nullptr, wall->as<px::RigidDynamic>());
	EXPECT_TRUE(shape->is<px::Shape>());
	EXPECT_TRUE(material->is<px::Material>());
	EXPECT_EQ(px::ConcreteType::MATERIAL, material->get_concrete_type());
	EXPECT_EQ(px::ActorType::RIGID_DYNAMIC, body->get_type());
	EXPECT_EQ(1u, scene->get_nb_actors(px::ActorTypeSelectionFlag::RIGID_STATIC));
	EXPECT_EQ(2u, scene->get_nb_actors(px::ActorTypeSelectionFlag::RIGID_STATIC | px::ActorTypeSelectionFlag::RIGID_DYNAMIC));
	// The buffer has room for two, so a filter that let the static wall through would show up as a
	// count of 2.
	px::Actor* dynamics[2] = {};
	EXPECT_EQ(1u, scene->get_actors(px::ActorTypeSelectionFlag::RIGID_DYNAMIC, dynamics, 2));
	EXPECT_EQ(body, dynamics[0]);
}

// The counter read here is the one for the library's own allocations, taken after the fixture's
// set-up, so the growth comes from the actors and steps of this test alone.
TEST_F(KitObjects, the_library_allocates_through_the_callback_and_gives_it_all_back)
{
	long before = allocator.library.load();
	static_box(px::Vec3(0, 0, -0.5f), px::Vec3(5, 5, 0.5f));
	for (int i = 0; i < 20; ++i)
		dynamic_sphere(px::Vec3(float(i % 5) - 2, float(i / 5) - 2, 1 + i * 0.1f), 0.4f);
	step(60);
	EXPECT_GT(allocator.library.load(), before);
	// The fixture's teardown checks that every allocation came back.
}

// A primitive shape is one block with the library's shape inside it (a new
// geometry's library shape is made beside the old one), and bodies keep their
// place on the library's list of moving bodies: actors made and released in
// other orders than each other, shapes replaced, geometries changed and bodies
// made kinematic and back must each still move, answer queries and contacts
// as themselves and give all their memory back.
TEST_F(KitObjects, actors_made_and_released_in_any_order_keep_their_own_shapes)
{
	px::RigidStatic* floor = static_box(px::Vec3(0, 0, -0.5f), px::Vec3(60, 60, 0.5f));
	px::RigidDynamic* single = physics->create_rigid_dynamic(px::Transform(px::Vec3(-20, -20, 5)));
	// Taken after the actor is made, so that the difference below counts only what create_shape
	// allocates.
	const long before = allocator.total.load();
	ASSERT_NE(nullptr, single->create_shape(px::SphereGeometry(0.5f), *material));
	EXPECT_EQ(1, allocator.total.load() - before);
	single->release();

	// What each living actor is expected to look like: the geometry type of the shape it lists
	// first, and how many shapes it has. Every release below must also erase the entry, or check
	// and rise would use a freed actor.
	struct Body {
		px::RigidDynamic* actor;
		px::GeometryType::Enum first;
		uint32_t shapes;
	};
	std::vector<Body> bodies;
	// Builds body i with a mix of histories chosen by remainders: i % 4 picks the shapes, i % 5 ==
	// 0 replaces the first shape, and i % 7 == 0 changes a box's size twice. Body 0 goes through
	// all of it: a sphere, released, a box in its place, then two new sizes. Body 14 is a capsule
	// and skips the size changes.
	auto make = [&](int i, float y0) {
		// A grid of six columns, 3 m apart, so that bodies start clear of each other and a ray
		// from above meets just one. With y0 = -10, body 8 starts at (2 * 3 - 8, 1 * 3 - 10) =
		// (-2, -7).
		const px::Vec3 at(float(i % 6) * 3 - 8, float(i / 6) * 3 + y0, 0.6f);
		px::RigidDynamic* a = physics->create_rigid_dynamic(px::Transform(at));
		px::Shape* first = nullptr;
		switch (i % 4) {
		case 0: first = a->create_shape(px::SphereGeometry(0.5f), *material); break;
		case 1: first = a->create_shape(px::BoxGeometry(0.5f, 0.5f, 0.5f), *material); break;
		case 2: first = a->create_shape(px::CapsuleGeometry(0.4f, 0.3f), *material); break;
		default:
			first = a->create_shape(px::BoxGeometry(0.5f, 0.5f, 0.5f), *material);
			// The second shape needs its own filter data; the call after the switch sets it on the
			// first shape only.
			a->create_shape(px::SphereGeometry(0.3f), *material, px::Transform(px::Vec3(0, 0, 0.6f)))
			    ->set_simulation_filter_data(words(1, 1));
			break;
		}
		first->set_simulation_filter_data(words(1, 1));
		// Remainders 1 and 3 are the cases that made a box. The size changes depend on this,
		// because set_geometry refuses a geometry of another type.
		bool box = i % 4 == 1 || i % 4 == 3;
		if (i % 5 == 0) {
			first->release();
			first = a->create_shape(px::BoxGeometry(0.4f, 0.4f, 0.4f), *material);
			// The replacement is a new shape and takes nothing over from the released one, so the
			// filter words are set again.
			first->set_simulation_filter_data(words(1, 1));
			box = true;
		}
		if (i % 7 == 0 && box) {
			// Each change builds the library's new shape beside the old one.
			first->set_geometry(px::BoxGeometry(0.3f, 0.3f, 0.3f));
			first->set_geometry(px::BoxGeometry(0.45f, 0.45f, 0.45f));
		}
		scene->add_actor(*a);
		// The first listed shape is read back rather than assumed. Body 15 has two shapes and its
		// first is released and replaced, so the new box need not be the one listed first.
		px::Shape* listed;
		a->get_shapes(&listed, 1);
		bodies.push_back({a, listed->get_geometry_type(), a->get_nb_shapes()});
	};
	// Compares each living body with its record, then shoots a ray down on it from 3 m above its
	// centre. The ray is long enough to go on to the floor, so a body missing from the queries
	// gives the wrong actor rather than no hit. An ASSERT that fails in here leaves only this
	// lambda; the test itself goes on.
	auto check = [&](const char* when) {
		for (const Body& b : bodies) {
			ASSERT_EQ(b.shapes, b.actor->get_nb_shapes()) << when;
			px::Shape* shape;
			b.actor->get_shapes(&shape, 1);
			EXPECT_EQ(b.first, shape->get_geometry_type()) << when;
			EXPECT_EQ(b.actor, &shape->get_actor()) << when;
			px::RaycastHit hit;
			const px::Vec3 above = b.actor->get_global_pose().p + px::Vec3(0, 0, 3);
			ASSERT_TRUE(scene->raycast_single(above, px::Vec3(0, 0, -1), 10, px::SceneQueryFlag::DISTANCE, hit)) << when;
			EXPECT_EQ(b.actor, hit.actor) << when;
		}
		// Looks at all contacts recorded since the last clear, so events must be cleared after
		// actors are released and before the next step. Older records name those actors without
		// the deleted flag and would fail here.
		for (const Contact& c : events.contacts)
			for (int k = 0; k < 2; ++k) {
				// The lost touches of a released actor name it as deleted.
				if (c.header_flags & (k == 0 ? px::ContactPairHeaderFlag::DELETED_ACTOR_0 : px::ContactPairHeaderFlag::DELETED_ACTOR_1))
					continue;
				px::RigidActor* a = c.actors[k];
				EXPECT_TRUE(a == floor || std::any_of(bodies.begin(), bodies.end(), [&](const Body& b) { return b.actor == a; }))
				    << when << ": a contact names an actor that is gone";
			}
	};

	// Every body left is still moved by the step (on the library's list of
	// moving bodies): each rises when thrown up.
	auto rise = [&](const char* when) {
		// Heights are matched to bodies by index, so the list must not change between the two
		// loops. With a step of 1/60 s, 5 m/s lifts a body about 0.08 m even after gravity, which
		// clears the 0.05 m asked for.
		std::vector<float> heights;
		for (const Body& b : bodies) {
			b.actor->set_linear_velocity(px::Vec3(0, 0, 5));
			heights.push_back(b.actor->get_global_pose().p.z);
		}
		step();
		for (size_t i = 0; i < bodies.size(); ++i)
			EXPECT_GT(bodies[i].actor->get_global_pose().p.z, heights[i] + 0.05f) << when << ": body " << i << " did not move";
	};

	// Four rows of six, at y from -10 to -1.
	for (int i = 0; i < 24; ++i)
		make(i, -10);
	step(20);
	check("made");
	EXPECT_GT(events.count(px::PairFlag::NOTIFY_TOUCH_FOUND), 0);
	// Every third goes, last made first, and new ones come into the freed memory.
	for (int i = 21; i >= 0; i -= 3) {
		// Going from the highest index down keeps the lower ones valid after each erase. Indices
		// 21, 18 down to 0 are eight bodies, which leaves 16.
		bodies[size_t(i)].actor->release();
		bodies.erase(bodies.begin() + i);
	}
	// Drops the records that name the released bodies, and makes the touch count below speak for
	// the new bodies' landing.
	events.clear();
	// Ten more bodies in rows at y 10 and 13, away from the first batch; 26 are alive now.
	for (int i = 0; i < 10; ++i)
		make(i, 10);
	step(20);
	check("after releases");
	EXPECT_GT(events.count(px::PairFlag::NOTIFY_TOUCH_FOUND), 0);
	rise("after releases");
	step(30);
	// Bodies that were kinematic while others went move again with the rest.
	std::vector<px::RigidDynamic*> kinematic;
	// Indices 0, 4 up to 24: seven of the 26 bodies become kinematic.
	for (size_t i = 0; i < bodies.size(); i += 4) {
		bodies[i].actor->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, true);
		kinematic.push_back(bodies[i].actor);
	}
	// Removes indices 24, 19, 14, 9 and 4. Of these 24 and 4 are kinematic and the others are not,
	// so bodies of both kinds leave while others are still kinematic. That leaves 21 bodies, five
	// of them kinematic.
	for (int i = int(bodies.size()) - 2; i > 0; i -= 5) {
		// The actor has to leave this list before it is released, since the loop below calls each
		// actor still in it. For one that is not kinematic the erase does nothing.
		kinematic.erase(std::remove(kinematic.begin(), kinematic.end(), bodies[size_t(i)].actor), kinematic.end());
		bodies[size_t(i)].actor->release();
		bodies.erase(bodies.begin() + i);
	}
	for (px::RigidDynamic* a : kinematic)
		a->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, false);
	// The check after the rise must see only contacts of the step taken inside rise, not those of
	// bodies just released.
	events.clear();
	rise("after kinematic switches");
	check("after kinematic switches");
	// The rest go odd places first, while a step runs (kept for its end).
	scene->simulate(1.0f / 60.0f);
	// With 21 bodies this takes indices 20, 18 down to 0, eleven in all, and leaves ten.
	for (int i = int(bodies.size()) - 1; i >= 0; i -= 2) {
		bodies[size_t(i)].actor->release();
		bodies.erase(bodies.begin() + i);
	}
	// The step has to be fetched before rise, which sets velocities and starts a step of its own.
	ASSERT_TRUE(scene->fetch_results(true));
	rise("after releases in a step");
	for (const Body& b : bodies)
		b.actor->release();
	bodies.clear();
	events.clear();
	step();
	// Only the floor is left: the single actor went at the start and every body has been released.
	EXPECT_EQ(1u, scene->get_nb_actors(px::ActorTypeSelectionFlag::RIGID_STATIC | px::ActorTypeSelectionFlag::RIGID_DYNAMIC));
	// The fixture's teardown checks that every allocation came back.
}

// Leaves behind one object of each awkward kind: an actor that was never added to a scene, a
// material and a hull no shape uses, and a body still in the scene. Releasing the scene alone
// would not reach the first three.
TEST_F(KitObjects, the_physics_object_releases_what_its_owner_forgot)
{
	physics->create_rigid_dynamic(px::Transform())->create_shape(px::SphereGeometry(1), *material);
	physics->create_material(1, 1, 0);
	datagen::Bytes hull_bytes = datagen::cooked_box_hull(1, 1, 1);
	physics->create_convex_mesh(hull_bytes.data(), hull_bytes.size());
	dynamic_sphere(px::Vec3(0, 0, 0), 1);
	// Teardown releases the physics object and finds nothing left.
}

// Runs each bad call on one healthy body, expects exactly one INVALID_PARAMETER from it, and
// afterwards reads everything back to see that no value got through.
TEST_F(KitObjects, invalid_geometry_and_poses_are_reported_and_not_applied)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	px::RigidDynamic* body = dynamic_sphere(px::Vec3(1, 2, 3), 0.5f);
	px::Shape* shape;
	body->get_shapes(&shape, 1);
	px::Transform before = body->get_global_pose();

	struct Case {
		const char* what;
		std::function<bool()> call;  // true when something came back
	};
	// Creating calls return whether an object came back. Setters have no result to test, so they
	// return false and are judged by the error count here and by the values read back after the
	// loop.
	const Case cases[] = {
	    {"sphere of radius 0", [&] { return body->create_shape(px::SphereGeometry(0), *material) != nullptr; }},
	    {"sphere of negative radius", [&] { return body->create_shape(px::SphereGeometry(-1), *material) != nullptr; }},
	    {"sphere of radius NaN", [&] { return body->create_shape(px::SphereGeometry(nan), *material) != nullptr; }},
	    {"flat box", [&] { return body->create_shape(px::BoxGeometry(1, 0, 1), *material) != nullptr; }},
	    {"capsule of negative half height", [&] { return body->create_shape(px::CapsuleGeometry(1, -0.5f), *material) != nullptr; }},
	    {"convex without a mesh", [&] { return body->create_shape(px::ConvexMeshGeometry(nullptr), *material) != nullptr; }},
	    {"height field scaled by 0", [&] { return body->create_shape(px::HeightFieldGeometry(nullptr, 0, 0, 1, 1), *material) != nullptr; }},
	    {"shape at a NaN pose", [&] { return body->create_shape(px::SphereGeometry(1), *material, px::Transform(px::Vec3(nan, 0, 0))) != nullptr; }},
	    {"shape turned by a quaternion of length 2", [&] { return body->create_shape(px::SphereGeometry(1), *material, px::Transform(px::Quat(0, 0, 0, 2))) != nullptr; }},
	    {"dynamic actor at infinity", [&] { return physics->create_rigid_dynamic(px::Transform(px::Vec3(inf, 0, 0))) != nullptr; }},
	    {"static actor at a NaN rotation", [&] { return physics->create_rigid_static(px::Transform(px::Quat(nan, 0, 0, 1))) != nullptr; }},
	    {"material with negative friction", [&] { return physics->create_material(-1, 0, 0) != nullptr; }},
	    {"material with restitution 2", [&] { return physics->create_material(0, 0, 2) != nullptr; }},
	    {"global pose NaN", [&] { body->set_global_pose(px::Transform(px::Vec3(0, nan, 0))); return false; }},
	    {"velocity infinite", [&] { body->set_linear_velocity(px::Vec3(0, 0, -inf)); return false; }},
	    {"angular velocity NaN", [&] { body->set_angular_velocity(px::Vec3(nan, 0, 0)); return false; }},
	    {"force NaN", [&] { body->add_force(px::Vec3(nan, 0, 0)); return false; }},
	    {"mass 0", [&] { body->set_mass(0); return false; }},
	    {"inertia negative", [&] { body->set_mass_space_inertia_tensor(px::Vec3(-1, 1, 1)); return false; }},
	    {"damping NaN", [&] { body->set_linear_damping(nan); return false; }},
	    {"centre of mass NaN", [&] { body->set_cmass_local_pose(px::Transform(px::Vec3(nan, 0, 0))); return false; }},
	    {"sphere changed to radius -1", [&] { shape->set_geometry(px::SphereGeometry(-1)); return false; }},
	    {"sphere changed to a box", [&] { shape->set_geometry(px::BoxGeometry(1, 1, 1)); return false; }},
	    {"shape moved to a NaN pose", [&] { shape->set_local_pose(px::Transform(px::Vec3(0, 0, nan))); return false; }},
	    {"gravity NaN", [&] { scene->set_gravity(px::Vec3(0, 0, nan)); return false; }},
	    {"step of 0 s", [&] { scene->simulate(0); return false; }},
	};
	for (const Case& c : cases) {
		// Cleared for each case, so that a count of 1 means this call reported once, neither
		// silently refusing nor reporting twice.
		errors.clear();
		EXPECT_FALSE(c.call()) << c.what;
		EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_PARAMETER)) << c.what;
	}
	errors.clear();
	// Exact comparison is right here: no step has run, so the values must be the very ones the
	// body was made with.
	EXPECT_EQ(before, body->get_global_pose());
	EXPECT_EQ(px::Vec3(0, 0, 0), body->get_linear_velocity());
	EXPECT_EQ(px::Vec3(0, 0, 0), body->get_angular_velocity());
	EXPECT_EQ(1.0f, body->get_mass());
	// None of the refused create_shape calls may leave a shape attached; the one counted is the
	// original sphere.
	EXPECT_EQ(1u, body->get_nb_shapes());
	px::SphereGeometry sphere;
	ASSERT_TRUE(shape->get_sphere_geometry(sphere));
	EXPECT_EQ(0.5f, sphere.radius);
	EXPECT_EQ(px::Transform(), shape->get_local_pose());
	EXPECT_EQ(px::Vec3(0, 0, -9.82f), scene->get_gravity());
	// The refused step of 0 s must not leave the scene in a step, or the ordinary step below could
	// not start.
	EXPECT_FALSE(scene->is_simulating());
	step();
	EXPECT_TRUE(errors.reports.empty());
}

// Two separate refusals: a triangle mesh cannot be a trigger at all, and a sphere can be one only
// once its simulation flag is off.
TEST_F(KitObjects, trigger_flags_are_refused_where_the_kit_cannot_take_them)
{
	datagen::Bytes mesh_bytes = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
	px::TriangleMesh* mesh = physics->create_triangle_mesh(mesh_bytes.data(), mesh_bytes.size());
	px::RigidStatic* holder = physics->create_rigid_static(px::Transform());
	px::Shape* mesh_shape = holder->create_shape(px::TriangleMeshGeometry(mesh), *material);
	px::Shape* ball = holder->create_shape(px::SphereGeometry(1), *material);
	// set_flags replaces the whole set, so simulation is not asked for here and the refusal is due
	// to the mesh alone.
	mesh_shape->set_flags(px::ShapeFlag::TRIGGER_SHAPE);
	EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_PARAMETER));
	// A trigger does not simulate: the simulation flag goes first.
	ball->set_flag(px::ShapeFlag::TRIGGER_SHAPE, true);
	// Still 2 after the next two calls: taking the flags in the right order adds no report.
	EXPECT_EQ(2, errors.count(px::ErrorCode::INVALID_PARAMETER));
	ball->set_flag(px::ShapeFlag::SIMULATION_SHAPE, false);
	ball->set_flag(px::ShapeFlag::TRIGGER_SHAPE, true);
	EXPECT_EQ(2, errors.count(px::ErrorCode::INVALID_PARAMETER));
	// The scene query and visualization flags were never set here; they are defaults, and changing
	// single flags must leave them alone.
	EXPECT_EQ(px::ShapeFlags(px::ShapeFlag::TRIGGER_SHAPE | px::ShapeFlag::SCENE_QUERY_SHAPE | px::ShapeFlag::VISUALIZATION),
	          ball->get_flags());
	errors.clear();
	holder->release();
	mesh->release();
}

// Two parameters get different values, so a store shared between them would show. Both 1.5 and
// 0.25 are exact as floats, which allows comparing for equality.
TEST_F(KitObjects, visualization_parameters_are_kept_per_scene)
{
	EXPECT_EQ(0.0f, scene->get_visualization_parameter(px::VisualizationParameter::SCALE));
	EXPECT_TRUE(scene->set_visualization_parameter(px::VisualizationParameter::SCALE, 1.5f));
	EXPECT_TRUE(scene->set_visualization_parameter(px::VisualizationParameter::JOINT_LIMITS, 0.25f));
	EXPECT_EQ(1.5f, scene->get_visualization_parameter(px::VisualizationParameter::SCALE));
	EXPECT_EQ(0.25f, scene->get_visualization_parameter(px::VisualizationParameter::JOINT_LIMITS));
	// NUM_VALUES is the number of parameters and not one of them, so it must be refused and
	// reported.
	EXPECT_FALSE(scene->set_visualization_parameter(px::VisualizationParameter::NUM_VALUES, 1));
	EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_PARAMETER));
	errors.clear();
}

TEST_F(KitObjects, the_metadata_dump_lists_the_kits_types)
{
	// The stream takes its memory from the kit's allocator and is freed at the end of the test,
	// before the fixture's teardown counts what is left.
	px::DefaultMemoryOutputStream stream(foundation->get_allocator_callback());
	px::dump_meta_data(stream, *physics);
	// Built with an explicit size, so the text need not end in a zero byte.
	std::string text(reinterpret_cast<const char*>(stream.get_data()), stream.get_size());
	// Position 0 means the dump begins with this header, not just that it contains it.
	EXPECT_EQ(0u, text.find("physics kit metadata 1\n"));
	// The newline in front ties the number to the start of a line, so type 1 is not found inside
	// an 11, and the space behind ends the name. The header's own newline serves the first entry.
	for (const char* line : {"\n1 HeightField ", "\n2 ConvexMesh ", "\n3 TriangleMesh ", "\n4 ClothFabric ",
	                         "\n5 RigidDynamic ", "\n6 RigidStatic ", "\n7 Shape ", "\n8 Material "})
		EXPECT_NE(std::string::npos, text.find(line)) << line;
}

}  // namespace
