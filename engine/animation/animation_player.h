#pragma once
// The world's shared evaluator of animation clips: it evaluates every playing
// clip in jobs and runs a caller's callback on the calling thread meanwhile.
//
// No clip plays yet: an update evaluates nothing, so it has no wait in which
// to run the callback.

#include "foundation/collection/callback.h"

namespace kelvaron {

class JobManager;
struct AnimationResource;

class AnimationPlayer {
public:
	// How a blender merges a new animation into the ones playing.
	struct MergeOptions {
		float max_start_time = 0.0f;
		float max_drift = 0.0f;
		float clock_fidelity = 1.0f;
	};

	explicit AnimationPlayer(JobManager& job_manager) : _job_manager(job_manager), _updates(0) {}

	// Runs `wait` (when set) while the evaluation jobs of the playing clips
	// run, then waits for them; without a playing clip `wait` is not run.
	void update(SizedCallback<24> wait)
	{
		++_updates;
		(void)wait;
	}
	void reload_animation(const AnimationResource* old_resource, const AnimationResource* new_resource) {}

	unsigned updates() const { return _updates; }

	AnimationPlayer(const AnimationPlayer&) = delete;
	AnimationPlayer& operator=(const AnimationPlayer&) = delete;

private:
	JobManager& _job_manager;
	unsigned _updates;
};

}  // namespace kelvaron
