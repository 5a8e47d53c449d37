#include "application/entity/actor_component.h"
#include "application/entity/mesh_component.h"
#include "application/entity/scene_resource.h"
#include "application/entity/transform_component.h"
#include "engine/physics/actor_utils.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/kit_shapes.h"
#include "engine/material/material_manager.h"
#include "engine/scene/mesh_object.h"
#include "foundation/entity/debug_name_component.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/entity/entity_resource.h"
#include "tests/application/entity/entity_test_data.h"
#include "tests/application/world/world_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "platform/physics/shape.h"
#include "tools/datagen/entity_resource_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace entity_world_test {

// A sphere of radius 0.5, and the triangle mesh "ground" of a scene, each
// of the default material and shape template.
datagen::EntityActorShape sphere_shape()
{
	datagen::EntityActorShape s;
	s.type = 0;
	s.values = {0.5f, 0, 0};
	s.material = s.shape_template = "default";
	return s;
}

datagen::EntityActorShape ground_shape(const char* scene)
{
	datagen::EntityActorShape s;
	s.type = 3;
	s.scene = scene;
	s.mesh = "ground";
	s.material = s.shape_template = "default";
	return s;
}

// A tree: a root with an actor (a sphere and the scene's "ground" triangle
// mesh), a trunk child one unit up drawing the scene's "trunk", both named.
datagen::LooseDatabase tree_database()
{
	using namespace datagen;
	EntityTransform root, trunk;
	trunk.pos = {0, 1, 0};
	EntityActor actor{"static", 0, {}, {sphere_shape(), ground_shape("scenes/tree")}};
	actor.local.pos = {0, 0, 2};
	EntityBlob blob;
	blob.parents = {ENTITY_NO_PARENT, 0};
	blob.components = {{"debug_name", {0, 1}, entity_debug_name_data({"tree", "trunk"}), 0},
	                   {"mesh", {1}, entity_mesh_data({EntityMesh{"scenes/tree", "trunk", 3, {{"no/such", "bark", ""}}}}), 0},
	                   {"transform", {0, 1}, entity_transform_data({root, trunk}), 0},
	                   {"actor", {0}, entity_actor_data({actor}), 0}};
	LooseDatabase db;
	db.resources.push_back({id64("entity"), id64("things/tree"), {{0, entity_resource_bytes(blob), {}}}});
	db.resources.push_back({id64("scene"), id64("scenes/tree"), {{0, scene_resource_bytes(test::tree_scene()), {}}}});
	return db;
}

struct TreeWorld {
	TreeWorld() : db(tree_database()), services(1, &db), sdk(&services.sdk)
	{
		services.rm.register_type(IdString64("entity")).load(&entity_resource::load, &entity_resource::destroy);
		services.rm.register_type(IdString64("scene"))
		    .user_data(&sdk)
		    .load(&scene_resource::load, &scene_resource::destroy)
		    .bring(&scene_resource::bring_in, &scene_resource::bring_out);
		for (const char* type_name : {"entity", "scene"}) {
			IdString64 type(type_name);
			services.rm.load(IdString32(), type, type == IdString64("entity") ? IdString64("things/tree")
			                                                                   : IdString64("scenes/tree"), nullptr);
		}
		services.rm.flush();
		world = std::make_unique<test::TestWorld>(services);
		names.register_spawner(*(*world)->entity_spawner());
	}
	~TreeWorld()
	{
		world.reset();
		services.rm.unload(IdString64("entity"), IdString64("things/tree"), nullptr);
		services.rm.unload(IdString64("scene"), IdString64("scenes/tree"), nullptr);
	}
	World& w() { return **world; }

	datagen::LooseDatabase db;
	test::WorldServices services;
	PhysicsSDK* sdk;
	DebugNameComponent names;
	std::unique_ptr<test::TestWorld> world;
};

// A world over one loaded entity resource, "things/one", of the blob.
struct OneEntityWorld {
	static datagen::LooseDatabase database(const datagen::EntityBlob& blob)
	{
		datagen::LooseDatabase db;
		db.resources.push_back(
		    {datagen::id64("entity"), datagen::id64("things/one"), {{0, datagen::entity_resource_bytes(blob), {}}}});
		return db;
	}
	explicit OneEntityWorld(const datagen::EntityBlob& blob) : db(database(blob)), services(1, &db)
	{
		services.rm.register_type(IdString64("entity")).load(&entity_resource::load, &entity_resource::destroy);
		services.rm.load(IdString32(), IdString64("entity"), IdString64("things/one"), nullptr);
		services.rm.flush();
		world = std::make_unique<test::TestWorld>(services);
	}
	~OneEntityWorld()
	{
		world.reset();
		services.rm.unload(IdString64("entity"), IdString64("things/one"), nullptr);
	}
	World& w() { return **world; }
	Entity spawn() { return w().spawn_entity(IdString64("things/one"), matrix4x4_identity()); }

	datagen::LooseDatabase db;
	test::WorldServices services;
	std::unique_ptr<test::TestWorld> world;
};

std::vector<Entity> children_of(TransformComponent& tc, Entity e)
{
	Array<Entity> out(memory_globals::default_allocator());
	tc.children(tc.lookup(e), out);
	return std::vector<Entity>(out.begin(), out.end());
}

}  // namespace entity_world_test

using namespace entity_world_test;

TEST(EntityWorld, ASpawnedTreeHasEveryComponentAndFollowsItsRoot)
{
	TreeWorld t;
	World& w = t.w();
	Entity root = w.spawn_entity(IdString64("things/tree"), test::translation_matrix(5, 0, 0));
	ASSERT_TRUE(entity_manager::get().alive(root));
	EXPECT_EQ(entity_manager::get().owner(root), &w);
	EXPECT_STREQ(t.names.debug_name(root), "tree");

	TransformComponent& tc = *w.transform_component();
	std::vector<Entity> kids = children_of(tc, root);
	ASSERT_EQ(kids.size(), 1u);
	Entity trunk = kids[0];
	EXPECT_STREQ(t.names.debug_name(trunk), "trunk");
	EXPECT_NEAR(tc.world(tc.lookup(trunk)).v[12], 5.0f, 1e-6f);
	EXPECT_NEAR(tc.world(tc.lookup(trunk)).v[13], 1.0f, 1e-6f);

	// The mesh was made before its transform was read: it draws the trunk's
	// scene graph, which follows the transform once reflected.
	MeshComponent& mc = *w.mesh_component();
	Array<Instance> meshes(memory_globals::default_allocator());
	mc.instances(trunk, meshes);
	ASSERT_EQ(meshes.size(), 1u);
	MeshObject& mesh = mc.mesh(meshes[0]);
	EXPECT_EQ(mesh.flags(), 3u);
	EXPECT_NE(mesh.render_handle, RenderStateObject::NOT_INITIALIZED);
	EXPECT_EQ(&mesh.node().scene_graph(), &tc.scene_graph(tc.lookup(trunk)));
	EXPECT_EQ(mc.materials(meshes[0]).materials().size(), 0u) << "a material of a resource not loaded is left out";

	// The actor was placed while the blob spawned, before the root was moved
	// to the spawn pose: at its local pose on the root's pose from the blob.
	ActorComponent& ac = *w.actor_component();
	Array<Instance> actors(memory_globals::default_allocator());
	ac.instances(root, actors);
	ASSERT_EQ(actors.size(), 1u);
	const ActorConnector& actor = *ac.actor(actors[0]);
	EXPECT_NEAR(actor.pose().v[12], 0.0f, 1e-6f);
	EXPECT_NEAR(actor.pose().v[14], 2.0f, 1e-6f);
	EXPECT_EQ(actor_utils::get_actor_num_shapes(actor), 2);

	tc.set_local(tc.lookup(root), local_transform(matrix3x3_identity(), {0, 0, 7}));
	w.update_scene(0.016f, 0.016f);
	const Matrix4x4& drawn = mesh.node().world();
	EXPECT_NEAR(drawn.v[12], 0.0f, 1e-6f);
	EXPECT_NEAR(drawn.v[13], 1.0f, 1e-6f);
	EXPECT_NEAR(drawn.v[14], 7.0f, 1e-6f);
	EXPECT_NEAR(actor.pose().v[14], 2.0f, 1e-6f) << "actors do not follow their entity";

	// Destroying the root takes its actor at once; the trunk keeps its mesh.
	entity_manager::get().destroy(root);
	EXPECT_EQ(ac.size(), 1u);
	EXPECT_EQ(mc.size(), 2u);
}

TEST(EntityWorld, AWorldDestroysItsEntitiesAndTheirComponents)
{
	TreeWorld t;
	Entity root = t.w().spawn_entity(IdString64("things/tree"), matrix4x4_identity());
	Entity loose = entity_manager::get().create(nullptr);
	Entity trunk = children_of(*t.w().transform_component(), root)[0];
	t.world.reset();
	EXPECT_FALSE(entity_manager::get().alive(root));
	EXPECT_FALSE(entity_manager::get().alive(trunk));
	EXPECT_TRUE(entity_manager::get().alive(loose));
	EXPECT_EQ(test::num_cooked_meshes(t.services.sdk), 2u) << "the scene stays brought in";
	// The names of the dead go with the next sweeps.
	for (int i = 0; i < 4 && t.names.num_names(); ++i)
		t.names.gc();
	EXPECT_EQ(t.names.num_names(), 0u);
}

// Which packages are loaded is the scripts' choice: the entity spawns
// without the meshes of a scene that is not, and the report names the scene.
TEST(EntityWorld, AMeshOfAMissingSceneIsReportedAndLeftOut)
{
	TreeWorld t;
	t.services.rm.unload(IdString64("scene"), IdString64("scenes/tree"), nullptr);
	{
		test::ScopedConsole console;
		const Entity root = t.w().spawn_entity(IdString64("things/tree"), matrix4x4_identity());
		EXPECT_TRUE(entity_manager::get().alive(root));
		const std::string report =
		    std::string("error|MeshComponent|Scene not found '") + IdString64("scenes/tree").to_string() + "'";
		EXPECT_LE(1, std::count(test::ConsoleRecorder::messages.begin(), test::ConsoleRecorder::messages.end(), report));
		Array<Instance> meshes(memory_globals::default_allocator());
		t.w().mesh_component()->instances(root, meshes);
		EXPECT_EQ(0u, meshes.size());
	}
	t.services.rm.load(IdString32(), IdString64("scene"), IdString64("scenes/tree"), nullptr);
	t.services.rm.flush();
}

TEST(EntityWorld, MeshesOfOneEntityAreListedNewestFirstAndRemovedTogether)
{
	TreeWorld t;
	World& w = t.w();
	MeshComponent& mc = *w.mesh_component();
	const RuntimeSceneResource& scene =
	    t.services.rm.get<RuntimeSceneResource>(IdString64("scene"), IdString64("scenes/tree"));
	const MeshGeometry& g = *scene.meshes[0];
	Entity a = entity_manager::get().create(&w), b = entity_manager::get().create(&w);
	Instance a1 = mc.create(a, g, MeshOptions(), IdString64("x"));
	Instance b1 = mc.create(b, g, MeshOptions(), IdString64("x"));
	Instance a2 = mc.create(a, g, MeshOptions(), IdString64("x"));
	Array<Instance> got(memory_globals::default_allocator());
	mc.instances(a, got);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0], a2);
	EXPECT_EQ(got[1], a1);
	EXPECT_EQ(mc.mesh(a1).flags(), 1u) << "visible in viewports by default";

	// Removing a's first instance keeps a mapped to the second; the last slot
	// (a2) moves into the freed one and is still found.
	MeshObject* moved = &mc.mesh(a2);
	mc.destroy(a1);
	got.clear();
	mc.instances(a, got);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(&mc.mesh(got[0]), moved);
	EXPECT_EQ(got[0], a1) << "the last instance took the freed slot";

	entity_manager::get().destroy(b);
	got.clear();
	mc.instances(b, got);
	EXPECT_TRUE(got.empty());
	EXPECT_EQ(mc.size(), 2u);
	(void)b1;
}

namespace entity_world_test {

// The shape roles of an actor's first shape, as the kit has them.
unsigned shape_roles(const ActorConnector& a)
{
	const KitShapes shapes(a.internal_actor());
	return shapes[0].get_flags() &
	       (px::ShapeFlag::SIMULATION_SHAPE | px::ShapeFlag::TRIGGER_SHAPE | px::ShapeFlag::SCENE_QUERY_SHAPE);
}

}  // namespace entity_world_test

// An actor record takes its actor template, its mass when not 0, and each
// shape's material and shape template from the global physics properties;
// a shape whose roles are switched off and on again gets back what its shape
// template says.
TEST(EntityWorld, ActorRecordsAreMadeFromTheirTemplates)
{
	using namespace datagen;
	const auto shape = [](uint32_t type, const char* material, const char* shape_template,
	                      std::array<float, 3> values) {
		EntityActorShape s;
		s.type = type;
		s.material = material;
		s.shape_template = shape_template;
		s.values = values;
		return s;
	};
	const struct Case {
		const char* what;
		EntityActor actor;
		bool physical;
		float mass;
		int kit_type;
		unsigned roles;
	} cases[] = {
	    {"a dynamic template", {"dynamic", 0, {}, {shape(0, "default", "default", {0.5f, 0, 0})}}, true, -1.0f,
	     0, px::ShapeFlag::SIMULATION_SHAPE | px::ShapeFlag::SCENE_QUERY_SHAPE},
	    {"a record mass over the template's", {"heavy_dynamic", 5.0f, {}, {shape(1, "rubber", "default", {1, 1, 1})}},
	     true, 5.0f, 3, px::ShapeFlag::SIMULATION_SHAPE | px::ShapeFlag::SCENE_QUERY_SHAPE},
	    {"the template's own mass", {"heavy_dynamic", 0, {}, {shape(0, "default", "default", {0.5f, 0, 0})}}, true,
	     500.0f, 0, px::ShapeFlag::SIMULATION_SHAPE | px::ShapeFlag::SCENE_QUERY_SHAPE},
	    {"a trigger shape template", {"static", 0, {}, {shape(0, "default", "trigger", {0.5f, 0, 0})}}, false, -1.0f,
	     0, px::ShapeFlag::TRIGGER_SHAPE},
	    {"a plane", {"static", 0, {}, {shape(6, "stone", "default", {0, 0, 1})}}, false, -1.0f, 1,
	     px::ShapeFlag::SIMULATION_SHAPE | px::ShapeFlag::SCENE_QUERY_SHAPE},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		EntityBlob blob;
		blob.parents = {ENTITY_NO_PARENT};
		blob.components = {{"actor", {0}, entity_actor_data({c.actor}), 0}};
		OneEntityWorld one(blob);
		{
			World& w = one.w();
			const Entity e = one.spawn();
			Array<Instance> actors(memory_globals::default_allocator());
			w.actor_component()->instances(e, actors);
			ASSERT_EQ(1u, actors.size());
			ActorConnector& a = *w.actor_component()->actor(actors[0]);
			EXPECT_EQ(c.physical, a.is_physical());
			if (c.mass >= 0.0f)
				EXPECT_FLOAT_EQ(c.mass, a.mass());
			ASSERT_EQ(1, actor_utils::get_actor_num_shapes(a));
			EXPECT_EQ(c.kit_type, actor_utils::get_actor_shape_type(a, 0));
			EXPECT_EQ(c.roles, shape_roles(a));
			a.set_collision_enabled(false);
			a.set_scene_query_enabled(false);
			a.set_collision_enabled(true);
			a.set_scene_query_enabled(true);
			EXPECT_EQ(c.roles, shape_roles(a));
			entity_manager::get().destroy(e);
		}
	}
}

// Which packages are loaded is the scripts' choice: a mesh shape of a scene
// that is not loaded is reported and left out of its actor, and an actor
// left with no shape at all (the physics kit takes none) is left out of its
// entity, which spawns without it.
TEST(EntityWorld, AnActorShapeOfAMissingSceneIsReportedAndLeftOut)
{
	using namespace datagen;
	const EntityActorShape sphere = sphere_shape(), ground = ground_shape("scenes/none");
	const struct Case {
		const char* what;
		const char* actor_template;
		std::vector<EntityActorShape> shapes;
		unsigned actors;
	} cases[] = {
	    {"a static actor keeps its sphere", "static", {ground, sphere}, 1},
	    {"a static actor of the mesh alone", "static", {ground}, 0},
	    {"a dynamic actor of the mesh alone", "dynamic", {ground}, 0},
	    {"an actor of two missing meshes", "static", {ground, ground}, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		EntityBlob blob;
		blob.parents = {ENTITY_NO_PARENT};
		blob.components = {{"transform", {0}, entity_transform_data({EntityTransform()}), 0},
		                   {"actor", {0}, entity_actor_data({EntityActor{c.actor_template, 0, {}, c.shapes}}), 0}};
		OneEntityWorld one(blob);
		{
			World& w = one.w();
			test::ScopedConsole console;
			const Entity e = one.spawn();
			EXPECT_TRUE(entity_manager::get().alive(e));
			const std::string report =
			    std::string("error|ActorComponent|Scene not found '") + IdString64("scenes/none").to_string() + "'";
			const auto& lines = test::ConsoleRecorder::messages;
			const auto missing =
			    std::count_if(c.shapes.begin(), c.shapes.end(), [](const EntityActorShape& s) { return s.type == 3; });
			EXPECT_EQ(missing, std::count(lines.begin(), lines.end(), report));
			Array<Instance> actors(memory_globals::default_allocator());
			w.actor_component()->instances(e, actors);
			ASSERT_EQ(c.actors, actors.size());
			if (c.actors)
				EXPECT_EQ(1, actor_utils::get_actor_num_shapes(*w.actor_component()->actor(actors[0])));
			w.update(0.1f, 0.1f);
			entity_manager::get().destroy(e);
		}
	}
}

// The flags form of create gives every shape the roles the flags say, also
// after they were switched off and on again.
TEST(EntityWorld, ActorsMadeWithShapeFlagsKeepTheirRoles)
{
	TreeWorld t;
	World& w = t.w();
	ActorComponent& ac = *w.actor_component();
	Entity e = entity_manager::get().create(&w);
	ShapeProperties trigger;
	trigger.flags = (1u << ShapeProperties::TRIGGER) | (1u << ShapeProperties::DISABLE_SCENE_QUERIES);
	ActorDesc desc(memory_globals::default_allocator());
	desc.add_sphere(1, MaterialProperties(), trigger);
	ActorConnector& a = *ac.actor(ac.create(e, desc, matrix4x4_identity(), trigger.flags));
	EXPECT_EQ(unsigned(px::ShapeFlag::TRIGGER_SHAPE), shape_roles(a));
	a.set_collision_enabled(false);
	a.set_scene_query_enabled(false);
	a.set_collision_enabled(true);
	a.set_scene_query_enabled(true);
	EXPECT_EQ(unsigned(px::ShapeFlag::TRIGGER_SHAPE), shape_roles(a));
	entity_manager::get().destroy(e);
}

TEST(EntityWorld, ActorsOfOneEntityArePlacedOnItsPoseAndReleasedTogether)
{
	TreeWorld t;
	World& w = t.w();
	ActorComponent& ac = *w.actor_component();
	TransformComponent& tc = *w.transform_component();
	Entity e = entity_manager::get().create(&w);
	tc.set_local(tc.create(e), local_transform(matrix3x3_identity(), {1, 2, 3}));
	ActorDesc desc(memory_globals::default_allocator());
	desc.add_sphere(1, MaterialProperties(), ShapeProperties());
	unsigned before = w.physics_world()->num_actors();
	Instance first = ac.create(e, desc, test::translation_matrix(0, 0, 1), 0u);
	ac.create(e, desc, matrix4x4_identity(), 0u);
	EXPECT_NEAR(ac.actor(first)->pose().v[14], 4.0f, 1e-6f);
	Matrix4x4 sphere_tm;
	float radius = 0.0f;
	ASSERT_TRUE(actor_utils::get_actor_sphere(*ac.actor(first), 0, sphere_tm, radius));
	EXPECT_FLOAT_EQ(radius, 1.025f) << "the kit sphere carries the skin";
	EXPECT_EQ(w.physics_world()->num_actors(), before + 2);
	entity_manager::get().destroy(e);
	EXPECT_EQ(w.physics_world()->num_actors(), before);
	EXPECT_EQ(ac.size(), 1u);
}

// An entity's dynamic actor is a body of the world's simulation like a unit's:
// it falls as the world updates.
TEST(EntityWorld, ADynamicActorOfAnEntityFallsWithTheWorld)
{
	TreeWorld t;
	World& w = t.w();
	ActorComponent& ac = *w.actor_component();
	TransformComponent& tc = *w.transform_component();
	Entity e = entity_manager::get().create(&w);
	tc.set_local(tc.create(e), local_transform(matrix3x3_identity(), {0, 0, 10}));
	Instance i;
	{
		ActorDesc desc(memory_globals::default_allocator());
		desc.actor().flags = 1u << ActorProperties::DYNAMIC;
		desc.add_sphere(0.5f, MaterialProperties(), ShapeProperties());
		i = ac.create(e, desc, matrix4x4_identity(), 0u);
	}
	ASSERT_TRUE(ac.actor(i)->is_physical());
	for (int f = 0; f < 15; ++f)
		w.update(1.0f / 30.0f, 1.0f / 30.0f);
	// Half a second of free fall in 30 steps: about 1.25 m.
	EXPECT_NEAR(8.75f, ac.actor(i)->pose().v[14], 0.05f);
	EXPECT_LT(ac.actor(i)->velocity().z, -4.8f);
	entity_manager::get().destroy(e);
}
