#pragma once
// The game object: owns the game's Lua environment, boots the game's scripts and
// drives them through their "init", "update", "render" and "shutdown" functions.

#include "application/game.h"
#include "application/script/lua_debugger.h"
#include "application/script/lua_environment.h"
#include "foundation/collection/buffer.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/resource_manager.h"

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
	void patch_reload(const IdString64& type, const IdString64& name, void* data, unsigned int size) override;
	void command(const DynamicConfigValue& message) override;
	bool has_lua_debugger() override { return true; }
	LuaDebugger* lua_debugger() override { return &_debugger; }

	Application& app() { return _application; }
	ResourceManager* resource_manager();
	LuaEnvironment& script() { return _script; }
	void set_paused(bool paused) { _paused = paused; }
	bool paused() const { return _paused; }

	void lua_crash(LuaStack& stack);
	static void static_lua_crash(LuaStack& stack, void* game);

	// Console Lua: expressions log their values, errors are logged and never pause.
	void script_evaluate(const char* text);
	void script_assign_global_binary(const char* name, Buffer data);

	// Reloads every resource whose file changed since the last refresh; the
	// changed file names (name.type), empty without loose data.
	StringList refresh(Allocator& a);
	void handle_reloaded(Array<ResourcesReloadedItem>& items);
	const ResourcesReloaded& unload_later() const { return _unload_later; }

private:
	void register_console();
	void hook_receivers();
	void unhook_receivers();
	// Only console traffic runs until "game unpause" clears the pause.
	void pause_loop();

	static lua_resource::Stored find_script(void* game, IdString64 name);

	TraceAllocator _allocator;
	TraceAllocator _script_allocator;
	Application& _application;
	LuaEnvironment _script;
	LuaDebugger _debugger;
	bool _paused;
	ResourcesReloaded _unload_later;
	bool _receivers_hooked = false;
};

Game& make_game(Allocator& a, Application& application);

}  // namespace kelvaron
