// The "Unit" functions on a unit's cameras, meshes, LOD objects, lights and
// terrains, its visibility, materials, decals and bounding boxes, as Lua
// snippets over a started application with the null GPU.

#include "application/rendering/decal_world.h"
#include "application/rendering/lod_object.h"
#include "application/rendering/render_interface.h"
#include "application/rendering/render_lod_object.h"
#include "application/world/render_world.h"
#include "engine/material/material.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/renderable.h"
#include "tests/application/rendering/decal_world_support.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tests/application/world/unit_terrain_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "tools/datagen/terrain_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Error messages name a unit by the text of its hashed resource id, not by its path, so expected
// texts are put together from this.
std::string id_text(const char* name) { return IdString64(name).to_string(); }

// Adds to the base fixture's units the Lua globals `eye`, `body`, `glove`, `lamp` and
// `other_lamp`, taken straight from the C++ objects. A snippet can then test a lookup for identity
// with `==` instead of comparing some property of the result.
class LuaUnitRender : public test::LuaUnitFixture {
protected:
	void SetUp() override
	{
		test::LuaUnitFixture::SetUp();
		// A fatal assertion in the base SetUp returns from that function alone, so control comes
		// back here even when it failed. Without this check the lines below would use `unit` and
		// `other` though they may never have been set.
		if (HasFatalFailure())
			return;
		global("eye", unit->camera(0));
		global("body", unit->mesh(0));
		global("glove", unit->mesh(1));
		global("lamp", unit->light(0));
		global("other_lamp", other->light(0));
	}

	// Pushes the pointer through LuaStack and stores the pushed value under the given name. The
	// value compares equal to what the Unit lookups return for the same object, and the `== eye`
	// and `== body` cases rest on that.
	template <class T>
	void global(const char* name, T* object)
	{
		LuaStack s(lua->L);
		s.push_object(object);
		s.set_global(name);
	}

	const std::string thing = id_text("units/thing");
	const std::string bare_name = id_text("units/bare");
};

TEST_F(LuaUnitRender, ObjectsAreCountedAndFoundByIndexOrName)
{
	// The type of the second argument picks the kind of lookup. `Unit.has_mesh(unit, '1')` is
	// false although a mesh with index 1 exists: a string of digits stays a name and is not
	// converted to an index.
	expect_cases({
	    {"return Unit.num_cameras(unit), Unit.num_meshes(unit), Unit.num_lod_objects(unit), Unit.num_lights(unit), "
	     "Unit.num_terrains(unit)",
	     "1, 2, 0, 1, 0"},
	    {"return Unit.num_cameras(bare), Unit.num_meshes(bare), Unit.num_lights(bare)", "0, 0, 0"},
	    {"return Unit.has_camera(unit, 'eye'), Unit.has_camera(unit, 'nose'), Unit.has_camera(bare, 'eye')",
	     "true, false, false"},
	    {"return Unit.has_mesh(unit, 'glove'), Unit.has_mesh(unit, '1'), Unit.has_light(unit, 'lamp'), "
	     "Unit.has_light(unit, 'sun')",
	     "true, false, true, false"},
	    {"return Unit.has_lod_object(unit, 'near'), Unit.has_terrain(unit, 'ground')", "false, false"},
	    {"return Unit.camera(unit, 0) == eye, Unit.camera(unit, 'eye') == eye", "true, true"},
	    // A number is an index even where a name would not be found.
	    {"return Unit.mesh(unit, 0) == body, Unit.mesh(unit, 1) == glove, Unit.mesh(unit, 'glove') == glove",
	     "true, true, true"},
	    {"return Unit.light(unit, 0) == lamp, Unit.light(unit, 'lamp') == lamp", "true, true"},
	    {"return Unit.light(other, 'lamp') == other_lamp", "true"},
	});
}

TEST_F(LuaUnitRender, LookupsRefuseIndicesOutOfBoundsAndUnknownNames)
{
	// Numbers take the index path and everything else must be a string, which is why a table or a
	// missing argument is reported as "string expected". NaN is refused as an integer before any
	// bounds check. That case names 'mesh' in its message while the others show '?', because it is
	// an ordinary call: the others are tail calls after `return`, which leave Lua no calling frame
	// to take the function's name from. Keep this difference in mind when adding cases.
	expect_cases({
	    {"return Unit.camera(unit, 1)", "error: Camera index 1 out of bounds in Unit " + thing},
	    {"return Unit.camera(unit, -1)", "error: Camera index -1 out of bounds in Unit " + thing},
	    {"return Unit.camera(unit, 'nose')", "error: Camera nose not found in unit " + thing},
	    {"return Unit.camera(bare, 0)", "error: Camera index 0 out of bounds in Unit " + bare_name},
	    {"local m = Unit.mesh(unit, 0 / 0)",
	     "error: bad argument #2 to 'mesh' (integer from -2147483648 to 2147483647 expected, got nan)"},
	    {"return Unit.mesh(unit, 2)", "error: Mesh index 2 out of bounds in Unit " + thing},
	    {"return Unit.mesh(unit, '1')", "error: Mesh 1 not found in Unit " + thing},
	    {"return Unit.lod_object(unit, 0)", "error: Lod object index 0 out of bounds in Unit " + thing},
	    {"return Unit.lod_object(unit, 'near')", "error: Lod object near not found in Unit " + thing},
	    {"return Unit.light(unit, 1)", "error: Light index 1 out of bounds in Unit " + thing},
	    {"return Unit.light(unit, 'sun')", "error: Light sun not found in Unit " + thing},
	    {"return Unit.terrain(unit, 0)", "error: Terrain index 0 out of bounds in Unit " + thing},
	    {"return Unit.terrain(unit, 'ground')", "error: Terrain ground not found in Unit " + thing},
	    {"return Unit.camera(unit, {})", "error: bad argument #2 to '?' (string expected, got table)"},
	    {"return Unit.camera(unit)", "error: bad argument #2 to '?' (string expected, got no value)"},
	    {"return Unit.camera(gone, 0)", "error: Accessing a deleted unit."},
	    {"return Unit.num_meshes(gone)", "error: Accessing a deleted unit."},
	    {"return Unit.has_light(gone, 'lamp')", "error: Accessing a deleted unit."},
	    {"return Unit.num_lights(eye)", "error: bad argument #1 to '?' (Unit expected, got Camera)"},
	});
}

TEST_F(LuaUnitRender, OldTerrainNamesWarnAndAnswerLikeTheNewOnes)
{
	// Records console output for the rest of the test, so the warnings can be compared as a whole
	// list, in order.
	test::ScopedConsole console;
	expect_cases({
	    {"return Unit.num_landscapes(unit)", "0"},
	    {"return Unit.landscape(unit, 0)", "error: Terrain index 0 out of bounds in Unit " + thing},
	});
	// One warning for each call, naming the new function that matches the old one. The second call
	// warns although it ends in an error, so a failed lookup does not swallow the warning.
	const std::vector<std::string> expected = {
	    "warning|Lua|Landscape has changed name to Terrain. Please use Unit.num_terrains instead.",
	    "warning|Lua|Landscape has changed name to Terrain. Please use Unit.terrain instead.",
	};
	EXPECT_EQ(expected, test::ConsoleRecorder::messages);
}

// Each mesh's context mask after each call, body's then glove's.
TEST_F(LuaUnitRender, MeshVisibilityWritesContextMasks)
{
	ASSERT_TRUE(world->rendering());
	// The steps build on each other: the masks in a row are the state left by all rows before it,
	// so moving or dropping one changes the values after it. With a context name, a call changes
	// one bit: 0x01 for 'default', 0x02 for 'shadow_caster', 0x04 for 'occluder'. Glove goes 0xFF
	// to 0xFD to 0xF9 as the last two are cleared, and body goes 0x01 to 0x05 as 'occluder' is
	// set. Without a context name the whole byte becomes 0x00 or 0xFF.
	struct Step {
		std::string lua;
		std::string shows;
		unsigned body, glove;
	} steps[] = {
	    {"return Unit.set_mesh_visibility(unit, 'body', false)", "", 0x00, 0xFF},
	    {"return Unit.set_mesh_visibility(unit, 0, true, 'default')", "", 0x01, 0xFF},
	    // Only the shadow bit goes: the mesh is still drawn in the default context.
	    {"return Unit.set_mesh_visibility(unit, 'glove', false, 'shadow_caster')", "", 0x01, 0xFD},
	    // The occluder bit is the one the render world's occluder culling reads.
	    {"return Unit.set_mesh_visibility(unit, 1, false, 'occluder')", "", 0x01, 0xF9},
	    {"return Unit.set_mesh_visibility(unit, 0, true, 'occluder')", "", 0x05, 0xF9},
	    {"return Unit.set_unit_visibility(unit, true)", "", 0xFF, 0xFF},
	    {"return Unit.set_unit_visibility(unit, false)", "", 0x00, 0x00},
	    {"return Unit.set_mesh_visibility(unit, 'glove', true)", "", 0x00, 0xFF},
	    // Refusals change nothing.
	    {"return Unit.set_mesh_visibility(unit, 0, true, 'sky')",
	     std::string("error: Unknown culling context: ") + IdString32("sky").to_string(), 0x00, 0xFF},
	    {"return Unit.set_mesh_visibility(unit, 0, true, nil)",
	     "error: bad argument #4 to '?' (string expected, got nil)", 0x00, 0xFF},
	    {"return Unit.set_mesh_visibility(unit, 0, nil)", "error: bad argument #3 to '?' (boolean expected, got nil)", 0x00,
	     0xFF},
	    {"return Unit.set_mesh_visibility(unit, 2, true)", "error: Mesh index 2 out of bounds in Unit " + thing, 0x00, 0xFF},
	    {"return Unit.set_mesh_visibility(unit, 'hat', true)", "error: Mesh hat not found in Unit " + thing, 0x00, 0xFF},
	    {"return Unit.set_unit_visibility(unit, 1)", "error: bad argument #2 to '?' (boolean expected, got number)", 0x00,
	     0xFF},
	    {"return Unit.set_mesh_visibility(gone, 0, true)", "error: Accessing a deleted unit.", 0x00, 0xFF},
	};
	// Both meshes are checked after every step, including the refused ones, so a call that spills
	// over to the wrong mesh or writes before it raises its error fails at that very step.
	for (const Step& s : steps) {
		EXPECT_EQ(s.shows, shows(s.lua)) << s.lua;
		EXPECT_EQ(s.body, unit->mesh(0)->visibility_contexts()) << s.lua;
		EXPECT_EQ(s.glove, unit->mesh(1)->visibility_contexts()) << s.lua;
	}
	// None of the steps names `other`, so its mesh must still have all eight bits set.
	EXPECT_EQ(0xFF, other->mesh(0)->visibility_contexts());
}

// Unit visibility reaches beyond the mesh masks: it also disables and enables the unit's lights,
// and leaves those of another unit alone.
TEST_F(LuaUnitRender, UnitVisibilitySwitchesItsLights)
{
	// An empty text means that the snippet ran without an error and returned nothing. It is
	// asserted, since the light checks mean nothing if the call failed.
	ASSERT_EQ("", shows("Unit.set_unit_visibility(unit, false)"));
	EXPECT_FALSE(unit->light(0)->enabled());
	EXPECT_TRUE(other->light(0)->enabled());
	ASSERT_EQ("", shows("Unit.set_unit_visibility(unit, true)"));
	EXPECT_TRUE(unit->light(0)->enabled());
}

TEST_F(LuaUnitRender, VisibilityGroupsTheUnitLacksAreRefused)
{
	// 'glass' does not exist here, yet leaving out the boolean reports the bad argument and not
	// the missing group: arguments are checked before the group is looked up.
	expect_cases({
	    {"return Unit.has_visibility_group(unit, 'glass'), Unit.has_visibility_group(bare, 'glass')", "false, false"},
	    {"return Unit.set_visibility(unit, 'glass', false)",
	     "error: Could not find visibility group: glass in unit: " + thing},
	    {"return Unit.set_visibility(unit, 'glass')", "error: bad argument #3 to '?' (boolean expected, got no value)"},
	    {"return Unit.has_visibility_group(gone, 'glass')", "error: Accessing a deleted unit."},
	});
	// Neither of the refused set_visibility calls wrote a mask on its way to the error.
	EXPECT_EQ(0xFF, unit->mesh(0)->visibility_contexts());
}

// `unit` has "body" (-1..1 on every axis) on its root at (10, 0, 0) and
// "glove" (the same) on its hand at (1, 2, 0) from the root.
TEST_F(LuaUnitRender, BoxesSpanTheMeshes)
{
	// A turn of +45 degrees about z, with h as both sine and cosine. The translation stays zero,
	// so the centres expected for `spun` come from the turn alone.
	Matrix4x4 turned = matrix4x4_identity();
	const float h = 0.70710678f;
	axis(turned, 0) = {h, h, 0};
	axis(turned, 1) = {-h, h, 0};
	Unit* spun = world->spawn_unit(IdString64("units/thing"), turned);
	ASSERT_NE(nullptr, spun);
	set_unit_global("spun", *spun);
	// On x, body covers 9 to 11 and glove, centred at 11, covers 10 to 12. On y they cover -1 to 1
	// and 1 to 3. Together that is 9 to 12 by -1 to 3, so the centre is (10.5, 1) and the half
	// extents are (1.5, 2). For `spun` the local centre (0.5, 1) turns to (-0.3536, 1.061). Its
	// world box is fitted around the turned box and not around each mesh: both half extents are h
	// * (1.5 + 2) = 2.475, where fitting the meshes one by one would give about 1.768 on x.
	expect_cases({
	    {"local tm, e = Unit.box(unit) return Matrix4x4.translation(tm), e", "(10.5 1 0), (1.5 2 1)"},
	    {"local tm = Unit.box(unit) return Matrix4x4.x(tm), Matrix4x4.y(tm)", "(1 0 0), (0 1 0)"},
	    {"return Unit.aabb(unit)", "(10.5 1 0), (1.5 2 1)"},
	    // Turned 45 degrees about z: the box turns with the unit, the world
	    // axis-aligned box grows around it.
	    {"local tm, e = Unit.box(spun) return Matrix4x4.translation(tm), e", "(-0.3536 1.061 0), (1.5 2 1)"},
	    {"return Unit.aabb(spun)", "(-0.3536 1.061 0), (2.475 2.475 1)"},
	    // Nothing to span: the root pose and no extent, and no world box.
	    {"local tm, e = Unit.box(bare) return Matrix4x4.translation(tm), e", "(0 0 0), (0 0 0)"},
	    {"return select('#', Unit.aabb(bare))", "0"},
	    {"return Unit.box(gone)", "error: Accessing a deleted unit."},
	    {"return Unit.aabb(gone)", "error: Accessing a deleted unit."},
	});
}

// Names are hashed; the remainder by 2147483647 reaches the script, so both
// ids at or above it and below it come back as scripts can hold them.
TEST_F(LuaUnitRender, MaterialIdsAreRemaindersOfTheNameIds)
{
	// The values sit around multiples of 2147483647. 0x7fffffff is the divisor itself and
	// 0xfffffffe is twice it, so both give 0. 0xffffffff is one more than twice it and gives 1, as
	// does 0x80000000. Different names can therefore share one script id, and a name can come out
	// as 0.
	struct Id {
		unsigned id;
		const char* shows;
	} ids[] = {
	    {0x7fffffffu, "0"}, {0xfffffffeu, "0"}, {0xffffffffu, "1"}, {0x7ffffffeu, "2147483646"},
	    {0x12345678u, "305419896"}, {0x80000000u, "1"},
	};
	for (const Id& i : ids) {
		// An 8-byte name whose 32-bit id is the wanted one.
		const unsigned long long pre = IdString64(static_cast<unsigned long long>(i.id) << 32).pre_image();
		// The 32-bit id is the upper half of the 64-bit one, hence the shift by 32 above.
		// pre_image() gives the number whose eight bytes hash to that 64-bit id, and these bytes
		// serve as the name.
		char bytes[8];
		memcpy(bytes, &pre, 8);
		// Checks the construction itself, so that a wrong pre-image is not mistaken for a wrong
		// material_id.
		ASSERT_EQ(i.id, IdString32(8, bytes).id());
		// The length is passed explicitly because the bytes are arbitrary: a zero among them would
		// end a C string early and give another name. For the same reason the name goes in as a
		// global and not as text within the snippet.
		lua_pushlstring(lua->L, bytes, 8);
		lua_setglobal(lua->L, "name");
		// Formatting with '%d' compares every digit, whatever precision the fixture uses to show
		// plain numbers.
		EXPECT_EQ(i.shows, shows("return string.format('%d', Unit.material_id(name))")) << std::hex << i.id;
	}
	// The expected remainder is computed in C++ and written into the snippet as a literal, so the
	// comparison takes place between two Lua numbers.
	expect_cases({
	    {"return Unit.material_id('paint') == " + std::to_string(IdString32("paint").id() % 0x7fffffffu), "true"},
	    {"return Unit.material_id()", "error: bad argument #1 to '?' (string expected, got no value)"},
	});
}

TEST_F(LuaUnitRender, LightMaterialsComeFromTheUnitsMaterialResource)
{
	Light& l = *unit->light(0);
	expect_cases({
	    {"return Unit.set_light_material(unit, lamp, 'paint')", ""},
	});
	ASSERT_NE(nullptr, l.material());
	EXPECT_EQ(IdString32("paint"), l.light_data().material);
	// Kept as a pointer, so the check after the refusals can tell that the light still has the
	// very same material and not just one of the same name.
	const Material* paint = l.material();
	// Refusals leave the light's material alone.
	expect_cases({
	    {"return Unit.set_light_material(unit, lamp, 'glow')",
	     std::string("error: Failed looking up material: ") + IdString32("glow").to_string() + " in material manager"},
	    {"return Unit.set_light_material(unit, other_lamp, 'paint')", "error: The light is not a light of the unit"},
	    {"return Unit.set_light_material(unit, body, 'paint')",
	     "error: bad argument #2 to '?' (Light expected, got MeshObject)"},
	    {"return Unit.set_light_material(unit, lamp)", "error: bad argument #3 to '?' (string expected, got no value)"},
	    {"return Unit.set_light_material(gone, lamp, 'paint')", "error: Accessing a deleted unit."},
	});
	EXPECT_EQ(paint, l.material());
	EXPECT_EQ(IdString32("paint"), l.light_data().material);
	// The empty name takes the material away.
	EXPECT_EQ("", shows("return Unit.set_light_material(unit, lamp, '')"));
	// Clearing the material leaves a null pointer. The other unit's light has none either: the
	// call that paired it with the wrong unit was refused before it set anything.
	EXPECT_EQ(nullptr, l.material());
	EXPECT_EQ(nullptr, other->light(0)->material());
}

TEST_F(LuaUnitRender, MaterialVariationsSwapTheMeshesMaterials)
{
	// The pointer is compared again after the refused calls. They must leave the same material
	// object in place, not an equal copy.
	const Material* before = unit->mesh(0)->materials()[0];
	ASSERT_NE(nullptr, before);
	expect_cases({
	    {"return Unit.set_material_variation(unit, 'units/none')",
	     "error: Resource not loaded, type: `" + id_text("material") + "`, name: `" + id_text("units/none") + "`"},
	    {"return Unit.set_material_variation(unit)", "error: bad argument #2 to '?' (string expected, got no value)"},
	    {"return Unit.set_material_variation(gone, 'units/thing')", "error: Accessing a deleted unit."},
	});
	EXPECT_EQ(before, unit->mesh(0)->materials()[0]);
	// The variation is named by a material resource, as the error for 'units/none' shows by giving
	// "material" as the type. 'units/thing' is loaded as one, so this call goes through.
	EXPECT_EQ("", shows("return Unit.set_material_variation(unit, 'units/thing')"));
	EXPECT_NE(nullptr, unit->mesh(0)->materials()[0]);
	// Both meshes have the material named "paint" in their first slot afterwards, so the variation
	// applies to the whole unit and not just to its first mesh.
	EXPECT_EQ(IdString32("paint"), unit->mesh(0)->materials()[0]->name());
	EXPECT_EQ(IdString32("paint"), unit->mesh(1)->materials()[0]->name());
}

// The fixture's world is made without a decal database.
TEST_F(LuaUnitRender, WithoutADecalWorldDecalsAndMaterialQueriesAnswerNothing)
{
	// Without a decal world, projecting gives -1, changing or removing a decal does nothing
	// whatever the id, and the material queries return no value at all, which `select('#', ...)`
	// tells apart from nil or an empty table. The unit and the arguments are still checked first,
	// so wrong types and deleted units raise the usual errors.
	expect_cases({
	    {"return Unit.project_decal(unit, Matrix4x4.identity(), Vector3(1, 1, 1), 'blood')", "-1"},
	    {"return Unit.project_decal(unit, Matrix4x4.identity(), Vector3(1, 1, 1), 'blood', {paint = 'scorch'})", "-1"},
	    {"return Unit.set_decal_custom_params(unit, 3, Vector3(1, 2, 3))", ""},
	    {"return Unit.set_decal_custom_params(unit, -1, Vector3(1, 2, 3))", ""},
	    {"return Unit.remove_decal(unit, -1)", ""},
	    {"return select('#', Unit.query_material(unit, Vector3(9, 0, 5), Vector3(9, 0, -5), {'surface'}))", "0"},
	    {"return select('#', Unit.query_material_with_meshes(unit, Vector3(9, 0, 5), Vector3(9, 0, -5), {1}, "
	     "{body}))",
	     "0"},
	    {"return Unit.set_decal_custom_params(unit, 'x', Vector3(1, 2, 3))",
	     "error: bad argument #2 to '?' (number expected, got string)"},
	    {"return Unit.set_decal_custom_params(unit, 0, 1)", "error: bad argument #3 to '?' (userdata expected, got number)"},
	    {"return Unit.remove_decal(unit)", "error: bad argument #2 to '?' (number expected, got no value)"},
	    {"return Unit.project_decal(gone, Matrix4x4.identity(), Vector3(1, 1, 1), 'blood')",
	     "error: Accessing a deleted unit."},
	    {"return Unit.query_material(gone, Vector3(0, 0, 0), Vector3(1, 0, 0), {})", "error: Accessing a deleted unit."},
	});
}

// `land` at the origin: five meshes ("body" twice, the group "glass" listing
// meshes 0, 2 and 0), LOD objects "near" on nodes 1 and 2, terrains "ground"
// ((-4, -3, 0)-(4, 3, 5) on the hand) and "cellar" ((-512, -512, 0)-(512,
// 512, 100) on the root).
class LuaUnitRenderTerrains : public LuaUnitRender {
protected:
	// Members are destroyed after this body has run and before the base destructor. Left to the
	// base, the application would outlive `resource` while its world still holds units spawned
	// from it.
	~LuaUnitRenderTerrains() override
	{
		// The application's world goes first: its units hold the resource.
		if (app)
			memory_globals::default_allocator().make_delete(app);
		// The base destructor runs after this one and must not find a pointer to the deleted
		// application.
		app = nullptr;
	}

	void SetUp() override
	{
		LuaUnitRender::SetUp();
		if (HasFatalFailure())
			return;
		// The fixture loads and owns this resource itself, outside the application's own data. It
		// has to stay alive for as long as `land` exists, which the destructor sees to.
		resource = std::make_unique<test::LoadedUnit>(test::terrain_unit(), "units/land");
		// The id passed here is that of "units/thing", yet the errors expected below name
		// "units/land". The name in a message thus comes from the resource and not from this
		// argument.
		land = world->spawn_unit(**resource, IdString64("units/thing"), matrix4x4_identity(), 0, nullptr, false);
		ASSERT_NE(nullptr, land);
		// Stops the setup before the indices 0 and 1 are used on a unit that has too few LOD
		// objects.
		ASSERT_EQ(2u, land->num_lod_objects());
		set_unit_global("land", *land);
		global("near", land->lod_object(0));
		global("near_too", land->lod_object(1));
		global("ground", land->terrain(0));
		global("cellar", land->terrain(1));
	}

	std::unique_ptr<test::LoadedUnit> resource;
	Unit* land = nullptr;
	const std::string land_name = id_text("units/land");
};

TEST_F(LuaUnitRenderTerrains, LodObjectsAndTerrainsAreFoundByIndexOrName)
{
	// Duplicate names are the point here. Both LOD objects are called "near" and two meshes
	// "body", so a lookup by name gives the one with the lower index, and the second can be
	// reached by its index alone.
	expect_cases({
	    {"return Unit.num_lod_objects(land), Unit.num_terrains(land), Unit.num_meshes(land)", "2, 2, 5"},
	    {"return Unit.has_lod_object(land, 'near'), Unit.has_lod_object(land, 'far')", "true, false"},
	    {"return Unit.has_terrain(land, 'cellar'), Unit.has_terrain(land, 'attic')", "true, false"},
	    // A name finds the first object that has it.
	    {"return Unit.lod_object(land, 'near') == near, Unit.lod_object(land, 1) == near_too", "true, true"},
	    {"return Unit.terrain(land, 'cellar') == cellar, Unit.terrain(land, 0) == ground", "true, true"},
	    {"return Unit.mesh(land, 'body') == Unit.mesh(land, 0), Unit.mesh(land, 2) ~= Unit.mesh(land, 0)",
	     "true, true"},
	    {"return Unit.lod_object(land, 2)", "error: Lod object index 2 out of bounds in Unit " + land_name},
	    {"return Unit.lod_object(land, -1)", "error: Lod object index -1 out of bounds in Unit " + land_name},
	    {"return Unit.terrain(land, 2)", "error: Terrain index 2 out of bounds in Unit " + land_name},
	    {"return Unit.terrain(land, 'attic')", "error: Terrain attic not found in Unit " + land_name},
	});
	// Recording starts after the cases above, so the count below covers just the two calls by the
	// old names, which work on a unit with terrains and still warn each time.
	test::ScopedConsole console;
	expect_cases({
	    {"return Unit.num_landscapes(land)", "2"},
	    {"return Unit.landscape(land, 'cellar') == cellar", "true"},
	});
	EXPECT_EQ(2u, test::ConsoleRecorder::messages.size());
}

// Each step's masks of meshes 0 to 4.
TEST_F(LuaUnitRenderTerrains, GroupsAndSingleMeshesWriteTheSameMasks)
{
	// As in the mesh visibility test, each row starts from the masks the row before it left.
	// Hiding "glass" writes 0x00 to meshes 0 and 2. That mesh 0 is listed twice does no harm,
	// because a mask is set and not toggled. Mesh 2 then goes from 0x00 to 0x02 by the single
	// shadow bit, and showing the group overwrites this partial mask with 0xFF.
	struct Step {
		std::string lua;
		std::string shows;
		std::vector<unsigned> masks;
	} steps[] = {
	    {"return Unit.has_visibility_group(land, 'glass')", "true", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
	    {"return Unit.set_visibility(land, 'glass', false)", "", {0x00, 0xFF, 0x00, 0xFF, 0xFF}},
	    // The later call decides the mesh.
	    {"return Unit.set_mesh_visibility(land, 2, true, 'shadow_caster')", "", {0x00, 0xFF, 0x02, 0xFF, 0xFF}},
	    {"return Unit.set_visibility(land, 'steel', true)",
	     "error: Could not find visibility group: steel in unit: " + land_name, {0x00, 0xFF, 0x02, 0xFF, 0xFF}},
	    {"return Unit.set_visibility(land, 'glass', true)", "", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
	};
	for (const Step& s : steps) {
		EXPECT_EQ(s.shows, shows(s.lua)) << s.lua;
		// All five masks are checked at each step, so a group call that touches meshes 1, 3 or 4
		// is noticed.
		for (unsigned i = 0; i < 5; ++i)
			EXPECT_EQ(s.masks[i], land->mesh(static_cast<int>(i))->visibility_contexts()) << s.lua << " mesh " << i;
	}
}

// The render side finds an orientation node's graph among its own world's
// objects: a unit of another world is refused before anything is sent.
TEST_F(LuaUnitRenderTerrains, LodObjectsFollowNodesOfUnitsOfTheirOwnWorldOnly)
{
	// A second world with a unit of its own, needed for the refusal below. Both names are Lua
	// globals, since later snippets use them.
	ASSERT_EQ("", run("elsewhere = Application.new_world() stranger = World.spawn_unit(elsewhere, 'units/bare')"));
	expect_cases({
	    {"LODObject.set_orientation_node(near, stranger, 0)", "error: The unit belongs to another world"},
	    {"LODObject.set_orientation_node(near, unit, 2)", ""},
	});
	// The node change reaches the render side through an update of the render world. Both worlds
	// are updated, so anything sent for the refused call would be handled here as well.
	ASSERT_EQ("", run("Application.update_render_world(world) Application.update_render_world(elsewhere)"));
	// The render objects are read directly below, so the render side must have finished the
	// updates first. Reading earlier could find the old node, or an object still being changed.
	app->render_interface()->wait_until_idle();
	RenderWorld* rw = app->render_interface()->lookup_render_world(world);
	ASSERT_NE(nullptr, rw);
	// lookup_object gives the general object type. The cast holds because the handle is that of a
	// LOD object.
	const auto* lod = static_cast<const RenderLODObject*>(rw->lookup_object(land->lod_object(0)->render_handle));
	// The node now belongs to the scene graph of `unit` and not to that of `land`, the LOD
	// object's own unit. Following a node of another unit is allowed as long as both are in the
	// same world.
	EXPECT_EQ(rw->lookup_object(unit->scene_graph().render_handle), lod->node().scene_graph());
	EXPECT_EQ(2, lod->node().index());
}

TEST_F(LuaUnitRenderTerrains, BoxesSpanTerrainsToo)
{
	// On x and y the cellar's 512 covers everything else. On z it spans 0 to 100, but the meshes
	// reach down to -1, so the union is -1 to 100: centre 49.5 and half extent 50.5. The terrain
	// alone would give 50 and 50. `land` is not turned, so both functions agree.
	expect_cases({
	    {"local tm, e = Unit.box(land) return Matrix4x4.translation(tm), e", "(0 0 49.5), (512 512 50.5)"},
	    {"return Unit.aabb(land)", "(0 0 49.5), (512 512 50.5)"},
	});
}

// A world with decals: `floor` at the origin, two quads (-1, -1)-(1, 1) in
// z = 0, the root's at the origin and the arm's at x = 1; triangle 0 (below
// the diagonal y = x) draws "stone", triangle 1 "wood", and the context
// "surface" names "stone_mark" and "wood_mark". `down` is a projector pose
// at (0, 0, 1) looking down.
class LuaUnitDecals : public test::LuaUnitFixture {
protected:
	// One terrain, "ground" on the root, and one actor.
	static datagen::UnitResourceDesc field_unit()
	{
		// Starts from the three-node test unit and gives it exactly one terrain and one actor,
		// which is what a material query on a terrain asks for.
		datagen::UnitResourceDesc d = test::three_node_unit();
		datagen::TerrainRecord ground;
		ground.name = datagen::id32("ground");
		ground.nodes = datagen::terrain_quadtree(0, 1.0f);
		ground.base_material = datagen::id32("paint");
		d.terrains = {datagen::terrain_record(ground)};
		// The kit makes no actor without a shape.
		d.actors = {datagen::actor_record_on("ground", "root", "static", true, {datagen::box_shape({4, 3, 0.1f})})};
		// Has to match the name under which SetUp adds the material file to the game data.
		d.default_material = datagen::id64("decal_materials");
		return d;
	}

	// The field's terrain over a 5 x 5 height field of 1 m cells at z = 0,
	// x from 0 to 4 and y from -4 to 0, instead of its box. Its triangles
	// below x = 2 carry material index 1, the others 2; the terrain's
	// context "surface" names "grass_mark" for 1 and "rock_mark" for 2, and
	// "sound" names "rustle" for 1.
	static datagen::UnitResourceDesc meadow_unit()
	{
		// Keeps the nodes and the default material of field_unit(), and replaces its terrain and
		// its actor as a whole.
		datagen::UnitResourceDesc d = field_unit();
		datagen::TerrainRecord ground;
		ground.name = datagen::id32("ground");
		ground.nodes = datagen::terrain_quadtree(0, 1.0f);
		ground.base_material = datagen::id32("paint");
		datagen::TerrainLayerRecord layer;
		// Each context has one entry for each material index, counted from 0. In "surface", index
		// 1 gives "grass_mark" and 2 gives "rock_mark". In "sound" only index 1 is filled, so a
		// hit on index 2 answers 0 there.
		layer.contexts = {{datagen::id32("surface"), {0, datagen::id32("grass_mark"), datagen::id32("rock_mark"), 0}},
		                  {datagen::id32("sound"), {0, datagen::id32("rustle"), 0, 0}}};
		ground.layers = {layer};
		d.terrains = {datagen::terrain_record(ground)};
		std::vector<datagen::CookedHeightSample> samples;
		for (uint8_t row = 0; row < 5; ++row)
			for (unsigned column = 0; column < 5; ++column) {
				// Rows run along x. Rows 0 and 1 make the cells from x = 0 to 2 and get index 1,
				// the later ones get 2. Changing the 2 moves the border between grass and rock
				// that the query test relies on.
				const uint8_t m = row < 2 ? 1 : 2;
				// The index goes in twice, so both triangles of a cell carry the same material and
				// a query does not depend on which of them the segment meets.
				samples.push_back({0, m, m, false});
			}
		datagen::ActorShapeRecord field;
		field.type = datagen::SHAPE_HEIGHT_FIELD;
		// Rows times columns must equal the number of samples pushed above, here 5 * 5 = 25.
		field.rows = 5;
		field.columns = 5;
		field.shape_data = datagen::height_field_samples(samples);
		// The cooked field lies in its own x-z plane with height along y. This pose keeps x, takes
		// y to world z and z to world -y, so rows run from x = 0 to 4, columns from y = 0 to -4,
		// and the height points up.
		field.local_tm = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
		d.actors = {datagen::actor_record_on("ground", "root", "static", true, {field})};
		return d;
	}

	// Two terrains.
	static datagen::UnitResourceDesc land_unit()
	{
		// Used for the refusal: with two terrains, a material query has no single one to answer
		// for the unit.
		datagen::UnitResourceDesc d = test::terrain_unit();
		d.default_material = datagen::id64("decal_materials");
		return d;
	}

	// Does not go through the base SetUp but starts an application of its own, because the decal
	// data and the setting that names it must be there before the world is made.
	void SetUp() override
	{
		using test::lua_unit_fixture_internal::text;
		datagen::UnitResourceDesc floor = test::floor_unit();
		floor.default_material = datagen::id64("decal_materials");
		// Each resource appears twice: as a file of the game data and as a line in the package
		// list at the end. A new unit needs both. The `surface_properties` setting names the
		// "decals" file, and the world made below then has a decal world, unlike the one in
		// LuaUnitRender.
		start(test::lua_game({{"decals.surface_properties", text(test::decal_kinds())},
		                      {"decal_materials.material", text(test::decal_materials({"paint"}))},
		                      {"units/floor.unit", text(datagen::unit_resource(floor))},
		                      {"units/field.unit", text(datagen::unit_resource(field_unit()))},
		                      {"units/land.unit", text(datagen::unit_resource(land_unit()))},
		                      {"units/meadow.unit", text(datagen::unit_resource(meadow_unit()))}},
		                     test::lua_settings("surface_properties = \"decals\"\n"),
		                     "surface_properties decals\nmaterial decal_materials\nunit units/floor\nunit units/field\n"
		                     "unit units/land\nunit units/meadow\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run(test::lua_unit_fixture_internal::LUA_SHOW));
		ASSERT_EQ("", run("world = Application.new_world()"));
		// The application is new, so the world the snippet has just made is the first in its list.
		world = app->worlds()[0];
		decals = world->decal_world();
		ASSERT_NE(nullptr, decals);
		// The base fixture's `unit` stands for the floor in these tests. Scripts see it under the
		// name `floor`.
		unit = world->spawn_unit(IdString64("units/floor"), matrix4x4_identity());
		ASSERT_NE(nullptr, unit);
		set_unit_global("floor", *unit);
		LuaStack s(lua->L);
		s.push_object(unit->mesh(0));
		s.set_global("quad");
		// A turn of -90 degrees about x takes the pose's y axis to (0, 0, -1) and its z axis to
		// (0, 1, 0). The projection runs along y, so the 2 in the extents (1, 2, 1) used below
		// lies along world z and reaches from z = 1 through the floor at z = 0.
		ASSERT_EQ("", run("down = Matrix4x4.from_quaternion_position(Quaternion.axis_angle(Vector3(1, 0, 0), "
		                  "-math.pi / 2), Vector3(0, 0, 1))"));
	}

	// Borrowed from `world`, for looking at ids and slots that scripts do not get to see.
	DecalWorld* decals = nullptr;
};

TEST_F(LuaUnitDecals, DecalsAreProjectedTintedAndRemovedById)
{
	// The cases run in order on one decal world, and the ids depend on it. The two hits take 0 and
	// 1, and the miss takes 2 and gives it back. The refused calls take none. In the materials
	// table both keys and values must be names: {'scorch'} fails on its key 1 and {stone = 5} on
	// its value.
	expect_cases({
	    {"return Unit.project_decal(floor, down, Vector3(1, 2, 1), 'blood')", "0"},
	    {"return Unit.project_decal(floor, down, Vector3(1, 2, 1), 'surface', {stone_mark = 'scorch', wood_mark = 'blood'})",
	     "1"},
	    // Too far to the side to reach a triangle.
	    {"return Unit.project_decal(floor, Matrix4x4.from_quaternion_position(Quaternion.axis_angle(Vector3(1, 0, 0), "
	     "-math.pi / 2), Vector3(10, 0, 1)), Vector3(1, 2, 1), 'blood')",
	     "-1"},
	    {"return Unit.project_decal(floor, down, Vector3(1, 2, 1), 'blood', {'scorch'})",
	     "error: Decal materials map material names to drawer names"},
	    {"return Unit.project_decal(floor, down, Vector3(1, 2, 1), 'blood', {stone = 5})",
	     "error: Decal materials map material names to drawer names"},
	    {"return Unit.project_decal(floor, down, Vector3(1, 2, 1))",
	     "error: bad argument #4 to '?' (string expected, got no value)"},
	    // A drawer the decal database lacks, named or listed, is refused before
	    // any projection: the id is not taken.
	    {"return Unit.project_decal(floor, down, Vector3(1, 2, 1), 'nosuch')",
	     "error: bad argument #4 to '?' (No decal drawer with material: nosuch)"},
	    {"return Unit.project_decal(floor, down, Vector3(1, 2, 1), 'surface', {stone_mark = 'scorch', wood_mark = 'x'})",
	     "error: bad argument #5 to '?' (No decal drawer with material: x)"},
	    {"return Unit.project_decal(floor, Vector3(0, 0, 1), Vector3(1, 2, 1), 'blood')",
	     "error: bad argument #2 to '?' (Matrix4x4 expected, got Vector3)"},
	    {"return Unit.set_decal_custom_params(floor, 1, Vector3(0.5, 0.25, 1))", ""},
	    {"return Unit.remove_decal(floor, 0)", ""},
	    // Ids never handed out, or free again, are let be.
	    {"return Unit.remove_decal(floor, 0)", ""},
	    {"return Unit.remove_decal(floor, -1)", ""},
	    {"return Unit.set_decal_custom_params(floor, 9, Vector3(1, 1, 1))", ""},
	});
	// The miss's id is free again, as is the removed one.
	ASSERT_EQ(3u, decals->decals().size());
	// Removing a decal clears the unit in its slot but keeps the slot, so the ids of the other
	// decals stay valid. Decal 1 still points to the floor.
	EXPECT_EQ(nullptr, decals->decals()[0].unit);
	EXPECT_EQ(unit, decals->decals()[1].unit);
	// Copied and sorted because the order in the free list depends on the order of release, here 2
	// before 0. The comparison also shows that removing decal 0 twice did not free its id twice,
	// which would give {0, 0, 2}.
	std::vector<unsigned> free_ids(decals->free_decal_ids().begin(), decals->free_decal_ids().end());
	std::sort(free_ids.begin(), free_ids.end());
	EXPECT_EQ(std::vector<unsigned>({0, 2}), free_ids);
}

// Projector poses, extents, parameters and segments that are not finite are
// refused before the decal world sees them.
TEST_F(LuaUnitDecals, ValuesThatAreNotFiniteAreRefusedBeforeAnyDecalIsMade)
{
	// Row 4, column 3, counted from 1, is the z of the translation. It is the 15th of the 16
	// numbers in the message below.
	ASSERT_EQ("", run("NAN_TM = Matrix4x4.identity() Matrix4x4.set_element(NAN_TM, 4, 3, 0 / 0)"));
	// In Lua, 0 / 0 gives NaN and 1 / 0 infinity, neither of which raises an error by itself. The
	// good projection after the two refused ones gets id 0, so those two took no id.
	expect_cases({
	    {"return Unit.project_decal(floor, NAN_TM, Vector3(1, 2, 1), 'blood')",
	     "error: bad argument #2 to '?' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, nan, "
	     "1))"},
	    {"return Unit.project_decal(floor, down, Vector3(1, 1 / 0, 1), 'blood')",
	     "error: bad argument #3 to '?' (finite Vector3 expected, got (1, inf, 1))"},
	    {"return Unit.project_decal(floor, down, Vector3(1, 2, 1), 'blood') + 0", "0"},
	    {"return Unit.set_decal_custom_params(floor, 0, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #3 to '?' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"return Unit.query_material(floor, Vector3(0, 0 / 0, 1), Vector3(0, 0, -1), {'surface'})",
	     "error: bad argument #2 to '?' (finite Vector3 expected, got (0, nan, 1))"},
	    {"return Unit.query_material(floor, Vector3(0, 0, 1), Vector3(0, 0, -1 / 0), {'surface'})",
	     "error: bad argument #3 to '?' (finite Vector3 expected, got (0, 0, -inf))"},
	});
	// One slot in all, the one taken by the single valid projection.
	ASSERT_EQ(1u, decals->decals().size());
}

// The terrain answers for a unit that has one, with the actor that carries
// its height field.
TEST_F(LuaUnitDecals, TerrainUnitsAnswerThroughTheirTerrain)
{
	Unit* field = world->spawn_unit(IdString64("units/field"), matrix4x4_identity());
	Unit* land = world->spawn_unit(IdString64("units/land"), matrix4x4_identity());
	ASSERT_TRUE(field && land);
	// The query asks for a single actor beside the single terrain, so this is settled before the
	// script runs, as is that the actor was really made.
	ASSERT_EQ(1u, field->num_actors());
	ASSERT_NE(nullptr, field->actor(0));
	set_unit_global("field", *field);
	set_unit_global("land", *land);
	// The segment has no length and meets nothing, yet the answer has one entry for each context,
	// both 0. `land` is refused for its two terrains before any segment is cast.
	expect_cases({
	    {"local t = Unit.query_material(field, Vector3(0, 0, 1), Vector3(0, 0, 1), {'surface', 'sound'}) "
	     "return #t, t[1], t[2]",
	     "2, 0, 0"},
	    {"return Unit.query_material(land, Vector3(0, 0, 1), Vector3(0, 0, -1), {'surface'})",
	     "error: Material queries on terrains need a unit with one terrain and one actor"},
	});
}

// The segment is cast against the terrain's height field: each context names
// the material of the triangle it meets first, the empty one where the
// context has none for it; a segment that misses the field names nothing.
TEST_F(LuaUnitDecals, TerrainUnitsNameTheMaterialOfTheTriangleTheSegmentHits)
{
	Unit* meadow = world->spawn_unit(IdString64("units/meadow"), matrix4x4_identity());
	ASSERT_NE(nullptr, meadow);
	ASSERT_EQ(1u, meadow->num_actors());
	ASSERT_NE(nullptr, meadow->actor(0));
	set_unit_global("meadow", *meadow);
	// query_material hands out names as material_id does, as remainders by 2147483647, so the
	// expected values are reduced in the same way.
	const std::string grass = std::to_string(IdString32("grass_mark").id() % 0x7fffffffu);
	const std::string rock = std::to_string(IdString32("rock_mark").id() % 0x7fffffffu);
	const std::string rustle = std::to_string(IdString32("rustle").id() % 0x7fffffffu);
	// The two halves of the snippet. Each case puts its segment between them, and three entries
	// come back for the three contexts.
	const std::string query = "local t = Unit.query_material(meadow, ";
	const std::string shown = ", {'surface', 'sound', 'wheels'}) return #t, string.format('%d %d %d', t[1], t[2], t[3])";
	// x = 1 lies below the border at 2 and gives grass and rustle. x = 3 gives rock, which has no
	// entry in "sound". 'wheels' is a context the terrain lacks, so the third value is 0 in every
	// case. The slant drops 8 in z while x grows by 8.5 and crosses z = 0 after an eighth of its
	// length, at 0.5 + 8.5 / 8 = 1.5625, still on grass. A miss also gives three entries, all 0.
	expect_cases({
	    {query + "Vector3(1, -1.5, 2), Vector3(1, -1.5, -2)" + shown, "3, " + grass + " " + rustle + " 0"},
	    {query + "Vector3(3, -2.5, 2), Vector3(3, -2.5, -2)" + shown, "3, " + rock + " 0 0"},
	    // Along a slant that meets the field at x = 1.5625 and ends past it.
	    {query + "Vector3(0.5, -3, 1), Vector3(9, -3, -7)" + shown, "3, " + grass + " " + rustle + " 0"},
	    // Short of the field, beside it, and of no length.
	    {query + "Vector3(1, -1.5, 2), Vector3(1, -1.5, 0.5)" + shown, "3, 0 0 0"},
	    {query + "Vector3(9, -1.5, 2), Vector3(9, -1.5, -2)" + shown, "3, 0 0 0"},
	    {query + "Vector3(1, -1.5, 0), Vector3(1, -1.5, 0)" + shown, "3, 0 0 0"},
	});
}

TEST_F(LuaUnitDecals, MaterialQueriesNameTheSurfaceUnderTheSegment)
{
	// Whole ids, not remainders: query_material_with_meshes takes its contexts and gives its names
	// as full 32-bit ids, while query_material works with strings and remainders.
	const std::string wood = std::to_string(IdString32("wood_mark").id());
	const std::string surface = std::to_string(IdString32("surface").id());
	// The point (-0.5, 0.5) has y > x, so it is on triangle 1, the wooden one. A hit gives one
	// entry for each context, 0 where the context has no name for the material, but a miss gives
	// an empty table, unlike a miss on a terrain. Positions in the errors count from 1: in
	// {'surface', 7} the second entry is at fault, as a number is not taken for a name. The last
	// case runs World.update after destroying the unit, and the script's old mesh value is then
	// refused like any other object that is not a mesh.
	expect_cases({
	    // Above the diagonal of the root's quad: wood.
	    {"local t = Unit.query_material(floor, Vector3(-0.5, 0.5, 2), Vector3(-0.5, 0.5, -2), {'surface', 'sound'}) "
	     "return #t, t[1] == Unit.material_id('wood_mark'), t[2]",
	     "2, true, 0"},
	    {"local t = Unit.query_material(floor, Vector3(5, 5, 2), Vector3(5, 5, -2), {'surface'}) return #t", "0"},
	    {"local t = Unit.query_material(floor, Vector3(-0.5, 0.5, 2), Vector3(-0.5, 0.5, -2), {}) return #t", "0"},
	    // Contexts as ids, names as whole ids.
	    {"local t = Unit.query_material_with_meshes(floor, Vector3(-0.5, 0.5, 2), Vector3(-0.5, 0.5, -2), {" + surface +
	         "}, {quad}) return #t, string.format('%d', t[1])",
	     "1, " + wood},
	    {"return Unit.query_material(floor, Vector3(0, 0, 1), Vector3(0, 0, -1), {'surface', 7})",
	     "error: Context 2 is not a string"},
	    {"return Unit.query_material(floor, Vector3(0, 0, 1), Vector3(0, 0, -1), 'surface')",
	     "error: bad argument #4 to '?' (table expected, got string)"},
	    {"return Unit.query_material_with_meshes(floor, Vector3(0, 0, 1), Vector3(0, 0, -1), {'surface'}, {})",
	     "error: Context 1 is not an id"},
	    {"return Unit.query_material_with_meshes(floor, Vector3(0, 0, 1), Vector3(0, 0, -1), {1}, {quad, floor})",
	     "error: Mesh 2 is not a MeshObject"},
	    {"return Unit.query_material_with_meshes(floor, Vector3(0, 0, 1), Vector3(0, 0, -1), {1})",
	     "error: bad argument #5 to '?' (table expected, got no value)"},
	    // A destroyed unit's mesh is found among none of the live ones, never read.
	    {"local u = World.spawn_unit(world, 'units/floor') local m = Unit.mesh(u, 0) World.destroy_unit(world, u) "
	     "World.update(world, 0.1) return Unit.query_material_with_meshes(floor, Vector3(0, 0, 1), Vector3(0, 0, -1), "
	     "{1}, {quad, m})",
	     "error: Mesh 2 is not a MeshObject"},
	});
}

}  // namespace
}  // namespace kelvaron
