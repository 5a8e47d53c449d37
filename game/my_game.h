#pragma once
// The game object: owns the game's Lua environment, boots the game's scripts and
// drives them through their "init", "update", "render" and "shutdown" functions.

#include "application/game.h"
#include "application/script/lua_environment.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class Application;
class ResourceManager;

class MyGame : public Game {
public:
	explicit MyGame(Application& application);
	~MyGame() override;

	void init_psn(ThreadManager& thread_manager, ConstConfigItem& settings) override;
	void init() override;
	void update(float dt) override;
	void render() override;
	void error_pause() override { _paused = true; }

	Application& app() { return _application; }
	ResourceManager* resource_manager();
	LuaEnvironment& script() { return _script; }
	void set_paused(bool paused) { _paused = paused; }
	bool paused() const { return _paused; }

	void lua_crash(LuaStack& stack);
	static void static_lua_crash(LuaStack& stack, void* game);

private:
	static const void* find_script(void* game, IdString64 name);

	TraceAllocator _allocator;
	TraceAllocator _script_allocator;
	Application& _application;
	LuaEnvironment _script;
	bool _paused;
};

Game& make_game(Allocator& a, Application& application);

}  // namespace kelvaron
