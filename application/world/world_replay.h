#pragma once
// A world's replay recorder: records the poses of moving units frame by frame
// and plays them back in place of animation and physics.
//
// Recording and playback come with the replay issue; until then a recorder
// neither records nor plays back.

namespace kelvaron {

class Unit;
class World;

class Replay {
public:
	explicit Replay(World& world) : _world(world) {}

	bool is_recording() const { return false; }
	bool is_playing_back() const { return false; }
	void new_frame() {}
	void record_unit(Unit& unit) {}

	Replay(const Replay&) = delete;
	Replay& operator=(const Replay&) = delete;

private:
	World& _world;
};

}  // namespace kelvaron
