// The checks of the objects scripts hold: a unit's objects are found
// whichever way a script comes back to them, are refused unread once their
// unit is gone (also after they were found many times before) and when
// another unit took their place, and are named as what they are where another
// kind was expected.

#include "tests/application/script/interface/lua_unit_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace {

using LuaLiveObjects = test::LuaUnitFixture;

TEST_F(LuaLiveObjects, AUnitsObjectsLiveWithItAndAreRefusedOnceItIsGone)
{
	ASSERT_EQ("", run("u = World.spawn_unit(world, 'units/thing') mesh = Unit.mesh(u, 'body') eye = Unit.camera(u, 'eye') "
	                  "lamp = Unit.light(u, 'lamp') paint = Mesh.material(mesh, 0) "
	                  "for i = 1, 3 do Mesh.num_materials(mesh) Camera.near_range(eye) Light.intensity(lamp) "
	                  "Material.id(paint) end"));
	expect_cases({
	    {"return Script.type_name(mesh), Script.type_name(eye), Script.type_name(lamp), Script.type_name(paint)",
	     "MeshObject, Camera, Light, Material"},
	    {"local r = Camera.near_range(lamp)", "error: bad argument #1 to 'near_range' (Camera expected, got Light)"},
	    {"local r = Material.id(mesh)", "error: bad argument #1 to 'id' (Material expected, got MeshObject)"},
	});
	// Another unit of the same resource may take the addresses the first one's objects had.
	ASSERT_EQ("", run("World.destroy_unit(world, u) v = World.spawn_unit(world, 'units/bare')"));
	expect_cases({
	    {"local r = Mesh.num_materials(mesh)", "error: MeshObject has been released"},
	    {"local r = Camera.near_range(eye)", "error: Camera has been released"},
	    {"local r = Light.intensity(lamp)", "error: Light has been released"},
	    {"local r = Material.id(paint)", "error: Material has been released"},
	    {"return Script.type_name(mesh), tostring(mesh)", "MeshObject, [MeshObject (deleted)]"},
	});
	// The other unit's objects still pass.
	expect_cases({{"return Mesh.num_materials(Unit.mesh(unit, 'body')), Script.type_name(Unit.camera(unit, 'eye'))",
	               "1, Camera"}});
}

}  // namespace
}  // namespace kelvaron
