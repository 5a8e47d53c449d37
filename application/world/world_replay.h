#pragma once
// A world's replay recorder: records the poses of moving units frame by frame
// and plays them back in place of animation and physics.
//
// The recording ring and playback come with the replay issue; until then the
// recorder keeps its two states and counts what it was asked to record.

#include "foundation/error/error.h"

namespace kelvaron {

class Unit;
class World;

class Replay {
public:
	// A new recorder records, and has written its first frame marker.
	explicit Replay(World& world) : _world(world), _is_recording(true), _num_frames(1), _num_unit_records(0) {}

	bool is_recording() const { return _is_recording; }
	bool is_playing_back() const { return !_is_recording; }

	void new_frame()
	{
		KV_ASSERT(is_recording(), "");
		++_num_frames;
	}
	void record_unit(Unit&)
	{
		KV_ASSERT(is_recording(), "");
		++_num_unit_records;
	}

	void start_playback() { _is_recording = false; }
	void stop_playback() { _is_recording = true; }

	// Frame markers and unit records written so far.
	unsigned num_frames() const { return _num_frames; }
	unsigned num_unit_records() const { return _num_unit_records; }

	Replay(const Replay&) = delete;
	Replay& operator=(const Replay&) = delete;

private:
	World& _world;
	bool _is_recording;
	unsigned _num_frames;
	unsigned _num_unit_records;
};

}  // namespace kelvaron
