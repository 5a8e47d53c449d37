#pragma once
// The physics modules' test fixture: a started application with units of
// every kind of physics body, a world and its physics world in Lua, and the
// Lua helpers the physics tests record their callbacks with.

#include "application/world/world.h"
#include "engine/physics/height_field_samples.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tests/application/world/unit_test_support.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "tools/datagen/unit_resource_writer.h"
#include "tools/datagen/vector_field_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::test::lua_physics {

using test::LuaSnippetCases;
using test::lua_unit_fixture_internal::text;

// One node "root" holding one actor "body" of the template with one shape.
inline std::string one_actor_unit(const char* templ, datagen::ActorShapeRecord shape)
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.actors = {datagen::actor_record_on("body", "root", templ, true, {shape})};
	return text(datagen::unit_resource(d));
}

// A dynamic sphere "body" of radius 0.5 and disabled joint descriptions:
// "hang", spherical, from it to the world; "hinge", a revolute one the same;
// "nothing", spherical from the world to the world.
inline std::string hanger_unit()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.actors = {datagen::actor_record_on("body", "root", "dynamic", true, {datagen::sphere_shape(0.5f)})};
	datagen::JointRecord hang;
	hang.name = datagen::id32("hang");
	hang.enabled = false;
	hang.actor_1 = datagen::id32("body");
	datagen::JointRecord hinge = hang;
	hinge.name = datagen::id32("hinge");
	hinge.type = datagen::JointRecord::REVOLUTE;
	hinge.parameters = {0, 0, 0, 0, 0, 0, 0};
	datagen::JointRecord nothing = hang;
	nothing.name = datagen::id32("nothing");
	nothing.actor_1 = 0;
	d.joints = {hang, hinge, nothing};
	return text(datagen::unit_resource(d));
}

// The four-wheel car on the tank drive.
inline std::string tank_unit()
{
	datagen::UnitResourceDesc d = test::four_wheel_car_unit();
	d.vehicles[0].physics_model = datagen::id32("tank");
	d.vehicles[0].tank_drive_model = datagen::id32("special");
	return text(datagen::unit_resource(d));
}

// A 5 x 5 height field of 1 m cells; heights are samples times 0.01 m, and
// the shape's transform turns the field's height up along z. `raised` lifts
// the middle 3 x 3 samples.
constexpr unsigned TERRAIN_SAMPLES = 5;
inline datagen::Bytes terrain_samples(int16_t raised, unsigned n = TERRAIN_SAMPLES)
{
	return test::raised_height_samples(n, raised);
}

inline std::string terrain_unit()
{
	datagen::ActorShapeRecord field;
	field.type = datagen::SHAPE_HEIGHT_FIELD;
	field.rows = TERRAIN_SAMPLES;
	field.columns = TERRAIN_SAMPLES;
	field.height_scale = 0.01f;
	field.shape_data = terrain_samples(0);
	field.local_tm = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
	return one_actor_unit("static", field);
}

// One node "root" and two mover descriptions, "walker" (radius 0.5, height 2)
// and "thin" (radius 0.2), in the collision filter "default".
inline std::string walker_unit()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	datagen::MoverRecord walker;
	walker.name = datagen::id32("walker");
	walker.collision_filter = datagen::id32("default");
	datagen::MoverRecord thin = walker;
	thin.name = datagen::id32("thin");
	thin.radius = 0.2f;
	d.movers = {walker, thin};
	return text(datagen::unit_resource(d));
}

// Units a test spawns from Lua:
// - "units/block": a static cube of side 1;
// - "units/ball": a dynamic sphere of radius 0.5;
// - "units/lift": a kinematic cube of side 1;
// - "units/slab": a static box 40 x 40 x 1 (a floor when its centre is 0.5 below);
// - "units/walker": two mover descriptions, "walker" and "thin";
// - "units/car": a four-wheel car on its actor "frame";
// - "units/tank": the car on the tank drive;
// - "units/hanger": a dynamic ball "body" and disabled joints "hang" from it to the world,
//   "hinge" (revolute) the same, "nothing" from the world to the world;
// - "units/terrain": a static 5 x 5 height field, flat.
// "fields/push" adds its constant "push", (1, 2, 3) unless patched;
// "fields/growing" adds (1, 0, 0) times its age.
// Lua globals: `world`, `pw` (its physics world), `step()` (one world update
// of 1/30 s) and `calls`, a list the callbacks `record(...)` append their
// arguments to as one shown text each.
class LuaPhysics : public LuaSnippetCases {
protected:
	void SetUp() override
	{
		start(test::lua_game(
		          {{"units/block.unit", one_actor_unit("static", datagen::box_shape({0.5f, 0.5f, 0.5f}))},
		           {"units/ball.unit", one_actor_unit("dynamic", datagen::sphere_shape(0.5f))},
		           {"units/lift.unit", one_actor_unit("kinematic", datagen::box_shape({0.5f, 0.5f, 0.5f}))},
		           {"units/slab.unit", one_actor_unit("static", datagen::box_shape({20.0f, 20.0f, 0.5f}))},
		           {"units/walker.unit", walker_unit()},
		           {"units/hanger.unit", hanger_unit()},
		           {"units/tank.unit", tank_unit()},
		           {"units/car.unit", text(datagen::unit_resource(test::four_wheel_car_unit()))},
		           {"units/terrain.unit", terrain_unit()},
		           {"fields/push.vector_field", text(datagen::vector_field_program("add r1, r1, $push(1, 2, 3, 0); end"))},
		           {"fields/growing.vector_field", text(datagen::growing_vector_field(1, 0, 0))}},
		          test::lua_settings(),
		          "unit units/block\nunit units/ball\nunit units/lift\nunit units/slab\nunit units/walker\n"
		          "unit units/car\nunit units/hanger\nunit units/tank\nunit units/terrain\nvector_field fields/push\nvector_field fields/growing\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run(test::lua_unit_fixture_internal::LUA_SHOW));
		ASSERT_EQ("", run(R"(
world = Application.new_world()
pw = World.physics_world(world)
function step() World.update(world, 1 / 30) end
calls = {}
local function shown_values(...)
	local out = {}
	for i = 1, select('#', ...) do
		local v = select(i, ...)
		if type(v) == 'table' then
			local inner = {}
			for k = 1, 5 do
				local e = v[k]
				if type(e) == 'table' then
					inner[#inner + 1] = string.format('%.4g', e[2]) .. (e[4] and '+actor' or '')
				elseif e ~= nil then
					inner[#inner + 1] = Script.type_name(e)
				else
					inner[#inner + 1] = '-'
				end
			end
			out[i] = '{' .. table.concat(inner, ' ') .. '}'
		else
			out[i] = show_call(function() return v end)
		end
	end
	return table.concat(out, ', ')
end
function record(...) calls[#calls + 1] = shown_values(...) end
function taken() local c = table.concat(calls, ' | ') calls = {} return c end
function spawn(name, x, y, z) return World.spawn_unit(world, name, Vector3(x, y, z)) end
)"));
		world = app->worlds()[0];
	}

	// Sets the Lua global `name` to a light userdata of `address`.
	void set_light_userdata(const char* name, const void* address)
	{
		lua_pushlightuserdata(lua->L, const_cast<void*>(address));
		lua_setglobal(lua->L, name);
	}

	World* world = nullptr;
};

}  // namespace kelvaron::test::lua_physics
