#pragma once
// The interface the application drives; the game layer implements it.

namespace kelvaron {

class Game {
public:
	virtual ~Game() {}
	virtual void init() = 0;
	// Runs one frame of the game; false when the game wants to stop.
	virtual bool update(float dt) = 0;
	virtual void render() = 0;
};

}  // namespace kelvaron
