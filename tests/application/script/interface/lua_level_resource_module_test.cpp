// The Lua "LevelResource" and "DynamicData" modules over loaded, unspawned
// levels: object sets and unit indices in file order, unit placements, the
// settings and each unit's script data with the level's overrides, meshes made
// from a level and the refusal of meshes it did not make, and the errors of
// unknown levels, indices and values.

#include "foundation/collection/dynamic_data.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/navigation_mesh_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace lua_level_resource_module_test {

using datagen::id32;
using datagen::id64;
using test::lua_unit_fixture_internal::text;

// A unit resource whose script data holds health 10, name "pebble", the table
// stats = {speed = 2} and "odd", a value of a kind scripts cannot read.
std::string pebble()
{
	DynamicData d(memory_globals::default_allocator());
	const float health = 10, speed = 2;
	const unsigned odd = 7;
	d.set(0, id32("health"), DynamicData::NUMBER_TYPE, 4, &health);
	d.set(0, id32("name"), DynamicData::STRING_TYPE, 6, "pebble");
	d.set(0, id32("odd"), 77, 4, &odd);
	const unsigned stats = d.set_table(0, id32("stats"));
	d.set(stats, id32("speed"), DynamicData::NUMBER_TYPE, 4, &speed);
	datagen::UnitResourceDesc u;
	u.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, id32("root"))};
	u.dynamic_data.assign(d._data.begin(), d._data.end());
	return text(datagen::unit_resource(u));
}

datagen::LevelItemRecord number(std::vector<uint32_t> keys, float v)
{
	datagen::LevelItemRecord r;
	r.keys = std::move(keys);
	r.number = v;
	return r;
}

datagen::LevelItemRecord string(std::vector<uint32_t> keys, const char* v)
{
	datagen::LevelItemRecord r;
	r.keys = std::move(keys);
	r.type = datagen::LEVEL_ITEM_STRING;
	r.text = v;
	return r;
}

datagen::LevelUnitRecord placed(const char* type, std::array<float, 3> pos, std::vector<std::string> sets)
{
	datagen::LevelUnitRecord u;
	u.type = id64(type);
	u.pos = pos;
	u.object_sets = std::move(sets);
	return u;
}

// "levels/field": pebble 0 at (1, 2, 3) in "red", the rock 1 (turned a
// quarter about z) in "blue" and "red", pebble 2 in "blue" with overrides of
// health, stats.speed, a new "tag" and "gone.x" under a table the unit does
// not have; settings gravity 9.5 and title "field"; a navigation mesh of two
// squares. "levels/bare" has one pebble and no mesh.
datagen::LevelRecord field()
{
	datagen::LevelRecord r;
	r.object_set_names = {"red", "blue"};
	r.units = {placed("units/pebble", {1, 2, 3}, {"red"}), placed("units/rock", {4, 5, 6}, {"blue", "red"}),
	           placed("units/pebble", {7, 8, 9}, {"blue"})};
	r.units[1].rot = {0, 0, 0.70710678f, 0.70710678f};
	r.units[2].script_data = datagen::level_items({number({id32("health")}, 20),
	                                               number({id32("stats"), id32("speed")}, 5),
	                                               string({id32("tag")}, "moved"),
	                                               number({id32("gone"), id32("x")}, 1)});
	r.settings = {number({id32("gravity")}, 9.5f), string({id32("title")}, "field")};
	datagen::NavMesh mesh;
	mesh.vertices = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
	mesh.polygons = {{{0, 1, 4, 3}, {0xFFFF, 1}}, {{1, 2, 5, 4}, {0xFFFF, 0xFFFF, 0xFFFF, 0}}};
	r.navmesh = datagen::navigation_mesh_blob(mesh);
	return r;
}

class LuaLevelResource : public test::LuaSnippetCases {
protected:
	void SetUp() override
	{
		datagen::LevelRecord bare;
		bare.units = {placed("units/pebble", {0, 0, 0}, {})};
		datagen::LevelRecord orphan;
		orphan.units = {placed("units/missing", {0, 0, 0}, {})};
		const std::string material = text(datagen::material_resource({}));
		start(test::lua_game({{"units/pebble.unit", pebble()},
		                      {"units/rock.unit", test::lua_unit_fixture_internal::bare_unit()},
		                      {"levels/field.level", text(datagen::level_blob(field()))},
		                      {"levels/bare.level", text(datagen::level_blob(bare))},
		                      {"levels/orphan.level", text(datagen::level_blob(orphan))},
		                      {"core/editor_slave/prototype.material", material},
		                      {"core/editor_slave/volume.material", material}},
		                     test::lua_settings(),
		                     "unit units/pebble\nunit units/rock\nlevel levels/field\nlevel levels/bare\n"
		                     "level levels/orphan\nmaterial core/editor_slave/prototype\nmaterial core/editor_slave/volume\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run(test::lua_unit_fixture_internal::LUA_SHOW));
		ASSERT_EQ("", run("function list(t) local s = {} for i = 1, #t do s[i] = tostring(t[i]) end "
		                  "return '{' .. table.concat(s, ' ') .. '}' end"));
	}
};

TEST_F(LuaLevelResource, object_sets_units_and_placements_are_read_in_file_order)
{
	expect_cases({
	    {"return list(LevelResource.object_set_names('levels/field'))", "{red blue}"},
	    {"return list(LevelResource.unit_indices_in_object_set('levels/field', 'red'))", "{0 1}"},
	    {"return list(LevelResource.unit_indices_in_object_set('levels/field', 'blue'))", "{1 2}"},
	    {"return list(LevelResource.unit_indices_in_object_set('levels/field', 'green'))", "{}"},
	    {"return list(LevelResource.unit_indices('levels/field', 'units/pebble'))", "{0 2}"},
	    {"return list(LevelResource.unit_indices('levels/field', 'units/crate'))", "{}"},
	    {"return list(LevelResource.object_set_names('levels/bare'))", "{}"},
	    {"return LevelResource.unit_position('levels/field', 0)", "(1 2 3)"},
	    {"return LevelResource.unit_position('levels/field', 2)", "(7 8 9)"},
	    {"return LevelResource.unit_rotation('levels/field', 1)", "(0 0 0.7071 0.7071)"},
	    {"local p = LevelResource.unit_position('levels/field', 3)", "error: Unit index 3 out of bounds in level levels/field"},
	    {"local p = LevelResource.unit_rotation('levels/field', -1)", "error: Unit index -1 out of bounds in level levels/field"},
	    {"local p = LevelResource.unit_position('levels/nowhere', 0)", "error: Level not loaded: levels/nowhere"},
	    {"local p = LevelResource.object_set_names('levels/nowhere')", "error: Level not loaded: levels/nowhere"},
	});
}

TEST_F(LuaLevelResource, settings_and_unit_data_come_with_the_levels_overrides)
{
	expect_cases({
	    {"local d = LevelResource.data('levels/field') return DynamicData.get(d, 'gravity'), d:get('title')", "9.5, field"},
	    {"return LevelResource.get_data('levels/field', 'title')", "field"},
	    {"return LevelResource.get_data('levels/field', 'missing')", "nil"},
	    // Unit 0 has no overrides: its resource's data.
	    {"local d = LevelResource.unit_data('levels/field', 0) return d:get('health'), d:get('name'), d:get('stats', 'speed')",
	     "10, pebble, 2"},
	    // Unit 2: the level's values replace only the keys they name, and
	    // reach into a table only the resource has.
	    {"local d = LevelResource.unit_data('levels/field', 2) "
	     "return d:get('health'), d:get('name'), d:get('stats', 'speed'), d:get('tag'), d:get('gone', 'x')",
	     "20, pebble, 5, moved, nil"},
	    {"return LevelResource.get_unit_data('levels/field', 2, 'stats', 'speed')", "5"},
	    {"return LevelResource.get_unit_data('levels/field', 0, 'tag')", "nil"},
	    {"local d = LevelResource.unit_data('levels/field', 3)", "error: Unit index 3 out of bounds in level levels/field"},
	    {"local v = LevelResource.get_unit_data('levels/field', 9, 'health')",
	     "error: Unit index 9 out of bounds in level levels/field"},
	    {"local v = LevelResource.get_data('levels/nowhere', 'title')", "error: Level not loaded: levels/nowhere"},
	    // A unit whose resource is not loaded.
	    {"local d = LevelResource.unit_data('levels/orphan', 0)",
	     std::string("error: Unit resource ") + IdString64("units/missing").to_id_hex() +
	         " of unit 0 in level levels/orphan is not loaded"},
	});
	// The key path errors of the trees.
	expect_cases({
	    {"local v = LevelResource.unit_data('levels/field', 0):get('stats')",
	     "error: Cannot access a whole table with get_data(), access the individual fields instead."},
	    {"local v = LevelResource.get_unit_data('levels/field', 0, 'stats')",
	     "error: Cannot access a whole table with get_data(), access the individual fields instead."},
	    {"local v = LevelResource.unit_data('levels/field', 0):get('odd')", "error: Unknown get_data data type"},
	    {"local v = DynamicData.get({}, 'x')", "error: bad argument #1 to 'get' (DynamicData expected, got table)"},
	});
	// The old names are silent, and the trees go with the collector.
	ASSERT_EQ("", run("for i = 1, 50 do LevelResource.unit_data('levels/field', 2) end collectgarbage()"));
}

TEST_F(LuaLevelResource, meshes_made_from_a_level_are_freed_only_through_it)
{
	expect_cases({
	    {"local m = LevelResource.create_navigation_mesh('levels/field') "
	     "local n = NavigationMesh.num_polygons(m) LevelResource.destroy_navigation_mesh('levels/field', m) return n",
	     "2"},
	    // Without a mesh of its own a level gives an empty one.
	    {"local m = LevelResource.create_navigation_mesh('levels/bare') "
	     "local n = NavigationMesh.num_polygons(m) LevelResource.destroy_navigation_mesh('levels/bare', m) return n",
	     "0"},
	});
	ASSERT_EQ("", run("field = LevelResource.create_navigation_mesh('levels/field') "
	                  "world = Application.new_world() level = World.load_level(world, 'levels/field')"));
	expect_cases({
	    {"LevelResource.destroy_navigation_mesh('levels/bare', field)",
	     "error: Navigation mesh was not created from this level resource."},
	    // A spawned level's own mesh, over the same resource, stays its level's.
	    {"LevelResource.destroy_navigation_mesh('levels/field', Level.navigation_mesh(level))",
	     "error: Navigation mesh was not created from this level resource."},
	    {"LevelResource.destroy_navigation_mesh('levels/field', Vector3(0, 0, 0))",
	     "error: Navigation mesh was not created from this level resource."},
	    // The refused mesh is alive and searchable.
	    {"return NavigationMesh.find_polygon(field, Vector3(1.5, 0.5, 0)), list(NavigationMesh.search(field, 0, 1))",
	     "1, {0 1}"},
	    {"return NavigationMesh.num_polygons(Level.navigation_mesh(level))", "2"},
	});
	ASSERT_EQ("", run("LevelResource.destroy_navigation_mesh('levels/field', field)"));
	EXPECT_EQ("error: NavigationMesh has been released", shows("LevelResource.destroy_navigation_mesh('levels/field', field)"));
	// A freed mesh is no mesh: it is refused unread.
	EXPECT_EQ("error: NavigationMesh has been released", shows("local n = NavigationMesh.num_polygons(field)"));
	// One left for the closing Lua state to free.
	ASSERT_EQ("", run("kept = LevelResource.create_navigation_mesh('levels/field')"));
}

// A tree a script freed itself is empty: reading it is an error, not a crash.
TEST_F(LuaLevelResource, a_dynamic_data_freed_by_its_own_gc_is_refused)
{
	expect_cases({{"local d = LevelResource.data('levels/field') DynamicData.__gc(d) DynamicData.__gc(d) "
	               "return DynamicData.get(d, 'x')",
	               "error: DynamicData has been released"}});
}

}  // namespace lua_level_resource_module_test
}  // namespace kelvaron
