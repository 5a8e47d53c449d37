/*
 * Builds game data in a temporary directory, starts an application on it and hands the tests a Lua
 * environment to run script text in. RozuLua::start() creates the application, which makes its
 * game through RozuLuaGame::make; the game's init() creates the environment and start() then picks
 * it up through the static current pointer. Teardown goes the other way: deleting the application
 * ends the game, and with it the environment.
 */
#pragma once
// A started application whose game is a Lua environment with every engine
// module and the navigation layer's tables loaded, over game data that holds
// the sample level's navigation resources ("level") and a navigation mesh set
// of two polygons ("two") and one of many ("many").

#include "application/application.h"
#include "application/application_options.h"
#include "application/game.h"
#include "application/script/interface/script_owned_objects.h"
#include "application/script/script_interface.h"
#include "application/world/world.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "rozu/setup.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/rozu/rozu_test_support.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::rozu_test {

// The constructor publishes the object in current and the destructor clears it, so there can be
// one such game at a time.
class RozuLuaGame : public Game {
public:
	explicit RozuLuaGame(Application& app) : _app(app) { current = this; }
	~RozuLuaGame() override
	{
		// Undoes init in reverse: the modules are unloaded while their environment still exists,
		// and the navigation layer is shut down after the environment that calls into it. lua is
		// null when init never ran.
		if (lua) {
			script_interface::unload_all(*lua->env, _app, memory_globals::default_allocator());
			memory_globals::default_allocator().make_delete(lua);
		}
		rozu_shutdown();
		current = nullptr;
	}
	void init() override
	{
		lua = memory_globals::default_allocator().make_new<test::LuaTestEnvironment>();
		script_interface::load_all(*lua->env, _app, memory_globals::default_allocator());
		rozu_setup(*_app.resource_manager(), *_app.thread_manager());
		rozu_script_interface_setup(*lua->env, _app);
	}
	static Game& make(Allocator& a, Application& app) { return *a.make_new<RozuLuaGame>(app); }

	static inline RozuLuaGame* current = nullptr;
	test::LuaTestEnvironment* lua = nullptr;

private:
	Application& _app;
};

inline std::string as_text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

class RozuLua : public testing::Test {
protected:
	// start() can return early from a failed assertion, so either pointer may still be null. The
	// application was built from *options and goes first; this body runs before the members are
	// destroyed, so dir and args outlive both.
	~RozuLua() override
	{
		Allocator& a = memory_globals::default_allocator();
		if (app)
			a.make_delete(app);
		if (options)
			a.make_delete(options);
	}

	// more adds source files to the four fixed ones, and boot adds lines of the form "rozu
	// broken", each with its own line end, that name them for loading.
	void start(const std::vector<datagen::SourceFile>& more = {}, const std::string& boot = "")
	{
		std::vector<datagen::SourceFile> files = {
		    {"level.rozu", as_text(sample_navmesh_set())},
		    {"level.rozu_tilecache", as_text(sample_tilecache())},
		    {"two.rozu", as_text(two_polygon_navmesh_set())},
		    {"many.rozu", as_text(many_polygon_navmesh_set())},
		};
		files.insert(files.end(), more.begin(), more.end());
		std::string error;
		ASSERT_TRUE(datagen::build_game_data(
		    test::lua_game(files, test::lua_settings(), "rozu level\nrozu_tilecache level\nrozu two\nrozu many\n" + boot),
		    dir / "loose", "", error))
		    << error;
		for (const std::string& s : {std::string("program"), std::string("-port"), std::string("0"),
		                             std::string("-data-dir"), dir / "loose", std::string("-bundle-dir"), std::string("")})
			args.push_back(s.c_str());
		Allocator& a = memory_globals::default_allocator();
		options = a.make_new<ApplicationOptions>(args);
		app = a.make_new<Application>(*options, &RozuLuaGame::make);
		app->init();
		ASSERT_NE(nullptr, RozuLuaGame::current);
		lua = RozuLuaGame::current->lua;
	}

	// Gives back the error text, which is empty when the script ran through; the tests compare it
	// with "" or search it.
	std::string run(const std::string& source) { return lua->run(source.c_str()); }
	std::string eval(const std::string& expression) { return lua->eval(expression.c_str()); }
	// The light userdata held by a global.
	template <class T>
	T* pointer(const char* global)
	{
		// The type is not checked, so T must match what the script stored. The pop leaves the Lua
		// stack as it was.
		lua_getglobal(lua->L, global);
		T* p = static_cast<T*>(lua_touserdata(lua->L, -1));
		lua_pop(lua->L, 1);
		return p;
	}
	// A world global is resolved through script_owned_objects under its type name, not read as a
	// bare pointer as in pointer().
	World* world(const char* global)
	{
		lua_getglobal(lua->L, global);
		LuaStack stack(lua->L);
		World* w = static_cast<World*>(script_owned_objects::get(stack, -1, "World"));
		lua_pop(lua->L, 1);
		return w;
	}

	io_test::TempDirectory dir;
	test::ScopedErrorContextStack error_contexts;
	Vector<DynamicString> args{memory_globals::default_allocator()};
	ApplicationOptions* options = nullptr;
	Application* app = nullptr;
	// Borrowed from the game, which deletes it; null until start() has finished.
	test::LuaTestEnvironment* lua = nullptr;
};

}  // namespace kelvaron::rozu_test
