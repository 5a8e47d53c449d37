#pragma once
// Owner of every engine service; drives the game frame by frame.

#include "application/game.h"

namespace kelvaron {

class Allocator;
class ApplicationOptions;
class Application;

using GameFactory = Game& (*)(Allocator&, Application&);

class Application {
public:
	Application(ApplicationOptions& options, GameFactory factory);
	~Application();

	// init() once, then update() until it returns false.
	void run();
	void init();
	bool update();

	ApplicationOptions& options() { return _options; }
	static const char* build_identifier();

	Application(const Application&) = delete;
	Application& operator=(const Application&) = delete;

private:
	ApplicationOptions& _options;
	GameFactory _factory;
	Allocator* _game_allocator;
	Game* _game;
};

}  // namespace kelvaron
