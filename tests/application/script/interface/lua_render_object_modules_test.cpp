// The Lua modules of units' render objects (Camera, Light, Mesh, LODObject,
// Terrain and its old name Landscape) and the Viewport's script data, over a
// started application whose world holds units of a generated resource.

#include "application/particle/particle_world.h"
#include "application/rendering/lod_object.h"
#include "application/terrain/terrain_data.h"
#include "application/terrain/terrain_object.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/material/material.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/line_object.h"
#include "engine/scene/mesh_object.h"
#include "foundation/utility/script_type_markers.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/script/script_test_objects.h"
#include "tests/application/terrain/terrain_test_support.h"
#include "tests/application/world/unit_mesh_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <set>
#include <string>

namespace kelvaron {
namespace {

// The length is passed along because the resource is binary: building the string from the pointer
// alone would stop at the first zero byte.
std::string as_text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// "paint" and "glow", both drawn by a shader no library holds.
std::string render_object_materials()
{
	datagen::MaterialRecord paint, glow;
	paint.name = datagen::id32("paint");
	paint.shader = datagen::id32("lit");
	glow.name = datagen::id32("glow");
	glow.shader = datagen::id32("lit");
	std::vector<datagen::MaterialRecord> records = {paint, glow};
	// The order is that of the 32-bit ids made from the names, not of their spelling, so the list
	// above can be written in either order.
	std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
	return as_text(datagen::material_resource(records));
}

// Three nodes; mesh "body" on the root with the local box (-1, 0, 0)-(1, 2, 4),
// mesh "ghost" on node 1 with empty bounds; camera "eye" on the root; light
// "lamp" (omni, casting shadows, disabled, material "glow") on the root and
// light "beam" (spot, no material) on node 1.
std::string render_object_unit()
{
	// The tests reach these parts by position: mesh 0 is "body" and mesh 1 "ghost", light 0 is
	// "lamp" and light 1 "beam". A new entry belongs at the end of its list.
	datagen::UnitResourceDesc d = test::three_node_unit();
	datagen::MeshGeometryRecord boxed = test::triangle_geometry(0, "paint");
	const float lo[3] = {-1, 0, 0}, hi[3] = {1, 2, 4};
	datagen::MeshGeometryRecord hollow = test::triangle_geometry(0, "paint");
	for (unsigned k = 0; k < 3; ++k) {
		boxed.min[k] = lo[k];
		boxed.max[k] = hi[k];
		// A minimum above the maximum on every axis describes a box that holds no point. The box
		// test relies on this to get a zero extent for "ghost".
		hollow.min[k] = FLT_MAX;
		hollow.max[k] = -FLT_MAX;
	}
	d.mesh_geometries = {datagen::mesh_geometry_record(boxed), datagen::mesh_geometry_record(hollow)};
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("body"), 0, 1, 0, 1),
	                  datagen::mesh_object_record(datagen::id32("ghost"), 1, 2, 0, 1)};
	datagen::CameraRecord eye;
	eye.name = datagen::id32("eye");
	d.cameras = {eye};
	datagen::LightRecord lamp, beam;
	lamp.name = datagen::id32("lamp");
	// Both flags are set at the start so that a test can switch one and see that the other stays.
	lamp.flags = datagen::LIGHT_CAST_SHADOWS | datagen::LIGHT_DISABLED;
	lamp.material = datagen::id32("glow");
	// "beam" gets no material here, so its material pointer starts as null, and the test that
	// copies light data can see one appear.
	beam.name = datagen::id32("beam");
	beam.node = 1;
	beam.type = datagen::LIGHT_SPOT;
	d.lights = {lamp, beam};
	// The names "paint" and "glow" are looked up in this material resource, which has the same
	// name as the unit.
	d.default_material = datagen::id64("units/thing");
	return as_text(datagen::unit_resource(d));
}

// A pose turned a quarter about z (x axis along world y, y axis along world
// -x) at (1, 2, 3).
Matrix4x4 turned_pose()
{
	// The third axis stays (0, 0, 1), so up is still up. A point 5 along the local y axis from the
	// origin of this pose lands at (1 - 5, 2, 3) = (-4, 2, 3).
	Matrix4x4 m = matrix4x4_identity();
	axis(m, 0) = {0, 1, 0};
	axis(m, 1) = {-1, 0, 0};
	translation(m) = {1, 2, 3};
	return m;
}

// Formats numbers and vectors for comparing with expected texts.
const char* const LUA_HELPERS = R"(
function n(x) return string.format('%.4g', x) end
function v(a) local x, y, z = Vector3.to_elements(a) return n(x) .. ' ' .. n(y) .. ' ' .. n(z) end
function close(a, b, eps) return Vector3.length(a - b) < (eps or 1e-3) end
)";

// Two units of "units/thing" in a world made by the scripts: `unit` with
// `body`, `ghost`, `eye`, `lamp` and `beam` at x = 10 and the camera unit
// `other` turned (its camera `cam`, its light `other_lamp`).
class LuaRenderObjects : public test::LuaApplication {
protected:
	// The terrain holds references to its data, to the material manager and to the world's render
	// interface, so it goes first, then what it refers to, and the application that owns the world
	// last. Clearing app leaves the base destructor nothing to find.
	~LuaRenderObjects() override
	{
		terrain.reset();
		terrain_data.reset();
		materials.reset();
		if (app)
			memory_globals::default_allocator().make_delete(app);
		app = nullptr;
	}

	// The order is fixed: the application must run before a script can make the world, and the
	// units must be spawned in that world before their parts can be handed to Lua.
	void SetUp() override
	{
		start(test::lua_game({{"units/thing.unit", render_object_unit()},
		                      {"units/thing.material", render_object_materials()},
		                      {"default.render_config", "ps4_caps = {}\nshader_pass_flags = [\"outline\" \"glow\"]\n"}},
		                     test::lua_settings(), "unit units/thing\nmaterial units/thing\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run(LUA_HELPERS));
		ASSERT_EQ("", run("w = Application.new_world()"));
		// The world just made by the script is the first one of the application, hence index 0.
		world = app->worlds()[0];
		Matrix4x4 at = matrix4x4_identity();
		// The offset of 10 shows up in the expected positions of the tests: the root is at x = 10
		// and node 1, one further along x, at 11.
		translation(at) = {10, 0, 0};
		unit = world->spawn_unit(IdString64("units/thing"), at);
		other = world->spawn_unit(IdString64("units/thing"), turned_pose());
		// A missing unit ends the setup here, because the lines below use both pointers.
		ASSERT_TRUE(unit && other);
		ASSERT_EQ(2u, unit->num_meshes());
		LuaStack s(lua->L);
		// Units are handed over as references, while their meshes, lights and cameras below are
		// pushed as the objects themselves.
		s.push_unit_reference(unit->reference());
		s.set_global("unit");
		s.push_unit_reference(other->reference());
		s.set_global("other");
		global("body", unit->mesh(0));
		global("ghost", unit->mesh(1));
		global("eye", unit->camera(0));
		global("lamp", unit->light(0));
		global("beam", unit->light(1));
		global("cam", other->camera(0));
		global("other_lamp", other->light(0));
		global("other_beam", other->light(1));
		global("lines", world->frame_lines());
		// The tests write pixel positions in terms of W and H, so their expected values do not
		// depend on the size of the back buffer.
		ASSERT_EQ("", run("W, H = Application.back_buffer_size()"));
	}

	// Being a template, this hands push_object a pointer of the object's own type. set_global then
	// takes the value off the stack under the given name.
	template <class T>
	void global(const char* name, T* object)
	{
		LuaStack s(lua->L);
		s.push_object(object);
		s.set_global(name);
	}

	// Each expression's text, as tostring gives it.
	struct Value {
		const char* expression;
		std::string expected;
	};
	// The checks do not stop at a mismatch, so one run reports every wrong expression of the list.
	void expect_values(const std::vector<Value>& values)
	{
		for (const Value& v : values)
			EXPECT_EQ(v.expected, eval(v.expression)) << v.expression;
	}
	// Each chunk fails with a message that holds the text.
	struct Refusal {
		const char* chunk;
		std::string error;
	};
	void expect_errors(const std::vector<Refusal>& refusals)
	{
		for (const Refusal& r : refusals) {
			// An empty text means the chunk ran without an error. It holds none of the expected
			// messages and is printed as it is in the failure.
			const std::string got = run(r.chunk);
			EXPECT_NE(std::string::npos, got.find(r.error)) << r.chunk << " gave \"" << got << "\"";
		}
	}

	World* world = nullptr;
	Unit* unit = nullptr;
	Unit* other = nullptr;
	std::unique_ptr<test::TestMaterials> materials;
	std::unique_ptr<TerrainData> terrain_data;
	std::unique_ptr<TerrainObject> terrain;
};

// The names a module table holds, without its own bookkeeping.
std::set<std::string> module_names(test::LuaTestEnvironment& lua, const char* module)
{
	lua_State* L = lua.L;
	lua_getglobal(L, module);
	std::set<std::string> names;
	// A missing module gives an empty set instead of an error inside lua_next, and the caller's
	// comparison then prints the names it lacks.
	if (lua_istable(L, -1)) {
		// A nil key starts the walk. lua_next takes the key off the stack and pushes the next key
		// with its value, or pushes nothing at the end.
		lua_pushnil(L);
		while (lua_next(L, -2)) {
			// The keys have to be strings: lua_tostring turns a number key into a string in place,
			// and lua_next would then fail to find its position.
			std::string key = lua_tostring(L, -2);
			if (key != "__index" && key != "_name" && key != "__metatable")
				names.insert(key);
			// The value is removed and the key left on the stack, since the next lua_next
			// continues from it.
			lua_pop(L, 1);
		}
	}
	// This removes the module value itself, which is on the stack whether or not it was a table.
	lua_pop(L, 1);
	return names;
}

// The sets are compared whole, so a function added to a module fails this test just as a missing
// one does, until it is listed here.
TEST_F(LuaRenderObjects, EachModuleHoldsItsFunctionsAndNoVoxelizerTableExists)
{
	// Modules marked with node_functions hold these ten names besides their own. Viewport, Terrain
	// and Landscape do not have them.
	const std::set<std::string> node = {"node",          "local_position", "set_local_position", "local_rotation",
	                                    "set_local_rotation", "local_pose", "set_local_pose",    "world_position",
	                                    "world_rotation", "world_pose"};
	struct Module {
		const char* name;
		bool node_functions;
		std::set<std::string> own;
	} modules[] = {
	    {"Camera", true, {"near_range", "set_near_range", "far_range", "set_far_range", "vertical_fov",
	                      "set_vertical_fov", "projection_type", "set_projection_type", "set_orthographic_view",
	                      "set_data", "get_data", "has_data", "set_post_projection_transform", "PERSPECTIVE",
	                      "ORTHOGRAPHIC", "screen_to_world", "world_to_screen", "inside_frustum"}},
	    {"Light", true, {"falloff_start", "set_falloff_start", "falloff_end", "set_falloff_end", "color", "set_color",
	                     "intensity", "set_intensity", "falloff_exponent", "set_falloff_exponent", "spot_angle_start",
	                     "set_spot_angle_start", "spot_angle_end", "set_spot_angle_end", "casts_shadows",
	                     "set_casts_shadows", "set_enabled", "type", "set_type", "set_data", "debug_draw"}},
	    {"Mesh", true, {"num_materials", "material", "has_material", "set_shader_pass_flag", "bounding_volume",
	                    "set_explicit_sort_value", "box"}},
	    {"LODObject", true, {"bounding_volume", "set_bounding_volume", "set_orientation_node", "set_static_select"}},
	    {"Viewport", false, {"set_rect", "set_data", "get_data", "has_data"}},
	    {"Terrain", false, {"set_shader_pass_flag", "num_materials", "material"}},
	    {"Landscape", false, {"set_shader_pass_flag", "num_materials", "material"}},
	};
	for (const Module& m : modules) {
		std::set<std::string> expected = m.own;
		if (m.node_functions)
			expected.insert(node.begin(), node.end());
		EXPECT_EQ(expected, module_names(*lua, m.name)) << m.name;
	}
	EXPECT_EQ("1 0", eval("Camera.PERSPECTIVE .. ' ' .. Camera.ORTHOGRAPHIC"));
	// A global that does not exist reads as nil in Lua.
	EXPECT_EQ("nil", eval("Voxelizer"));
}

// The test sets known values, tries the refused ones and then reads the camera's data in C++, so a
// setter that stores before it checks would be caught.
TEST_F(LuaRenderObjects, CameraProjectionValuesAreReadAndSetAndZerosAreRefused)
{
	// The camera record gives just a name, so these are its default ranges and angle. 0.7854 is a
	// quarter of pi, or 45 degrees, in four digits.
	expect_values({
	    {"n(Camera.near_range(cam)) .. ' ' .. n(Camera.far_range(cam)) .. ' ' .. n(Camera.vertical_fov(cam))",
	     "0.1 1000 0.7854"},
	    {"Camera.projection_type(cam)", "1"},
	    {"v(Camera.world_position(cam))", "1 2 3"},
	});
	ASSERT_EQ("", run("Camera.set_near_range(cam, 0.5) Camera.set_far_range(cam, 50) Camera.set_vertical_fov(cam, 1)"));
	// Each refusal leaves the camera as it was.
	expect_errors({
	    {"Camera.set_near_range(cam, 0)", "near_range != 0.f"},
	    {"Camera.set_far_range(cam, 0)", "far_range != 0.f"},
	    {"Camera.set_vertical_fov(cam, 0)", "fov != 0.f"},
	    {"Camera.set_orthographic_view(cam, 1, 1, 0, 1)", "max_x > min_x"},
	    {"Camera.set_orthographic_view(cam, 0, 1, 2, -2)", "max_z > min_z"},
	    {"Camera.set_orthographic_view(cam, 0, 0/0, 0, 1)", "(finite number expected, got nan)"},
	    {"Camera.near_range(lamp)", "Camera expected"},
	    {"Camera.near_range(nil)", "bad argument #1 to 'near_range' (Camera expected, got nil)"},
	    {"Camera.set_near_range(cam, 'far')", "number expected"},
	});
	// This is a reference to the live data, so the bounds set further down can be read through it
	// as well.
	const CameraData& cd = other->camera(0)->camera_data();
	EXPECT_EQ(0.5f, cd.near_range);
	EXPECT_EQ(50.0f, cd.far_range);
	EXPECT_EQ(1.0f, cd.vertical_fov);
	// The four numbers are min_x, max_x, min_z and max_z: -4 is read back as min_x and 2 as max_z.
	ASSERT_EQ("", run("Camera.set_orthographic_view(cam, -4, 4, -2, 2) Camera.set_projection_type(cam, Camera.ORTHOGRAPHIC)"));
	EXPECT_EQ("0", eval("Camera.projection_type(cam)"));
	EXPECT_EQ(-4.0f, cd.min_x);
	EXPECT_EQ(2.0f, cd.max_z);
	// Any integer is stored; only the two known types project.
	ASSERT_EQ("", run("Camera.set_projection_type(cam, 7)"));
	EXPECT_EQ("7", eval("Camera.projection_type(cam)"));
	expect_errors({
	    {"Camera.screen_to_world(cam, Vector3(0, 1, 0))", "Unknown projection type 7"},
	    {"Camera.world_to_screen(cam, Vector3(0, 1, 0))", "Unknown projection type 7"},
	});
	EXPECT_EQ("", run("Camera.set_post_projection_transform(cam, Matrix4x4.identity())"));
}

// Ranges, angles, views, colours and node transforms that are not finite are
// refused with the argument at fault; the objects keep what they had.
TEST_F(LuaRenderObjects, ValuesThatAreNotFiniteAreRefusedBeforeTheyReachTheObject)
{
	// The globals keep the table below short. BAD has its NaN in the first element, and so does
	// NAN_TM, whose rows and columns are counted from 1.
	ASSERT_EQ("", run("NAN = 0 / 0 BAD = Vector3(NAN, 0, 0) NAN_TM = Matrix4x4.identity() "
	                  "Matrix4x4.set_element(NAN_TM, 1, 1, NAN)"));
	// These are copies, not references, so they still hold the old values when the live data is
	// compared with them byte for byte.
	const CameraData before = other->camera(0)->camera_data();
	const LightData light_before = unit->light(0)->light_data();
	const Matrix4x4 mesh_before = matrix4x4(unit->mesh(0)->node().local());
	const std::string nan_tm = "finite Matrix4x4 expected, got (nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)";
	// The argument number depends on the function: the setters of a camera or light take their
	// value second, while the node setters take the unit second and the value third.
	expect_errors({
	    {"Camera.set_near_range(cam, NAN)", "bad argument #2 to 'set_near_range' (finite number expected, got nan)"},
	    {"Camera.set_far_range(cam, 1 / 0)", "bad argument #2 to 'set_far_range' (finite number expected, got inf)"},
	    {"Camera.set_vertical_fov(cam, NAN)", "bad argument #2 to 'set_vertical_fov' (finite number expected, got nan)"},
	    // Infinite bounds would pass the ordering tests.
	    {"Camera.set_orthographic_view(cam, -1 / 0, 1 / 0, -1, 1)",
	     "bad argument #2 to 'set_orthographic_view' (finite number expected, got -inf)"},
	    {"Camera.set_post_projection_transform(cam, NAN_TM)",
	     "bad argument #2 to 'set_post_projection_transform' (" + nan_tm + ")"},
	    {"Light.set_falloff_end(lamp, NAN)", "bad argument #2 to 'set_falloff_end' (finite number expected, got nan)"},
	    {"Light.set_spot_angle_end(lamp, 1 / 0)",
	     "bad argument #2 to 'set_spot_angle_end' (finite number expected, got inf)"},
	    {"Light.set_intensity(lamp, -1 / 0)", "bad argument #2 to 'set_intensity' (finite number expected, got -inf)"},
	    {"Light.set_color(lamp, BAD)", "bad argument #2 to 'set_color' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"Mesh.set_local_position(body, unit, BAD)",
	     "bad argument #3 to 'set_local_position' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"Light.set_local_rotation(lamp, unit, Quaternion.from_elements(0, 0, NAN, 1))",
	     "bad argument #3 to 'set_local_rotation' (finite Quaternion expected, got (0, 0, nan, 1))"},
	    {"Camera.set_local_pose(cam, other, NAN_TM)", "bad argument #3 to 'set_local_pose' (" + nan_tm + ")"},
	});
	EXPECT_EQ(0, memcmp(&before, &other->camera(0)->camera_data(), sizeof(CameraData)));
	EXPECT_EQ(0, memcmp(&light_before, &unit->light(0)->light_data(), sizeof(LightData)));
	const Matrix4x4 mesh_after = matrix4x4(unit->mesh(0)->node().local());
	EXPECT_EQ(0, memcmp(&mesh_before, &mesh_after, sizeof(Matrix4x4)));
}

// The camera looks along its y axis, here world -x, from (1, 2, 3).
TEST_F(LuaRenderObjects, ScreenAndWorldPositionsRoundTripInBothProjections)
{
	ASSERT_EQ("", run("Camera.set_near_range(cam, 0.5) Camera.set_far_range(cam, 100)"));
	// The camera is at x = 1 and looks towards smaller x, so in perspective a centre pixel at
	// depth d has x = 1 - d: depth 5 gives -4 and depth -2 gives 3. The round trips allow for
	// float rounding, with a wider tolerance at the corner pixel and depth 30.
	expect_values({
	    // The centre pixel maps to the position plus the depth along y.
	    {"v(Camera.screen_to_world(cam, Vector3(W / 2, 5, H / 2)))", "-4 2 3"},
	    {"v(Camera.screen_to_world(cam, Vector3(W / 2, -2, H / 2)))", "3 2 3"},
	    // Depth 0 is the camera's position wherever the pixel is.
	    {"v(Camera.screen_to_world(cam, Vector3(3, 0, H - 7)))", "1 2 3"},
	    {"close(Camera.world_to_screen(cam, Camera.screen_to_world(cam, Vector3(100, 7, 50))), Vector3(100, 7, 50))",
	     "true"},
	    {"close(Camera.world_to_screen(cam, Camera.screen_to_world(cam, Vector3(W - 1, 30, 1))), Vector3(W - 1, 30, 1), "
	     "1e-2)",
	     "true"},
	    // A point in the camera's plane gets the nudged depth and finite pixels.
	    {"string.format('%.7g', Vector3.y(Camera.world_to_screen(cam, Vector3(1, 5, 3))))", "1e-07"},
	    {"Vector3.x(Camera.world_to_screen(cam, Vector3(1, 5, 3))) < math.huge", "true"},
	    // Behind the camera: a negative depth.
	    {"Vector3.y(Camera.world_to_screen(cam, Vector3(5, 2, 3))) < 0", "true"},
	});
	ASSERT_EQ("", run("Camera.set_orthographic_view(cam, -4, 4, -2, 2) Camera.set_projection_type(cam, Camera.ORTHOGRAPHIC)"));
	// With the ranges 0.5 and 100, depth 0 gives x = 1 - 0.5 = 0.5 and depth 1 gives x = 1 - 100 =
	// -99. The top edge is at z = 3 + 2 = 5.
	expect_values({
	    // Depth 0 is the near range, depth 1 the far range, along y.
	    {"v(Camera.screen_to_world(cam, Vector3(W / 2, 0, H / 2)))", "0.5 2 3"},
	    {"v(Camera.screen_to_world(cam, Vector3(W / 2, 1, H / 2)))", "-99 2 3"},
	    // The top edge is z = max_z = 2 above the camera.
	    {"v(Camera.screen_to_world(cam, Vector3(W / 2, 0, H)))", "0.5 2 5"},
	    {"close(Camera.world_to_screen(cam, Camera.screen_to_world(cam, Vector3(100, 0.25, 50))), Vector3(100, 0.25, 50))",
	     "true"},
	    {"close(Camera.screen_to_world(cam, Camera.world_to_screen(cam, Vector3(-20, 3, 4))), Vector3(-20, 3, 4))",
	     "true"},
	});
}

TEST_F(LuaRenderObjects, InsideFrustumIsTheDistanceToTheNearestPlane)
{
	ASSERT_EQ("", run("Camera.set_near_range(cam, 0.5) Camera.set_far_range(cam, 100)"));
	// A positive result means inside. x = 11 is 10 behind the camera and x = -200 is 201 ahead,
	// past the far range of 100, so both are negative. A point with NaN gives the largest float
	// and not NaN.
	expect_values({
	    // Ten ahead on the axis: the top and bottom planes are 10 sin(fov / 2)
	    // away, nearer than the near plane (9.5) and the wider sides.
	    {"n(Camera.inside_frustum(cam, Vector3(-9, 2, 3)))", "3.827"},
	    {"Camera.inside_frustum(cam, Vector3(11, 2, 3)) < 0", "true"},
	    {"Camera.inside_frustum(cam, Vector3(-200, 2, 3)) < 0", "true"},
	    {"string.format('%.10g', Camera.inside_frustum(cam, Vector3(0/0, 2, 3)))", "3.402823466e+38"},
	});
}

// Cameras and viewports run through the same steps, so their two sets of functions have to agree
// in keys, removal and errors.
TEST_F(LuaRenderObjects, CamerasAndViewportsKeepScriptData)
{
	ASSERT_EQ("", run("vp = Application.create_viewport(w, 'drovik_debug')"));
	for (const char* object : {"cam", "vp"}) {
		const std::string m = std::string(object) == "cam" ? "Camera" : "Viewport";
		// The common start of the call is kept as text, and each use adds the keys, the value and
		// the closing bracket.
		const std::string set = m + ".set_data(" + object + ", ";
		// The last argument is the value and those before it form the path, so 5 is stored under
		// 'a' and then 2.
		ASSERT_EQ("", run(set + "'a', 2, 5)")) << m;
		// Value keeps a bare pointer to the expression. The temporary strings behind these
		// pointers live until the end of the whole statement, so the list must be passed directly
		// and not stored in a variable first.
		expect_values({
		    {(m + ".get_data(" + object + ", 'a', 2)").c_str(), "5"},
		    {(m + ".has_data(" + object + ", 'a')").c_str(), "true"},
		    {(m + ".get_data(" + object + ", 'b')").c_str(), "nil"},
		});
		// Storing nil removes the entry, after which has_data answers false for the same path.
		ASSERT_EQ("", run(set + "'a', 2, nil)")) << m;
		EXPECT_EQ("false", eval((m + ".has_data(" + object + ", 'a', 2)").c_str())) << m;
		EXPECT_NE(std::string::npos, run(set + "{}, 1)").find("Data index not string or int")) << m;
	}
	EXPECT_NE(std::string::npos, run("Viewport.set_data(cam, 'a', 1)").find("Viewport expected"));
	EXPECT_NE(std::string::npos, run("Camera.set_data(vp, 'a', 1)").find("Camera expected"));
	// The Lua variable vp still exists after this, but the viewport behind it is gone, and its use
	// has to be reported as a released object.
	ASSERT_EQ("", run("Application.destroy_viewport(w, vp)"));
	EXPECT_NE(std::string::npos, run("Viewport.get_data(vp, 'a')").find("Viewport has been released"));
}

TEST_F(LuaRenderObjects, LightDescriptionsAreReadAndSet)
{
	// The reference shows what the script's setters stored, without going through the Lua getters.
	const LightData& lamp_data = unit->light(0)->light_data();
	expect_values({
	    {"Light.type(lamp) .. ' ' .. Light.type(beam)", "omni spot"},
	    {"Light.casts_shadows(lamp)", "true"},
	    {"v(Light.color(lamp))", "1 1 1"},
	    {"v(Light.world_position(beam))", "11 0 0"},
	});
	// The loop gives the six values 1/4 to 6/4 in the order listed, so falloff_start becomes 0.25
	// and spot_angle_end 1.5. Quarters are exact as floats, which lets the assert compare with ==.
	ASSERT_EQ("", run("for i, f in ipairs({'falloff_start', 'falloff_end', 'intensity', 'falloff_exponent', "
	                  "'spot_angle_start', 'spot_angle_end'}) do Light['set_' .. f](lamp, i / 4) "
	                  "assert(Light[f](lamp) == i / 4, f) end Light.set_color(lamp, Vector3(1, 2, 3))"));
	EXPECT_EQ(0.25f, lamp_data.falloff_start);
	EXPECT_EQ(1.5f, lamp_data.spot_angle_end);
	EXPECT_EQ("1 2 3", eval("v(Light.color(lamp))"));
	// Switching shadows keeps the light disabled; enabling keeps the shadows off.
	ASSERT_EQ("", run("Light.set_casts_shadows(lamp, false)"));
	EXPECT_EQ("false", eval("Light.casts_shadows(lamp)"));
	// The flags are compared as a whole: the shadow bit is gone and the disabled bit is all that
	// is left.
	EXPECT_EQ(unsigned(LightData::DISABLED), lamp_data.flags);
	ASSERT_EQ("", run("Light.set_enabled(lamp, true)"));
	EXPECT_EQ(0u, lamp_data.flags);
	EXPECT_EQ(0.25f, lamp_data.falloff_start);
	// Both switches are turned back, so setting a bit is checked as well as clearing it.
	ASSERT_EQ("", run("Light.set_casts_shadows(lamp, true) Light.set_enabled(lamp, false)"));
	EXPECT_EQ(unsigned(LightData::CAST_SHADOWS | LightData::DISABLED), lamp_data.flags);
	ASSERT_EQ("", run("Light.set_type(lamp, 'directional')"));
	EXPECT_EQ("directional", eval("Light.type(lamp)"));
	// The type names are matched with their case, so 'Spot' is unknown. The boolean setters take
	// neither nil nor 1, although 1 counts as true in Lua.
	expect_errors({
	    {"Light.set_type(lamp, 'Spot')", "Unknown light type Spot"},
	    {"Light.set_casts_shadows(lamp, nil)", "boolean expected"},
	    {"Light.set_enabled(lamp, 1)", "boolean expected"},
	    {"Light.intensity(cam)", "Light expected"},
	    {"Light.set_color(lamp, 1)", "bad argument #2 to 'set_color'"},
	});
	EXPECT_EQ(LightData::DIRECTIONAL, lamp_data.type);
	// The script function refuses unknown names, so the value 9 is put in from C++, on a copy of
	// the current data, to reach the getter's own check.
	LightData odd = lamp_data;
	odd.type = static_cast<LightData::Type>(9);
	unit->light(0)->set_light_data(odd);
	EXPECT_NE(std::string::npos, run("Light.type(lamp)").find("Unknown light type"));
}

TEST_F(LuaRenderObjects, LightDataIsCopiedWithTheMaterialOfTheUnit)
{
	Light& beam = *unit->light(1);
	ASSERT_EQ(nullptr, beam.material());
	// The changed intensity and the different types, omni and spot, make the two lights' data
	// differ, so the comparison below cannot pass without a copy.
	ASSERT_EQ("", run("Light.set_intensity(lamp, 3) Light.set_data(unit, beam, lamp)"));
	EXPECT_EQ(0, memcmp(&unit->light(0)->light_data(), &beam.light_data(), sizeof(LightData)));
	// The material follows the copied data: its name is looked up among the unit's materials, and
	// the light receives an instance of its own.
	ASSERT_NE(nullptr, beam.material());
	EXPECT_EQ(IdString32("glow"), beam.material()->name());
	EXPECT_NE(unit->light(0)->material(), beam.material()) << "the light's own copy";
	// Copied onto itself, the light gets a fresh copy of its material.
	ASSERT_EQ("", run("Light.set_data(unit, beam, beam)"));
	EXPECT_EQ(IdString32("glow"), beam.material()->name());

	// A source whose material the unit lacks, or a light of another unit, changes nothing.
	LightData strange = other->light(1)->light_data();
	// The name is put into the data of the other unit's light, so the source is a valid light and
	// it is the lookup in the target's unit that fails.
	strange.material = IdString32("nothing");
	other->light(1)->set_light_data(strange);
	// The state is saved after the successful copies, since the refusals have to leave exactly
	// this.
	const LightData before = beam.light_data();
	expect_errors({
	    {"Light.set_data(unit, beam, other_beam)",
	     std::string("Failed looking up material: ") + IdString32("nothing").to_string() + " in material manager"},
	    {"Light.set_data(unit, other_lamp, lamp)", "The light is not a light of the unit"},
	    {"Light.set_data(lamp, beam, lamp)", "Unit"},
	});
	EXPECT_EQ(0, memcmp(&before, &beam.light_data(), sizeof(LightData)));
	EXPECT_EQ(IdString32("glow"), beam.material()->name());
}

TEST_F(LuaRenderObjects, LightsDrawTheirShapeIntoALineObject)
{
	// The script's global "lines" is this same object, so what debug_draw adds can be counted from
	// here.
	LineObject& lines = *world->frame_lines();
	const unsigned before = lines.line_segments().size();
	ASSERT_EQ("", run("Light.debug_draw(lamp, lines)"));
	// The number of segments depends on the shape drawn, so the test asks for growth and not for a
	// count.
	EXPECT_LT(before, lines.line_segments().size());
	EXPECT_NE(std::string::npos, run("Light.debug_draw(lamp, cam)").find("LineObject expected"));
}

TEST_F(LuaRenderObjects, MeshMaterialsByIndexOrName)
{
	// The error messages contain the mesh name in the text form that to_string gives, so the
	// expected texts are built from the same call.
	const std::string name = unit->mesh(0)->name().to_string();
	global("paint", unit->mesh(0)->materials()[0]);
	expect_values({
	    {"Mesh.num_materials(body)", "1"},
	    {"Mesh.material(body, 0) == paint", "true"},
	    {"Mesh.material(body, 'paint') == paint", "true"},
	    {"Mesh.has_material(body, 'paint')", "true"},
	    {"Mesh.has_material(body, 'glow')", "false"},
	});
	// Indices count from 0, so with one material 0 is the last valid index, and 1 and -1 lie just
	// outside on either side.
	expect_errors({
	    {"Mesh.material(body, 1)", "Material index 1 out of bounds in Mesh " + name},
	    {"Mesh.material(body, -1)", "Material index -1 out of bounds in Mesh " + name},
	    {"Mesh.material(body, {})", "string expected"},
	    {"Mesh.num_materials(lamp)", "MeshObject expected"},
	});
	test::ScopedConsole console;
	// A name that is not found is no error here: the call returns no value at all and prints a
	// warning, unlike an index out of bounds.
	EXPECT_EQ("0", eval("select('#', Mesh.material(body, 'nothing'))"));
	// The count is asserted first because the next line reads element 0.
	ASSERT_EQ(1u, test::ConsoleRecorder::messages.size());
	EXPECT_EQ("warning|Material|Material nothing not found in Mesh " + name, test::ConsoleRecorder::messages[0]);
}

// Each change to a light, a material or a mesh waits in the world's render
// state for the render thread, whose streams cannot pass 4 GiB, and a world
// nobody updates or renders keeps it: past what the state may hold, changes
// are Lua errors that write nothing, reads still answer, and once a world
// update has handed the state over changes go through again.
TEST_F(LuaRenderObjects, ChangesPastWhatTheWorldsRenderStateMayHoldAreLuaErrors)
{
	StateReflectionStream* srs = world->render_interface().srs();
	ASSERT_NE(nullptr, srs);
	// The material is fetched before the state is filled, because the list of changes below needs
	// it.
	ASSERT_EQ("", run("paint = Mesh.material(body, 0)"));
	// Requests to an effect that is not playing are ignored on the render side.
	while (srs->written_bytes() <= WorldRenderInterface::MAX_PENDING_BYTES)
		world->particle_world()->move(12345, matrix4x4_identity());
	// The loop above has just taken the stream past the limit. This size is the mark that shows
	// whether a refused change wrote something.
	const uint64_t held = srs->written_bytes();
	// The list is run twice, first to be refused and later to succeed, so an entry must be valid
	// in itself and fail for no reason but the full state.
	const char* const changes[] = {
	    "Light.set_color(lamp, Vector3(1, 2, 3))",
	    "Light.set_intensity(lamp, 2)",
	    "Light.set_casts_shadows(lamp, false)",
	    "Light.set_type(lamp, 'spot')",
	    "Light.set_data(unit, beam, lamp)",
	    "Material.set_scalar(paint, 'shine', 1)",
	    "Material.set_vector3(paint, 'shine', Vector3(1, 2, 3))",
	    "Material.set_matrix4x4(paint, 'shine', Matrix4x4.identity())",
	    "Material.set_color(paint, 'shine', Color(255, 1, 2, 3))",
	    "Material.set_shader_pass_flag(paint, 'glow', true)",
	    "Mesh.set_shader_pass_flag(body, 'glow', true)",
	    "Mesh.set_explicit_sort_value(body, 7)",
	};
	const std::string refused = "The world's render state would pass 64 MiB before Application.render_world sends it on";
	for (const char* change : changes)
		EXPECT_NE(std::string::npos, run(change).find(refused)) << change;
	// An unchanged byte count shows that the check comes before the writing: a change that wrote
	// part of its data and then failed would raise it.
	EXPECT_EQ(held, srs->written_bytes());
	// These are the values from the unit resource, so the refused changes did not reach the
	// objects on the script's side either.
	expect_values({{"v(Light.color(lamp))", "1 1 1"}, {"Light.type(lamp)", "omni"}, {"Light.casts_shadows(lamp)", "true"}});
	EXPECT_EQ(0u, unit->mesh(0)->shader_pass_flags());

	ASSERT_EQ("", run("World.update(w, 0.01)"));
	// The update gave the world a new stream. The old pointer is good for this comparison but must
	// not be read through any more.
	EXPECT_NE(srs, world->render_interface().srs()) << "the state went to the render thread";
	for (const char* change : changes)
		EXPECT_EQ("", run(change)) << change;
	EXPECT_EQ("1 2 3", eval("v(Light.color(lamp))"));
}

TEST_F(LuaRenderObjects, MeshPassFlagsAndSortValues)
{
	MeshObject& body = *unit->mesh(0);
	ASSERT_TRUE(body.attached());
	// A flag's bit follows its position in the configuration's list: "outline" is bit 0 with value
	// 1, "glow" is bit 1 with value 2. Setting glow gives 2, adding outline gives 3, and clearing
	// glow leaves 1.
	ASSERT_EQ("", run("Mesh.set_shader_pass_flag(body, 'glow', true)"));
	EXPECT_EQ(2u, body.shader_pass_flags());
	ASSERT_EQ("", run("Mesh.set_shader_pass_flag(body, 'outline', true) Mesh.set_shader_pass_flag(body, 'glow', false)"));
	EXPECT_EQ(1u, body.shader_pass_flags());
	// -1 is shown as 4294967295 because it is read as an unsigned 32-bit number. 65536 itself is
	// refused, so 65535, used at the end, is the highest value accepted.
	expect_errors({
	    {"Mesh.set_shader_pass_flag(body, 'nothing', false)", "Shader pass flag \"nothing\" not found in render globals."},
	    {"Mesh.set_shader_pass_flag(body, 'glow')", "boolean expected"},
	    {"Mesh.set_explicit_sort_value(body, 65536)", "Sort value: 65536 is higher than the maximum allowed (65536)."},
	    {"Mesh.set_explicit_sort_value(body, -1)", "Sort value: 4294967295 is higher than the maximum allowed (65536)."},
	});
	EXPECT_EQ(1u, body.shader_pass_flags());
	EXPECT_EQ("", run("Mesh.set_explicit_sort_value(body, 65535)"));
}

TEST_F(LuaRenderObjects, MeshBoundsAndBoxes)
{
	// The cast drops the const so that the address can be pushed like other objects. The script
	// does nothing with it but compare it.
	global("geometry_bounds", const_cast<BoundingVolume*>(&unit->mesh(0)->bounding_volume()));
	// The box comes as a pose at its centre and half its size. For (-1, 0, 0) to (1, 2, 4) the
	// centre is (0, 1, 2), moved to (10, 1, 2), and the half size is (1, 1, 2).
	expect_values({
	    {"Mesh.bounding_volume(body) == geometry_bounds", "true"},
	    // The local box (-1, 0, 0)-(1, 2, 4) at x = 10.
	    {"v(Matrix4x4.translation(Mesh.box(body)))", "10 1 2"},
	    {"v(select(2, Mesh.box(body)))", "1 1 2"},
	    // Empty bounds: the mesh's world pose and no extent.
	    {"v(Matrix4x4.translation(Mesh.box(ghost)))", "11 0 0"},
	    {"v(select(2, Mesh.box(ghost)))", "0 0 0"},
	    {"v(Mesh.world_position(ghost))", "11 0 0"},
	});
}

TEST_F(LuaRenderObjects, LodObjectsKeepTheirBoundsAndCheckSteps)
{
	// Two steps make 0 and 1 the valid selections. -1 stands for no fixed selection and is
	// accepted too.
	LODObjectData data(memory_globals::default_allocator());
	data.steps.push_back(LODObjectData::Step(memory_globals::default_allocator()));
	data.steps.push_back(LODObjectData::Step(memory_globals::default_allocator()));
	data.bounding_volume = BoundingVolume{{-1, -1, -1}, {1, 1, 1}, 2};
	// The object lives on the test's stack and belongs to no unit, so it needs the unit's scene
	// graph before its position can be asked for.
	LODObject lod(data);
	lod.set_scene_graph(unit->scene_graph());
	LODBoundingVolume wider{script_type_markers::BOUNDING_VOLUME_MARKER, {{-5, -5, -5}, {5, 5, 5}, 9}};
	// Objects made by the test itself are claimed for scripts before they are set as globals, and
	// the bounding volume inside the LOD object is claimed on its own.
	test::claim_for_scripts(lua->L, &lod);
	test::claim_for_scripts(lua->L, &wider);
	test::claim_for_scripts(lua->L, &lod.script_bounding_volume());
	global("lod", &lod);
	global("wider", &wider);
	global("own_bounds", const_cast<LODBoundingVolume*>(&lod.script_bounding_volume()));
	ASSERT_EQ("", run("LODObject.set_bounding_volume(lod, wider) LODObject.set_static_select(lod, 1) "
	                  "LODObject.set_static_select(lod, -1) LODObject.set_orientation_node(lod, unit, 2)"));
	expect_values({
	    {"LODObject.bounding_volume(lod) == own_bounds", "true"},
	    {"v(LODObject.world_position(lod))", "10 0 0"},
	});
	// The script passed a volume with radius 9, and the call was accepted, yet the object still
	// has the radius 2 it was made with.
	EXPECT_EQ(2.0f, lod.bounding_volume().radius);
	// The graph has the nodes 0 to 2, so 3 and -1 are the nearest wrong ones. Likewise 2 and -2
	// lie just outside the accepted step values.
	expect_errors({
	    {"LODObject.set_static_select(lod, 2)",
	     "selected_step < _data.steps.size() || selected_step == RenderLODObject::NO_STATIC_SELECT"},
	    {"LODObject.set_static_select(lod, -2)",
	     "selected_step < _data.steps.size() || selected_step == RenderLODObject::NO_STATIC_SELECT"},
	    {"LODObject.set_orientation_node(lod, unit, 3)", "Node 3 is not in a scene graph of 3 nodes"},
	    {"LODObject.set_orientation_node(lod, unit, -1)", "Node -1 is not in a scene graph of 3 nodes"},
	    {"LODObject.set_bounding_volume(lod, 1)", "(BoundingVolume expected, got number)"},
	    {"LODObject.bounding_volume(unit)", "LODObject expected, got Unit"},
	});
}

// Every function of the render object modules checks that its first argument
// is an object of the module's own kind before it reads it: each other kind a
// script holds is refused with the names of both kinds.
TEST_F(LuaRenderObjects, EveryObjectArgumentIsCheckedForItsExactKind)
{
	// The LOD object and the terrain are made here because the unit has neither, and the sweep
	// needs one object of each kind.
	LODObjectData data(memory_globals::default_allocator());
	data.steps.push_back(LODObjectData::Step(memory_globals::default_allocator()));
	data.bounding_volume = BoundingVolume{{-1, -1, -1}, {1, 1, 1}, 2};
	LODObject lod(data);
	lod.set_scene_graph(unit->scene_graph());
	test::claim_for_scripts(lua->L, &lod);
	test::claim_for_scripts(lua->L, &lod.script_bounding_volume());
	global("lod", &lod);
	terrain_data = std::make_unique<TerrainData>(memory_globals::default_allocator());
	// No material is named, since the terrain serves just as an object of its kind and its data
	// holds nothing that would look one up.
	materials = std::make_unique<test::TestMaterials>(*app->resource_manager(), std::initializer_list<const char*>{});
	terrain = std::make_unique<TerrainObject>(memory_globals::default_allocator(), *terrain_data, materials->manager,
	                                          nullptr, world->render_interface());
	test::claim_for_scripts(lua->L, terrain.get());
	global("terrain", terrain.get());
	// The functions of Landscape warn when they are called, and the recorder takes up those lines
	// during the sweep.
	test::ScopedConsole quiet;
	// Each function found in a module table gets every object of another kind as its first
	// argument, followed by plausible further ones. Failures are gathered, not raised, so one run
	// lists them together. The minimum of 500 calls guards against a sweep that passes because
	// tables were missing or empty, as a missing module is skipped without an error.
	ASSERT_EQ("", run(R"(
		local kinds = {
			Camera = eye, Light = lamp, MeshObject = body, Material = Mesh.material(body, 0),
			LineObject = lines, LODObject = lod, BoundingVolume = LODObject.bounding_volume(lod),
			TerrainObject = terrain, Unit = unit, Vector3 = Vector3(1, 2, 3), World = w,
		}
		local modules = {
			Camera = 'Camera', Light = 'Light', Mesh = 'MeshObject', LODObject = 'LODObject',
			Terrain = 'TerrainObject', Landscape = 'TerrainObject', Material = 'Material',
		}
		local failures, calls = {}, 0
		local function expect(what, call, expected, got)
			local ok, message = pcall(call)
			calls = calls + 1
			local wanted = expected .. ' expected, got ' .. got
			if ok or not string.find(tostring(message), wanted, 1, true) then
				failures[#failures + 1] = what .. ' with a ' .. got .. ': ' .. tostring(message)
			end
		end
		-- Light.set_data takes the light's unit first.
		local other_first = {['Light.set_data'] = true}
		for module, kind in pairs(modules) do
			for name, f in pairs(_G[module] or {}) do
				local what = module .. '.' .. name
				if type(f) == 'function' and string.sub(name, 1, 1) ~= '_' and not other_first[what] then
					for got, value in pairs(kinds) do
						if got ~= kind then
							expect(what, function() return f(value, unit, Matrix4x4.identity(), 0) end, kind, got)
						end
					end
				end
			end
		end
		for got, value in pairs(kinds) do
			if got ~= 'BoundingVolume' then
				expect('LODObject.set_bounding_volume', function() LODObject.set_bounding_volume(lod, value) end,
				       'BoundingVolume', got)
			end
		end
		if calls < 500 then failures[#failures + 1] = 'only ' .. calls .. ' calls' end
		sweep_failures = table.concat(failures, '\n')
	)"));
	// An empty text means that no call failed the check. Otherwise the comparison prints the list,
	// one line for each function and kind.
	EXPECT_EQ("", eval("sweep_failures"));
}

TEST_F(LuaRenderObjects, TerrainMaterialsByPositionOrNameAndTheOldModuleName)
{
	datagen::TerrainRecord r;
	r.name = datagen::id32("hills");
	r.nodes = datagen::terrain_quadtree(1, 10.0f);
	// The base material and the two named in the layer make three. The zeros fill the layer's
	// other two places and add none, which the size check below confirms.
	r.base_material = datagen::id32("ground");
	datagen::TerrainLayerRecord layer;
	layer.type = 1;
	layer.materials = {datagen::id32("grass"), datagen::id32("rock"), 0, 0};
	r.layers = {layer};
	Allocator& a = memory_globals::default_allocator();
	// The manager has to offer the same three names the record uses, and it must exist before the
	// terrain object is built on it.
	materials = std::make_unique<test::TestMaterials>(*app->resource_manager(),
	                                                  std::initializer_list<const char*>{"ground", "grass", "rock"});
	terrain_data = std::make_unique<TerrainData>(a);
	// The data is filled from the record before the terrain object is made, because the object's
	// materials are taken from it.
	test::read_terrain(*terrain_data, datagen::terrain_record(r));
	terrain = std::make_unique<TerrainObject>(a, *terrain_data, materials->manager, nullptr, world->render_interface());
	ASSERT_EQ(3u, terrain->materials().size());
	test::claim_for_scripts(lua->L, terrain.get());
	global("terrain", terrain.get());
	// The materials are kept by name id and not in the order of the record, so position 0 is
	// whichever id sorts first. The test therefore takes the expected object from the container.
	global("smallest", terrain->materials().data(0));
	global("rock", terrain->materials()[IdString32("rock")]);
	const std::string name = IdString32("hills").to_string();

	expect_values({
	    {"Terrain.num_materials(terrain)", "3"},
	    {"Terrain.material(terrain, 0) == smallest", "true"},
	    {"Terrain.material(terrain, 'rock') == rock", "true"},
	});
	// A material name that is not found is an error here, whereas Mesh.material prints a warning
	// and returns nothing.
	expect_errors({
	    {"Terrain.material(terrain, 3)", "Material index 3 out of bounds in Terrain " + name},
	    {"Terrain.material(terrain, -1)", "Material index -1 out of bounds in Terrain " + name},
	    {"Terrain.material(terrain, 'mud')", "Material mud not found in Terrain " + name},
	    {"Terrain.set_shader_pass_flag(terrain, 'nothing', false)",
	     "Shader pass flag \"nothing\" not found in render globals."},
	    {"Terrain.num_materials(1)", "(TerrainObject expected, got number)"},
	});
	EXPECT_EQ("", run("Terrain.set_shader_pass_flag(terrain, 'glow', true)"));

	// The recorder starts after the Terrain calls, so the messages compared below come from the
	// Landscape calls alone.
	test::ScopedConsole console;
	// Two calls in one expression show that the warning is repeated for each call and not given
	// just once.
	EXPECT_EQ("3 3", eval("Landscape.num_materials(terrain) .. ' ' .. Landscape.num_materials(terrain)"));
	const std::string warning =
	    "warning|Lua|Landscape has changed name to Terrain. Please use Terrain.num_materials instead.";
	EXPECT_EQ(std::vector<std::string>({warning, warning}), test::ConsoleRecorder::messages);
	// The old name still returns the same material object, in addition to its warning.
	EXPECT_EQ("true", eval("Landscape.material(terrain, 'rock') == rock"));
}

}  // namespace
}  // namespace kelvaron
