#pragma once
// The world's animation blenders: per unit, the layers and crossfades of clips
// that are blended in jobs and written into the unit's scene graph, and the
// triggers the clips fire on the way.
//
// No blender exists yet: an update blends nothing and fires no trigger.

#include "engine/event/event_stream.h"
#include "foundation/collection/id_string.h"

namespace kelvaron {

class AnimationPlayer;
class JobManager;
struct AnimationResource;

class AnimationBlenders {
public:
	// A trigger a blender's clip passed, for the flow of the unit that owns the
	// blender (user_data). It shares its type and layout with the state
	// machines' trigger records, so consumers read both as one kind.
	struct TriggerEvent {
		static constexpr unsigned type = 0x15B691B2u;
		IdString32 trigger;
		void* user_data;
	};
	static_assert(sizeof(TriggerEvent) == 16);

	AnimationBlenders(JobManager& job_manager, AnimationPlayer& player)
	    : _job_manager(job_manager), _player(player), _updates(0)
	{
	}

	// Appends every trigger fired since the last call to `stream`.
	void trigger_events(EventStream& stream) {}
	void update(float dt) { ++_updates; }
	void reload_animation(const AnimationResource* old_resource, const AnimationResource* new_resource) {}

	unsigned updates() const { return _updates; }

	AnimationBlenders(const AnimationBlenders&) = delete;
	AnimationBlenders& operator=(const AnimationBlenders&) = delete;

private:
	JobManager& _job_manager;
	AnimationPlayer& _player;
	unsigned _updates;
};

}  // namespace kelvaron
