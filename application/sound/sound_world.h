#pragma once
// A world's sounds: its voices, streamed and linked sounds, listeners and the
// mix, updated once per world update with the real time step.
//
// No voice plays yet: updates are counted.

namespace kelvaron {

class JobManager;
class LineObjectDrawer;
class SoundDevice;
class StateReflectionStream;

class SoundWorld {
public:
	SoundWorld(SoundDevice& device, JobManager& job_manager, LineObjectDrawer& drawer, bool disabled)
	    : _device(device), _line_drawer(drawer), _disabled(disabled), _updates(0)
	{
	}

	void update(float wall_dt) { ++_updates; }
	void debug_draw(StateReflectionStream& srs) {}

	bool disabled() const { return _disabled; }
	unsigned updates() const { return _updates; }

	SoundWorld(const SoundWorld&) = delete;
	SoundWorld& operator=(const SoundWorld&) = delete;

private:
	SoundDevice& _device;
	LineObjectDrawer& _line_drawer;
	bool _disabled;
	unsigned _updates;
};

}  // namespace kelvaron
