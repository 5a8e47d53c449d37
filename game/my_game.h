#pragma once
// The game object that boots and drives the Lua game.

#include "application/game.h"

namespace kelvaron {

class Application;

class MyGame : public Game {
public:
	explicit MyGame(Application& application);
	~MyGame() override;

	void init() override;
	bool update(float dt) override;
	void render() override;

private:
	Application& _application;
};

}  // namespace kelvaron
