// Levels as scripts meet them: World.load_level and its object-set form
// place levels in a world, World.levels lists them and World.destroy_level
// takes them away; the Level module reads their units, volumes, splines,
// box and flow.

#include "application/application.h"
#include "application/entity/actor_component.h"
#include "application/level/level.h"
#include "application/rendering/render_interface.h"
#include "application/story/story_blob.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/animation/animation_player.h"
#include "engine/event/event_stream.h"
#include "engine/physics/physics_events.h"
#include "foundation/collection/array.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/entity/armed_entity.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/level/level_world_support.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/engine/animation/animation_test_support.h"
#include "tests/engine/physics/test_actors.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/animation_writer.h"
#include "tools/datagen/entity_resource_writer.h"
#include "tools/datagen/flow_writer.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/story_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace kelvaron;
using datagen::FlowPayload;
using datagen::id32;
using datagen::id64;

namespace if_level_test_internal {

std::string text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

datagen::Bytes pebble()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	return datagen::unit_resource(d);
}

datagen::LevelUnitRecord unit_at(float x, uint64_t id, std::vector<std::string> sets = {})
{
	datagen::LevelUnitRecord u;
	u.id = id;
	u.type = id64("units/pebble");
	u.pos = {x, 0, 0};
	u.object_sets = std::move(sets);
	return u;
}

// A unit square of volume at x, 1 high.
datagen::LevelVolumeRecord square(const char* name, float x)
{
	datagen::LevelVolumeRecord v;
	v.name = id32(name);
	v.tm[12] = x;
	v.points = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	v.cap_triangles = {{0, 1, 2}, {0, 2, 3}};
	return v;
}

// "levels/plain": three pebbles (the second in object set "near"), two
// volumes "zone" at x 0 and x 10, the volume "outline" at x 20 without cap
// triangles, a spline "path", the nested level
// "levels/inner" (whose one pebble is in object set "deep") and a flow whose
// "ping" counts into its external variable "pings".
datagen::LevelRecord plain()
{
	datagen::LevelRecord r;
	r.units = {unit_at(0, id64("first")), unit_at(2, id64("second"), {"near"}), unit_at(4, id64("third"))};
	r.object_set_names = {"near"};
	r.volumes = {square("zone", 0), square("zone", 10), square("outline", 20)};
	r.volumes.back().cap_triangles.clear();
	r.splines = {{id32("path"), {{1, 2, 3}, {4, 5, 6}}}};
	datagen::LevelNestedLevelRecord nested;
	// Id 0 leaves the nested units' ids as their records give them.
	nested.id = 0;
	nested.level = id64("levels/inner");
	r.nested_levels = {nested};
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t disabled = image.u32(0), one = image.f32(1), pings = image.f32(0);
	f.nodes.push_back({0, {}, FlowPayload().u32(disabled).out_array({{{1, 0}}})});
	f.nodes.push_back({31, {}, FlowPayload().f32(0).u32(one).u32(pings).out({})});
	f.external_events = {{id32("ping"), {0, 0}}};
	f.external_variables = {{id32("pings"), pings, datagen::FLOW_FLOAT}};
	f.image = image.bytes;
	r.flow = datagen::flow_blob(f);
	r.flow_image = f.image;
	// "intro" moves unit 0 over three seconds; "unbound" names a unit slot
	// the level does not have.
	datagen::StoryRecord intro;
	intro.end = 3.0f;
	intro.curves = {datagen::story_node_curve(0, id32("root"), 0, datagen::STORY_LINEAR, {{0, 0}, {3, 3}})};
	datagen::StoryRecord unbound = intro;
	unbound.curves[0].unit_index = 3;
	r.stories = datagen::level_stories({{id32("intro"), datagen::story_blob(intro)},
	                                     {id32("unbound"), datagen::story_blob(unbound)}});
	return r;
}

// A unit with the omni light "lamp", and a level holding one with the id "lamp_unit".
datagen::Bytes lamp()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	datagen::LightRecord light;
	light.name = id32("lamp");
	d.lights = {light};
	return datagen::unit_resource(d);
}

datagen::LevelRecord lit()
{
	datagen::LevelRecord r;
	r.units = {unit_at(0, id64("lamp_unit"))};
	r.units[0].type = id64("units/lamp");
	return r;
}

// Like the pebble, with a material of its own.
datagen::Bytes painted()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.default_material = id64("materials/own");
	return datagen::unit_resource(d);
}

// Trigger boxes of half size 1 at x 5 and x 10, solid to scene queries, with
// a flow that takes trigger events.
datagen::LevelRecord gates()
{
	datagen::LevelRecord r;
	test::give_trigger_flow(r);
	r.triggers.resize(2);
	for (int i = 0; i < 2; ++i) {
		r.triggers[i].tm[12] = 5.0f * (i + 1);
		r.triggers[i].actor_template = id32("static");
		r.triggers[i].shape_template = id32("default");
	}
	return r;
}

// A pebble and a unit of "units/none", which no package holds.
datagen::LevelRecord stray()
{
	datagen::LevelRecord r;
	r.units = {unit_at(0, id64("kept")), unit_at(1, id64("lost"))};
	r.units[1].type = id64("units/none");
	return r;
}

// Two pebbles, the second of them background.
datagen::LevelRecord backdrop()
{
	datagen::LevelRecord r;
	r.units = {unit_at(0, id64("front")), unit_at(9, id64("back"))};
	r.num_background_units = 1;
	return r;
}

// "levels/armed": an entity with a transform and an actor; "levels/holster":
// a transform entity of its own, nesting "levels/armed".
datagen::LevelRecord armed()
{
	using namespace datagen;
	LevelRecord r;
	r.entities = entity_resource_bytes(test::armed_entity());
	return r;
}

datagen::LevelRecord holster()
{
	using namespace datagen;
	EntityBlob blob;
	blob.parents = {ENTITY_NO_PARENT};
	blob.components = {{"transform", {0}, entity_transform_data({EntityTransform()}), 0}};
	LevelRecord r;
	r.entities = entity_resource_bytes(blob);
	LevelNestedLevelRecord nested;
	nested.id = 0;
	nested.level = id64("levels/armed");
	r.nested_levels = {nested};
	return r;
}

// "levels/hollow" nests "levels/absent", which no package holds.
datagen::LevelRecord hollow()
{
	datagen::LevelRecord r;
	datagen::LevelNestedLevelRecord nested;
	nested.level = id64("levels/absent");
	r.nested_levels = {nested};
	return r;
}

// "levels/sparks" starts "fx/spark", which only the package "sparks" holds;
// "levels/campfire" starts it too, and "fx/none", which no package holds,
// only for its object set "fire".
datagen::LevelRecord sparks()
{
	datagen::LevelRecord r;
	datagen::LevelParticleEffectRecord e;
	e.effect = id64("fx/spark");
	r.particle_effects = {e};
	return r;
}

datagen::LevelRecord campfire()
{
	datagen::LevelRecord r = sparks();
	datagen::LevelParticleEffectRecord fire;
	fire.effect = id64("fx/none");
	fire.object_sets = {"fire"};
	r.particle_effects.push_back(fire);
	r.object_set_names = {"fire"};
	return r;
}

datagen::LevelRecord inner()
{
	datagen::LevelRecord r;
	r.units = {unit_at(0, id64("deep_unit"), {"deep"})};
	r.object_set_names = {"deep"};
	return r;
}

class LuaLevels : public test::LuaApplication {
protected:
	void SetUp() override
	{
		const std::string material = text(datagen::material_resource({}));
		start(test::lua_game({{"units/pebble.unit", text(pebble())},
		                      {"units/lamp.unit", text(lamp())},
		                      {"levels/lit.level", text(datagen::level_blob(lit()))},
		                      {"levels/plain.level", text(datagen::level_blob(plain()))},
		                      {"levels/inner.level", text(datagen::level_blob(inner()))},
		                      {"levels/empty.level", text(datagen::level_blob({}))},
		                      {"levels/gates.level", text(datagen::level_blob(gates()))},
		                      {"levels/backdrop.level", text(datagen::level_blob(backdrop()))},
		                      {"levels/stray.level", text(datagen::level_blob(stray()))},
		                      {"levels/armed.level", text(datagen::level_blob(armed()))},
		                      {"levels/holster.level", text(datagen::level_blob(holster()))},
		                      {"levels/hollow.level", text(datagen::level_blob(hollow()))},
		                      {"levels/sparks.level", text(datagen::level_blob(sparks()))},
		                      {"levels/campfire.level", text(datagen::level_blob(campfire()))},
		                      {"fx/spark.particles", text(test::quiet_particle_effect())},
		                      {"fx/spark.material", material},
		                      {"sparks.package", "particles fx/spark\nmaterial fx/spark\n"},
		                      {"units/painted.unit", text(painted())},
		                      {"materials/own.material", material},
		                      {"materials/other.material", material},
		                      {"core/editor_slave/prototype.material", material},
		                      {"core/editor_slave/volume.material", material}},
		                     test::lua_settings(),
		                     "unit units/pebble\nunit units/lamp\nunit units/painted\nlevel levels/lit\nlevel levels/inner\n"
		                     "level levels/plain\nlevel levels/empty\nlevel levels/gates\nlevel levels/backdrop\nlevel levels/stray\n"
		                     "level levels/armed\nlevel levels/holster\nlevel levels/hollow\nlevel levels/sparks\n"
		                     "level levels/campfire\npackage sparks\n"
		                     "material core/editor_slave/prototype\nmaterial core/editor_slave/volume\n"
		                     "material materials/own\nmaterial materials/other\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run("world = Application.new_world()"));
		world = app->worlds()[0];
	}

	// The trigger events waiting in the world's physics event stream.
	unsigned trigger_events()
	{
		unsigned n = 0;
		event::for_each(world->physics_world()->events(), [&](const char* r) { n += event::type(r) == TriggerEvent::type; });
		return n;
	}

	// Hands the world's render state to the render side and waits until it
	// has taken it, so that no effect it starts outlives its package there.
	void render_world_state()
	{
		ASSERT_EQ("", run("Application.update_render_world(world)"));
		app->render_interface()->wait_until_idle();
	}

	World* world = nullptr;
};

float row_length(const Matrix4x4& m, int row)
{
	const float* r = &m.v[4 * row];
	return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

}  // namespace if_level_test_internal

using namespace if_level_test_internal;

// Placed at the origin by default; a scale stretches the rotation rows; the
// level id and the load order are kept.
TEST_F(LuaLevels, levels_are_placed_by_the_optional_arguments_and_listed_in_load_order)
{
	ASSERT_EQ("", run("a = World.load_level(world, 'levels/empty')"));
	ASSERT_EQ(1u, world->num_levels());
	Level& a = *world->level(0);
	for (int i = 0; i < 16; ++i)
		EXPECT_EQ(matrix4x4_identity().v[i], a.pose().v[i]);
	EXPECT_EQ(IdString64(), a.id());

	ASSERT_EQ("", run("b = World.load_level(world, 'levels/empty', Vector3(1, 2, 3), Quaternion.identity(), "
	                  "Vector3(2, 2, 2), 'second')"));
	Level& b = *world->level(1);
	for (int row = 0; row < 3; ++row)
		EXPECT_FLOAT_EQ(2.0f, row_length(b.pose(), row));
	EXPECT_FLOAT_EQ(3.0f, translation(b.pose()).z);
	EXPECT_EQ(IdString64("second"), b.id());

	EXPECT_EQ("true", eval("#World.levels(world) == 2 and World.levels(world)[1] == a and World.levels(world)[2] == b"));
	EXPECT_EQ("2", eval("World.num_levels(world)"));
	ASSERT_EQ("", run("World.destroy_level(world, a)"));
	EXPECT_EQ("true", eval("#World.levels(world) == 1 and World.levels(world)[1] == b"));
}

// Of the objects in sets, only those of the requested sets spawn; a set of a
// nested level is known; a misspelt one fails before anything exists; without the
// ignored table the call warns and takes argument 4 as the position.
TEST_F(LuaLevels, object_set_loads_take_known_sets_and_warn_without_the_ignored_table)
{
	test::FlowLog log;
	ASSERT_EQ("", run("l = World.load_level_with_object_sets(world, 'levels/plain', {}, {})"));
	EXPECT_TRUE(log.other.empty());
	EXPECT_EQ("2", eval("#Level.units(l)")) << "the units in no set, not the one in \"near\"";
	EXPECT_EQ("0", eval("#Level.units(Level.nested_levels(l)[1])"));

	EXPECT_NE(std::string::npos,
	          run("World.load_level_with_object_sets(world, 'levels/plain', {'near', 'nera'}, {})")
	              .find("Object set \"nera\" not found in level levels/plain or its nested levels."));
	EXPECT_EQ("1", eval("World.num_levels(world)"));

	ASSERT_EQ("", run("m = World.load_level_with_object_sets(world, 'levels/plain', {'near', 'deep'}, {})"));
	EXPECT_EQ("3", eval("#Level.units(m)"));
	EXPECT_EQ("1", eval("#Level.units(Level.nested_levels(m)[1])")) << "a set only the nested level has";

	ASSERT_EQ("", run("n = World.load_level_with_object_sets(world, 'levels/plain', {'near'}, Vector3(5, 0, 0))"));
	EXPECT_EQ(std::vector<std::string>{"Lua|World.load_level_with_object_sets() now takes a mandatory "
	                                   "ignored_object_set_names parameter. Check docs and update your argument list."},
	          log.other);
	EXPECT_FLOAT_EQ(5.0f, translation(world->level(2)->pose()).x);
}

TEST_F(LuaLevels, level_calls_that_cannot_be_served_raise_their_texts)
{
	ASSERT_EQ("", run("l = World.load_level(world, 'levels/plain')"));
	const struct {
		const char* call;
		const char* error;
	} cases[] = {
	    {"World.load_level(world, 'levels/none')", "Level not loaded: levels/none"},
	    {"World.load_level_with_object_sets(world, 'levels/none', {})", "Level not loaded: levels/none"},
	    {"World.load_level(world, 'levels/plain', {})",
	     "The callback_object parameter to World.load_level has been deprecated. Use World.set_flow_callback_object "
	     "to set a global callback object for the World."},
	    {"World.destroy_level(world, Level.nested_levels(l)[1])",
	     "The level does not belong to the World. Is it a nested level?"},
	    {"World.level(world)",
	     "World.level has been deprecated. The world can now contain multiple Levels. Use the reference returned by "
	     "World.load_level or the list returned by World.levels instead."},
	    {"Level.random_point_inside_volume(l, 'nowhere')", "Volume not found nowhere"},
	    {"Level.next_random_point_inside_volume(l, 'nowhere', 1)", "Volume not found nowhere"},
	    {"Level.get_volume_obb(l)", "Get volume obb not usable atm."},
	    {"Level.random_point_inside_volume(l, 'outline')", "cap_triangle_index < volume.header.num_cap_triangles"},
	    {"Level.next_random_point_inside_volume(l, 'outline', 1)",
	     "cap_triangle_index < volume.header.num_cap_triangles"},
	    {"Level.object_set_names(l)",
	     "Level.object_set_names has been deprecated. Use LevelResource.object_set_names instead."},
	    {"Level.unit_by_index(l, 3)", "Unit index 3 outside the level's 3 units"},
	    {"Level.units(world)", "Level"},
	};
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.call).find(c.error)) << c.call << ": " << run(c.call);
	EXPECT_EQ("1", eval("World.num_levels(world)"));
}

// Destroyed units leave no hole; a unit the world spawned has no index.
TEST_F(LuaLevels, a_levels_units_are_listed_without_holes_and_found_by_index)
{
	ASSERT_EQ("", run("l = World.load_level(world, 'levels/plain')"));
	EXPECT_EQ("3", eval("#Level.units(l)"));
	ASSERT_EQ("", run("World.destroy_unit(world, Level.unit_by_index(l, 1))"));
	EXPECT_EQ("2", eval("#Level.units(l)"));
	EXPECT_EQ("true", eval("Level.units(l)[2] == Level.unit_by_index(l, 2)"));
	EXPECT_EQ("0", eval("select('#', Level.unit_by_index(l, 1))"));
	EXPECT_EQ("2", eval("Level.unit_index(l, Level.units(l)[2])"));
	EXPECT_EQ("0", eval("select('#', Level.unit_index(l, World.spawn_unit(world, 'units/pebble')))"));
	EXPECT_EQ("1", eval("#Level.internal_units(l)")) << "the prototype unit";
}

// The same seed gives the same point and next seed, the next seed the next
// point; both volumes of a name are drawn from; points are inside.
TEST_F(LuaLevels, random_points_follow_their_seeds_and_use_every_volume_of_the_name)
{
	ASSERT_EQ("", run("l = World.load_level(world, 'levels/plain')"));
	ASSERT_EQ("", run("s1, p1 = Level.next_random_point_inside_volume(l, 'zone', 42) "
	                  "s2, p2 = Level.next_random_point_inside_volume(l, 'zone', 42) "
	                  "s3, p3 = Level.next_random_point_inside_volume(l, 'zone', s1)"));
	EXPECT_EQ("true", eval("s1 == s2 and Vector3.equal(p1, p2) and s3 ~= s1"));
	EXPECT_EQ("true", eval("Level.is_point_inside_volume(l, 'zone', p1) and Level.is_point_inside_volume(l, 'zone', p3)"));
	ASSERT_EQ("", run("near, far = 0, 0 for i = 1, 200 do local p = Level.random_point_inside_volume(l, 'zone') "
	                  "if Vector3.x(p) < 5 then near = near + 1 else far = far + 1 end end"));
	EXPECT_EQ("true", eval("near > 0 and far > 0"));
	EXPECT_EQ("true", eval("Level.has_volume(l, 'zone') and not Level.has_volume(l, 'nowhere')"));
	EXPECT_EQ("false", eval("Level.is_point_inside_volume(l, 'zone', Vector3(5, 0.5, 0.5))"));
	EXPECT_EQ("true", eval("Level.is_point_inside_volume(l, 'outline', Vector3(20.5, 0.5, 0.5))"))
	    << "an outline without cap triangles still holds points";
	// A seed past 2^31 comes back negative and goes on from there.
	ASSERT_EQ("", run("t = 0 repeat t = Level.next_random_point_inside_volume(l, 'zone', t) until t < 0 "
	                  "u1 = Level.next_random_point_inside_volume(l, 'zone', t) "
	                  "u2 = Level.next_random_point_inside_volume(l, 'zone', t + 4294967296)"));
	EXPECT_EQ("true", eval("u1 == u2"));
}

TEST_F(LuaLevels, a_levels_box_splines_pose_and_flow_answer_scripts)
{
	ASSERT_EQ("", run("e = World.load_level(world, 'levels/empty', Vector3(3, 0, 0)) "
	                  "box, extents = Level.box(e)"));
	EXPECT_EQ("true", eval("Vector3.equal(extents, Vector3(0, 0, 0)) and "
	                       "Vector3.equal(Matrix4x4.translation(box), Vector3(3, 0, 0))"));
	ASSERT_EQ("", run("l = World.load_level(world, 'levels/plain')"));
	EXPECT_EQ("2", eval("#Level.spline(l, 'path')"));
	EXPECT_EQ("6", eval("Vector3.z(Level.spline(l, 'path')[2])"));
	EXPECT_EQ("0", eval("#Level.spline(l, 'nothing')"));
	EXPECT_EQ("0", eval("#Level.spline_by_index(l, Level.num_splines(l))"));
	EXPECT_EQ("1", eval("Level.num_nested_levels(l)"));

	ASSERT_EQ("", run("Level.trigger_event(l, 'ping') Level.trigger_event(l, 'nothing')"));
	EXPECT_EQ("1", eval("Level.flow_variable(l, 'pings')"));
	ASSERT_EQ("", run("Level.set_flow_variable(l, 'pings', 10)"));
	EXPECT_EQ("0", eval("select('#', Level.flow_variable(l, 'nothing'))"));
	world->set_flow_enabled(false);
	ASSERT_EQ("", run("Level.trigger_event(l, 'ping')"));
	EXPECT_EQ("10", eval("Level.flow_variable(l, 'pings')")) << "the world's flow is off";
	world->set_flow_enabled(true);

	ASSERT_EQ("", run("Level.set_data(l, 'mood', 'calm')"));
	EXPECT_EQ("calm", eval("Level.get_data(l, 'mood')"));
	ASSERT_EQ("", run("Level.set_pose(l, Matrix4x4.from_translation(Vector3(0, 5, 0)))"));
	EXPECT_EQ("5", eval("Vector3.y(Matrix4x4.translation(Level.pose(l)))"));
	EXPECT_EQ("5", eval("Vector3.y(Unit.local_position(Level.units(l)[1], 0))"));
}

// Ids count from 0, also past a stop and a refused play; time runs by the
// world's step times the speed; the loop modes keep it in range or turn it.
TEST_F(LuaLevels, the_storyteller_plays_a_levels_stories_and_controls_their_time)
{
	ASSERT_EQ("", run("l = World.load_level(world, 'levels/plain') st = World.storyteller(world)"));
	EXPECT_EQ("0 1 2", eval("Storyteller.NONE .. ' ' .. Storyteller.LOOP .. ' ' .. Storyteller.PING_PONG"));
	EXPECT_EQ("0", eval("Storyteller.play_level_story(st, l, 'intro')"));
	EXPECT_EQ("0", eval("Storyteller.time(st, 0)"));
	ASSERT_EQ("", run("World.update(world, 0.5)"));
	EXPECT_EQ("0.5", eval("Storyteller.time(st, 0)"));
	ASSERT_EQ("", run("Storyteller.set_speed(st, 0, 2) World.update(world, 0.25)"));
	EXPECT_EQ("1", eval("st:time(0)"));
	EXPECT_EQ("3", eval("Storyteller.length(st, 0)"));
	ASSERT_EQ("", run("Storyteller.stop(st, 0)"));
	EXPECT_EQ("false", eval("Storyteller.is_playing(st, 0)"));
	EXPECT_NE(std::string::npos, run("Storyteller.stop(st, 0)").find("Cannot stop non-playing story"));
	EXPECT_NE(std::string::npos, run("Storyteller.time(st, 0)").find("Cannot get time of non-playing story"));
	EXPECT_NE(std::string::npos, run("Storyteller.length(st, 0)").find("Cannot get length of non-playing animation."));
	EXPECT_NE(std::string::npos, run("Storyteller.play_level_story(st, l, 'outro')").find("Story not found in level."));
	EXPECT_EQ("1", eval("Storyteller.play_level_story(st, l, 'unbound')")) << "the unbound curve plays unbound";

	// A story whose blob no longer holds the version it was loaded with is
	// refused, and takes no id.
	{
		ASSERT_EQ(1u, world->num_levels());
		auto* blob = const_cast<story::StoryBlob*>(world->level(0)->get_story(IdString32("intro")));
		ASSERT_NE(nullptr, blob);
		++blob->header.version;
		const std::string refused = run("Storyteller.play_level_story(st, l, 'intro')");
		--blob->header.version;
		EXPECT_NE(std::string::npos, refused.find("Bad version number in story resource.")) << refused;
		EXPECT_EQ("2", eval("Storyteller.play_level_story(st, l, 'intro')"));
		ASSERT_EQ("", run("Storyteller.stop(st, 2)"));
	}

	ASSERT_EQ("", run("id = Storyteller.play_level_story(st, l, 'intro') "
	                  "Storyteller.set_loop_mode(st, id, Storyteller.LOOP) Storyteller.set_loop_range(st, id, 1, 2) "
	                  "Storyteller.set_time(st, id, 1) highest = 0 "
	                  "for i = 1, 30 do World.update(world, 0.1) highest = math.max(highest, Storyteller.time(st, id)) end"));
	EXPECT_EQ("true", eval("highest <= 2.0001"));

	ASSERT_EQ("", run("pp = Storyteller.play_level_story(st, l, 'intro') "
	                  "Storyteller.set_loop_mode(st, pp, Storyteller.PING_PONG) Storyteller.set_time(st, pp, 2.9) "
	                  "World.update(world, 0.2) a = Storyteller.time(st, pp) World.update(world, 0.1) b = Storyteller.time(st, pp) "
	                  "Storyteller.set_time(st, pp, 0.1) World.update(world, 0.2) c = Storyteller.time(st, pp) "
	                  "World.update(world, 0.1) d = Storyteller.time(st, pp)"));
	EXPECT_EQ("true", eval("b < a and d > c")) << eval("a .. ' ' .. b .. ' ' .. c .. ' ' .. d");

	ASSERT_EQ("", run("odd = Storyteller.play_level_story(st, l, 'intro') Storyteller.set_loop_mode(st, odd, 5) "
	                  "Storyteller.set_time(st, odd, 2.9) World.update(world, 0.3)"));
	EXPECT_EQ("true", eval("math.abs(Storyteller.time(st, odd) - 3.2) < 1e-4"));
	EXPECT_NE(std::string::npos, run("Storyteller.time(world, 0)").find("Storyteller"));
}

// One edit reaches the level of the resource in both worlds and where it is
// nested; a component the unit lacks moves its root; a unit spawned by id
// goes by id; a material no one has stops the spawn before anything spawns.
TEST_F(LuaLevels, live_edits_reach_every_level_of_the_resource_in_every_world)
{
	ASSERT_EQ("", run("other = Application.new_world() "
	                  "a = World.load_level(world, 'levels/plain') b = World.load_level(other, 'levels/plain', "
	                  "Vector3(0, 10, 0)) c = World.load_level(other, 'levels/inner')"));
	ASSERT_EQ("", run("LevelEditorLiveInterface.move_scene_element('levels/inner', 'deep_unit', 'no such node', "
	                  "Vector3(1, 2, 3), Quaternion.identity(), Vector3(1, 1, 1))"));
	EXPECT_EQ("true", eval("Vector3.equal(Unit.local_position(Level.units(Level.nested_levels(a)[1])[1], 0), "
	                       "Vector3(1, 2, 3))"));
	EXPECT_EQ("true", eval("Vector3.equal(Unit.local_position(Level.units(Level.nested_levels(b)[1])[1], 0), "
	                       "Vector3(1, 12, 3))")) << "relative to the level";
	EXPECT_EQ("true", eval("Vector3.equal(Unit.local_position(Level.units(c)[1], 0), Vector3(1, 2, 3))"));

	const std::string here = eval("World.num_units(world)"), there = eval("World.num_units(other)");
	ASSERT_EQ("", run("LevelEditorLiveInterface.spawn_unit('levels/plain', 'fresh', 'units/pebble', Vector3(0, 0, 9), "
	                  "Quaternion.identity(), Vector3(1, 1, 1), nil)"));
	EXPECT_EQ(std::to_string(std::stoi(here) + 1), eval("World.num_units(world)"));
	EXPECT_EQ(std::to_string(std::stoi(there) + 1), eval("World.num_units(other)"));
	ASSERT_EQ("", run("LevelEditorLiveInterface.destroy_unit('levels/plain', 'fresh') World.update(world, 0) "
	                  "World.update(other, 0)"));
	EXPECT_EQ(here, eval("World.num_units(world)"));
	EXPECT_EQ(there, eval("World.num_units(other)"));

	EXPECT_NE(std::string::npos, run("LevelEditorLiveInterface.spawn_unit('levels/plain', 'fresh', 'units/pebble', "
	                                 "Vector3(0, 0, 9), Quaternion.identity(), Vector3(1, 1, 1), 'materials/none')")
	                                 .find("Material not found"));
	EXPECT_EQ(here, eval("World.num_units(world)"));
	EXPECT_NE(std::string::npos, run("LevelEditorLiveInterface.spawn_unit('levels/plain', 'fresh', 'units/pebble', "
	                                 "Vector3(0, 0, 9), Quaternion.identity(), Vector3(1, 1, 1))")
	                                 .find("bad argument #7"));
	ASSERT_EQ("", run("LevelEditorLiveInterface.set_light('levels/plain', 'nobody', 'light', {})"));
	ASSERT_EQ("", run("LevelEditorLiveInterface.move_scene_element('levels/none', 'first', 'root', "
	                  "Vector3(1, 2, 3), Quaternion.identity(), Vector3(1, 1, 1))"));
}

// The chunk sets each light field by field through the Light module; an
// error stops it there, and what it changed before stays changed.
TEST_F(LuaLevels, set_light_changes_each_units_light_until_a_field_is_refused)
{
	ASSERT_EQ("", run("other = Application.new_world() "
	                  "a = World.load_level(world, 'levels/lit') b = World.load_level(other, 'levels/lit') "
	                  "la = Unit.light(Level.units(a)[1], 'lamp') lb = Unit.light(Level.units(b)[1], 'lamp') "
	                  "props = {type = 'spot', falloff_start = 1, falloff_end = 9, color = Vector3(1, 0, 0), "
	                  "  intensity = 5, falloff_exponent = 2, spot_angle_start = 0.1, spot_angle_end = 0.5, "
	                  "  casts_shadows = true}"));
	const std::string error = run("LevelEditorLiveInterface.set_light('levels/lit', 'lamp_unit', 'lamp', props)");
	EXPECT_NE("", error) << "the material field is missing";
	EXPECT_EQ("true", eval("(Light.intensity(la) == 5) ~= (Light.intensity(lb) == 5)"))
	    << "the first unit keeps its changes, the second was not reached";
	EXPECT_EQ("true", eval("Light.type(la) == 'spot' or Light.type(lb) == 'spot'"));
}

// A spawn without a material keeps the unit's own; one with a material takes it.
TEST_F(LuaLevels, a_live_spawn_without_a_material_keeps_the_units_own)
{
	ASSERT_EQ("", run("l = World.load_level(world, 'levels/empty')"));
	ASSERT_EQ("", run("LevelEditorLiveInterface.spawn_unit('levels/empty', 'plain', 'units/painted', Vector3(0, 0, 0), "
	                  "Quaternion.identity(), Vector3(1, 1, 1), nil) "
	                  "LevelEditorLiveInterface.spawn_unit('levels/empty', 'repainted', 'units/painted', "
	                  "Vector3(0, 0, 0), Quaternion.identity(), Vector3(1, 1, 1), 'materials/other')"));
	ResourceManager& rm = *app->resource_manager();
	const IdString64 material("material");
	const void* own = rm.get_void_ptr(material, IdString64("materials/own"));
	const void* other = rm.get_void_ptr(material, IdString64("materials/other"));
	ASSERT_NE(own, other);
	Level& level = *world->level(0);
	ASSERT_NE(nullptr, level.unit_by_id(IdString64("plain")));
	ASSERT_NE(nullptr, level.unit_by_id(IdString64("repainted")));
	EXPECT_EQ(own, level.unit_by_id(IdString64("plain"))->material_manager());
	EXPECT_EQ(other, level.unit_by_id(IdString64("repainted"))->material_manager());
}

// The queries push an enter and a leave event for each trigger they pass
// through, for the world to handle at its next physics event processing; a
// ray answers how many, -1 for a level without triggers.
TEST_F(LuaLevels, trigger_queries_push_events_for_the_triggers_passed_through)
{
	ASSERT_EQ("", run("g = World.load_level(world, 'levels/gates') e = World.load_level(world, 'levels/empty')"));
	PhysicsWorld& pw = *world->physics_world();
	Matrix4x4 far = matrix4x4_identity();
	translation(far) = {0, 50, 0};
	ActorConnector* me = test::make_test_actor(pw, nullptr, nullptr, IdString32("caller"), far);
	LuaStack(lua->L).push_object(me);
	lua_setglobal(lua->L, "me");

	pw.events().clear();
	EXPECT_EQ("2", eval("Level.raycast_level_triggers(g, me, Vector3(0, 0, 0), Vector3(20, 0, 0))"));
	EXPECT_EQ(4u, trigger_events());
	EXPECT_EQ("0", eval("Level.raycast_level_triggers(g, me, Vector3(0, 0, 0), Vector3(3, 0, 0))"));
	EXPECT_EQ("-1", eval("Level.raycast_level_triggers(e, me, Vector3(0, 0, 0), Vector3(20, 0, 0))"));
	EXPECT_EQ(4u, trigger_events());

	pw.events().clear();
	ASSERT_EQ("", run("Level.sphere_sweep_level_triggers(g, me, 'everything', Vector3(0, 0, 0), Vector3(20, 0, 0), 0.5)"));
	EXPECT_EQ(2u, trigger_events()) << "the first trigger the sweep meets";

	pw.events().clear();
	const struct {
		const char* call;
		const char* error;
	} cases[] = {
	    {"Level.sphere_sweep_level_triggers(g, me, 'nothing', Vector3(0, 0, 0), Vector3(20, 0, 0), 0.5)",
	     "No such collision filter nothing"},
	    {"Level.raycast_level_triggers(g, world, Vector3(0, 0, 0), Vector3(20, 0, 0))", "Actor"},
	    {"Level.raycast_level_triggers(g, me, Vector3(0, 0, 0))", "bad argument #4"},
	};
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.call).find(c.error)) << c.call << ": " << run(c.call);
	// A released actor is no actor any more.
	pw.release_actor(*me);
	const std::string released = run("Level.raycast_level_triggers(g, me, Vector3(0, 0, 0), Vector3(20, 0, 0))");
	EXPECT_NE(std::string::npos, released.find("Actor has been released")) << released;
	EXPECT_EQ(0u, trigger_events());
}

// A level value kept past its level, and values no level can take, are
// refused before anything is read or moved.
TEST_F(LuaLevels, gone_levels_and_values_that_are_not_finite_are_refused)
{
	// Nothing is made after the destroyed level, so that no new level takes its place.
	ASSERT_EQ("", run("l = World.load_level(world, 'levels/plain') st = World.storyteller(world) nan = 0 / 0 "
	                  "bare = Application.new_world(Application.DISABLE_PHYSICS) g = World.load_level(bare, 'levels/gates') "
	                  "gone = World.load_level(world, 'levels/empty') World.destroy_level(world, gone)"));
	struct Refusal {
		const char* call;
		const char* error;
	};
	const Refusal cases[] = {
	    {"Level.pose(gone)", "Level has been released"},
	    {"World.destroy_level(world, gone)", "Level has been released"},
	    {"Storyteller.play_level_story(st, gone, 'intro')",
	     "Level has been released"},
	    {"Level.entities(gone)", "Level has been released"},
	    {"Level.set_pose(l, Matrix4x4(1, 0, 0, 0, 1, 0, 0, 0, 1, nan, 0, 0))",
	     "bad argument #2 to 'set_pose' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, nan, 0, 0, 1))"},
	    {"Level.is_point_inside_volume(l, 'zone', Vector3(0, 1 / 0, 0))",
	     "bad argument #3 to 'is_point_inside_volume' (finite Vector3 expected, got (0, inf, 0))"},
	    {"World.load_level(world, 'levels/plain', Vector3(nan, 0, 0))",
	     "bad argument #3 to 'load_level' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"World.load_level_with_object_sets(world, 'levels/plain', {}, {}, Vector3(0, 0, 0), Quaternion.identity(), "
	     "Vector3(1, nan, 1))",
	     "bad argument #7 to 'load_level_with_object_sets' (finite Vector3 expected, got (1, nan, 1))"},
	    {"Level.raycast_level_triggers(g, l, Vector3(0, 0, 0), Vector3(1, 0, 0))",
	     "bad argument #2 to 'raycast_level_triggers' (Actor expected, got "},
	    {"LevelEditorLiveInterface.move_scene_element('levels/plain', 'first', 'root', Vector3(nan, 0, 0), "
	     "Quaternion.identity(), Vector3(1, 1, 1))",
	     "bad argument #4 to 'move_scene_element' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"LevelEditorLiveInterface.spawn_unit('levels/plain', 'new', 'units/none', Vector3(0, 0, 0), "
	     "Quaternion.identity(), Vector3(1, 1, 1), nil)",
	     "Unit not found #ID["},
	};
	for (const Refusal& c : cases) {
		const std::string got = run(c.call);
		EXPECT_NE(std::string::npos, got.find(c.error)) << c.call << ": " << got;
	}
	EXPECT_EQ("0", eval("Vector3.x(Matrix4x4.translation(Level.pose(l)))"));
	EXPECT_EQ(1u, world->num_levels());
	EXPECT_EQ(3u, world->level(0)->num_unit_indices());

	ASSERT_EQ("", run("id = Storyteller.play_level_story(st, l, 'intro')"));
	const Refusal story[] = {
	    {"Storyteller.set_speed(st, id, nan)", "bad argument #3 to 'set_speed' (time rate from -1000000 to 1000000 expected, got nan)"},
	    {"Storyteller.set_time(st, id, 1 / 0)", "bad argument #3 to 'set_time' (finite number expected, got inf)"},
	    {"Storyteller.set_loop_range(st, id, 0, nan)", "bad argument #4 to 'set_loop_range' (finite number expected, got nan)"},
	    {"Storyteller.stop(st, nan)", "bad argument #2 to 'stop' (integer from -2147483648 to 2147483647 expected, got nan)"},
	};
	for (const Refusal& c : story) {
		const std::string got = run(c.call);
		EXPECT_NE(std::string::npos, got.find(c.error)) << c.call << ": " << got;
	}
	ASSERT_EQ("", run("World.update(world, 0.5) Storyteller.set_speed(st, id, -1) World.update(world, 0.25)"));
	EXPECT_EQ("0.25", eval("Storyteller.time(st, id)")) << "a story plays backwards at a negative speed";
}

// A storyteller kept past its world is refused, never read; one plays the
// stories of its own world's levels only, since only its world tells it
// when they go.
TEST_F(LuaLevels, the_storyteller_of_a_released_world_is_refused)
{
	ASSERT_EQ("", run("w2 = Application.new_world() st2 = World.storyteller(w2) l = World.load_level(world, 'levels/plain')"));
	EXPECT_NE(std::string::npos,
	          run("Storyteller.play_level_story(st2, l, 'intro')").find("The level belongs to another world than the storyteller"));
	ASSERT_EQ("", run("Application.release_world(w2)"));
	EXPECT_NE(std::string::npos, run("Storyteller.is_playing(st2, 0)").find("Storyteller has been released"));
}

// The level's trigger queries need the physics world of the level's world,
// and an actor of it, when the level has triggers; a level without triggers
// answers -1 (none to pass through) and sweeps nothing, with or without one.
TEST_F(LuaLevels, trigger_queries_need_the_physics_of_the_levels_world)
{
	ASSERT_EQ("", run("bare = Application.new_world(Application.DISABLE_PHYSICS) "
	                  "g = World.load_level(bare, 'levels/gates') h = World.load_level(world, 'levels/gates') "
	                  "e = World.load_level(bare, 'levels/empty')"));
	PhysicsWorld& pw = *world->physics_world();
	ActorConnector* me = test::make_test_actor(pw, nullptr, nullptr, IdString32("caller"), matrix4x4_identity());
	LuaStack(lua->L).push_object(me);
	lua_setglobal(lua->L, "me");
	EXPECT_NE(std::string::npos,
	          run("Level.raycast_level_triggers(g, me, Vector3(0, 0, 0), Vector3(20, 0, 0))").find("The level's world has no PhysicsWorld"));
	EXPECT_NE(std::string::npos, run("Level.sphere_sweep_level_triggers(h, me, 'everything', Vector3(0, 0, 0), "
	                                 "Vector3(20, 0, 0), 0)")
	                                 .find("(size above 0 and at most 100000 expected, got 0)"));
	EXPECT_NE(std::string::npos, run("Level.sphere_sweep_level_triggers(h, me, 'everything', Vector3(0 / 0, 0, 0), "
	                                 "Vector3(20, 0, 0), 1)")
	                                 .find("(Vector3 within +-1e+18 expected, got (nan, 0, 0))"));
	ASSERT_EQ("", run("other = Application.new_world() o = World.load_level(other, 'levels/gates')"));
	EXPECT_NE(std::string::npos, run("Level.raycast_level_triggers(o, me, Vector3(0, 0, 0), Vector3(20, 0, 0))")
	                                 .find("The actor belongs to another world than the level"));
	EXPECT_EQ("-1", eval("Level.raycast_level_triggers(e, me, Vector3(0, 0, 0), Vector3(20, 0, 0))"));
	EXPECT_EQ("", run("Level.sphere_sweep_level_triggers(e, me, 'no_such_filter', Vector3(0, 0, 0), "
	                  "Vector3(20, 0, 0), 1)"));
	EXPECT_EQ(0u, trigger_events());
	pw.release_actor(*me);
}

// A world made without physics has nothing to give entities actors with: a
// level whose entities, or a nested level's, hold one is refused before
// anything of it is made, in either load form.
TEST_F(LuaLevels, levels_with_entity_actors_are_refused_by_a_world_without_physics)
{
	ASSERT_EQ("", run("bare = Application.new_world(Application.DISABLE_PHYSICS)"));
	World& bare = *app->worlds()[1];
	char refused[64];
	snprintf(refused, sizeof(refused), "Cannot spawn component type '#ID[%08x]'", datagen::id32("actor"));
	const struct {
		const char* call;
		const char* level;
	} cases[] = {
	    {"World.load_level(bare, 'levels/armed')", "Level levels/armed is not loaded: "},
	    {"World.load_level(bare, 'levels/holster')", "Level levels/holster is not loaded: "},
	    {"World.load_level_with_object_sets(bare, 'levels/holster', {}, {})", "Level levels/holster is not loaded: "},
	};
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.call).find(std::string(c.level) + refused)) << c.call << ": " << run(c.call);
	EXPECT_EQ(0u, bare.num_levels());
	EXPECT_EQ(nullptr, bare.actor_component());
	// A world with physics takes the level and gives its entity the actor.
	ASSERT_EQ("", run("World.load_level(world, 'levels/holster')"));
	ASSERT_EQ(1u, world->num_levels());
	ASSERT_EQ(1u, world->level(0)->num_nested_levels());
	Array<Entity> owned(memory_globals::default_allocator());
	entity_manager::get().get_owned(world->level(0)->nested_level(0), owned);
	ASSERT_EQ(1u, owned.size());
	Array<Instance> actors(memory_globals::default_allocator());
	world->actor_component()->instances(owned[0], actors);
	EXPECT_EQ(1u, actors.size());
}

// A level whose spawn would stop on a resource that is not loaded, a
// nested level or a particle effect it starts, is refused before anything
// of it is made; an effect the object sets leave out is not asked for.
TEST_F(LuaLevels, levels_whose_nested_levels_or_effects_are_not_loaded_are_refused)
{
	const std::string level_type = IdString64("level").to_string(), particles_type = IdString64("particles").to_string();
	const std::string absent = "Resource not loaded, type: `" + level_type + "`, name: `" +
	                           IdString64("levels/absent").to_string() + "`";
	const std::string no_spark = "Resource not loaded, type: `" + particles_type + "`, name: `" +
	                             IdString64("fx/spark").to_string() + "`";
	const std::string no_fire = "Resource not loaded, type: `" + particles_type + "`, name: `" +
	                            IdString64("fx/none").to_string() + "`";
	const struct {
		const char* call;
		std::string error;
	} refused[] = {
	    {"World.load_level(world, 'levels/hollow')", "Level levels/hollow is not loaded: " + absent},
	    {"World.load_level_with_object_sets(world, 'levels/hollow', {}, {})",
	     "Level levels/hollow is not loaded: " + absent},
	    {"World.load_level(world, 'levels/sparks')", "Level levels/sparks is not loaded: " + no_spark},
	    {"World.load_level_with_object_sets(world, 'levels/campfire', {}, {})",
	     "Level levels/campfire is not loaded: " + no_spark},
	};
	for (const auto& c : refused)
		EXPECT_NE(std::string::npos, run(c.call).find(c.error)) << c.call << ": " << run(c.call);
	EXPECT_EQ(0u, world->num_levels());

	ASSERT_EQ("", run("p = Application.resource_package('sparks') ResourcePackage.load(p) ResourcePackage.flush(p)"));
	ASSERT_EQ("", run("s = World.load_level(world, 'levels/sparks') "
	                  "c = World.load_level_with_object_sets(world, 'levels/campfire', {}, {})"));
	EXPECT_NE(std::string::npos, run("World.load_level_with_object_sets(world, 'levels/campfire', {'fire'}, {})")
	                                 .find("Level levels/campfire is not loaded: " + no_fire));
	EXPECT_EQ(2u, world->num_levels());
	render_world_state();
}

// Showing a hidden level starts its effects again: one whose resources went
// with their package is refused, and the level stays hidden.
TEST_F(LuaLevels, a_level_whose_effects_went_is_not_shown_again)
{
	ASSERT_EQ("", run("p = Application.resource_package('sparks') ResourcePackage.load(p) ResourcePackage.flush(p) "
	                  "s = World.load_level(world, 'levels/sparks') Level.set_visibility(s, false) "
	                  "World.update(world, 0.1)"));
	render_world_state();
	ASSERT_EQ("", run("ResourcePackage.unload(p)"));
	const std::string no_spark = "Resource not loaded, type: `" + std::string(IdString64("particles").to_string()) +
	                             "`, name: `" + IdString64("fx/spark").to_string() + "`";
	EXPECT_NE(std::string::npos, run("Level.set_visibility(s, true)").find(no_spark));
	EXPECT_EQ(Level::NOT_LIVE_EFFECT, world->level(0)->particle_effect_slot(0));
	EXPECT_EQ("", run("Level.set_visibility(s, false)"));
	ASSERT_EQ("", run("p = Application.resource_package('sparks') ResourcePackage.load(p) ResourcePackage.flush(p) "
	                  "Level.set_visibility(s, true)"));
	EXPECT_TRUE(Level::is_active_particle_effect(world->level(0)->particle_effect_slot(0)));
	render_world_state();
}

// The background comes once: a second spawn, or one after its unit was
// destroyed, is refused as the level refuses a unit spawned twice, and
// spawns nothing.
TEST_F(LuaLevels, the_background_is_spawned_once)
{
	ASSERT_EQ("", run("b = World.load_level(world, 'levels/backdrop')"));
	EXPECT_EQ("1", eval("#Level.units(b)"));
	ASSERT_EQ("", run("Level.spawn_background(b)"));
	EXPECT_EQ("2", eval("#Level.units(b)"));
	EXPECT_NE(std::string::npos, run("Level.spawn_background(b)").find("Unit was already spawned."));
	ASSERT_EQ("", run("World.destroy_unit(world, Level.unit_by_index(b, 1)) World.update(world, 0.1)"));
	EXPECT_NE(std::string::npos, run("Level.spawn_background(b)").find("Unit was already spawned."));
	EXPECT_EQ("1", eval("#Level.units(b)"));
}

// Which packages are loaded is the game's choice: a level unit whose resource
// is not loaded is reported and left out, and the rest of the level spawns.
TEST_F(LuaLevels, a_level_unit_that_is_not_loaded_is_left_out)
{
	test::ScopedConsole console;
	ASSERT_EQ("", run("s = World.load_level(world, 'levels/stray')"));
	EXPECT_EQ("1", eval("#Level.units(s)"));
	const std::string expected = "error|World|Resource not loaded, type: `" + std::string(IdString64("unit").to_string()) +
	                             "`, name: `" + IdString64("units/none").to_string() + "`: the unit is not spawned";
	EXPECT_EQ(1, std::count(test::ConsoleRecorder::messages.begin(), test::ConsoleRecorder::messages.end(), expected));
	ASSERT_EQ("", run("World.update(world, 0.1)"));
}

// A level destroyed from a script that the world's update called (its flow's
// callbacks, the animation callback) leaves the world at once and is freed
// at the next scene update, once nothing runs it any more.
TEST_F(LuaLevels, a_level_destroyed_during_the_update_goes_once_the_update_is_done)
{
	test::Clip clip = test::load_clip(datagen::animation_from_tracks(1.0f, {datagen::AnimationTrack()}, false));
	AnimationPlayer& player = world->animation_player();
	const AnimationHandle h = player.new_animation(clip.get(), true, AnimationPlayer::MergeOptions());
	ASSERT_EQ("", run("l = World.load_level(world, 'levels/plain') "
	                  "World.update_animations_with_callback(world, 0.1, function() World.destroy_level(world, l) "
	                  "  inside = World.num_levels(world) end)"));
	EXPECT_EQ("0", eval("inside"));
	EXPECT_NE(std::string::npos, run("Level.pose(l)").find("Level has been released"));
	ASSERT_EQ("", run("World.update_scene(world, 0.1) World.update(world, 0.1)"));
	EXPECT_EQ(0u, world->num_levels());
	EXPECT_EQ("0", eval("#World.units(world)"));
	player.delete_animation(h);
}
