// Values scripts keep past their objects, on the sample game's data: once
// another object of the kind took the gone one's address, the old value still
// names nothing (not even the new object), says its kind has been released
// wherever it is used, and prints as its kind, deleted.

#include "tests/application/script/interface/lua_unit_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvaron {
namespace script_stale_handles_test {

// The sample game's sources with a boot script that does nothing: the tests
// make their objects themselves.
std::vector<datagen::SourceFile> sample_game()
{
	const std::filesystem::path sample(KV_SAMPLE_SOURCE_DIR);
	std::vector<datagen::SourceFile> files;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(sample)) {
		if (!entry.is_regular_file())
			continue;
		const std::string path = entry.path().lexically_relative(sample).generic_string();
		if (path == "settings.ini" || path == "boot.lua")
			continue;
		std::ifstream in(entry.path(), std::ios::binary);
		std::stringstream bytes;
		bytes << in.rdbuf();
		files.push_back({path, bytes.str()});
	}
	files.push_back({"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"
	                                 "physics_properties = \"global\"\n"});
	files.push_back({"boot.lua", "function update(dt) end\n"});
	return files;
}

// `make` makes one object of the kind (and may set `owner`, what it belongs
// to), `finish` ends `old` (its owner is `owner_of[old]`), and `use` uses `h`.
const char* const HARNESS = R"(
w = Application.new_world()
owner_of = {}
taken = {}
function made(make)
	owner = nil
	local o = make()
	owner_of[o] = owner
	return o
end
function try_use(use, h)
	local ok, e = pcall(use, h)
	if ok then return "" end
	return (string.gsub(tostring(e), '^%[string ".-"%]:%d+: ', ''))
end
)";

class ScriptStaleHandles : public test::LuaSnippetCases {
protected:
	void SetUp() override
	{
		start(sample_game());
		ASSERT_EQ("", run(test::lua_unit_fixture_internal::LUA_SHOW));
		ASSERT_EQ("", run(HARNESS));
	}

	// The object the global `name` names by its handle.
	const void* object_of(const char* name)
	{
		lua_getglobal(lua->L, name);
		const void* p = script_handles::target(lua_touserdata(lua->L, -1)).object;
		lua_pop(lua->L, 1);
		return p;
	}
};

struct Kind {
	const char* name;
	std::string make;
	std::string finish;
	std::string use;
};

// The kinds scripts destroy, or destroy with their unit, world GUI or
// level, as one shape.
const std::vector<Kind>& kinds()
{
	static const std::vector<Kind> list = {
	    {"Gui", "return World.create_screen_gui(w, 'material', 'gui')", "World.destroy_gui(w, old)",
	     "local id = Gui.rect(h, Vector2(0, 0))"},
	    {"LineObject", "return World.create_line_object(w)", "World.destroy_line_object(w, old)", "LineObject.reset(h)"},
	    {"Viewport", "return Application.create_viewport(w, 'scene')", "Application.destroy_viewport(w, old)",
	     "Viewport.set_rect(h, 0, 0, 1, 1)"},
	    {"ShadingEnvironment", "return World.create_shading_environment(w, 'scene')",
	     "World.destroy_shading_environment(w, old)", "ShadingEnvironment.apply(h)"},
	    {"Camera", "owner = World.spawn_unit(w, 'scene_camera') return Unit.camera(owner, 'camera')",
	     "World.destroy_unit(w, owner_of[old]) World.update(w, 0.01)", "local r = Camera.near_range(h)"},
	    {"Material", "owner = World.spawn_unit(w, 'scene_cube') return Mesh.material(Unit.mesh(owner, 0), 0)",
	     "World.destroy_unit(w, owner_of[old]) World.update(w, 0.01)", "local r = Material.id(h)"},
	    {"Light", "owner = World.spawn_unit(w, 'scene_light') return Unit.light(owner, 0)",
	     "World.destroy_unit(w, owner_of[old]) World.update(w, 0.01)", "local r = Light.intensity(h)"},
	    {"Actor", "owner = World.spawn_unit(w, 'scene_cube') return Unit.actor(owner, 0)",
	     "World.destroy_unit(w, owner_of[old]) World.update(w, 0.01)", "local r = Actor.position(h)"},
	    {"Vehicle", "owner = World.spawn_unit(w, 'units/sample_car', Vector3(0, -30, 0)) return Unit.vehicle(owner)",
	     "World.destroy_unit(w, owner_of[old]) World.update(w, 0.01)", "local r = Vehicle.current_gear(h)"},
	    {"Level", "return World.load_level(w, 'levels/sample', Vector3(0, 50, 0))", "World.destroy_level(w, old)",
	     "local r = Level.pose(h)"},
	};
	return list;
}

TEST_F(ScriptStaleHandles, a_gone_objects_value_never_names_the_object_that_took_its_place)
{
	for (const Kind& k : kinds()) {
		SCOPED_TRACE(k.name);
		const std::string make = "function() " + k.make + " end";
		ASSERT_EQ("", run("make = " + make + " finish = function(old) " + k.finish + " end use = function(h) " +
		                  k.use + " end"));
		ASSERT_EQ("", run("old = made(make)"));
		EXPECT_EQ("", eval("try_use(use, old)"));
		const void* address = object_of("old");
		ASSERT_NE(nullptr, address);
		ASSERT_EQ("", run("finish(old)"));
		// New objects of the kind until one takes the address the gone one had.
		bool found = false;
		for (int tries = 0; tries < 64 && !found; ++tries) {
			ASSERT_EQ("", run("new = made(make) taken[#taken + 1] = new"));
			found = object_of("new") == address;
		}
		ASSERT_TRUE(found) << "no new " << k.name << " took the gone one's address";
		expect_cases({
		    {"return old == new, Script.type_name(old), tostring(old)",
		     std::string("false, ") + k.name + ", [" + k.name + " (deleted)]"},
		    {"return try_use(use, old), try_use(use, new)", std::string(k.name) + " has been released, "},
		});
		ASSERT_EQ("", run("for _, o in ipairs(taken) do finish(o) end taken = {} World.update(w, 0.01)"));
	}
}

struct IdKind {
	const char* name;
	std::string make;
	std::string finish;
	std::string use;
	// The errors for an id whose object was ended (of `use`, then of
	// `finish` again), and for one never handed out.
	std::string ended;
	std::string ended_again;
	std::string never;
};

// The ids scripts hold, as one shape: `make` gives a new one, `finish` ends
// `old`, `use` uses `h`; 99999 is an id none of them handed out.
const std::vector<IdKind>& id_kinds()
{
	static const std::vector<IdKind> list = {
	    {"particle effect", "return World.create_particles(w, 'effects/sample', Vector3(0, 0, 0))",
	     "World.destroy_particles(w, old)", "World.move_particles(w, h, Vector3(1, 2, 3))",
	     "Particle effect %u has been destroyed", "Particle effect %u has been destroyed",
	     "No particle effect has the id 99999"},
	    {"sound", "return World.play_sound(w, 'sounds/sample', true)", "World.stop_sound(w, old)",
	     "World.set_sound_volume(w, h, 0.5)", "Sound %u has been stopped", "Sound %u has been stopped",
	     "No sound has the id 99999"},
	    {"story", "return Storyteller.play_level_story(teller, stories, 'rise')", "Storyteller.stop(teller, old)",
	     "Storyteller.set_speed(teller, h, 2)", "Cannot set speed of non-playing story", "Cannot stop non-playing story",
	     "Cannot set speed of non-playing story"},
	    {"Gui object", "return Gui.rect(gui, Vector2(0, 0))", "Gui.destroy_rect(gui, old)",
	     "Gui.update_rect(gui, h, Vector2(1, 1))", "Gui object %u has been destroyed", "Gui object %u has been destroyed",
	     "No Gui object has the id 99999"},
	};
	return list;
}

// An id names its object until the script ends it: after that, and for an id
// never handed out, every use is a Lua error; the ids made after it still work.
TEST_F(ScriptStaleHandles, an_ended_objects_id_and_one_never_handed_out_are_lua_errors)
{
	ASSERT_EQ("", run("teller = World.storyteller(w) stories = World.load_level(w, 'levels/sample', Vector3(0, 50, 0)) "
	                  "gui = World.create_screen_gui(w, 'material', 'gui')"));
	for (const IdKind& k : id_kinds()) {
		SCOPED_TRACE(k.name);
		ASSERT_EQ("", run("make = function() " + k.make + " end finish = function(old) " + k.finish +
		                  " end use = function(h) " + k.use + " end"));
		ASSERT_EQ("", run("old = make() new = make()"));
		const unsigned old_id = static_cast<unsigned>(std::stoul(eval("old")));
		EXPECT_NE(eval("old"), eval("new"));
		EXPECT_EQ("", eval("try_use(use, old)"));
		ASSERT_EQ("", run("finish(old)"));
		char ended[128], again[128];
		snprintf(ended, sizeof(ended), k.ended.c_str(), old_id);
		snprintf(again, sizeof(again), k.ended_again.c_str(), old_id);
		expect_cases({
		    {"return try_use(use, old), try_use(finish, old)", std::string(ended) + ", " + again},
		    {"return try_use(use, new), try_use(use, make())", ", "},
		    {"return try_use(use, 99999)", k.never},
		});
	}
	// A destroyed GUI's object ids name nothing through its value, whichever
	// GUI took its place; the new GUI's objects are its own.
	ASSERT_EQ("", run("item = Gui.rect(gui, Vector2(0, 0)) World.destroy_gui(w, gui) "
	                  "taken = World.create_screen_gui(w, 'material', 'gui') mine = Gui.rect(taken, Vector2(0, 0))"));
	expect_cases({
	    {"return try_use(function(h) Gui.update_rect(gui, h, Vector2(1, 1)) end, item)", "Gui has been released"},
	    {"return try_use(function(h) Gui.update_rect(taken, h, Vector2(1, 1)) end, mine)", ""},
	    {"return try_use(function(h) Gui.update_rect(taken, h, Vector2(1, 1)) end, mine + 1)",
	     "No Gui object has the id " + std::to_string(std::stoul(eval("mine")) + 1)},
	});
}

}  // namespace script_stale_handles_test
}  // namespace kelvaron
