/*
 * Spawns units and cooked physics actors in test worlds and reads them back through the engine
 * tables as a plug-in would, by opaque handles and plain records. Handles are the engine's own
 * pointers under another type, so results can be compared with the objects behind them. Queries
 * answer 1 and fill the caller's record, or answer 0, as for a shape of another kind or a ray that
 * hits nothing. Each test sets up its services first, then a world on them, then the unit or
 * actors it examines. A shape index out of range is fatal instead of answering 0.
 */
#include "application/plugin/engine_api.h"
#include "application/plugin/plugin_interface.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/engine/physics/world_actors.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/triangle_mesh.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvaron {

namespace plugin_world_tables_test_file {

// The table arrives as void*, so the compiler cannot check that T belongs to the id; the caller
// has to pair them correctly.
template <class T>
const T& table(unsigned id)
{
	return *static_cast<const T*>(plugin_interface::get_engine_api(id));
}

UnitObject* object(Unit* u) { return reinterpret_cast<UnitObject*>(u); }

// A unit with one actor of three shapes: a sphere of radius 1 at x = 2, a box
// and a capsule.
datagen::UnitResourceDesc shaped_unit()
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	// One kinematic actor on the node "arm". The order of the shapes fixes their indices in the
	// tests: sphere 0, box 1, capsule 2.
	d.actors = {datagen::actor_record_on(
	    "body", "arm", "kinematic", true,
	    {datagen::sphere_shape(1.0f, {2, 0, 0}), datagen::box_shape({1, 2, 3}), datagen::capsule_shape(0.5f, 3.0f)})};
	return d;
}

}  // namespace plugin_world_tables_test_file

using namespace plugin_world_tables_test_file;

TEST(PluginWorldTables, units_actors_shapes_and_nodes_read_through_the_tables)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	test::LoadedUnit ur(shaped_unit());
	Unit* u = test::spawn(*w, *ur, test::translation_matrix(0, 0, 10));
	const UnitApi& api = table<UnitApi>(engine_api_id::UNIT);

	EXPECT_EQ(u->reference().ref, api.reference(object(u)));
	EXPECT_EQ(0, api.unit_get_number_of_meshes(object(u)));
	// Asserted, because the next line asks for actor 0.
	ASSERT_EQ(1, api.unit_get_number_of_actors(object(u)));
	ActorObject* a = api.unit_get_actor(object(u), 0);
	ASSERT_EQ(reinterpret_cast<ActorObject*>(u->actor(0)), a);
	EXPECT_EQ(1, api.actor_is_collision_enabled(a));
	EXPECT_EQ(0, api.actor_is_static(a));
	EXPECT_EQ(1, api.actor_is_kinematic(a));
	ASSERT_EQ(3, api.get_number_of_shapes(a));
	// The kit's kinds: sphere 0, box 3, capsule 2.
	EXPECT_EQ(0, api.get_shape_type(a, 0));
	EXPECT_EQ(3, api.get_shape_type(a, 1));
	EXPECT_EQ(2, api.get_shape_type(a, 2));

	SphereObject sphere;
	ASSERT_EQ(1, api.get_sphere(a, 0, &sphere));
	// The kit's shapes carry their skin of 2.5 cm.
	EXPECT_FLOAT_EQ(1.025f, sphere.radius);
	// The shape's place inside the actor, then the actor at its node (arm at x = 1, z = 10).
	EXPECT_EQ(3.0f, sphere.transform[12]);
	// Elements 12 to 14 of a transform hold its translation. In x the arm's 1 and the sphere's 2
	// add up to 3; the 10 in z comes from the spawn position.
	EXPECT_EQ(10.0f, sphere.transform[14]);
	BoxObject box;
	// Fills the record with a pattern that no answer would produce by chance, so a write on the
	// failed query would show.
	memset(&box, 0x7F, sizeof(box));
	const BoxObject untouched = box;
	// The wrong kind answers 0 and leaves the record alone.
	EXPECT_EQ(0, api.get_box(a, 0, &box));
	EXPECT_EQ(0, memcmp(&untouched, &box, sizeof(box)));
	ASSERT_EQ(1, api.get_box(a, 1, &box));
	// The box's half extent of 2 in y plus the skin of 0.025.
	EXPECT_FLOAT_EQ(2.025f, box.half_extents[1]);
	CapsuleObject capsule;
	ASSERT_EQ(1, api.get_capsule(a, 2, &capsule));
	// The height of 3 is halved to 1.5 before the skin is added.
	EXPECT_FLOAT_EQ(1.525f, capsule.half_height);
	TriMeshObject mesh;
	EXPECT_EQ(0, api.get_triangle_mesh(a, 0, &mesh));

	SceneGraphObject* sg = api.scene_graph(object(u));
	const float* world = table<SceneGraphApi>(engine_api_id::SCENE_GRAPH).world(sg, 2);
	EXPECT_EQ(1.0f, world[12]);
	EXPECT_EQ(2.0f, world[13]);
	EXPECT_EQ(10.0f, world[14]);

	const UnitReferenceApi& refs = table<UnitReferenceApi>(engine_api_id::UNIT_REFERENCE);
	// The number is copied out first, because u may not be used once the unit is destroyed.
	const unsigned r = u->reference().ref;
	EXPECT_EQ(object(u), refs.dereference(r));
	EXPECT_EQ(nullptr, refs.dereference(unit_reference::null_reference().ref));
	w->destroy_unit(*u);
	// The reference outlives its unit and must then answer null, not the old address.
	EXPECT_EQ(nullptr, refs.dereference(r));
}

TEST(PluginWorldTables, ray_casts_hit_the_nearest_shape_or_answer_zero)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	// The second world has no physics, so a cast into it has nothing to search and must answer 0.
	WorldConfig no_physics;
	no_physics.disable_physics = true;
	test::TestWorld bare(s, no_physics);
	test::LoadedUnit ur(shaped_unit());
	Unit* u = test::spawn(*w, *ur);
	const RaycastApi& api = table<RaycastApi>(engine_api_id::RAYCAST);
	// Preset to -1 so that a miss can be shown to leave the outputs alone.
	float out[6] = {-1, -1, -1, -1, -1, -1};
	// Casts along +x on the line y = z = 0; only the world, the start and the length vary. The
	// first three outputs are the hit position and the last three the surface normal.
	const auto cast = [&](WorldObject* world, float x, float length) {
		return api.find_first_collision(world, x, 0, 0, 1, 0, 0, length, &out[0], &out[1], &out[2], &out[3], &out[4],
		                                &out[5]);
	};
	WorldObject* world = reinterpret_cast<WorldObject*>(w.world);
	EXPECT_EQ(0, cast(nullptr, -5, 100));
	EXPECT_EQ(0, cast(reinterpret_cast<WorldObject*>(bare.world), -5, 100));
	// From -5 a length of 3 reaches only -2, short of the first surface at -1.05.
	EXPECT_EQ(0, cast(world, -5, 3));
	EXPECT_EQ(-1.0f, out[0]);
	// The actor is at the arm, x = 1: the capsule along x (half height 1.5,
	// radius 0.5, each with the kit's skin of 2.5 cm) reaches back to -1.05,
	// before the box and the sphere.
	ASSERT_EQ(1, cast(world, -5, 100));
	// The capsule reaches 1.525 + 0.525 = 2.05 back from x = 1. The box would be met at -0.025 and
	// the sphere only at 1.975.
	EXPECT_NEAR(-1.05f, out[0], 1e-5f);
	EXPECT_FLOAT_EQ(-1.0f, out[3]);
	// Starts beyond the sphere's far side at 4.025 and points away, so every shape lies behind it.
	EXPECT_EQ(0, cast(world, 10, 100));
	w->destroy_unit(*u);
}

// The cooked kinds answer with the kit's own buffers, their strides and
// widths, and the surface of a height field.
TEST(PluginWorldTables, mesh_hull_and_height_field_entries_hand_out_the_kit_s_data)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	PhysicsWorld& pw = *w->physics_world();
	platform::physics::Physics& physics = s.sdk.physx().physics();
	const datagen::Bytes mesh_bytes = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
	const datagen::Bytes hull_bytes = datagen::cooked_box_hull(0.5f, 0.5f, 0.5f);
	// A field of 2 by 2 needs four samples. Only the first is raised, which makes its corner
	// recognizable.
	std::vector<datagen::CookedHeightSample> samples(4, datagen::CookedHeightSample{0, 0, 0, false});
	samples[0].height = 4;
	const datagen::Bytes field_bytes = datagen::cooked_height_field(2, 2, samples);
	platform::physics::TriangleMesh* mesh = physics.create_triangle_mesh(mesh_bytes.data(), mesh_bytes.size());
	platform::physics::ConvexMesh* hull = physics.create_convex_mesh(hull_bytes.data(), hull_bytes.size());
	platform::physics::HeightField* field = physics.create_height_field(field_bytes.data(), field_bytes.size());
	ASSERT_TRUE(mesh && hull && field);
	// Hides the file's object(Unit*) within this test, since the handles here are actors.
	const auto object = [](ActorConnector* a) { return reinterpret_cast<ActorObject*>(a); };
	// The three actors stand at z = 5, 10 and 15, so a transform shows which actor it came from.
	ActorObject* mesh_actor = object(test::cooked_actor(pw, ActorDesc::MESH_SHAPE, mesh, test::at(0, 0, 5)));
	ActorObject* hull_actor = object(test::cooked_actor(pw, ActorDesc::CONVEX_SHAPE, hull, test::at(0, 0, 10)));
	ActorObject* field_actor = object(test::cooked_actor(pw, ActorDesc::HEIGHT_FIELD_SHAPE, field, test::at(0, 0, 15),
	                                                     {nullptr, 2, 2, 0.25f, 1.0f, 1.0f, false}));
	// Gives up the test's own references once the actors exist. The queries below still read this
	// data, so the shapes must be keeping it alive.
	mesh->release();
	hull->release();
	field->release();
	const UnitApi& api = table<UnitApi>(engine_api_id::UNIT);

	TriMeshObject triangles;
	ASSERT_EQ(1, api.get_triangle_mesh(mesh_actor, 0, &triangles));
	EXPECT_EQ(1u, triangles.num_triangles);
	// Two bytes per index and, below, twelve per vertex, which is three floats.
	EXPECT_EQ(2u, triangles.index_stride);
	EXPECT_EQ(12u, triangles.vertex_stride);
	EXPECT_EQ(5.0f, triangles.transform[14]);
	ConvexMeshObject polygons;
	EXPECT_EQ(0, api.get_convex_mesh(mesh_actor, 0, &polygons));
	ASSERT_EQ(1, api.get_convex_mesh(hull_actor, 0, &polygons));
	EXPECT_EQ(6u, polygons.num_polygons);
	EXPECT_EQ(1u, polygons.index_stride);
	// Polygon 5 is the last of the box's six faces. The five before it use four indices each, so
	// its own start at 5 * 4 = 20.
	EXPECT_EQ(4, api.convex_mesh_get_polygon_num_vertices(hull_actor, 0, 5));
	EXPECT_EQ(20, api.convex_mesh_get_polygon_base_index(hull_actor, 0, 5));
	HeightFieldObject size;
	ASSERT_EQ(1, api.get_height_field(field_actor, 0, &size));
	EXPECT_EQ(2u, size.num_rows);
	EXPECT_EQ(2u, size.num_columns);
	HeightFieldPos at;
	// Asks at the field's origin, the raised corner. Its sample of 4 times the height scale of
	// 0.25 gives a height of 1.
	ASSERT_EQ(1, api.heightfield_get_position(field_actor, 0, 0.0f, 0.0f, &at));
	// Heights along the field's y, which the actor leaves as the world's.
	EXPECT_FLOAT_EQ(4 * 0.25f, at.pos[1]);
	EXPECT_FLOAT_EQ(15.0f, at.pos[2]);
}

TEST(PluginWorldTablesDeathTest, a_shape_index_at_the_count_is_fatal)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	test::LoadedUnit ur(shaped_unit());
	Unit* u = test::spawn(*w, *ur);
	const UnitApi& api = table<UnitApi>(engine_api_id::UNIT);
	ActorObject* a = api.unit_get_actor(object(u), 0);
	CapsuleObject capsule;
	// The actor has shapes 0 to 2, so 3 is the first invalid index. It stops at the assertion,
	// unlike a valid index of the wrong kind, which answers 0.
	EXPECT_DEATH(api.get_capsule(a, 3, &capsule), "Assertion failed: shape_index < shapes.size\\(\\)");
}

}  // namespace kelvaron
