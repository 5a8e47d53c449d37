#pragma once
// The story player: a world's stories, timelines of curves that move units and
// levels, advanced and written out once per world update.
//
// Stories come with their own issue; until then no story plays.

namespace kelvaron {

class Allocator;
class Level;

class StoryPlayer {
public:
	static StoryPlayer* make(Allocator& a);
	static void destroy(Allocator& a, StoryPlayer* player);

	void advance_time(float dt) { _time += dt; }
	void write_out() { ++_write_outs; }
	void stop_all_from_level(Level& level) {}

	float time() const { return _time; }
	unsigned write_outs() const { return _write_outs; }

private:
	float _time = 0.0f;
	unsigned _write_outs = 0;
};

}  // namespace kelvaron
