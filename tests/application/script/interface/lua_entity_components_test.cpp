// The MeshComponent and ActorComponent modules and Level.entities in a
// started application: meshes and actors given to entities from scripts,
// addressed by their index in the entity's list, physics set up from
// defaults or from the physics templates, names checked before anything
// changes, and a level's entities listed.

#include "application/entity/actor_component.h"
#include "application/entity/mesh_component.h"
#include "application/world/world.h"
#include "engine/physics/actor_connector.h"
#include "engine/scene/mesh_object.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/physx/simulation_filter.h"
#include "foundation/collection/array.h"
#include "foundation/entity/entity.h"
#include "foundation/memory/memory_globals.h"
#include "platform/physics/material.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/shape.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tools/datagen/entity_resource_writer.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/scene_resource_writer.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;

namespace if_entity_components_test_internal {

// The length goes in with the pointer, so zero bytes inside a binary record do not cut the string
// short.
std::string text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Render meshes "trunk" and "leaves", one triangle each, and "painted",
// whose two material slots share one name.
datagen::Bytes tree()
{
	datagen::SceneResource s;
	const datagen::Bytes triangle = datagen::mesh_geometry_record(datagen::one_triangle_geometry());
	datagen::MeshGeometryRecord painted = datagen::one_triangle_geometry();
	// Two slots of one name let a test check that a material set by name reaches both slots and
	// not just the first.
	painted.materials = {"slot", "slot"};
	s.meshes = {{"trunk", triangle}, {"leaves", triangle}, {"painted", datagen::mesh_geometry_record(painted)}};
	return datagen::scene_resource_bytes(s);
}

// A level that owns two entities, a root and its child.
datagen::LevelRecord with_entities()
{
	using namespace datagen;
	EntityTransform root, child;
	child.pos = {0, 1, 0};
	EntityBlob blob;
	// Each entry holds the index of that entity's parent: the first entity has none, and the
	// second hangs below entity 0.
	blob.parents = {ENTITY_NO_PARENT, 0};
	// The index list {0, 1} and the transforms {root, child} run in the same order, so entity 1
	// gets the transform one unit along y.
	blob.components = {{"transform", {0, 1}, entity_transform_data({root, child}), 0}};
	LevelRecord r;
	r.entities = entity_resource_bytes(blob);
	return r;
}

// Each test drives the component modules through Lua globals made in SetUp, then looks at the same
// world from C++ through `world`. The globals last from one run() to the next within a test, so a
// later call can build on the entities, meshes and actors of an earlier one.
class LuaEntityComponents : public test::LuaApplication {
protected:
	void SetUp() override
	{
		datagen::MaterialRecord red;
		red.name = datagen::id32("red");
		red.shader = datagen::id32("lit");
		// The map gives the contents of each resource, and the last string names the ones to load.
		// A resource added to the map needs its line there too, or scripts will not find it.
		start(test::lua_game({{"scenes/tree.scene", text(tree())},
		                      {"materials/paint.material", text(datagen::material_resource({red}))},
		                      {"levels/owning.level", text(datagen::level_blob(with_entities()))},
		                      {"core/editor_slave/prototype.material", text(datagen::material_resource({}))},
		                      {"core/editor_slave/volume.material", text(datagen::material_resource({}))}},
		                     settings(),
		                     "scene scenes/tree\nmaterial materials/paint\nlevel levels/owning\n"
		                     "material core/editor_slave/prototype\nmaterial core/editor_slave/volume\n"));
		// A fatal assertion leaves SetUp at once, so the lines below do not reach through a null
		// application.
		ASSERT_NE(nullptr, app);
		// These globals are the vocabulary of all the scripts below: `w` the world, `mc`, `ac` and
		// `tc` its mesh, actor and transform components, and `e` an entity with nothing attached
		// yet.
		ASSERT_EQ("", run("w = Application.new_world() mc = EntityManager.mesh_component(w) "
		                  "ac = EntityManager.actor_component(w) tc = EntityManager.transform_component(w) "
		                  "e = EntityManager.create(w)"));
		// This must follow the script above, which makes the world; before it there is no `w` for
		// the pointer to match.
		world = app->worlds()[0];
	}

	// SetUp calls this through the finished object, so a derived fixture can change the settings
	// before the application starts.
	virtual std::string settings() { return test::lua_settings(); }

	// The entity's instances in a component, newest first.
	template <class C>
	unsigned instances(C& component, const char* global)
	{
		// The global must hold an entity. For a value that is not userdata Lua gives a null
		// pointer, which would be read as entity value 0 without an error.
		lua_getglobal(lua->L, global);
		// A script holds an entity as an address four times its value, so the division gives the
		// value back: address 20 stands for 5.
		const Entity e{static_cast<unsigned>(reinterpret_cast<uintptr_t>(lua_touserdata(lua->L, -1)) / 4)};
		lua_pop(lua->L, 1);
		Array<Instance> list(memory_globals::default_allocator());
		component.instances(e, list);
		return list.size();
	}
	// The entity must have at least one actor, because the first list entry is read unchecked; the
	// tests call this after a create that succeeded. The list starts with the newest, so a second
	// create changes which actor a later call returns.
	ActorConnector& newest_actor(const char* global)
	{
		lua_getglobal(lua->L, global);
		const Entity e{static_cast<unsigned>(reinterpret_cast<uintptr_t>(lua_touserdata(lua->L, -1)) / 4)};
		lua_pop(lua->L, 1);
		Array<Instance> list(memory_globals::default_allocator());
		world->actor_component()->instances(e, list);
		return *world->actor_component()->actor(list[0]);
	}

	World* world = nullptr;
};

// Asks for one shape at most. An actor without shapes would leave the pointer null, so this is for
// actors that were made with one.
platform::physics::Shape& first_shape(ActorConnector& a)
{
	platform::physics::Shape* shape = nullptr;
	a.internal_actor().get_shapes(&shape, 1);
	return *shape;
}

// Reads one material of the first shape, which is enough here because the checks need only a
// single material for each actor.
platform::physics::Material& first_material(ActorConnector& a)
{
	platform::physics::Material* m = nullptr;
	first_shape(a).get_materials(&m, 1);
	return *m;
}

// True only when both halves are zero: the bits for what the shape is and the bits for what it
// collides with.
bool filter_is_empty(ActorConnector& a)
{
	const platform::physics::FilterData f = first_shape(a).get_simulation_filter_data();
	return is_bits(f) == 0 && collides_with_bits(f) == 0;
}

}  // namespace if_entity_components_test_internal

using namespace if_entity_components_test_internal;

TEST_F(LuaEntityComponents, meshes_are_made_from_a_scenes_geometry_and_addressed_by_index)
{
	ASSERT_EQ("", run("MeshComponent.create(mc, e, 'scenes/tree', 'trunk') MeshComponent.create(mc, e, 'scenes/tree', 'leaves')"));
	EXPECT_EQ(2u, instances(*world->mesh_component(), "e"));
	// Index 1 goes first, while two meshes are listed; the one left is then at index 0, which the
	// next destroy uses.
	ASSERT_EQ("", run("MeshComponent.destroy(mc, e, 1)"));
	EXPECT_EQ(1u, instances(*world->mesh_component(), "e"));
	ASSERT_EQ("", run("MeshComponent.destroy(mc, e, 0)"));
	EXPECT_EQ(0u, instances(*world->mesh_component(), "e"));
	// One mesh is put back so that in the cases below index 0 is valid, while 1 and 7 lie past the
	// end.
	ASSERT_EQ("", run("MeshComponent.create(mc, e, 'scenes/tree', 'trunk')"));

	const struct {
		const char* call;
		const char* error;
	} cases[] = {
	    {"MeshComponent.create(mc, e, 'scenes/none', 'trunk')", "Scene not found 'scenes/none'"},
	    {"MeshComponent.create(mc, e, 'scenes/tree', 'root')", "Mesh not found 'root'"},
	    {"MeshComponent.destroy(mc, e, 1)", "Index out of range"},
	    {"MeshComponent.destroy(mc, e, -1)", "Index out of range"},
	    // The material's name is tested before the index.
	    {"MeshComponent.set_material(mc, e, 7, 'slot', 'materials/paint', 'blue')",
	     "Material 'blue' not found in resource"},
	    {"MeshComponent.set_material(mc, e, 7, 'slot', 'materials/paint', 'red')", "Index out of range"},
	    {"MeshComponent.set_material(mc, e, 0, 'slot', 'materials/none', 'red')",
	     "Material resource 'materials/none' not loaded"},
	    {"MeshComponent.create(tc, e, 'scenes/tree', 'trunk')", "MeshComponent"},
	};
	// The text after << is evaluated only when the check fails, so a passing case runs its call
	// once.
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.call).find(c.error)) << c.call << ": " << run(c.call);
	// The mesh made before the table is still the only one, so no refused call added or removed
	// any.
	EXPECT_EQ(1u, instances(*world->mesh_component(), "e"));
}

// A mesh whose slots its new, empty material manager cannot fill takes the
// fallback material in each only where missing materials are warnings and a
// fallback shader is named; otherwise its first slot would end the game.
TEST_F(LuaEntityComponents, a_mesh_with_material_slots_is_refused_while_missing_materials_are_errors)
{
	EXPECT_NE(std::string::npos, run("MeshComponent.create(mc, e, 'scenes/tree', 'painted')")
	                                 .find("Failed looking up material: 'slot' in material manager for mesh "
	                                       "'painted' in unit 'scenes/tree'"));
	// The refusal leaves nothing half made on the entity.
	EXPECT_EQ(0u, instances(*world->mesh_component(), "e"));
}

// The same fixture with settings under which the "painted" mesh can be made: missing materials
// only warn, and "lit" stands in as the fallback shader.
class LuaEntityComponentsWithFallbacks : public LuaEntityComponents {
protected:
	std::string settings() override
	{
		return test::lua_settings("error_levels = { missing_material = \"warning\" "
		                          "missing_resources = { shader = { fallback_resource = \"lit\" } } }\n");
	}
};

// Both slots of one name take the new material, each with a render half of
// its own in place of the one it replaced.
TEST_F(LuaEntityComponentsWithFallbacks, a_material_set_on_two_slots_of_one_name_reaches_the_render_side_in_both)
{
	ASSERT_EQ("", run("MeshComponent.create(mc, e, 'scenes/tree', 'painted')"));
	// This repeats the lookup of instances(), because the test needs the instance itself and not
	// just the count.
	Array<Instance> list(memory_globals::default_allocator());
	lua_getglobal(lua->L, "e");
	const Entity e{static_cast<unsigned>(reinterpret_cast<uintptr_t>(lua_touserdata(lua->L, -1)) / 4)};
	lua_pop(lua->L, 1);
	world->mesh_component()->instances(e, list);
	ASSERT_EQ(1u, list.size());
	MeshObject& mesh = world->mesh_component()->mesh(list[0]);
	ASSERT_EQ(2u, mesh.materials().size());
	// The handles are copied as numbers before the change, since set_material puts other materials
	// in the slots.
	const unsigned before[2] = {mesh.materials()[0]->render_handle, mesh.materials()[1]->render_handle};
	// Mesh index 0 and the name 'slot' are given once, yet the name fits both slots of the mesh.
	ASSERT_EQ("", run("MeshComponent.set_material(mc, e, 0, 'slot', 'materials/paint', 'red')"));
	for (unsigned s = 0; s < 2; ++s) {
		// Three things are checked: each slot has a render half, it is not the one from before,
		// and, after the loop, the two slots do not share one.
		EXPECT_NE(unsigned(RenderStateObject::NOT_INITIALIZED), mesh.materials()[s]->render_handle) << s;
		EXPECT_NE(before[s], mesh.materials()[s]->render_handle) << s;
	}
	EXPECT_NE(mesh.materials()[0]->render_handle, mesh.materials()[1]->render_handle);
	// Destroying the mesh after the swap must also pass without an error.
	ASSERT_EQ("", run("MeshComponent.destroy(mc, e, 0)"));
}

TEST_F(LuaEntityComponents, actors_take_the_default_setup_or_three_templates_and_their_shapes_sizes)
{
	ASSERT_EQ("", run("ActorComponent.create_sphere(ac, e, 0.5)"));
	// With no template names the actor is static, has friction 0.1 and restitution 0.2, and its
	// filter is empty.
	ActorConnector& plain = newest_actor("e");
	EXPECT_FALSE(plain.is_dynamic());
	EXPECT_NEAR(0.1f, first_material(plain).get_dynamic_friction(), 1e-6f);
	EXPECT_NEAR(0.1f, first_material(plain).get_static_friction(), 1e-6f);
	EXPECT_NEAR(0.2f, first_material(plain).get_restitution(), 1e-6f);
	EXPECT_TRUE(filter_is_empty(plain));

	// Two names are fewer than the group: the defaults stay.
	ASSERT_EQ("", run("ActorComponent.create_sphere(ac, e, 0.5, 'dynamic', 'default')"));
	// Had the two names been applied, 'dynamic' would have made this actor dynamic.
	EXPECT_FALSE(newest_actor("e").is_dynamic());
	ASSERT_EQ("", run("ActorComponent.create_sphere(ac, e, 0.5, 'dynamic', 'default', 'rubber')"));
	EXPECT_TRUE(newest_actor("e").is_dynamic());
	EXPECT_NEAR(0.8f, first_material(newest_actor("e")).get_restitution(), 1e-6f);
	EXPECT_FALSE(filter_is_empty(newest_actor("e")));
	// Rubber is 1100 kg per cubic metre, the default material 1000.
	const float rubber_mass = newest_actor("e").mass();
	// The radius is the same as for the rubber sphere, so the volumes cancel and the mass ratio is
	// the density ratio, 1100 / 1000 = 1.1. The rubber mass is read before this call, because
	// afterwards newest_actor returns the new sphere.
	ASSERT_EQ("", run("ActorComponent.create_sphere(ac, e, 0.5, 'dynamic', 'default', 'default')"));
	EXPECT_NEAR(1.1f, rubber_mass / newest_actor("e").mass(), 1e-3f);

	ASSERT_EQ("", run("ActorComponent.create_box(ac, e, Matrix4x4.identity(), Vector3(1, 2, 3))"));
	// The kit keeps a contact margin of a few centimetres around every box.
	platform::physics::BoxGeometry box;
	// The call fails for a shape that is not a box, so the extents below are read only from a real
	// one.
	ASSERT_TRUE(first_shape(newest_actor("e")).get_box_geometry(box));
	// Vector3(1, 2, 3) gives half extents, so the full sides are 2, 4 and 6; the tolerance of 0.1
	// leaves room for the margin.
	EXPECT_NEAR(2.0f, 2 * box.half_extents.x, 0.1f);
	EXPECT_NEAR(4.0f, 2 * box.half_extents.y, 0.1f);
	EXPECT_NEAR(6.0f, 2 * box.half_extents.z, 0.1f);
	ASSERT_EQ("", run("ActorComponent.create_capsule(ac, e, Vector3(0, 0, 1), 0.5, 2) "
	                  "ActorComponent.create_plane(ac, e, Matrix4x4.identity(), Vector3(0, 0, 1))"));
	// Four spheres, a box, a capsule and a plane make seven, with indices 0 to 6. That is why
	// destroying index 7 is out of range below.
	EXPECT_EQ(7u, instances(*world->actor_component(), "e"));

	const std::string before = std::to_string(world->physics_world()->num_actors());
	// In each template case one name is unknown and the other two are valid, so the error can come
	// only from the name under test.
	const struct {
		const char* call;
		const char* error;
	} cases[] = {
	    {"ActorComponent.create_sphere(ac, e, 0.5, 'flying', 'default', 'rubber')", "No such actor template flying"},
	    {"ActorComponent.create_sphere(ac, e, 0.5, 'dynamic', 'round', 'rubber')", "No such shape template round"},
	    {"ActorComponent.create_sphere(ac, e, 0.5, 'dynamic', 'default', 'cheese')", "No such material template cheese"},
	    {"ActorComponent.destroy(ac, e, 7)", "Index out of range"},
	    {"ActorComponent.destroy(ac, e, -1)", "Index out of range"},
	    {"ActorComponent.create_box(ac, e, 1)", "bad argument"},
	};
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.call).find(c.error)) << c.call << ": " << run(c.call);
	// The count comes from the physics world and not the component, so an actor made before its
	// refusal and left behind would show up here.
	EXPECT_EQ(before, std::to_string(world->physics_world()->num_actors()));
	ASSERT_EQ("", run("ActorComponent.destroy(ac, e, 0)"));
	EXPECT_EQ(6u, instances(*world->actor_component(), "e"));
}

// Shapes the physics kit cannot make, poses that are not finite and entities
// that are gone are refused before any actor or mesh is made.
TEST_F(LuaEntityComponents, shapes_poses_and_entities_no_component_can_take_are_refused)
{
	// `dead` keeps the handle of an entity already destroyed, and `nan` is a global that the calls
	// below pass as a size, a coordinate and an index.
	ASSERT_EQ("", run("nan = 0 / 0 dead = EntityManager.create(w) EntityManager.destroy(dead)"));
	const std::string before = std::to_string(world->physics_world()->num_actors());
	// Sizes are tried below, at and above their range as well as nan and infinity; 1e6, for
	// example, is over the limit of 100000. Vector3(1e30, 0, 0) is finite, so it passes that check
	// and is refused for its distance instead.
	const struct {
		const char* call;
		const char* error;
	} cases[] = {
	    {"ActorComponent.create_sphere(ac, e, -1)", "bad argument #3 to 'create_sphere' (size above 0 and at most 100000 expected, got -1)"},
	    {"ActorComponent.create_sphere(ac, e, 0)", "(size above 0 and at most 100000 expected, got 0)"},
	    {"ActorComponent.create_sphere(ac, e, nan)", "(size above 0 and at most 100000 expected, got nan)"},
	    {"ActorComponent.create_sphere(ac, e, 1e6)", "(size above 0 and at most 100000 expected, got 1000000)"},
	    {"ActorComponent.create_sphere(ac, e, Vector3(nan, 0, 0), 1)", "(finite Vector3 expected, got (nan, 0, 0))"},
	    {"ActorComponent.create_sphere(ac, e, Vector3(1e30, 0, 0), 1)", "An actor's pose must lie within"},
	    {"ActorComponent.create_capsule(ac, e, 0.5, -2)", "(number from 0 to 200000 expected, got -2)"},
	    {"ActorComponent.create_capsule(ac, e, 1 / 0, 2)", "(size above 0 and at most 100000 expected, got inf)"},
	    {"ActorComponent.create_box(ac, e, Matrix4x4.identity(), Vector3(1, 0, 3))",
	     "(half extents each above 0 and at most 100000 expected, got (1, 0, 3))"},
	    {"ActorComponent.create_box(ac, e, Vector3(1, nan, 1))", "(finite Vector3 expected, got (1, nan, 1))"},
	    {"ActorComponent.create_plane(ac, e, Matrix4x4.identity(), Vector3(0, 0, 0))", "A plane normal must not be (0, 0, 0)"},
	    {"ActorComponent.create_sphere(ac, dead, 1)", "Entity is not alive"},
	    {"MeshComponent.create(mc, dead, 'scenes/tree', 'trunk')", "Entity is not alive"},
	    {"ActorComponent.destroy(ac, e, nan)", "(integer from -2147483648 to 2147483647 expected, got nan)"},
	};
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.call).find(c.error)) << c.call << ": " << run(c.call);
	EXPECT_EQ(before, std::to_string(world->physics_world()->num_actors()));
	// Here `e` starts with no actor and no mesh, so a single call that got through would make one
	// of these counts differ from zero.
	EXPECT_EQ(0u, instances(*world->actor_component(), "e"));
	EXPECT_EQ(0u, instances(*world->mesh_component(), "e"));
}

// A dynamic sphere 2 m above a static box falls onto it as the world steps.
TEST_F(LuaEntityComponents, a_dropped_sphere_comes_to_rest_on_a_floor)
{
	// The floor's centre is at z = -0.5 with half height 0.5, so its top is at z = 0. The ball's
	// centre starts at 2.5 with radius 0.5, which leaves a drop of 2 m. The ball gets its
	// transform and position before its actor, so that the sphere starts there. Ninety steps of
	// 1/30 s make 3 s, time enough to fall and settle.
	ASSERT_EQ("", run("floor = EntityManager.create(w) "
	                  "ActorComponent.create_box(ac, floor, Vector3(0, 0, -0.5), Vector3(10, 10, 0.5), "
	                  "  'static', 'default', 'default') "
	                  "ball = EntityManager.create(w) TransformComponent.create(tc, ball) "
	                  "TransformComponent.set_local_position(tc, ball, Vector3(0, 0, 2.5)) "
	                  "ActorComponent.create_sphere(ac, ball, 0.5, 'dynamic', 'default', 'default') "
	                  "for i = 1, 90 do World.update(w, 1 / 30) end"));
	// At rest on the floor's top, within the kit's contact margins.
	EXPECT_NEAR(0.5f, translation(newest_actor("ball").pose()).z, 0.1f);
}

TEST_F(LuaEntityComponents, a_level_lists_the_entities_it_owns_and_no_other)
{
	// `loose` lives in the same world but was made outside the level, so a list of all the world's
	// entities would hold it and fail the checks below.
	ASSERT_EQ("", run("l = World.load_level(w, 'levels/owning') loose = EntityManager.create(w) "
	                  "listed = Level.entities(l)"));
	EXPECT_EQ("2", eval("#listed"));
	EXPECT_EQ("true", eval("EntityManager.alive(listed[1]) and EntityManager.alive(listed[2])"));
	EXPECT_EQ("false", eval("listed[1] == loose or listed[2] == loose"));
	// Level.entities gives a new table on each call: `listed` still has both handles after this,
	// while the next call returns only the entity still alive.
	ASSERT_EQ("", run("EntityManager.destroy(listed[1])"));
	EXPECT_EQ("1", eval("#Level.entities(l)"));
	EXPECT_EQ("true", eval("Level.entities(l)[1] == listed[2]"));
	// A second load of the same level lists its own two entities and not the survivor of the first
	// load: # binds tighter than the minus, so 2 - 2 gives 0.
	EXPECT_EQ("0", eval("#Level.entities(World.load_level(w, 'levels/owning', Vector3(5, 0, 0))) - 2"));
}

TEST_F(LuaEntityComponents, a_component_of_a_released_world_is_refused)
{
	// The globals `mc` and `ac` outlive the world they came from. From here on the C++ pointer
	// `world` must not be used either.
	ASSERT_EQ("", run("Application.release_world(w)"));
	// The arguments are those that work in a live world, and the error names the component and not
	// the entity, so the component is checked first.
	EXPECT_NE(std::string::npos, run("MeshComponent.create(mc, e, 'scenes/tree', 'trunk')").find("MeshComponent has been released"));
	EXPECT_NE(std::string::npos, run("ActorComponent.create_sphere(ac, e, 0.5)").find("ActorComponent has been released"));
}
