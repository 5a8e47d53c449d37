#pragma once
// The animation player's job: one item per player, which moves the player's
// evaluator to its time for this frame (wrapping a looping clip at most once)
// and writes the active bones into its pose, bone 0 as root motion.

#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"
#include "foundation/thread/workload.h"

namespace kelvaron {

class InterleavedAnimationEvaluator;

namespace animation_player_job {

struct JobInput {
	// The time to reach.
	double t;
	float length;
	// At most the pose's bone count.
	unsigned active_bones;
	const char* stream;
	const char* reset_point;
	Quaternion* q;
	Vector3* p;
	InterleavedAnimationEvaluator* evaluator;
	float set_t;
	bool time_set;
	bool loop;
};

struct JobOutput {
	// The time reached, after a wrap.
	double t;
	const char* stream;
	// 0 or 1.
	unsigned loops;
	// The triggers the evaluator holds afterwards.
	unsigned triggers;
};

// What the animations of one player ask of it, gathered during the update.
struct JobData {
	unsigned active_bones;
	bool time_set;
	double set_t;
	double t;
};

void do_one_job(const JobInput& input, JobOutput& output);
// Stream 0 the inputs, stream 1 the outputs.
void update_kernel(KernelWorkload wl);

}  // namespace animation_player_job

}  // namespace kelvaron
