#pragma once
// A started application running the game itself (MyGame), with its Lua
// extensions loaded, for tests that run Lua snippets in the game's own
// environment between frames. The boot package holds "units/thing" (one mesh
// "body" drawing the material "paint" of "units/thing") beside what the game
// needs to start; the settings' "crypt" block can be given.

#include "application/application.h"
#include "application/application_options.h"
#include "application/script/lua_environment.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "game/my_game.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/script/interface/lua_render_modules_fixture.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::test {

inline std::string to_hex(const std::string& bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (unsigned char c : bytes) {
		s += digits[c >> 4];
		s += digits[c & 15];
	}
	return s;
}

inline std::string from_hex(const std::string& hex)
{
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
	return out;
}

class GameLua : public testing::Test {
protected:
	~GameLua() override
	{
		Allocator& a = memory_globals::default_allocator();
		if (app)
			a.make_delete(app);
		if (options)
			a.make_delete(options);
	}

	void start(const std::string& extra_settings = "", const std::vector<datagen::SourceFile>& more = {},
	           const std::string& boot = "")
	{
		using namespace lua_render_modules_fixture_internal;
		std::vector<datagen::SourceFile> files = {
		    {"units/thing.unit", one_mesh_unit()},
		    {"units/thing.material", paint_material_file()},
		    {"boot.lua", "function init() end\nfunction update(dt) end\nfunction render() end\nfunction shutdown() end\n"},
		};
		files.insert(files.end(), more.begin(), more.end());
		std::vector<datagen::SourceFile> all =
		    lua_game(files, lua_settings(extra_settings), "unit units/thing\nmaterial units/thing\n" + boot);
		// The game's own boot script replaces the one lua_game gives.
		for (auto it = all.begin(); it != all.end(); ++it) {
			if (it->path == "boot.lua") {
				all.erase(it);
				break;
			}
		}
		std::string error;
		ASSERT_TRUE(datagen::build_game_data(all, dir / "loose", "", error)) << error;
		for (std::string s : {std::string("program"), std::string("-data-dir"), dir / "loose", std::string("-bundle-dir"),
		                      std::string(""), std::string("-port"), std::string("0")})
			args.push_back(s.c_str());
		Allocator& a = memory_globals::default_allocator();
		options = a.make_new<ApplicationOptions>(args);
		app = a.make_new<Application>(*options, make_game);
		app->init();
		game = static_cast<MyGame*>(app->game());
		ASSERT_NE(nullptr, game);
	}

	// An error's message without the traceback the environment adds.
	static std::string message(const char* s)
	{
		std::string e = s ? s : "?";
		const size_t at = e.find("\nstack traceback:");
		return at == std::string::npos ? e : e.substr(0, at);
	}

	// Runs a chunk in the game's environment; its error text or "".
	std::string run(const std::string& source)
	{
		lua_State* L = game->script().state();
		const int top = lua_gettop(L);
		LuaStack r = game->script().do_string(source.c_str(), IGNORE_ERROR);
		std::string error = r.error() ? message(r.to_cstring(1)) : "";
		lua_settop(L, top);
		return error;
	}

	// tostring of an expression, or "<error: ...>".
	std::string eval(const std::string& expression)
	{
		lua_State* L = game->script().state();
		const int top = lua_gettop(L);
		LuaStack r = game->script().do_string(("return tostring(" + expression + ")").c_str(), IGNORE_ERROR);
		const char* s = r.to_cstring(1);
		std::string out = r.error() ? "<error: " + message(s) + ">" : s ? s : "<nil>";
		lua_settop(L, top);
		return out;
	}

	// The error a chunk raises, without the chunk's position.
	std::string error_of(const std::string& source)
	{
		std::string e = run(source);
		const size_t at = e.find(": ");
		return at != std::string::npos && e.compare(0, 1, "[") == 0 ? e.substr(at + 2) : e;
	}

	io_test::TempDirectory dir;
	ScopedErrorContextStack error_contexts;
	Vector<DynamicString> args{memory_globals::default_allocator()};
	ApplicationOptions* options = nullptr;
	Application* app = nullptr;
	MyGame* game = nullptr;
};

}  // namespace kelvaron::test
