/*
 * Moves each player's evaluator to its requested time and writes the pose, with bone 0 turned into
 * motion. An item works only through the pointers in its own input. The evaluator keeps its time
 * between updates, so the stream position put out must come back in with the next input.
 */
#include "engine/animation/animation_player_job.h"

#include "engine/animation/interleaved_animation_evaluator.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron::animation_player_job {

namespace animation_player_job_internal {

Matrix4x4 root_matrix(const InterleavedAnimationEvaluator& e) { return matrix4x4(e.rotation(0), e.position(0)); }

}  // namespace animation_player_job_internal

using namespace animation_player_job_internal;

void do_one_job(const JobInput& input, JobOutput& output)
{
	InterleavedAnimationEvaluator& e = *input.evaluator;
	output = {input.t, input.stream, 0, 0};
	const char* stream = input.stream;

	if (input.time_set) {
		if (input.set_t < e.time())
			stream = e.reset(input.reset_point);
		stream = e.advance(stream, input.set_t);
	}
	// Root motion is measured from where the evaluator stands now, so after a
	// set time it never spans the jump.
	Matrix4x4 root_tm_start = root_matrix(e);
	Matrix4x4 root_tm_delta = matrix4x4_identity();

	const float t = static_cast<float>(input.t);
	// An earlier time is reached by starting over. root_tm_start is kept, so a small step back
	// gives backward root motion.
	if (t < e.time())
		stream = e.reset(input.reset_point);
	stream = e.advance(stream, t);

	if (input.length < input.t && input.loop) {
		const Matrix4x4 root_tm_end = root_matrix(e);
		// Motion before the wrap is kept and joined to that after it: a root going from 0.9 to
		// 1.0, then from 0 to 0.05, moves 0.15, not -0.85.
		root_tm_delta = root_tm_delta * (root_tm_end * inverse(root_tm_start));
		stream = e.reset(input.reset_point);
		root_tm_start = root_matrix(e);
		output.t = input.t - input.length;
		output.loops = 1;
		stream = e.advance(stream, static_cast<float>(output.t));
	}

	for (unsigned j = 0; j < input.active_bones; ++j) {
		input.p[j] = e.position(j);
		input.q[j] = e.rotation(j);
	}

	const Matrix4x4 m = root_tm_delta * matrix4x4(input.q[0], input.p[0]) * inverse(root_tm_start);
	input.p[0] = translation(m);
	input.q[0] = quaternion(m);
	output.stream = stream;
	output.triggers = e.num_triggers();
}

void update_kernel(KernelWorkload wl)
{
	const JobInput* inputs = wl.input<JobInput>(0);
	JobOutput* outputs = wl.output<JobOutput>(1);
	if (!inputs || !outputs)
		return;
	for (unsigned i = 0; i < wl.count(); ++i)
		do_one_job(inputs[i], outputs[i]);
}

}  // namespace kelvaron::animation_player_job
