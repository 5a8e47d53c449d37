#pragma once
// A started application whose game is a bare Lua environment with every engine
// module loaded: tests run Lua in it between frames and look at what the
// application's services saw.

#include "application/application.h"
#include "application/application_options.h"
#include "application/game.h"
#include "application/script/script_interface.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/shading_environment_writer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kelvaron::test {

class LuaModulesGame : public Game {
public:
	explicit LuaModulesGame(Application& app) : _app(app) { current = this; }
	~LuaModulesGame() override
	{
		if (lua) {
			script_interface::unload_all(*lua->env, _app, memory_globals::default_allocator());
			memory_globals::default_allocator().make_delete(lua);
		}
		current = nullptr;
	}
	void init() override
	{
		lua = memory_globals::default_allocator().make_new<LuaTestEnvironment>();
		script_interface::load_all(*lua->env, _app, memory_globals::default_allocator());
	}
	// Console commands reach Lua's "Console" table, as the game's do.
	void command(const DynamicConfigValue& message) override
	{
		const char* name = message["command"] || "";
		commands.push_back(name);
		lua_State* L = lua->L;
		int top = lua_gettop(L);
		lua_getglobal(L, "Console");
		lua_getfield(L, -1, name);
		const DynamicConfigValue& args = message["arg"];
		for (unsigned i = 0; i < args.size(); ++i)
			lua_pushstring(L, args[i] || "");
		if (lua_isfunction(L, -1 - static_cast<int>(args.size())))
			lua_pcall(L, static_cast<int>(args.size()), 0, 0);
		lua_settop(L, top);
	}

	static Game& make(Allocator& a, Application& app) { return *a.make_new<LuaModulesGame>(app); }

	static inline LuaModulesGame* current = nullptr;
	LuaTestEnvironment* lua = nullptr;
	std::vector<std::string> commands;

private:
	Application& _app;
};

inline std::string lua_settings(const std::string& extra = "")
{
	return "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n" + extra;
}

// The smallest game data the application starts on, with more files.
// `boot` lists more resources of the boot package, one "<type> <name>" per line.
inline std::vector<datagen::SourceFile> lua_game(const std::vector<datagen::SourceFile>& more,
                                                 const std::string& settings = lua_settings(),
                                                 const std::string& boot = "")
{
	std::vector<datagen::SourceFile> files = {
	    {"settings.ini", settings},
	    {"boot.package", "lua boot\nphysics_properties global\n" + boot},
	    {"default.package", "render_config default\n"},
	    {"default.render_config", "ps4_caps = {}\n"},
	    {"global.physics_properties", ""},
	    {"boot.lua", "function update(dt) end\n"},
	};
	files.insert(files.end(), more.begin(), more.end());
	return files;
}

// A "shading_environment" resource of one scalar, "exposure", and one setting, "default".
inline std::string shading_environment_text()
{
	datagen::ShadingEnvironmentRecord se;
	datagen::add_shading_variable(se, datagen::SE_SCALAR, datagen::id32("exposure"));
	se.settings = {datagen::shading_setting(se, datagen::id32("default"))};
	const datagen::Bytes b = datagen::shading_environment_file(se);
	return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The keys of the global table `name`, for the tests that a module's table
// holds exactly its functions.
inline std::set<std::string> global_table_keys(lua_State* L, const char* name)
{
	std::set<std::string> keys;
	lua_getglobal(L, name);
	lua_pushnil(L);
	while (lua_next(L, -2)) {
		keys.insert(lua_tostring(L, -2));
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	return keys;
}

class LuaApplication : public testing::Test {
protected:
	~LuaApplication() override
	{
		if (app)
			memory_globals::default_allocator().make_delete(app);
		if (options)
			memory_globals::default_allocator().make_delete(options);
	}

	// Builds the data (loose, or bundles when `bundled`) and starts the application.
	void start(const std::vector<datagen::SourceFile>& files, bool bundled = false,
	           const std::vector<std::string>& more_args = {})
	{
		std::string error;
		ASSERT_TRUE(datagen::build_game_data(files, bundled ? "" : dir / "loose", bundled ? dir / "bundle" : "", error))
		    << error;
		std::vector<std::string> list = {"program", "-port", "0"};
		if (bundled)
			list.insert(list.end(), {"-bundle-dir", dir / "bundle"});
		else
			list.insert(list.end(), {"-data-dir", dir / "loose", "-bundle-dir", ""});
		list.insert(list.end(), more_args.begin(), more_args.end());
		for (const std::string& a : list)
			args.push_back(a.c_str());
		Allocator& a = memory_globals::default_allocator();
		options = a.make_new<ApplicationOptions>(args);
		app = a.make_new<Application>(*options, &LuaModulesGame::make);
		app->init();
		ASSERT_NE(nullptr, LuaModulesGame::current);
		lua = LuaModulesGame::current->lua;
	}

	// The data folder the application reads.
	std::string data_dir(bool bundled = false) const { return dir / (bundled ? "bundle" : "loose"); }

	std::string run(const std::string& source) { return lua->run(source.c_str()); }
	std::string eval(const std::string& expression) { return lua->eval(expression.c_str()); }

	io_test::TempDirectory dir;
	ScopedErrorContextStack error_contexts;
	Vector<DynamicString> args{memory_globals::default_allocator()};
	ApplicationOptions* options = nullptr;
	Application* app = nullptr;
	LuaTestEnvironment* lua = nullptr;
};

}  // namespace kelvaron::test
