#pragma once
// The story player: plays a world's stories, timelines of curves that move the
// nodes and set the properties of a level's units and fire named events. The
// world advances it and writes it out once per scene update; levels, flow and
// scripts start and steer the stories.

#include "application/story/story_blob.h"
#include "foundation/collection/callback.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

class Allocator;
class Level;
class Unit;

using PlayingStoryId = unsigned;
using Callback64 = SizedCallback<56>;

class StoryPlayer {
public:
	static StoryPlayer* make(Allocator& a);
	static void destroy(Allocator& a, StoryPlayer* player);

	virtual ~StoryPlayer() {}
	// Starts `blob` (which must stay loaded until the story stops) on the given
	// units, its node channels authored in the frame `pose`; null units are
	// passed over. The id is never reused while the counter has not wrapped.
	virtual PlayingStoryId play(const Level* level, const story::StoryBlob& blob, const Matrix4x4& pose,
	                            unsigned num_units, Unit** units) = 0;
	// An id that is not playing does nothing here and in the setters below.
	virtual void stop(PlayingStoryId id) = 0;
	virtual void stop_all_from_level(const Level* level) = 0;
	virtual float time(PlayingStoryId id) = 0;
	virtual void set_time(PlayingStoryId id, float t) = 0;
	virtual void set_speed(PlayingStoryId id, float speed) = 0;
	virtual bool is_playing(PlayingStoryId id) = 0;
	virtual void set_loop_mode(PlayingStoryId id, story::LoopMode::Enum mode) = 0;
	virtual void set_loop_range(PlayingStoryId id, float start, float end) = 0;
	// The blob's time range, whatever the loop range.
	virtual float length(PlayingStoryId id) = 0;
	virtual void advance_time(float dt) = 0;
	// Evaluates every story's curves, writes them to the units and fires the
	// events that are due. Callbacks may start and stop stories.
	virtual void write_out() = 0;
	// Called with a copy of `callback` each time the first event named
	// `event_name` fires.
	virtual void set_event_callback(PlayingStoryId id, unsigned event_name, const Callback64& callback) = 0;
};

}  // namespace kelvaron
