#pragma once
// The interface through which the application drives the game; the game layer
// derives its own class and overrides what it needs.

namespace kelvaron {

class ThreadManager;
class ConstConfigItem;
class IdString64;
class DynamicConfigValue;
class LuaDebugger;

class Game {
public:
	Game() {}
	virtual ~Game() {}

	// The game's platform-service set-up, once the network exists.
	virtual void init_psn(ThreadManager&, ConstConfigItem& settings) {}
	// The last step of start-up and of a reboot.
	virtual void init() {}
	virtual void update(float dt) {}
	virtual void render() {}
	virtual void error_pause() {}
	virtual void patch_reload(const IdString64& type, const IdString64& name, void* data, unsigned int size) {}
	// A console "command" message other than "reboot".
	virtual void command(const DynamicConfigValue& message) {}
	virtual bool has_lua_debugger() { return false; }
	virtual LuaDebugger* lua_debugger() { return nullptr; }

	Game(const Game&) = delete;
	Game& operator=(const Game&) = delete;
};

}  // namespace kelvaron
