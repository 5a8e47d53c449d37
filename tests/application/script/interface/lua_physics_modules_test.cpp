// The Lua physics modules over a started application: PhysicsWorld queries
// and Raycast objects, Actor and ActorBox, the Unit module's actor slots and
// World.physics_world. Callbacks of rays and overlaps come at the world's
// next update.

#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/height_field_samples.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/line_object.h"
#include "engine/vector_field/vector_fields.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tests/application/world/unit_test_support.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "tools/datagen/unit_resource_writer.h"
#include "tools/datagen/vector_field_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::lua_physics_modules_test_internal {

using test::LuaSnippetCases;
using test::lua_unit_fixture_internal::text;

// One node "root" holding one actor "body" of the template with one shape.
std::string one_actor_unit(const char* templ, datagen::ActorShapeRecord shape)
{
	datagen::UnitResourceDesc d;
	// The actor record refers to its node by name, so the "root" here and the one given to
	// actor_record_on below must stay the same.
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.actors = {datagen::actor_record_on("body", "root", templ, true, {shape})};
	return text(datagen::unit_resource(d));
}

// A dynamic sphere "body" of radius 0.5 and a disabled joint description
// "hang" from it to the world.
std::string hanger_unit()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.actors = {datagen::actor_record_on("body", "root", "dynamic", true, {datagen::sphere_shape(0.5f)})};
	// One end is the actor "body" and the other is left as the record has it, which means the
	// world. The description is disabled so that tests make the joint themselves with
	// Unit.create_joint or Unit.create_custom_joint.
	datagen::JointRecord hang;
	hang.name = datagen::id32("hang");
	hang.enabled = false;
	hang.actor_1 = datagen::id32("body");
	d.joints = {hang};
	return text(datagen::unit_resource(d));
}

// The four-wheel car on the tank drive.
std::string tank_unit()
{
	// Starts from the car's description and changes the drive alone, so the chassis actor and the
	// four wheels are the same as in units/car.
	datagen::UnitResourceDesc d = test::four_wheel_car_unit();
	d.vehicles[0].physics_model = datagen::id32("tank");
	d.vehicles[0].tank_drive_model = datagen::id32("special");
	return text(datagen::unit_resource(d));
}

// A 5 x 5 height field of 1 m cells; heights are samples times 0.01 m, and
// the shape's transform turns the field's height up along z. `raised` lifts
// the middle 3 x 3 samples.
constexpr unsigned TERRAIN_SAMPLES = 5;
// The second parameter lets a test build a grid of another size: the terrain test makes one of 4 x
// 4, which must not fit the 5 x 5 field.
datagen::Bytes terrain_samples(int16_t raised, unsigned n = TERRAIN_SAMPLES)
{
	return test::raised_height_samples(n, raised);
}

std::string terrain_unit()
{
	datagen::ActorShapeRecord field;
	field.type = datagen::SHAPE_HEIGHT_FIELD;
	field.rows = TERRAIN_SAMPLES;
	field.columns = TERRAIN_SAMPLES;
	// A sample of 150 therefore stands for 150 x 0.01 = 1.5 m, the height the terrain test raises
	// the middle to.
	field.height_scale = 0.01f;
	field.shape_data = terrain_samples(0);
	// Read as rows, the axes are x to (1, 0, 0), y to (0, 0, 1) and z to (0, -1, 0). The field's
	// height along its y comes out along world z, and its columns run towards negative y. Five
	// samples at 1 m spacing cover 4 m, so the field spans x from 0 to 4 and y from 0 to -4, with
	// its middle at (2, -2).
	field.local_tm = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
	return one_actor_unit("static", field);
}

// One node "root" and two mover descriptions, "walker" (radius 0.5, height 2)
// and "thin" (radius 0.2), in the collision filter "default".
std::string walker_unit()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	// The size is left at the record's defaults, a radius of 0.5 and a height of 2; "thin" is a
	// copy that differs in name and radius. The order in d.movers gives the indices Lua uses:
	// walker is 0 and thin is 1.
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
// - "units/hanger": a dynamic ball "body" and a disabled joint "hang" from it to the world;
// - "units/terrain": a static 5 x 5 height field, flat.
// "fields/push" adds its constant "push", (1, 2, 3) unless patched;
// "fields/growing" adds (1, 0, 0) times its age.
// Lua globals: `world`, `pw` (its physics world), `step()` (one world update
// of 1/30 s) and `calls`, a list the callbacks `record(...)` append their
// arguments to as one shown text each.
class LuaPhysics : public LuaSnippetCases {
protected:
	// Packs the units and fields into a game, starts it and prepares the Lua state the snippets
	// share. Each resource has to appear twice: with its contents in the first list and by type
	// and name in the package text at the end. The Lua globals made here last for the whole test,
	// so a snippet may use what an earlier one left behind, and the order of the cases often
	// matters.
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
		// Stops the set-up here when the application did not start, since app is dereferenced at
		// the end of this function.
		ASSERT_NE(nullptr, app);
		// Runs before the helpers below, because shown_values calls show_call whenever a callback
		// is recorded.
		ASSERT_EQ("", run(test::lua_unit_fixture_internal::LUA_SHOW));
		// A table argument is shown as exactly five slots. A hit, itself a table, becomes its
		// second field, the distance, plus '+actor' when its fourth field is set; other values
		// become their type name and an empty slot becomes '-'. Three ray hits thus read
		// {1.975+actor 4.975+actor 8.975+actor - -}. Counting with select('#', ...) keeps nil
		// arguments, so an actor that is gone still shows as nil. taken() joins the calls with ' |
		// ' and starts a new list, so each case sees its own callbacks.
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
		// The world the Lua code above has just made is the first in the application's list, so
		// this is the same one as the Lua global of that name.
		world = app->worlds()[0];
	}

	// Sets the Lua global `name` to a light userdata of `address`.
	void set_light_userdata(const char* name, const void* address)
	{
		// The Lua API takes a plain void pointer, hence the cast. Lua gets the bare address and no
		// ownership, so whatever it points to has to stay alive for as long as a snippet may have
		// it read.
		lua_pushlightuserdata(lua->L, const_cast<void*>(address));
		lua_setglobal(lua->L, name);
	}

	World* world = nullptr;
};

// Covers what each kind of ray reports and when. A plain or 'closest' ray passes true, position,
// distance, normal and actor, or a single false on a miss. An 'any' ray passes just true on a hit.
// An 'all' ray passes one table of hits and, on a miss, does not call back at all. Callers that
// wait for an answer must therefore not count on one from an 'all' ray.
TEST_F(LuaPhysics, RaysCallBackAtTheNextUpdateWithTheirHitsNearestFirst)
{
	// The blocks are spawned out of order, at x 5.5, 2.5 and 9.5, so a sorted answer cannot come
	// from the spawn order. Their near faces are at x 5, 2 and 9.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) "
	                    "b5 = spawn('units/block', 5.5, 0, 5) b2 = spawn('units/block', 2.5, 0, 5) "
	                    "b9 = spawn('units/block', 9.5, 0, 5) step()"));
	// Reported distances fall 0.025 short of the faces because of the shapes' skin: faces at 2, 5
	// and 9 give 1.975, 4.975 and 8.975. A direction of (3, 0, 0) still gives 1.975, so the
	// direction's length does not scale the distance. In the statics case the ball covers x from 1
	// to 2 in front of the block; a ray that saw it would stop at 0.975.
	expect_cases({
	    // Nothing comes before the world's update.
	    {"local r = PhysicsWorld.make_raycast(pw, record) "
	     "Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, -2)) local before = taken() step() return before, taken()",
	     ", true, (0 0 0.025), 2.975, (0 0 1), Actor"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'closest') "
	     "Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, 1)) step() return taken()",
	     "false"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'all') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(1, 0, 0)) step() return taken()",
	     "{1.975+actor 4.975+actor 8.975+actor - -}"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'all') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(-1, 0, 0)) step() return taken() == ''",
	     "true"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'any') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(1, 0, 0)) step() return taken()",
	     "true"},
	    // The later option wins.
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'all', 'closest') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(3, 0, 0)) step() return taken()",
	     "true, (1.975 0 5), 1.975, (-1 0 0), Actor"},
	    // A length as a fourth argument cuts the ray; a fifth argument leaves it unbounded.
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'all') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(1, 0, 0), 6) "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(1, 0, 0), 6, 'more') step() return taken()",
	     "{1.975+actor 4.975+actor - - -} | {1.975+actor 4.975+actor 8.975+actor - -}"},
	    // A zero direction or length never calls back.
	    {"local r = PhysicsWorld.make_raycast(pw, record) "
	     "Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, 0)) Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, -1), 0) "
	     "step() step() return taken() == ''",
	     "true"},
	    // Statics only: the ray passes the blocks' dynamic neighbour.
	    {"local ball = spawn('units/ball', 1.5, 0, 5) "
	     "local r = PhysicsWorld.make_raycast(pw, record, 'types', 'statics', 'collision_filter', 'default') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(1, 0, 0)) step() World.destroy_unit(world, ball) return taken()",
	     "true, (1.975 0 5), 1.975, (-1 0 0), Actor"},
	});
}

// Covers lifetimes around the delay between a cast and its callback. A pending cast has to keep
// its Raycast and its function alive through garbage collection. A cast made inside a callback
// joins the next batch, so a callback that casts again cannot keep one update running forever.
// Argument errors are raised by make_raycast itself, not later in the update.
TEST_F(LuaPhysics, RaycastObjectsLiveUntilTheirLastCallbackAndQueriesInCallbacksWaitAnUpdate)
{
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) step()"));
	// In the case of the destroyed block the hit is still reported: its top is at 10.5, the skin
	// lifts that to 10.525, shown with four digits as 10.52, and from 20 the distance is 9.475.
	// Just the actor is missing. In the case of the error in a callback, step() itself returns
	// normally, which is why the rest of that snippet runs.
	expect_cases({
	    // Dropped at once: the cast still calls back, and the object is collected after.
	    {"Raycast.cast(PhysicsWorld.make_raycast(pw, record), Vector3(0, 0, 3), Vector3(0, 0, -1)) "
	     "collectgarbage() collectgarbage() step() collectgarbage() collectgarbage() return taken()",
	     "true, (0 0 0.025), 2.975, (0 0 1), Actor"},
	    // A query made in a callback is answered by the following update.
	    {"local inner = PhysicsWorld.make_raycast(pw, function(...) record('inner', ...) end) "
	     "local outer = PhysicsWorld.make_raycast(pw, function(...) record('outer', ...) "
	     "Raycast.cast(inner, Vector3(0, 0, 3), Vector3(0, 0, -1)) end) "
	     "Raycast.cast(outer, Vector3(0, 0, 3), Vector3(0, 0, -1)) step() local first = taken() step() "
	     "return first, taken()",
	     "outer, true, (0 0 0.025), 2.975, (0 0 1), Actor, inner, true, (0 0 0.025), 2.975, (0 0 1), Actor"},
	    // An actor released before the update is nil in its place.
	    {"local block = spawn('units/block', 0, 0, 10) step() "
	     "local r = PhysicsWorld.make_raycast(pw, record) Raycast.cast(r, Vector3(0, 0, 20), Vector3(0, 0, -1)) "
	     "World.destroy_unit(world, block) step() return taken()",
	     "true, (0 0 10.52), 9.475, (0 0 1), nil"},
	    // An error in a callback goes to the host; the next cast calls back again.
	    {"local r = PhysicsWorld.make_raycast(pw, function() error('in callback') end) "
	     "Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, -1)) step() "
	     "r = PhysicsWorld.make_raycast(pw, record) Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, -1)) step() "
	     "return taken()",
	     "true, (0 0 0.025), 2.975, (0 0 1), Actor"},
	    {"local r = PhysicsWorld.make_raycast(pw, 1)", "error: bad argument #2 to 'make_raycast' (function expected, got number)"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'types', 'some')", "error: Unknown raycast types some"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'collision_filter', 'nothing')",
	     "error: Unknown collision filter nothing"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'furthest')", "error: Unknown raycast parameter furthest"},
	    {"local r = Raycast.cast(pw, Vector3(0, 0, 0), Vector3(1, 0, 0))",
	     "error: bad argument #1 to 'cast' (Raycast expected, got userdata)"},
	    // A Raycast finalised by hand is released, not read.
	    {"local r = PhysicsWorld.make_raycast(pw, record) Raycast.__gc(r) "
	     "Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, -1))",
	     "error: Raycast has been released"},
	});
}

// Covers the two ways an overlap hands over its actors. With 'use_global_table' both requests get
// the same Lua table, so a callback that keeps it will see it rewritten by the next answer.
// Without the option each request gets a table of its own, which may be kept.
TEST_F(LuaPhysics, OverlapsListLiveActorsInOneTableWhenAskedForTheSharedOne)
{
	// The centres are at x 1.5, 3, 4.5, 6 and 7.5, so the blocks are 0.5 m apart, and five of them
	// fill the five slots that record() shows.
	ASSERT_EQ("", shows("blocks = {} for i = 1, 5 do blocks[i] = spawn('units/block', i * 1.5, 0, 0) end step()"));
	// The box size is a half extent: 4 around x 4.5 reaches from 0.5 to 8.5 and meets all five
	// blocks, where a full width of 4 would meet three. The sphere of radius 1 at 2.25 reaches
	// from 1.25 to 3.25 and meets two. Its three '-' slots show that the shared table was cleared
	// of the five actors from the first answer. After the first block is destroyed, the other four
	// fill slots 1 to 4.
	expect_cases({
	    {"local seen = {} "
	     "local function keep(t) seen[#seen + 1] = t record(t) end "
	     "local h = PhysicsWorld.overlap(pw, keep, 'use_global_table', 'shape', 'aabb', 'position', Vector3(4.5, 0, 0), "
	     "'size', Vector3(4, 1, 1)) "
	     "PhysicsWorld.overlap(pw, keep, 'position', Vector3(2.25, 0, 0), 'size', 1, 'use_global_table') "
	     "step() return Script.type_name(h), seen[1] == seen[2], taken()",
	     "unknown light userdata, true, {Actor Actor Actor Actor Actor} | {Actor Actor - - -}"},
	    // A new table per request otherwise; released actors leave no gap.
	    {"local a, b World.destroy_unit(world, blocks[1]) step() "
	     "PhysicsWorld.overlap(pw, function(t) a = t record(t) end, 'shape', 'oobb', 'position', Vector3(4.5, 0, 0), "
	     "'size', Vector3(4, 1, 1)) "
	     "PhysicsWorld.overlap(pw, function(t) b = t end, 'size', 0.1, 'types', 'dynamics') step() "
	     "return a ~= b, #b, taken()",
	     "true, 0, {Actor Actor Actor Actor -}"},
	    {"local h = PhysicsWorld.overlap(pw, nil)", "error: No function supplied to overlap() call"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'shape', 'cone')", "error: Unknown shape cone"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'types', 'all')", "error: Unknown overlap types all"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'collision_filter', 'x')", "error: Unknown collision filter x"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'radius', 1)", "error: Unknown overlap parameter radius"},
	});
	// The refused requests left nothing to answer.
	EXPECT_EQ("", shows("step() assert(taken() == '')"));
}

// Sweeps answer in the call itself, with no callback and no step. A caller has to tell two empty
// answers apart: a sweep that meets nothing returns nil, while a sweep of zero length, or one
// asked for zero hits that does meet something, returns an empty table.
TEST_F(LuaPhysics, SweepsReturnTheirNearestHitsAtOnce)
{
	// The blocks stand at x 2, 4, 6, 8 and 10 with near faces at 1.5, 3.5, 5.5, 7.5 and 9.5, so a
	// long sweep along x has five hits to count and cut.
	ASSERT_EQ("", shows("for i = 1, 5 do spawn('units/block', i * 2, 0, 0) end step()"));
	// The distance is how far the centre travels: face 1.5 less skin 0.025 less radius 0.25 gives
	// 1.225, and the next blocks add 2 each. The capsule cases fix the order of the checks. A line
	// of zero length returns before the sizes are looked at. Then come the radius, with NaN
	// refused like a negative one, the half-height against the radius, and last the hit count. A
	// radius of -1 with a half-height of -2 therefore reports the radius.
	expect_cases({
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(0, 0, 0), 0.5, 3) "
	     "return type(h), #h",
	     "table, 0"},
	    {"return PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(0, 0, 5), 0.1, 3)", "nil"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), 0.25, 3) "
	     "return #h, h[1].distance, h[2].distance, h[3].distance, h[1].position, h[1].normal, "
	     "Script.type_name(h[1].actor)",
	     "3, 1.225, 3.225, 5.225, (1.475 0 0), (-1 0 0), Actor"},
	    // Zero hits asked for: a hit still gives a table, empty.
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), 0.25, 0) return #h",
	     "0"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), 0.25, 10) return #h",
	     "5"},
	    // A negative count asks for the nearest hit alone, and cuts nothing.
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), 0.25, -1) return #h",
	     "1"},
	    {"local h = PhysicsWorld.linear_obb_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), Vector3(0.25, 0.25, 0.25), "
	     "Quaternion.identity(), 2, 'types', 'statics') return #h, h[1].distance",
	     "2, 1.225"},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), Quaternion.identity(), "
	     "0.25, 0.5, 1, 'collision_filter', 'everything') return #h",
	     "1"},
	    // The sizes are checked in order, after the line.
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(0, 0, 0), Quaternion.identity(), "
	     "1, 0.5, 0) return #h",
	     "0"},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Quaternion.identity(), "
	     "-1, -2, 0)",
	     "error: Radius can't be negative."},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Quaternion.identity(), "
	     "0 / 0, 1, 1)",
	     "error: Radius can't be negative."},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Quaternion.identity(), "
	     "1, 0.5, 0)",
	     "error: Half-height can't be less than radius."},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Quaternion.identity(), "
	     "0.5, 1, 0)",
	     "error: Max hits must be greater than zero."},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), 1, 1, 'types', 'x')",
	     "error: Unknown sweep types x"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), 1, 1, "
	     "'collision_filter', 'x')",
	     "error: Unknown colllision filter x"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), 1, 1, 'hits')",
	     "error: Unknown sweep parameter hits"},
	});
	// The value after "report_initial_overlap" is passed over, whatever it is:
	// a sphere starting inside the first block reports it at distance 0.
	expect_cases({
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(2, 0, 0), Vector3(2, 0, 5), 0.25, 3) return h",
	     "nil"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(2, 0, 0), Vector3(2, 0, 5), 0.25, 3, "
	     "'report_initial_overlap', false) return #h, h[1].distance",
	     "1, 0"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(2, 0, 0), Vector3(2, 0, 5), 0.25, 3, "
	     "'report_initial_overlap') return #h, h[1].distance",
	     "1, 0"},
	});
	// Recording starts here, after the sweeps above, so the list compared below holds what the
	// next call logs.
	test::ScopedConsole console;
	// With rotation and half-height left out, 0.25 and 3 are read as a radius and a hit count. The
	// result is the same 3 hits from 1.225 that the sphere sweep gave.
	EXPECT_EQ("3, 1.225", shows("local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), "
	                           "0.25, 3) return #h, h[1].distance"));
	// Each recorded entry reads level|system|text. Comparing the whole list also proves that the
	// call warned once and nothing else was logged.
	EXPECT_EQ(std::vector<std::string>({"warning|Lua|PhysicsWorld.linear_capsule_sweep() called without rotation and "
	                                    "half_height. Use PhysicsWorld.linear_sphere_sweep() for swept sphere tests."}),
	          test::ConsoleRecorder::messages);
}

// Checks the three kinds side by side: a static block s, a dynamic ball d and a kinematic lift k.
// A kinematic actor counts as dynamic but not as physical, so code that wants a body moved by
// forces has to ask is_physical, not is_dynamic.
TEST_F(LuaPhysics, ActorsAnswerForTheirBodyAndRefuseWhatTheirKindCannotDo)
{
	// Unit.actor takes an index or a name. The three units are 5 m apart, so none of them touches
	// another.
	ASSERT_EQ("", shows("block = spawn('units/block', 0, 0, 0) ball = spawn('units/ball', 5, 0, 0) "
	                    "lift = spawn('units/lift', 10, 0, 0) "
	                    "s = Unit.actor(block, 0) d = Unit.actor(ball, 'body') k = Unit.actor(lift, 0)"));
	// No case steps the world, so d stays at (5, 0, 0) even after it is given a velocity, and the
	// later centre of mass and raycast rely on that. The ray starts at z 10 and meets the ball's
	// top at 0.5 plus the skin, 0.525, hence 9.475. In set_unit a missing argument clears the unit
	// while an explicit nil is an error, so a script that passes a lost unit by mistake does not
	// clear it silently.
	expect_cases({
	    {"return Actor.is_static(s), Actor.is_dynamic(s), Actor.is_kinematic(s), Actor.is_physical(s)",
	     "true, false, false, false"},
	    {"return Actor.is_static(d), Actor.is_dynamic(d), Actor.is_kinematic(d), Actor.is_physical(d)",
	     "false, true, false, true"},
	    {"return Actor.is_static(k), Actor.is_dynamic(k), Actor.is_kinematic(k), Actor.is_physical(k)",
	     "false, true, true, false"},
	    {"return Unit.num_actors(ball), Unit.find_actor(ball, 'body'), Unit.find_actor(ball, 'none'), "
	     "Unit.actor(ball, 1), Unit.actor(ball, 'none'), Actor.unit(d) == ball, Actor.node(d)",
	     "1, 0, nil, nil, nil, true, 0"},
	    {"return Actor.position(d), Actor.rotation(d)", "(5 0 0), (0 0 0 -1)"},
	    // A body of the same mass pushing at 2 m/s gives half of it.
	    {"Actor.set_gravity_enabled(d, false) Actor.push(d, Vector3(2, 0, 0), Actor.mass(d)) "
	     "return Actor.velocity(d), Actor.is_gravity_enabled(d)",
	     "(1 0 0), false"},
	    {"Actor.set_velocity(d, Vector3(0, 0, 0)) Actor.add_velocity(d, Vector3(0, 3, 0)) return Actor.velocity(d)",
	     "(0 3 0)"},
	    // Functions of simulated bodies pass other actors by without reading on.
	    {"Actor.add_impulse(k) Actor.add_impulse(s, 'x') Actor.push(s) return Actor.velocity(k)", "(0 0 0)"},
	    {"Actor.add_impulse(d)", "error: bad argument #2 to 'add_impulse' (userdata expected, got no value)"},
	    {"local m = Actor.mass(s)", "error: Actor must be a rigid dynamic."},
	    {"local m = Actor.linear_damping(s)", "error: Actor must be a rigid dynamic."},
	    {"Actor.set_angular_damping(s, 1)", "error: Actor must be a rigid dynamic."},
	    {"Actor.set_kinematic(s, true)", "error: Actor must be a rigid dynamic."},
	    {"Actor.wake_up(s)", "error: Actor must be a rigid dynamic."},
	    {"local v = Actor.velocity(s)", "error: Actor must be a rigid body."},
	    {"Actor.set_velocity(s, Vector3(1, 0, 0))", "error: Actor must be a rigid body."},
	    {"local c = Actor.center_of_mass(s)", "error: Actor must be a rigid body."},
	    {"return Actor.center_of_mass(d)", "(5 0 0)"},
	    // A ray against the actor alone: a miss gives no value, a hit two.
	    {"return select('#', Actor.raycast(d, Vector3(5, 0, 10), Vector3(0, 0, 1), 100))", "0"},
	    {"return Actor.raycast(d, Vector3(5, 0, 10), Vector3(0, 0, -1), 100)", "9.475, (0 0 1)"},
	    {"Actor.set_collision_filter(d, 'debris') return true", "true"},
	    {"Actor.set_collision_filter(d, 'nothing')", "error: No such collision filter nothing"},
	    {"Actor.set_collision_enabled(d, nil)",
	     "error: bad argument #2 to 'set_collision_enabled' (boolean expected, got nil)"},
	    {"Actor.set_kinematic(d, true) local a = Actor.is_kinematic(d) Actor.set_kinematic(d, false) "
	     "return a, Actor.is_kinematic(d)",
	     "true, false"},
	    {"Actor.set_unit(d) local u = Actor.unit(d) Actor.set_unit(d, ball) return u, Actor.unit(d) == ball",
	     "nil, true"},
	    {"Actor.set_unit(d, nil)", "error: bad argument #2 to 'set_unit' (Unit expected, got nil)"},
	});
}

// The cases run as one chain on the same kinematic actor. teleport_pose gives it a scale of 2,
// teleport_position keeps that scale, and teleport_rotation sets it back to 1 while keeping the
// position.
TEST_F(LuaPhysics, TeleportsKeepOrResetTheScaleAndRefuseMatricesThatAreNotFinite)
{
	// A kinematic actor is used so that the pose read back is the one given, with no gravity or
	// contact to move it.
	ASSERT_EQ("", shows("lift = spawn('units/lift', 0, 0, 0) k = Unit.actor(lift, 0)"));
	// A quaternion of four zeros is no rotation; it is taken as the identity, which reads back as
	// (0 0 0 -1). That is the same rotation as (0 0 0 1), since a quaternion and its negation turn
	// alike. Half a turn about z gives (0 0 1 0). The position read after the two refused
	// teleports is still (4 5 6), so a refusal comes before any part of the pose is written. With
	// nil for both arguments the error names argument 2, which shows the reading order.
	expect_cases({
	    {"Actor.teleport_pose(k, Matrix4x4.from_elements(2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3)) "
	     "return Vector3.length(Matrix4x4.x(Actor.pose(k))), Actor.position(k)",
	     "2, (1 2 3)"},
	    {"Actor.teleport_position(k, Vector3(4, 5, 6)) "
	     "return Vector3.length(Matrix4x4.y(Actor.pose(k))), Actor.position(k)",
	     "2, (4 5 6)"},
	    {"Actor.teleport_rotation(k, Quaternion.from_elements(0, 0, 0, 0)) "
	     "return Vector3.length(Matrix4x4.z(Actor.pose(k))), Actor.rotation(k), Actor.position(k)",
	     "1, (0 0 0 -1), (4 5 6)"},
	    {"Actor.teleport_rotation(k, Quaternion(Vector3(0, 0, 1), math.pi)) return Actor.rotation(k)",
	     "(0 0 1 0)"},
	    {"Actor.teleport_position(k, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #2 to 'teleport_position' (Vector3 within +-1e+18 expected, got (nan, 0, 0))"},
	    // Axes whose lengths cannot be taken in a float are no pose either.
	    {"Actor.teleport_pose(k, Matrix4x4.from_elements(1e30, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0))",
	     "error: Matrix for #ID[" + std::string([] {
		     // Eight hex digits with leading zeros and the terminator take 9 of the 16 bytes. The
		     // error names the actor by the hash of "body", which is computed here so the expected
		     // text follows the hash function.
		     char b[16];
		     snprintf(b, sizeof b, "%08x", IdString32("body").id());
		     return std::string(b);
	     }()) + "] is not valid"},
	    {"return Actor.position(k)", "(4 5 6)"},
	    // The pose is read before the actor.
	    {"Actor.teleport_pose(nil, nil)", "error: bad argument #2 to 'teleport_pose' (userdata expected, got nil)"},
	});
}

// An actor value in Lua is light: once its slot is taken again, the old value equals the new actor
// and can no longer be told from it. ActorBox exists for keeping an actor longer, since unbox
// gives no value once the boxed actor is released, even when the slot has a new owner. A script
// that stores actors across updates should store boxes.
TEST_F(LuaPhysics, ActorValuesAndBoxesOfReleasedActorsNameNothing)
{
	// In the first case 'reused' must be true, or the empty unbox would not show that the box sees
	// through a reused slot. An empty box gives zero values rather than nil, hence the counting
	// with select('#'). ActorBox() makes an empty box and store(box) empties one, while
	// ActorBox(nil) is refused, so a lost actor is not boxed by accident.
	expect_cases({
	    {"local b = spawn('units/ball', 0, 0, 0) local a = Unit.actor(b, 0) local box = ActorBox(a) "
	     "local same = ActorBox.unbox(box) == a World.destroy_unit(world, b) step() "
	     "local again = spawn('units/ball', 0, 0, 0) local reused = Unit.actor(again, 0) == a "
	     "return same, reused, select('#', ActorBox.unbox(box)), select('#', box:unbox())",
	     "true, true, 0, 0"},
	    {"local box = ActorBox() return select('#', ActorBox.unbox(box))", "0"},
	    {"local b = spawn('units/ball', 0, 0, 0) local a = Unit.actor(b, 0) local box = ActorBox() "
	     "ActorBox.store(box, a) local full = ActorBox.unbox(box) == a ActorBox.store(box) "
	     "return full, select('#', ActorBox.unbox(box)), ActorBox(a):unbox() == ActorBox(a):unbox()",
	     "true, 0, true"},
	    {"local box = ActorBox(nil)", "error: bad argument #2 to 'ActorBox' (Actor expected, got nil)"},
	    {"local u = ActorBox.unbox(pw)", "error: bad argument #1 to 'unbox' (ActorBox expected, got userdata)"},
	    // A released actor whose slot nobody took is no actor.
	    {"local b = spawn('units/block', 0, 0, 0) local a = Unit.actor(b, 0) World.destroy_unit(world, b) step() "
	     "local s = Actor.is_static(a)",
	     "error: bad argument #1 to 'is_static' (Actor expected, got released Actor)"},
	    {"local s = Actor.is_static(Unit)", "error: bad argument #1 to 'is_static' (Actor expected, got table)"},
	    // A full userdata is named by its kind, as every light one is.
	    {"local s = Actor.is_static(pw)", "error: bad argument #1 to 'is_static' (Actor expected, got PhysicsWorld)"},
	});
}

// A unit's text names its resource and an actor's its name, as ids; a unit
// kept past its end says so.
TEST_F(LuaPhysics, TheGlobalTostringNamesUnitsAndActors)
{
	// The two names are hashed at different widths: a resource name to 64 bits and an actor's name
	// to 32 bits. Mixing them up would give another text.
	const std::string ball = IdString64("units/ball").to_string(), body = IdString32("body").to_string();
	// The first case leaves b as a global that the next ones read. The unit must report itself
	// deleted both right after destroy_unit and again after a step, when the world has updated
	// without it.
	expect_cases({
	    {"b = spawn('units/ball', 0, 0, 0) return tostring(b), tostring(Unit.actor(b, 0))",
	     "[Unit '" + ball + "'], [Actor '" + body + "']"},
	    {"print(b, Unit.actor(b, 0))", ""},
	    {"World.destroy_unit(world, b) return tostring(b)", "[Unit (deleted)]"},
	    {"step() return tostring(b)", "[Unit (deleted)]"},
	});
}

// Covers values whose whole world is gone, as opposed to a released actor in a living one. Calls
// on the old physics world or through a ray made from it raise an error, while a box just unboxes
// to nothing, so the box remains the one value here that can be asked without pcall.
TEST_F(LuaPhysics, ValuesKeptPastTheirWorldRaiseOrUnboxToNothing)
{
	// All the values are made and their world is released in one snippet, so each case below
	// starts from stale values. The fixture's own world stays alive beside it.
	ASSERT_EQ("", shows("other = Application.new_world() opw = World.physics_world(other) "
	                    "ob = World.spawn_unit(other, 'units/ball', Vector3(0, 0, 0)) oa = Unit.actor(ob, 0) "
	                    "obox = ActorBox(oa) oray = PhysicsWorld.make_raycast(opw, record) "
	                    "Application.release_world(other)"));
	// For the stale actor the message says 'light userdata' and not 'released Actor': with its
	// world gone, the value is no longer recognised as having been an actor.
	expect_cases({
	    {"local r = PhysicsWorld.make_raycast(opw, record)", "error: PhysicsWorld has been released"},
	    {"Raycast.cast(oray, Vector3(0, 0, 3), Vector3(0, 0, -1))", "error: PhysicsWorld has been released"},
	    {"return select('#', ActorBox.unbox(obox))", "0"},
	    {"local m = Actor.mass(oa)", "error: bad argument #1 to 'mass' (Actor expected, got light userdata)"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(opw, Vector3(0, 0, 0), Vector3(1, 0, 0), 1, 1)",
	     "error: PhysicsWorld has been released"},
	});
}

// The deprecated functions must keep working while they warn, so the first half checks both their
// effects and their log lines. The second half reads back the line segments that debug_draw added.
TEST_F(LuaPhysics, DeprecatedSwitchesWarnOnEveryCallAndDrawingPacksTheColour)
{
	// Made before recording starts, so that nothing logged by spawning can end up in the list of
	// warnings.
	ASSERT_EQ("", shows("ball = spawn('units/ball', 0, 0, 0) d = Unit.actor(ball, 0) lines = World.create_line_object(world)"));
	{
		// The block bounds the recording to the deprecated calls; the drawing after it is not
		// compared with the log.
		test::ScopedConsole console;
		expect_cases({
		    {"Actor.disable_collision(d) Actor.disable_collision(d) "
		     "return Actor.is_collision_enabled(d), Actor.is_scene_query_enabled(d), Actor.collision_disabled(d)",
		     "false, false, true"},
		    {"Actor.enable_collision(d) Actor.disable_gravity(d) local g = Actor.gravity_disabled(d) "
		     "Actor.enable_gravity(d) return Actor.is_collision_enabled(d), g, Actor.is_gravity_enabled(d)",
		     "true, true, true"},
		});
		const std::string collision = "Actor.set_collision_enabled() and Actor.set_scene_query_enabled()";
		// Seven deprecated calls give seven entries in call order. disable_collision appears twice
		// because a warning is repeated on each call, not given once per function. The current
		// getters used in the same snippets, such as is_collision_enabled, add nothing.
		EXPECT_EQ(std::vector<std::string>({
		              "warning|Lua|Actor.disable_collision() is deprecated, use " + collision,
		              "warning|Lua|Actor.disable_collision() is deprecated, use " + collision,
		              "warning|Lua|Actor.collision_disabled() is deprecated, use Actor.is_collision_enabled() or "
		              "Actor.is_scene_query_enabled()",
		              "warning|Lua|Actor.enable_collision() is deprecated, use " + collision,
		              "warning|Lua|Actor.disable_gravity() is deprecated, use Actor.set_gravity_enabled()",
		              "warning|Lua|Actor.gravity_disabled() is deprecated, use Actor.is_gravity_enabled()",
		              "warning|Lua|Actor.enable_gravity() is deprecated, use Actor.set_gravity_enabled()",
		          }),
		          test::ConsoleRecorder::messages);
	}
	// The first call leaves the colour out and the second gives an opaque red, so the two sets of
	// segments can be told apart by colour.
	ASSERT_EQ("", shows("Actor.debug_draw(d, lines) Actor.debug_draw(d, lines, Color(255, 255, 0, 0), Matrix4x4.identity())"));
	lua_getglobal(lua->L, "lines");
	// lua_touserdata gives null when the global is not a userdata, and the assertion below catches
	// that before the pointer is used. The pop afterwards takes the value off the stack and leaves
	// the global as it is.
	const LineObject* lines = static_cast<const LineObject*>(lua_touserdata(lua->L, -1));
	lua_pop(lua->L, 1);
	ASSERT_NE(nullptr, lines);
	const auto& segments = lines->line_segments();
	ASSERT_FALSE(segments.empty());
	// A line is stored as two end points, so an odd count would mean that half a line was added.
	ASSERT_EQ(0u, segments.size() % 2);
	// Calls append in order: the first end point is from the call without a colour, which draws in
	// opaque white, and the last is from the red one. Color(255, 255, 0, 0) packs to 0xFFFF0000,
	// alpha in the top byte and then red, green and blue.
	EXPECT_EQ(0xFFFFFFFFu, segments.front().c);
	EXPECT_EQ(0xFFFF0000u, segments.back().c);
	expect_cases({{"Actor.debug_draw(d, d)", "error: bad argument #2 to 'debug_draw' (LineObject expected, got Actor)"}});
}

// A slot is the place of one actor description in the unit. Destroying the actor empties the slot,
// so Unit.actor gives nil, and create_actor fills it again. Creating in a slot that is already
// filled returns the actor that is there instead of making a second one.
TEST_F(LuaPhysics, UnitActorSlotsAreMadeAndDestroyedByIndexOrName)
{
	// Error messages print the unit's id as bare hex, so this uses to_id_hex and not the to_string
	// of the tostring test.
	const std::string ball = IdString64("units/ball").to_id_hex();
	// The error repeats the slot as the script gave it, 1 or 'wheel'. With physics disabled
	// num_actors falls to 0, so an index kept from before finds no slot until physics is enabled
	// again. Enabling makes new actors, and a value read before should be fetched again. The
	// second enable runs under pcall so that its message can be returned along with the counts.
	expect_cases({
	    {"local b = spawn('units/ball', 0, 0, 0) Unit.destroy_actor(b, 'body') local gone = Unit.actor(b, 0) "
	     "local made = Unit.create_actor(b, 0) return gone, Unit.num_actors(b), Unit.actor(b, 0) == made, "
	     "Unit.create_actor(b, 'body') == made",
	     "nil, 1, true, true"},
	    {"local b = spawn('units/ball', 0, 0, 0) Unit.destroy_actor(b, 1)", "error: Actor 1 not found in unit " + ball},
	    {"local b = spawn('units/ball', 0, 0, 0) local a = Unit.create_actor(b, 'wheel')",
	     "error: Actor wheel not found in unit " + ball},
	    {"local p = World.physics_world(world) return Script.type_name(p)", "PhysicsWorld"},
	    // Off, the slots go; on again, they come back; on twice is refused.
	    {"local b = spawn('units/ball', 0, 0, 0) Unit.disable_physics(b) local off = Unit.num_actors(b) "
	     "Unit.enable_physics(b) local on = Unit.num_actors(b) local ok, e = pcall(Unit.enable_physics, b) "
	     "Unit.apply_initial_actor_velocities(b) Unit.apply_initial_actor_velocities(b, false) "
	     "return off, on, Script.type_name(Unit.actor(b, 0)), e",
	     "0, 1, Actor, Cannot call enable_physics when physics is already enabled."},
	});
}

}  // namespace kelvaron::lua_physics_modules_test_internal

namespace kelvaron::lua_physics_modules_test_internal {

// Actors spawned by the physics world belong to it and to no unit. The world destroys its own and
// refuses a unit's actor or one of another world, so each actor has one owner that may release it.
// Without template names the actors are static.
TEST_F(LuaPhysics, TheWorldSpawnsAndDestroysActorsOfItsOwnAndRefusesOthers)
{
	// The sphere of radius 1 at z 3 has its top at 4, so from z 10 the ray measures 6 less the
	// skin, 5.975. The box size is a half extent: 3 along z puts its top at 3 and gives 6.975.
	// That same box was given 'dynamic' and 'default' but no material name, and it is still
	// static. In the first case the values are gathered into r before destroy, because reading
	// them afterwards would raise an error.
	expect_cases({
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(1, 2, 3), 1) "
	     "local hit = {Actor.raycast(a, Vector3(1, 2, 10), Vector3(0, 0, -1), 100)} "
	     "local r = {Actor.is_static(a), Actor.position(a), hit[1], Actor.unit(a) == nil} PhysicsWorld.destroy(pw, a) "
	     "return unpack(r)",
	     "true, (1 2 3), 5.975, true"},
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(1, 2, 3), 1) PhysicsWorld.destroy(pw, a) "
	     "local s = Actor.is_static(a)",
	     "error: bad argument #1 to 'is_static' (Actor expected, got released Actor)"},
	    // Two names are not three: the defaults hold.
	    {"local a = PhysicsWorld.spawn_box(pw, Vector3(0, 0, 0), Vector3(1, 2, 3), 'dynamic', 'default') "
	     "return Actor.is_static(a), Actor.raycast(a, Vector3(0, 0, 10), Vector3(0, 0, -1), 100)",
	     "true, 6.975, (0 0 1)"},
	    {"local a = PhysicsWorld.spawn_capsule(pw, Vector3(0, 20, 0), 0.5, 2, 'dynamic', 'default', 'rubber') "
	     "return Actor.is_physical(a), Actor.mass(a) > 0",
	     "true, true"},
	    {"local a = PhysicsWorld.spawn_plane(pw, Vector3(0, 0, -50), Vector3(0, 0, 1)) return Actor.is_static(a)",
	     "true"},
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(0, 0, 0), 1, 'flying', 'default', 'rubber')",
	     "error: No such actor template flying"},
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(0, 0, 0), 1, 'dynamic', 'round', 'rubber')",
	     "error: No such shape template round"},
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(0, 0, 0), 1, 'dynamic', 'default', 'glass')",
	     "error: No such material template glass"},
	    {"local b = spawn('units/ball', 0, 0, 0) PhysicsWorld.destroy(pw, Unit.actor(b, 0))",
	     "error: Attemted to destroy Unit-owned actor using PhysicsWorld.destroy(). Use Unit.destroy_actor() to "
	     "destroy actors inside Units."},
	    {"local other = Application.new_world() local a = PhysicsWorld.spawn_sphere(World.physics_world(other), "
	     "Vector3(0, 0, 0), 1) local ok, e = pcall(PhysicsWorld.destroy, pw, a) Application.release_world(other) "
	     "return ok, e",
	     "false, The actor is not owned by this PhysicsWorld"},
	});
}

// Covers functions that act on the whole world and reach bodies by region, by pair or by name. The
// ball at the origin is the body acted on; the static block serves as the actor that has no joints
// to break.
TEST_F(LuaPhysics, GravityWakingAndJointBreakingReachTheWorld)
{
	ASSERT_EQ("", shows("ball = spawn('units/ball', 0, 0, 0) d = Unit.actor(ball, 0) "
	                    "block = spawn('units/block', 0, 0, 3) s = Unit.actor(block, 0)"));
	// The first case turns gravity off and the second turns it off again after its pull along x,
	// since the sleep case needs a ball that nothing sets moving. In the second case one step at 3
	// m/s^2 gives about 0.1 m/s, so the ball is still near the origin. That puts it inside the box
	// from -1 to 1 and outside the one from 5 to 6, and just the nearer box wakes it.
	expect_cases({
	    {"PhysicsWorld.set_gravity(pw, Vector3(0, 0, 0)) step() return Actor.velocity(d)", "(0 0 0)"},
	    {"PhysicsWorld.set_gravity(pw, Vector3(3, 0, 0)) step() PhysicsWorld.set_gravity(pw, Vector3(0, 0, 0)) "
	     "return Vector3.x(Actor.velocity(d)) > 0",
	     "true"},
	    {"Actor.set_velocity(d, Vector3(0, 0, 0)) Actor.put_to_sleep(d) local slept = Actor.is_sleeping(d) "
	     "PhysicsWorld.wake_actors(pw, 'default', Vector3(5, 5, 5), Vector3(6, 6, 6)) local far = Actor.is_sleeping(d) "
	     "PhysicsWorld.wake_actors(pw, 'default', Vector3(-1, -1, -1), Vector3(1, 1, 1)) "
	     "return slept, far, Actor.is_sleeping(d)",
	     "true, true, false"},
	    {"PhysicsWorld.wake_actors(pw, 'nothing', Vector3(0, 0, 0), Vector3(1, 1, 1))",
	     "error: Unknown colllision filter nothing"},
	    {"PhysicsWorld.break_joints(pw, d, s)", "error: Actor must be a rigid body."},
	    {"PhysicsWorld.break_joints(pw, d, d) return true", "true"},
	    // A name the unit lacks: nothing happens.
	    {"PhysicsWorld.break_joints(pw, ball, 'body', block, 'missing') return true", "true"},
	    // The unit's own actors are not its level physics actors.
	    {"PhysicsWorld.break_joints(pw, ball, 'body', block, 'body')",
	     "error: Actor body of unit " + std::string(IdString64("units/ball").to_id_hex()) +
	         " is not an actor of its level physics data"},
	    {"PhysicsWorld.set_observer(pw, Matrix4x4.identity()) PhysicsWorld.set_debug_draw(pw, true) "
	     "PhysicsWorld.set_debug_draw(pw, false) return true",
	     "true"},
	});
	// Starts recording for the deprecated functions alone.
	test::ScopedConsole console;
	// A nil as the last argument of set_kinematic still makes the body kinematic, while false
	// makes it simulated again; the two results true and false show the difference. Scripts that
	// pass a missing flag therefore switch it on.
	expect_cases({{"PhysicsWorld.set_kinematic(pw, d, nil) local k = Actor.is_kinematic(d) "
	               "PhysicsWorld.set_kinematic(pw, d, false) local again = Actor.is_kinematic(d) "
	               "PhysicsWorld.clear_kinematic(pw, d) return k, again",
	               "true, false"}});
	EXPECT_EQ(std::vector<std::string>(
	              {"warning|Lua|PhysicsWorld.set_kinematic() is deprecated, use Actor.set_kinematic() instead.",
	               "warning|Lua|PhysicsWorld.set_kinematic() is deprecated, use Actor.set_kinematic() instead.",
	               "warning|Lua|PhysicsWorld.clear_kinematic() is deprecated, use Actor.set_kinematic(false) instead."}),
	          test::ConsoleRecorder::messages);
}

}  // namespace kelvaron::lua_physics_modules_test_internal

namespace kelvaron::lua_physics_modules_test_internal {

// Follows one unit's mover through walking, replacing and clearing, then two movers that overlap.
// A unit has several mover descriptions but one mover at a time, and set_mover swaps it. The value
// of the replaced mover then names nothing, so a script must take the new one from the return
// value.
TEST_F(LuaPhysics, MoversWalkIntoWallsAndCarryTheirPushes)
{
	// The wall is a cube centred at (3, 0, 1): its near face is at x 2.5 and it spans z from 0.5
	// to 1.5, in the way of a mover 2 m tall. The floor's top is at z 0, where the walker stands.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) wall = spawn('units/block', 3, 0, 1) "
	                    "w = spawn('units/walker', 0, 0, 0) step()"));
	// Ten moves of 0.5 m ask for 5 m, but the mover's front stops at 2.5 - 0.025 = 2.475. The
	// small downward part of each move keeps it on the floor, so collides_down holds and the
	// flying count stays 0. The cases depend on order: set_position to (0, 5, 0) is where the
	// replacement by 'thin' is later found. In the pcall case the error says '?' because Lua knows
	// no name for a function called that way.
	expect_cases({
	    {"return Unit.num_movers(w), Unit.find_mover(w, 'thin'), Unit.find_mover(w, 'none'), Unit.mover(w)",
	     "2, 1, nil, Mover"},
	    {"local m = Unit.set_mover(w, 'walker') return Mover.unit(m) == w, Unit.mover(w) == m, Mover.position(m), "
	     "Mover.radius(m)",
	     "true, true, (0 0 0), 0.5"},
	    // Into the wall: it stops one skin short of the wall's face (at 2.475 with the kit's skin).
	    {"local m = Unit.mover(w) for i = 1, 10 do Mover.move(m, Vector3(0.5, 0, -0.1), 1 / 30) end "
	     "return Mover.collides_sides(m), Mover.collides_down(m), Mover.collides_up(m), "
	     "Vector3.x(Mover.position(m)) + Mover.radius(m), Mover.standing_frames(m) > 0, Mover.flying_frames(m)",
	     "true, true, false, 2.475, true, 0"},
	    {"return Actor.unit(Mover.actor_colliding_down(Unit.mover(w))) == floor", "true"},
	    {"local m = Unit.mover(w) Mover.set_position(m, Vector3(0, 5, 0)) "
	     "return Mover.position(m), Mover.accumulator(m), Mover.accumulated_position(m)",
	     "(0 5 0), (0 0 0), (0 5 0)"},
	    {"local m = Unit.mover(w) Mover.set_max_slope_angle(m, 0.7853982) return Mover.max_slope_angle(m)",
	     "0.7854"},
	    {"Mover.set_collision_filter(Unit.mover(w), 'nothing')", "error: No such collision filter nothing"},
	    {"Mover.set_collision_filter(Unit.mover(w), 'player') return true", "true"},
	    {"return Unit.mover_fits_at(w, 'walker', Vector3(3, 0, 0)), Unit.mover_fits_at(w, 1, Vector3(0, -5, 0))",
	     "false, true"},
	    {"local m = Unit.set_mover(w, 2)", "error: Mover 2 not found in unit " +
	                                            std::string(IdString64("units/walker").to_id_hex())},
	    {"local m = Unit.set_mover(w, 'run')", "error: Mover run not found in unit " +
	                                                std::string(IdString64("units/walker").to_id_hex())},
	    // Replaced where it stood; nil clears it and the old value names nothing.
	    {"local old = Unit.mover(w) local m = Unit.set_mover(w, 'thin') local at = Mover.position(m) "
	     "Unit.set_mover(w, nil) local ok, e = pcall(Mover.position, old) "
	     "return at, Unit.mover(w), e",
	     "(0 5 0), nil, bad argument #1 to '?' (Mover expected, got released Mover)"},
	});
	// Two movers overlapping: the world's update pushes each into its
	// accumulator, which the next move carries out and empties.
	ASSERT_EQ("", shows("a = Unit.set_mover(w, 'walker') Mover.set_position(a, Vector3(0, -5, 0)) "
	                    "w2 = spawn('units/walker', 0, 0, 0) b = Unit.set_mover(w2, 'walker') "
	                    "Mover.set_position(b, Vector3(0.6, -5, 0)) step()"));
	// The movers stand 0.6 m apart with radii of 0.5 each, so they overlap by 0.4 m and are pushed
	// along x in opposite directions. Moving a by zero still shifts it, because the accumulator is
	// added to the offset; afterwards the accumulator is empty, so the push is carried out once.
	expect_cases({
	    {"local before = Vector3.x(Mover.accumulator(a)) < 0 and Vector3.x(Mover.accumulator(b)) > 0 "
	     "Mover.move(a, Vector3(0, 0, 0), 1 / 30) return before, Mover.accumulator(a), Vector3.x(Mover.position(a)) < 0",
	     "true, (0 0 0), true"},
	});
	// Recording begins after the moves above, which gave a delta time.
	test::ScopedConsole console;
	// The second move passes a string as its delta time. It logs the warning for the old form
	// before it raises the error, which is where the second of the two equal warnings below comes
	// from. After destroy_mover, Unit.mover returns no value at all, not a nil.
	expect_cases({{"local m = Unit.mover(w) Mover.move(m, Vector3(0, 0, 0)) Mover.move(m, Vector3(0, 0, 0), 'x')",
	               "error: bad argument #3 to 'move' (number expected, got string)"},
	              {"local m = Unit.mover(w) return Mover.standing(m) == Mover.collides_down(m)", "true"},
	              {"Unit.destroy_mover(w) return select('#', Unit.mover(w))", "0"}});
	EXPECT_EQ(std::vector<std::string>(
	              {"warning|Lua|Mover.move(offset) is deprecated. Use Mover.move(offset, delta_time) instead.",
	               "warning|Lua|Mover.move(offset) is deprecated. Use Mover.move(offset, delta_time) instead.",
	               "warning|Lua|Mover.standing() is deprecated, use Mover.collides_down()"}),
	          test::ConsoleRecorder::messages);
}

// Drives one car through its gears and then takes its vehicle apart and builds it again. The cases
// share v, so gear and accelerator carry over from one to the next.
TEST_F(LuaPhysics, TheSampleCarDrivesInGearOneAndBacksInReverse)
{
	// The car is spawned 1.2 m up; 30 steps of 1/30 s give it one second to drop and settle on its
	// wheels, so the later speeds come from the engine and is_in_air is false.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) car = spawn('units/car', 0, 0, 1.2) "
	                    "for i = 1, 30 do step() end v = Unit.vehicle(car)"));
	const std::string car = IdString64("units/car").to_id_hex();
	// Forward is along y. Reverse needs no new accelerator value, since the 1 from the case before
	// still holds; it gets 60 steps because the car must first lose its forward speed. Gears run
	// from -1 to 30 and wheels from 0 to 3, and the cases test both ends. The kind of drive is
	// checked before the value is read, so a call with its value missing still reports the wrong
	// kind. The chassis actor cannot be destroyed while the vehicle uses it, so the vehicle must
	// go first.
	expect_cases({
	    {"return Vehicle.has_wheeled_physics(v), Vehicle.has_tank_physics(v), Vehicle.num_wheels(v), "
	     "Vehicle.unit(v) == car, Vehicle.actor(v) == Unit.actor(car, 'frame'), Vehicle.is_in_air(v)",
	     "true, false, 4, true, true, false"},
	    {"Vehicle.set_gear(v, 1) Vehicle.set_accelerator(v, 1) for i = 1, 30 do step() end "
	     "return Vehicle.current_gear(v), Vehicle.forward_speed(v) > 1, Vector3.y(Vehicle.position(v)) > 0.5",
	     "1, true, true"},
	    {"Vehicle.set_gear(v, -1) for i = 1, 60 do step() end "
	     "return Vehicle.current_gear(v), Vehicle.forward_speed(v) < -0.5",
	     "-1, true"},
	    {"Vehicle.set_gear(v, 0) return Vehicle.current_gear(v)", "0"},
	    {"Vehicle.set_gear(v, 30) Vehicle.set_gear_up(v, false) local top = Vehicle.current_gear(v) "
	     "Vehicle.set_gear(v, -1) Vehicle.set_gear_down(v, true) return top, Vehicle.current_gear(v)",
	     "30, -1"},
	    {"Vehicle.set_gear(v, 31)", "error: Gear value 31 exceeds num gears 30"},
	    {"Vehicle.set_gear(v, -2)", "error: Gear value -2 out of range. Minimum gear value is -1 (reverse) "},
	    {"Vehicle.set_gear_up(v)", "error: bad argument #2 to 'set_gear_up' (boolean expected, got no value)"},
	    {"local s = Vehicle.wheel_rotation_speed(v, 4)", "error: Wheel index 4 out of range for vehicle with 4 wheels"},
	    {"Vehicle.set_wheel_rotation_angle(v, -1, 1)",
	     "error: Wheel index -1 out of range for vehicle with 4 wheels"},
	    {"return type(Vehicle.suspension_jounce(v, 0)), Script.type_name(Vehicle.tire_lateral_dir(v, 3))",
	     "number, Vector3"},
	    {"Vehicle.set_tank_left_thrust(v)", "error: Can only be called for tanks"},
	    {"Vehicle.set_wheeled_steer(v, 0.5) Vehicle.set_input_smoothing_enabled(v, false) "
	     "Vehicle.set_auto_gears_enabled(v, false) return Vehicle.is_auto_gears_enabled(v)",
	     "false"},
	    {"local v2 = Unit.create_vehicle(car)", "error: Vehicle exists in unit " + car},
	    {"Unit.destroy_actor(car, 'frame')",
	     "error: Actor 'frame' is used by vehicle in unit '" + car + "' and cannot be destroyed "},
	    {"Unit.destroy_vehicle(car) local gone = Unit.vehicle(car) local ok, e = pcall(Vehicle.num_wheels, v) "
	     "local again = Unit.create_vehicle(car) return gone, e, Vehicle.num_wheels(again)",
	     "nil, bad argument #1 to '?' (Vehicle expected, got released Vehicle), 4"},
	    {"Unit.destroy_vehicle(car) Unit.destroy_vehicle(car)", "error: Vehicle not found in unit " + car},
	    // A tank takes thrusts and refuses the four-wheel controls before reading their value.
	    {"local t = Unit.vehicle(spawn('units/tank', 20, 0, 1.2)) Vehicle.set_tank_left_thrust(t, 1) "
	     "Vehicle.set_tank_right_brake(t, 0) return Vehicle.has_tank_physics(t), Vehicle.has_wheeled_physics(t)",
	     "true, false"},
	    {"local t = Unit.vehicle(spawn('units/tank', 30, 0, 1.2)) Vehicle.set_wheeled_steer(t)",
	     "error: Can only be called for wheeled vehicles"},
	});
}

// Covers effects in named fields. A field is made the first time its name is asked for and is the
// same object afterwards, so the cases on 'b' build on each other. Effect ids count from 0 within
// each field.
TEST_F(LuaPhysics, VectorFieldsTakeEffectsFromProgramsWithTheirConstantsSet)
{
	// A plain number fills all components: push = 2 adds (2, 2, 2) and min = 5 means (5, 5, 5).
	// The constant 'other', which the program lacks, is passed over. At (20, 0, 0) the result is
	// zero because y and z lie below 5. Changing effect 0 with nil constants and bounds brings
	// back the program's own (1, 2, 3) everywhere, while removing or changing an id that is gone
	// does nothing. The growing field has run 3 + 1 steps, so its age is 4/30 s, and times 30 that
	// gives 4.
	expect_cases({
	    {"local f = World.vector_field(world, 'wind') return f == World.vector_field(world, 'wind'), "
	     "Script.type_name(f)",
	     "true, VectorField"},
	    {"local f = World.vector_field(world, 'a') local id = VectorField.add(f, 'fields/push', nil, nil) "
	     "return id, VectorField.evaluate(f, Vector3(100, 0, 0))",
	     "0, (1 2 3)"},
	    {"local f = World.vector_field(world, 'b') "
	     "local one = VectorField.add(f, 'fields/push', {push = 2, other = Vector3(9, 9, 9)}, {min = 5, max = 100}) "
	     "local two = VectorField.add(f, 'fields/push', {push = Vector3(0, 0, 1)}, {min = Vector3(-1, -1, -1), "
	     "max = Vector3(1, 1, 1), duration = 10}) "
	     "local r = VectorField.evaluate(f, {Vector3(6, 6, 6), Vector3(7, 8, 9)}) "
	     "return one, two, #r, r[1], r[2], VectorField.evaluate(f, Vector3(0, 0, 0)), "
	     "VectorField.evaluate(f, Vector3(20, 0, 0))",
	     "0, 1, 2, (2 2 2), (2 2 2), (0 0 1), (0 0 0)"},
	    // One query box meeting both effects runs both for every point.
	    {"local r = VectorField.evaluate(World.vector_field(world, 'b'), {Vector3(0, 0, 0), Vector3(6, 6, 6)}) "
	     "return r[1], r[2]",
	     "(2 2 3), (2 2 3)"},
	    {"local f = World.vector_field(world, 'b') VectorField.remove(f, 1) VectorField.remove(f, 7) "
	     "VectorField.change(f, 1, 'fields/push', nil, nil) VectorField.change(f, 0, 'fields/push', nil, nil) "
	     "return VectorField.evaluate(f, Vector3(0, 0, 0)), #VectorField.evaluate(f, {})",
	     "(1 2 3), 0"},
	    // The age each effect reads keeps counting through a change.
	    {"local f = World.vector_field(world, 'c') local id = VectorField.add(f, 'fields/growing', nil, nil) "
	     "for i = 1, 3 do step() end VectorField.change(f, id, 'fields/growing', nil, nil) step() "
	     "return Vector3.x(VectorField.evaluate(f, Vector3(0, 0, 0))) * 30",
	     "4"},
	    {"local id = VectorField.add(World.vector_field(world, 'a'), 'fields/none', nil, nil)",
	     "error: Vector field not loaded " + std::string(IdString64("fields/none").to_id_hex())},
	    {"local id = VectorField.add(pw, 'fields/push')",
	     "error: bad argument #1 to 'add' (VectorField expected, got PhysicsWorld)"},
	    // Wind from a field pushes awake bodies.
	    {"local b = spawn('units/ball', 0, 0, 10) step() local f = World.vector_field(world, 'gale') "
	     "VectorField.add(f, 'fields/push', {push = Vector3(50, 0, 0)}, nil) PhysicsWorld.apply_wind(pw, f, 'default') "
	     "step() return Vector3.x(Actor.velocity(Unit.actor(b, 0))) > 0",
	     "true"},
	    {"PhysicsWorld.apply_wind(pw, World.vector_field(world, 'gale'), 'none')",
	     "error: Unknown colllision filter none"},
	});
}

// Sets the options from Lua inside the fixture's application and reads them from the static
// options. A copy is taken first because those options are shared with other tests in the process.
TEST_F(LuaPhysics, TheVectorFieldCommandSetsTheDrawingOptions)
{
	const VectorFields::DebugDrawOptions saved = VectorFields::debug_draw_options;
	ASSERT_EQ("", run("Console.vector_field('draw_color', 'red') Console.vector_field('draw_count', '100') "
	                  "Console.vector_field('draw_lifetime', '3') Console.vector_field('draw_length', '0.5') "
	                  "Console.vector_field('draw', 'wind')"));
	EXPECT_EQ(0xFFFF0000u, VectorFields::debug_draw_options.color);
	EXPECT_EQ(100u, VectorFields::debug_draw_options.count);
	EXPECT_EQ(3.0f, VectorFields::debug_draw_options.lifetime);
	EXPECT_EQ(0.5f, VectorFields::debug_draw_options.length);
	// The field is kept as the hash of its name, so it need not exist when the command is given;
	// no field called 'wind' has been made in this test.
	EXPECT_EQ(IdString32("wind"), VectorFields::debug_draw_options.field);
	// Without a value, draw_color goes back to yellow and draw goes back to the empty id, which
	// names no field to draw.
	ASSERT_EQ("", run("Console.vector_field('draw_color') Console.vector_field('draw')"));
	EXPECT_EQ(0xFFFFFF00u, VectorFields::debug_draw_options.color);
	EXPECT_EQ(IdString32(), VectorFields::debug_draw_options.field);
	VectorFields::debug_draw_options = saved;
}

// A custom joint starts from a joint description of the unit and takes changed values from the
// call as pairs of name and value. The unit keeps no slot for it, so the script holds the returned
// value, and Unit.destroy_joint does not reach it.
TEST_F(LuaPhysics, CustomJointsTakeTheirAnchorsFromTheCall)
{
	const std::string hanger = IdString64("units/hanger").to_id_hex();
	// anchor_1 is in the ball's own frame: (2, 0, 0) on a ball at (0, 10, 0) is the world point
	// (2, 10, 0), equal to anchor_2, so the joint starts without a pull. After 20 steps the ball
	// must still be 2 m from that point but lower. In the slot case both anchors meet 2 m above
	// the ball; it hangs at rest at (0, 20, 0), where without the joint it would have fallen in
	// those 10 steps. The last case swaps the joint's one dynamic actor for a static block, which
	// leaves nothing to hold.
	expect_cases({
	    // Hung by a point 2 m to its side from where that point is, the ball
	    // swings down on a 2 m string.
	    {"local h = spawn('units/hanger', 0, 10, 0) "
	     "local j = Unit.create_custom_joint(h, 'hang', 'anchor_1', Vector3(2, 0, 0), 'anchor_2', Vector3(2, 10, 0), "
	     "'unknown', 1) "
	     "for i = 1, 20 do step() end local p = Actor.position(Unit.actor(h, 0)) "
	     "return Script.type_name(j), math.abs(Vector3.length(p - Vector3(2, 10, 0)) - 2) < 0.05, Vector3.z(p) < -0.5",
	     "unknown light userdata, true, true"},
	    // A global anchor and axis stay in the description: the ball keeps
	    // hanging from its own centre.
	    {"local h = spawn('units/hanger', 0, 60, 0) Unit.create_custom_joint(h, 'hang', 'global_anchor', "
	     "Vector3(2, 60, 0), 'global_axis', Vector3(1, 0, 0)) for i = 1, 20 do step() end "
	     "return Actor.position(Unit.actor(h, 0))",
	     "(0 60 0)"},
	    // The custom joint is no slot of the unit's: destroying the slot leaves it.
	    {"local h = spawn('units/hanger', 0, 20, 0) Unit.create_custom_joint(h, 'hang', 'anchor_1', "
	     "Vector3(0, 0, 2), 'anchor_2', Vector3(0, 20, 2)) Unit.destroy_joint(h, 'hang') for i = 1, 10 do step() end "
	     "return Actor.position(Unit.actor(h, 0))",
	     "(0 20 0)"},
	    {"local h = spawn('units/hanger', 0, 0, 0) local j = Unit.create_joint(h, 'hang') "
	     "Unit.destroy_joint(h, 'hang') return Script.type_name(j)",
	     "unknown light userdata"},
	    {"local h = spawn('units/hanger', 0, 0, 0) local j = Unit.create_custom_joint(h, 'swing')",
	     "error: Joint not found in unit " + hanger},
	    {"local h = spawn('units/hanger', 0, 0, 0) local j = Unit.create_joint(h, 'swing')",
	     "error: Joint swing not found in unit " + hanger},
	    {"local h = spawn('units/hanger', 0, 0, 0) Unit.disable_physics(h) local j = Unit.create_joint(h, 'hang')",
	     "error: Joint hang of unit " + hanger + " cannot be reached while the unit's physics is disabled"},
	    {"local h = spawn('units/hanger', 0, 0, 0) Unit.disable_physics(h) "
	     "local j = Unit.create_custom_joint(h, 'hang')",
	     "error: Joint hang names actor " + std::string(IdString32("body").to_id_hex()) + ", which unit " + hanger +
	         " does not have"},
	    {"local h = spawn('units/hanger', 0, 0, 0) local s = Unit.actor(spawn('units/block', 5, 0, 0), 0) "
	     "local j = Unit.create_custom_joint(h, 'hang', 'actor_1', s)",
	     "error: Joint hang joins no dynamic actor"},
	});
}

// Scripts get height-field samples only as blocks native code made: a light
// userdata of the samples themselves, of a block that is gone or of a block of
// another size is refused, and the field keeps its heights.
TEST_F(LuaPhysics, TerrainsTakeHeightFieldSamplesOnlyFromLiveBlocksOfTheirSize)
{
	// Both grids are raised to 150 x 0.01 = 1.5 m, so a refused call that had still written its
	// samples would lift the ball in the first drop.
	const datagen::Bytes raised = terrain_samples(150);
	const datagen::Bytes small = terrain_samples(150, 4);
	// The blocks and their samples are locals of the test and so outlive each snippet that is
	// given their addresses.
	const HeightFieldSamples block(raised.data(), TERRAIN_SAMPLES, TERRAIN_SAMPLES);
	const HeightFieldSamples small_block(small.data(), 4, 4);
	const HeightFieldSamples* gone = new HeightFieldSamples(raised.data(), TERRAIN_SAMPLES, TERRAIN_SAMPLES);
	// The address is copied before the delete, to be handed to Lua as a plain value; nothing in
	// the test reads through it.
	const void* gone_address = gone;
	delete gone;
	set_light_userdata("block", &block);
	set_light_userdata("small_block", &small_block);
	set_light_userdata("bare_samples", raised.data());
	set_light_userdata("gone", gone_address);
	// The ball is dropped at (2, -2), the middle of the field and of the raised samples. 90 steps
	// are 3 s, enough to fall from z 4 and come to rest. Destroying it afterwards keeps it out of
	// the way of the next drop.
	ASSERT_EQ("", shows("terrain = spawn('units/terrain', 0, 0, 0) "
	                    "function dropped_ball_rests_at() local b = spawn('units/ball', 2, -2, 4) "
	                    "for i = 1, 90 do step() end local z = Vector3.z(Actor.position(Unit.actor(b, 0))) "
	                    "World.destroy_unit(world, b) return string.format('%.1f', z) end"));
	const std::string terrain = IdString64("units/terrain").to_id_hex();
	// The refused calls come before the first drop, so its 0.5 shows that the field is still flat.
	// After the raised block is accepted the ball rests at 1.5 + 0.5 = 2.0. One decimal is shown,
	// which hides the skin: 0.525 reads as 0.5 and 2.025 as 2.0. The small block goes to a unit
	// without a height field in the same case, so its size is not held against it.
	expect_cases({
	    {"Unit.terrain_update_height_field(terrain, bare_samples)",
	     "error: Height-field data is not a live block of height-field samples"},
	    {"Unit.terrain_update_height_field(terrain, gone)",
	     "error: Height-field data is not a live block of height-field samples"},
	    {"Unit.terrain_update_height_field(terrain, small_block)",
	     "error: Height-field samples of 4 x 4 do not fit the 5 x 5 height field of unit " + terrain},
	    {"Unit.terrain_update_height_field(terrain, 5)",
	     "error: bad argument #2 to 'terrain_update_height_field' (userdata expected, got number)"},
	    // The ball rests its 0.5 m radius (and the kit's 2.5 cm skin) above the ground.
	    {"return dropped_ball_rests_at()", "0.5"},
	    // A unit without a height field takes any live block and does nothing.
	    {"Unit.terrain_update_height_field(spawn('units/block', 10, 10, 0), small_block) "
	     "Unit.terrain_update_height_field(terrain, block) return dropped_ball_rests_at()",
	     "2.0"},
	});
}

// What a script hands the physics that it cannot simulate, or that no body,
// shape or query can be, is a Lua error raised before anything changes; the
// world steps on as before.
TEST_F(LuaPhysics, HostileArgumentsAreLuaErrorsThatChangeNothing)
{
	// Makes one object of each kind that the refused calls aim at, far enough apart not to touch:
	// the ball, a car at x 10 and a walker at x -10.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) b = spawn('units/ball', 0, 0, 3) a = Unit.actor(b, 0) "
	                    "car = spawn('units/car', 10, 0, 1.2) v = Unit.vehicle(car) "
	                    "w = spawn('units/walker', -10, 0, 0) m = Unit.set_mover(w, 'walker') "
	                    "ray = PhysicsWorld.make_raycast(pw, record) step()"));
	// The step in the set-up has let the ball start to fall. Gravity is turned off for it, and its
	// position and velocity are put back to round values, so the checks at the end can ask for
	// exactly (0 0 3) and (0 0 0).
	ASSERT_EQ("", shows("Actor.set_gravity_enabled(a, false) Actor.teleport_position(a, Vector3(0, 0, 3)) "
	                    "Actor.set_velocity(a, Vector3(0, 0, 0)) Mover.set_position(m, Vector3(-10, 0, 0))"));
	const std::string ball = IdString64("units/ball").to_id_hex();
	// Each case gives one bad value, and the message names the argument, the accepted range and
	// what came. The overlap capsule takes the larger of x and z as radius and y as half length,
	// so (1, 0.5, 1) has a radius of 1 and half a length of 0.5. The pose is printed with 16
	// elements although from_elements takes 12, as the last column of 0, 0, 0, 1 is filled in.
	// 1e30 prints as 1.00000002e+30 because the value is held as a float.
	expect_cases({
	    {"Raycast.cast(ray, Vector3(0, 0, 10), Vector3(0, 0, -1), -5)",
	     "error: bad argument #4 to 'cast' (non-negative finite number expected, got -5)"},
	    {"Raycast.cast(ray, Vector3(0, 0, 10), Vector3(0, 0, -1), math.huge)",
	     "error: bad argument #4 to 'cast' (non-negative finite number expected, got inf)"},
	    {"Raycast.cast(ray, Vector3(0 / 0, 0, 10), Vector3(0, 0, -1))",
	     "error: bad argument #2 to 'cast' (Vector3 within +-1e+18 expected, got (nan, 0, 10))"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'shape', 'capsule', 'size', Vector3(1, 0.5, 1))",
	     "error: Overlap size (1, 0.5, 1) gives no capsule: size.y, half its length, is less than its radius 1 (the "
	     "larger of size.x and size.z)"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'size', 0)",
	     "error: bad argument #4 to 'overlap' (size above 0 and at most 100000 expected, got 0)"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'shape', 'aabb', 'size', Vector3(1, 0, 1))",
	     "error: Overlap size (1, 0, 1) gives no box: each component must be above 0"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'shape', 'oobb', 'pose', Matrix4x4.from_elements(2, 0, 0, 0, 2, 0, "
	     "0, 0, 2, 0, 0, 0))",
	     "error: Overlap pose of the oobb is no rotation: its axes must be of unit length and at right angles"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), 0, 3)",
	     "error: bad argument #4 to 'linear_sphere_sweep' (size above 0 and at most 100000 expected, got 0)"},
	    {"local h = PhysicsWorld.linear_obb_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 1), "
	     "Quaternion.identity(), 3)",
	     "error: bad argument #4 to 'linear_obb_sweep' (half extents each above 0 and at most 100000 expected, got (0, "
	     "1, 1))"},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Quaternion.identity(), 0, "
	     "1, 3)",
	     "error: Radius must be greater than zero."},
	    {"local s = PhysicsWorld.spawn_sphere(pw, Vector3(0, 0, 20), -1)",
	     "error: bad argument #3 to 'spawn_sphere' (size above 0 and at most 100000 expected, got -1)"},
	    {"local s = PhysicsWorld.spawn_plane(pw, Vector3(0, 0, 20), Vector3(0, 0, 0))",
	     "error: bad argument #3 to 'spawn_plane' (plane normal of a length above 0 expected, got (0, 0, 0))"},
	    {"PhysicsWorld.wake_actors(pw, 'default', Vector3(1, 1, 1), Vector3(0, 0, 0))",
	     "error: wake_actors: max (0, 0, 0) must lie above min (1, 1, 1) on every axis"},
	    {"PhysicsWorld.set_gravity(pw, Vector3(0, 0, 0 / 0))",
	     "error: bad argument #2 to 'set_gravity' (finite Vector3 expected, got (0, 0, nan))"},
	    {"Actor.set_velocity(a, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #2 to 'set_velocity' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"Actor.add_impulse(a, Vector3(1 / 0, 0, 0))",
	     "error: bad argument #2 to 'add_impulse' (finite Vector3 expected, got (inf, 0, 0))"},
	    {"Actor.set_linear_damping(a, -1)",
	     "error: bad argument #2 to 'set_linear_damping' (non-negative finite number expected, got -1)"},
	    {"local d, n = Actor.raycast(a, Vector3(0, 0, 10), Vector3(0, 0, -1), -5)",
	     "error: bad argument #4 to 'raycast' (non-negative finite number expected, got -5)"},
	    {"Actor.push(a, Vector3(1, 0, 0), -1)",
	     "error: bad argument #3 to 'push' (non-negative finite number expected, got -1)"},
	    {"Actor.teleport_pose(a, Matrix4x4.from_elements(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0 / 0, 0))",
	     "error: bad argument #2 to 'teleport_pose' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, "
	     "0, 0, nan, 0, 1))"},
	    {"Vehicle.set_accelerator(v, 0 / 0)", "error: bad argument #2 to 'set_accelerator' (finite number expected, got nan)"},
	    {"Vehicle.set_wheeled_steer(v, 1 / 0)",
	     "error: bad argument #2 to 'set_wheeled_steer' (finite number expected, got inf)"},
	    {"Vehicle.set_engine_rotation_speed(v, 0 / 0)",
	     "error: bad argument #2 to 'set_engine_rotation_speed' (finite number expected, got nan)"},
	    {"Vehicle.set_wheel_rotation_speed(v, 0, 0 / 0)",
	     "error: bad argument #3 to 'set_wheel_rotation_speed' (number from -100000 to 100000 expected, got nan)"},
	    {"Vehicle.add_force(v, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #2 to 'add_force' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"local made = Unit.create_vehicle(b)",
	     "error: Unit " + ball + " has no vehicle description to build a vehicle from"},
	    {"Mover.move(m, Vector3(1e30, 0, 0), 1 / 30)",
	     "error: bad argument #2 to 'move' (Vector3 within +-1e+18 expected, got (1.00000002e+30, 0, 0))"},
	    {"Mover.set_position(m, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #2 to 'set_position' (Vector3 within +-1e+18 expected, got (nan, 0, 0))"},
	    {"Mover.set_max_slope_angle(m, 0 / 0)",
	     "error: bad argument #2 to 'set_max_slope_angle' (finite number expected, got nan)"},
	    // An object of another kind is named as what it is.
	    {"local p = Actor.position(v)", "error: bad argument #1 to 'position' (Actor expected, got Vehicle)"},
	    {"local p = Mover.position(a)", "error: bad argument #1 to 'position' (Mover expected, got Actor)"},
	    {"local p = Vehicle.position(m)", "error: bad argument #1 to 'position' (Vehicle expected, got Mover)"},
	    {"local p = Mover.position(world)", "error: bad argument #1 to 'position' (Mover expected, got World)"},
	    {"local p = Vehicle.position(nil)", "error: bad argument #1 to 'position' (Vehicle expected, got nil)"},
	    {"local f = World.vector_field(world, 'wind') local p = Actor.position(f)",
	     "error: bad argument #1 to 'position' (Actor expected, got VectorField)"},
	});
	// Nothing came of the refused calls: no callback, no new actor, no motion.
	expect_cases({
	    {"step() step() return taken() == '', Actor.position(a), Actor.velocity(a), Actor.linear_damping(a) > 0, "
	     "Mover.position(m), Unit.vehicle(b) == nil",
	     "true, (0 0 3), (0 0 0), true, (-10 0 0), true"},
	    {"local n = 0 PhysicsWorld.overlap(pw, function(t) n = #t end, 'position', Vector3(0, 0, 20), 'size', 1) step() "
	     "return n",
	     "0"},
	});
}

// The bounds sit past anything a game measures: values up to them are
// simulated, values beyond the speed a body can have are refused, and the
// refusal names the speed the change would give.
TEST_F(LuaPhysics, BoundsPassWhatThePhysicsSimulatesAndRefuseWhatItCannot)
{
	// Gravity is off for the ball so that speeds and positions can be compared exactly across
	// steps.
	ASSERT_EQ("", shows("b = spawn('units/ball', 0, 0, 3) a = Unit.actor(b, 0) Actor.set_gravity_enabled(a, false) "
	                    "w = spawn('units/walker', -10, 0, 0) m = Unit.set_mover(w, 'walker') step()"));
	// The bounds are 1e5 for speeds and 1e18 for coordinates. After the refused second
	// add_velocity the ball keeps its 6e4 m/s, so nothing is applied in part. The ray and the last
	// overlap find the ball at (1e18, -1e18, 1e18), where an earlier case teleported it, so the
	// order must stay. The ray's length of 3.4e38 is just below the largest float. Floats near
	// 1e18 are about 7e10 apart, so moving the mover by 1 m leaves it where it was.
	expect_cases({
	    {"Actor.set_velocity(a, Vector3(1e30, 0, 0))",
	     "error: bad argument #2 to 'set_velocity' (velocity keeping the body moving at most 100000 m/s expected, got "
	     "one taking it to 1e+30 m/s)"},
	    {"Actor.set_angular_velocity(a, Vector3(0, 0, 2e5))",
	     "error: bad argument #2 to 'set_angular_velocity' (angular velocity keeping the body spinning at most 100000 "
	     "rad/s expected, got one taking it to 200000 rad/s)"},
	    // A change is judged by the velocity it leaves: two of 6e4 m/s make 1.2e5.
	    {"Actor.set_velocity(a, Vector3(0, 0, 0)) Actor.add_velocity(a, Vector3(6e4, 0, 0)) "
	     "Actor.add_velocity(a, Vector3(6e4, 0, 0))",
	     "error: bad argument #2 to 'add_velocity' (velocity change keeping the body moving at most 100000 m/s "
	     "expected, got one taking it to 120000 m/s)"},
	    {"return Actor.velocity(a)", "(6e+04 0 0)"},
	    {"Actor.set_velocity(a, Vector3(0, 0, 0)) Actor.add_impulse(a, Vector3(0, 0, Actor.mass(a) * 2e5))",
	     "error: bad argument #2 to 'add_impulse' (impulse keeping the body moving at most 100000 m/s expected, got one "
	     "taking it to 200000 m/s)"},
	    // Far from its centre an impulse spins the body beyond what it can.
	    {"Actor.add_impulse_at(a, Vector3(0, 1, 0), Vector3(1e18, 0, 0))",
	     "error: bad argument #2 to 'add_impulse_at' (impulse keeping the body spinning at most 100000 rad/s "
	     "expected, got one taking it to 1.49643e+16 rad/s)"},
	    {"Actor.set_velocity(a, Vector3(1e5, 0, 0)) step() return Actor.is_sleeping(a), Vector3.x(Actor.velocity(a)) > 9e4",
	     "false, true"},
	    {"Actor.teleport_position(a, Vector3(1e18, -1e18, 1e18)) Actor.set_velocity(a, Vector3(0, 0, 0)) step() "
	     "return Actor.position(a)",
	     "(1e+18 -1e+18 1e+18)"},
	    {"Actor.teleport_position(a, Vector3(2e18, 0, 0))",
	     "error: bad argument #2 to 'teleport_position' (Vector3 within +-1e+18 expected, got (1.99999997e+18, 0, 0))"},
	    {"local s = PhysicsWorld.spawn_box(pw, Vector3(0, 0, 1e6), Vector3(1e5, 1e5, 1e5), 'dynamic', 'default', "
	     "'default') step() step() return Actor.is_sleeping(s), Actor.mass(s) > 1e18",
	     "false, true"},
	    {"local r = PhysicsWorld.make_raycast(pw, record) "
	     "Raycast.cast(r, Vector3(-1e18, -1e18, 1e18), Vector3(1, 0, 0), 3.4e38) step() return taken()",
	     "true, (1e+18 -1e+18 1e+18), 2e+18, (-1 0 0), Actor"},
	    {"Mover.set_position(m, Vector3(1e18, 0, 0)) Mover.move(m, Vector3(1, 0, 0), 1 / 30) return Mover.position(m)",
	     "(1e+18 0 0)"},
	    {"Mover.set_position(m, Vector3(1e18, 0, 0)) Mover.move(m, Vector3(1e18, 0, 0), 1 / 30)",
	     "error: Mover.move from (9.9999998430675e+17, 0, 0) by (9.9999998430675e+17, 0, 0) aims beyond the "
	     "+-9.9999998430675e+17 the physics can place"},
	    // A sphere takes only the pose's position: a scaled pose places it.
	    {"local n = 0 PhysicsWorld.overlap(pw, function(t) n = #t end, 'pose', "
	     "Matrix4x4.from_elements(2, 0, 0, 0, 2, 0, 0, 0, 2, 1e18, -1e18, 1e18), 'size', 1) step() return n",
	     "1"},
	    {"PhysicsWorld.set_gravity(pw, Vector3(0, 0, -1e6))",
	     "error: bad argument #2 to 'set_gravity' (gravity of at most 100000 m/s^2 expected, got (0, 0, -1000000))"},
	});
}

// What a unit would refuse with its assertions when a script asks for
// physics it cannot build is a Lua error: a vehicle without a description or
// without its chassis actor, movers and joints in a world without physics, an
// actor inheriting a velocity no body can have.
TEST_F(LuaPhysics, UnitsRefuseThePhysicsTheyCannotBuild)
{
	// The errors name unit, actor and vehicle by hash; the unit's is the 64-bit one and the other
	// two are 32-bit.
	const std::string car = IdString64("units/car").to_id_hex();
	const std::string frame = IdString32("frame").to_id_hex();
	const std::string vehicle = IdString32("car").to_id_hex();
	const char* no_physics = "World does not have a PhysicsWorld. Did you disable physics when creating the World?";
	// Units can be spawned in a world without physics; it is the later request for a mover or a
	// joint that has nothing to be built in. The walker and the hanger cover those two requests.
	ASSERT_EQ("", shows("bare = Application.new_world(Application.DISABLE_PHYSICS) "
	                    "lone = World.spawn_unit(bare, 'units/walker', Vector3(0, 0, 0)) "
	                    "hung = World.spawn_unit(bare, 'units/hanger', Vector3(0, 0, 0))"));
	// In the first case the vehicle is destroyed before its chassis, since the actor cannot be
	// destroyed while a vehicle uses it. The third argument of create_actor multiplies the
	// velocity taken over from the node: 30 m in 1/30 s is 900 m/s, and times 1000 that is 900000,
	// above the bound of 100000. A global axis of zero length is no error, unlike the NaN anchor,
	// and still gives a joint.
	expect_cases({
	    {"local c = spawn('units/car', 0, 0, 1.2) Unit.destroy_vehicle(c) Unit.destroy_actor(c, 'frame') "
	     "local made = Unit.create_vehicle(c)",
	     "error: Actor '" + frame + "' for vehicle '" + vehicle + "' does not exist in unit " + car},
	    {"local c = spawn('units/car', 0, 0, 1.2) Unit.disable_physics(c) local made = Unit.create_vehicle(c)",
	     "error: Vehicle '" + vehicle + "' of unit " + car + " cannot be built while the unit's physics is disabled"},
	    {"local m = Unit.set_mover(lone, 'walker')", std::string("error: ") + no_physics},
	    {"local fits = Unit.mover_fits_at(lone, 'walker', Vector3(0, 0, 0))", std::string("error: ") + no_physics},
	    {"local j = Unit.create_custom_joint(hung, 'hang')", std::string("error: ") + no_physics},
	    {"local fits = Unit.mover_fits_at(spawn('units/walker', 0, 0, 0), 'walker', Vector3(0, 0, 0 / 0))",
	     "error: bad argument #3 to 'mover_fits_at' (Vector3 within +-1e+18 expected, got (0, 0, nan))"},
	    {"local u = spawn('units/ball', 0, 0, 0) Unit.destroy_actor(u, 0) local made = Unit.create_actor(u, 0, 0 / 0)",
	     "error: bad argument #3 to 'create_actor' (finite number expected, got nan)"},
	    // The ball's node moved 30 m in the last step of 1/30 s: 900 m/s, which a
	    // factor of 1000 makes more than a body can have.
	    {"local u = spawn('units/ball', 0, 0, 0) step() Unit.set_local_position(u, 0, Vector3(30, 0, 0)) step() "
	     "Unit.destroy_actor(u, 0) local made = Unit.create_actor(u, 0, 1000)",
	     "error: bad argument #3 to 'create_actor' (inherit_velocity keeping the body moving at most 100000 m/s "
	     "expected, got one taking it to 900000 m/s)"},
	    {"local h = spawn('units/hanger', 0, 30, 0) "
	     "local j = Unit.create_custom_joint(h, 'hang', 'global_anchor', Vector3(0 / 0, 30, 0))",
	     "error: bad argument #4 to 'create_custom_joint' (Vector3 within +-1e+18 expected, got (nan, 30, 0))"},
	    // A global axis of any length, however it stands to the joint's normal,
	    // leaves a joint the kit takes.
	    {"local h = spawn('units/hanger', 0, 40, 0) local j = Unit.create_custom_joint(h, 'hang', 'global_axis', "
	     "Vector3(0, 0, 0), 'global_anchor', Vector3(2, 40, 0)) "
	     "local k = Unit.create_custom_joint(spawn('units/hanger', 0, 50, 0), 'hang', 'global_axis', Vector3(7, 0, 0)) "
	     "step() return Script.type_name(j), Script.type_name(k)",
	     "unknown light userdata, unknown light userdata"},
	});
	// Releases the second world together with the units spawned in it, 'lone' and 'hung'; the
	// fixture does not know of it.
	ASSERT_EQ("", shows("Application.release_world(bare)"));
}

// An actor handed a unit by set_unit outlives it: the unit is gone from the
// actor with it, and the actor's events and wakes no longer reach it. A unit
// of another world is no owner the actor's world could tell of.
TEST_F(LuaPhysics, ActorsHandedAUnitForgetItWhenItGoes)
{
	// The sphere is spawned by the physics world, so destroying the unit does not destroy it. That
	// is what lets the test look at an actor whose unit is gone. All three template names are
	// given, because 'dynamic' does not take effect without the other two.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) "
	                    "s = PhysicsWorld.spawn_sphere(pw, Vector3(0, 0, 5), 0.5, 'dynamic', 'default', 'default') "
	                    "u = spawn('units/block', 10, 0, 0) Actor.set_unit(s, u) step()"));
	const std::string block = IdString64("units/block").to_id_hex();
	// The cases run in order on the same sphere. Thrown up at 3 m/s, it has 60 steps, 2 s, to come
	// back down on the slab, so contacts happen after its unit is gone. In the last case the error
	// is kept in e before the other world is released, so the release is reached even though
	// set_unit failed.
	expect_cases({
	    {"return Actor.unit(s) == u", "true"},
	    {"World.destroy_unit(world, u) step() return Actor.unit(s)", "nil"},
	    {"Actor.set_velocity(s, Vector3(0, 0, 3)) for i = 1, 60 do step() end return Actor.unit(s)", "nil"},
	    {"local other = Application.new_world() local o = World.spawn_unit(other, 'units/block', Vector3(0, 0, 0)) "
	     "local ok, e = pcall(Actor.set_unit, s, o) Application.release_world(other) return e",
	     "Actor.set_unit: unit " + block + " is in another world than the actor"},
	});
}

}  // namespace kelvaron::lua_physics_modules_test_internal
