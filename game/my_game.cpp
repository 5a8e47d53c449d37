#include "game/my_game.h"

namespace kelvaron {

MyGame::MyGame(Application& application) : _application(application) {}
MyGame::~MyGame() {}

void MyGame::init() {}

// No game is booted yet: one frame, then the game asks to stop.
bool MyGame::update(float) { return false; }

void MyGame::render() {}

}  // namespace kelvaron
