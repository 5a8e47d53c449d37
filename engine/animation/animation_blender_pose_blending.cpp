// The blend and offset phases of the blender's update and the pose arithmetic
// they use.

#include "engine/animation/animation_blender.h"

#include "foundation/error/error.h"

#include <cmath>
#include <cstring>
#include <smmintrin.h>

namespace kelvaron {

namespace animation_blender_pose_blending_internal {

// Copies just the first n bones, so whatever dst holds past n stays. The ranges must not overlap,
// as memcpy requires.
void copy_bones(const PoseInterface& dst, const PoseInterface& src, unsigned n)
{
	// Leaves before memcpy, which may not be given null pointers even for a size of 0.
	if (n == 0)
		return;
	memcpy(static_cast<void*>(dst.q), src.q, sizeof(Quaternion) * n);
	memcpy(static_cast<void*>(dst.p), src.p, sizeof(Vector3) * n);
}

// A layer's weight multiplier from its mute. Two fully weighted muting states
// sum to a mute of 2; the layer is then silent, not turned inside out.
float unmuted(float mute) { return mute >= 1.0f ? 0.0f : 1.0f - mute; }

// Whether a mix has a clip to show: all-zero weights leave nothing to average.
bool shows_a_pose(const AnimationBlender::Playing& p)
{
	// A static pose or a single clip shows whatever its weight says, because `pose()` reads no
	// weight for either.
	if (p.mix_count <= 1)
		return true;
	for (unsigned m = 0; m < p.mix_count; ++m)
		if (p.weight[m] > 0.0f)
			return true;
	return false;
}

// Whether a normal state adds its pose to its layer's blend.
bool contributes(const AnimationBlender::State& s) { return s.crossfade.blend() > 0.0f && shows_a_pose(s.playing); }

// animation_blending::nlerp of the rotations a[0..3] towards b[0..3] by t,
// into out (which may be either), four at a time: each lane does the scalar
// code's operations in the same order, so the results are bit for bit the
// same.
void nlerp4(Quaternion* out, const Quaternion* a, const Quaternion* b, float t)
{
	// Each load takes one whole rotation, so Quaternion has to be four floats in x, y, z, w order.
	// The loads are unaligned and ask nothing of the arrays' addresses.
	__m128 ax = _mm_loadu_ps(&a[0].x), ay = _mm_loadu_ps(&a[1].x), az = _mm_loadu_ps(&a[2].x),
	       aw = _mm_loadu_ps(&a[3].x);
	__m128 bx = _mm_loadu_ps(&b[0].x), by = _mm_loadu_ps(&b[1].x), bz = _mm_loadu_ps(&b[2].x),
	       bw = _mm_loadu_ps(&b[3].x);
	// From here a register holds one component of four rotations: ax is the x of a[0] to a[3].
	_MM_TRANSPOSE4_PS(ax, ay, az, aw);
	_MM_TRANSPOSE4_PS(bx, by, bz, bw);
	const __m128 tv = _mm_set1_ps(t);
	// The sum runs x, y, z, w as in the scalar code. Another grouping could round differently and
	// break the bit-for-bit match.
	const __m128 d =
	    _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz)), _mm_mul_ps(aw, bw));
	// d >= 0: a + t (b - a); otherwise t (b + a) - a, the shorter arc.
	const __m128 same = _mm_cmpge_ps(d, _mm_setzero_ps());
	// Both formulas are computed for each lane and the mask picks one. A NaN dot product compares
	// false and takes the second formula, as the scalar `else` does.
	auto mix = [&](__m128 a, __m128 b) {
		return _mm_blendv_ps(_mm_sub_ps(_mm_mul_ps(tv, _mm_add_ps(b, a)), a), _mm_add_ps(a, _mm_mul_ps(tv, _mm_sub_ps(b, a))),
		                     same);
	};
	const __m128 rx = mix(ax, bx), ry = mix(ay, by), rz = mix(az, bz), rw = mix(aw, bw);
	const __m128 len = _mm_sqrt_ps(
	    _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(rx, rx), _mm_mul_ps(ry, ry)), _mm_mul_ps(rz, rz)), _mm_mul_ps(rw, rw)));
	// A lane of length 0 divides by zero below and yields NaN. This mask replaces its x, y and z
	// with 0 and its w with 1, the identity that the scalar code returns.
	const __m128 zero = _mm_cmpeq_ps(len, _mm_setzero_ps());
	const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), len);
	__m128 x = _mm_andnot_ps(zero, _mm_mul_ps(rx, inv)), y = _mm_andnot_ps(zero, _mm_mul_ps(ry, inv)),
	       z = _mm_andnot_ps(zero, _mm_mul_ps(rz, inv)),
	       w = _mm_blendv_ps(_mm_mul_ps(rw, inv), _mm_set1_ps(1.0f), zero);
	_MM_TRANSPOSE4_PS(x, y, z, w);
	// Both inputs were loaded in full before the first store, which is what allows out to be a or
	// b.
	_mm_storeu_ps(&out[0].x, x);
	_mm_storeu_ps(&out[1].x, y);
	_mm_storeu_ps(&out[2].x, z);
	_mm_storeu_ps(&out[3].x, w);
}

}  // namespace animation_blender_pose_blending_internal

using namespace animation_blender_pose_blending_internal;

namespace animation_blending {

// Rotations go four at a time and the rest singly: with n = 10, bones 0 to 7 pass through `nlerp4`
// and bones 8 and 9 through the scalar `nlerp`. Since the two agree exactly, a bone's result does
// not depend on which loop it falls into.
void blend_bones(const PoseInterface& out, const PoseInterface& from, const PoseInterface& to, float t, unsigned n)
{
	unsigned i = 0;
	for (; i + 4 <= n; i += 4) {
		for (unsigned k = i; k < i + 4; ++k)
			out.p[k] = animation_blending::lerp(from.p[k], to.p[k], t);
		nlerp4(out.q + i, from.q + i, to.q + i, t);
	}
	for (; i < n; ++i) {
		out.p[i] = animation_blending::lerp(from.p[i], to.p[i], t);
		out.q[i] = animation_blending::nlerp(from.q[i], to.q[i], t);
	}
}

// Each bone has its own factor, while `nlerp4` takes one t for its four lanes, so this loop stays
// scalar. bone_weights must hold at least n entries.
void blend_bones_weighted(const PoseInterface& out, const PoseInterface& from, const PoseInterface& to, float t,
                          const float* bone_weights, unsigned n)
{
	for (unsigned i = 0; i < n; ++i) {
		const float b = t * bone_weights[i];
		// Copying at 0 and 1 keeps the source's exact bits, which the normalisation in `nlerp`
		// could alter by rounding.
		if (b == 0.0f) {
			out.p[i] = from.p[i];
			out.q[i] = from.q[i];
		} else if (b == 1.0f) {
			out.p[i] = to.p[i];
			out.q[i] = to.q[i];
		} else {
			out.p[i] = animation_blending::lerp(from.p[i], to.p[i], b);
			out.q[i] = animation_blending::nlerp(from.q[i], to.q[i], b);
		}
	}
}

// Keeps a running average; the caller adds p2_blend to its accumulator after each call. Positions
// A, B and C with weights 1, 1 and 2 are first copied, then blended by 1/2, then by 2/4, which
// gives A/4 + B/4 + C/2. Rotations are normalised at each step, so theirs is an approximation that
// can depend on the order.
void blend(const PoseInterface& p1, float p1_acc, const PoseInterface& p2, float p2_blend, unsigned n)
{
	KV_ASSERT(p2_blend > 0.0f, "");
	KV_ASSERT_TEXT(p1.n == p2.n, "p1.n == p2.n",
	               "Bone count mismatch in animation. Check that unit bones match animation state machine bones");
	// If execution gets past the asserts, p1 stays as it was. The negated comparison turns away a
	// NaN weight too.
	if (!(p2_blend > 0.0f) || p1.n != p2.n)
		return;
	// With nothing accumulated p1 is overwritten unread, so callers need not clear it first.
	if (p1_acc == 0.0f) {
		copy_bones(p1, p2, n);
		return;
	}
	blend_bones(p1, p1, p2, p2_blend / (p2_blend + p1_acc), n);
}

void apply_layer_blend(const PoseInterface& base, float layer_blend, const PoseInterface& pose, unsigned n)
{
	KV_ASSERT(pose.n == base.n, "");
	if (pose.n != base.n)
		return;
	// The ends are handled apart: at 1 the pose already is the result, and at 0 it becomes an
	// exact copy of base with no normalisation.
	if (layer_blend == 1.0f)
		return;
	if (layer_blend == 0.0f) {
		copy_bones(pose, base, n);
		return;
	}
	blend_bones(pose, base, pose, layer_blend, n);
}

void apply_blend_set(const PoseInterface& base, float layer_blend, const float* bone_weights,
                     const PoseInterface& pose, unsigned n)
{
	KV_ASSERT(pose.n == base.n, "");
	if (pose.n != base.n)
		return;
	// The pose is both target and output. A bone of factor 0 therefore takes base's value, and one
	// of factor 1 keeps its own.
	blend_bones_weighted(pose, base, pose, layer_blend, bone_weights, n);
}

// Scales a rotation by turning it into axis and angle, multiplying the angle and building a
// quaternion again. For a 90 degree turn about z and b = 0.5, s and q.w are both about 0.707,
// angle is 90 degrees, h is 22.5, and r turns by 45 degrees.
void offset_blend(const PoseInterface& p1, const PoseInterface& p2, float p2_blend, const float* bone_weights,
                  unsigned n)
{
	KV_ASSERT(p2.n == p1.n, "");
	if (p2.n != p1.n)
		return;
	for (unsigned i = 0; i < n; ++i) {
		const float b = bone_weights ? p2_blend * bone_weights[i] : p2_blend;
		const Vector3& o = p2.p[i];
		p1.p[i] = {p1.p[i].x + b * o.x, p1.p[i].y + b * o.y, p1.p[i].z + b * o.z};

		const Quaternion& q = p2.q[i];
		// The angle depends on the ratio of s to q.w alone, so the length of q does not affect it.
		const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
		const float angle = 2.0f * std::atan2(s, q.w);
		Vector3 axis = {1.0f, 0.0f, 0.0f};
		// Without a vector part there is no axis to divide out, and the x axis stands in. For a
		// positive q.w the angle is then 0 and r is the identity.
		if (s != 0.0f)
			axis = {q.x / s, q.y / s, q.z / s};
		const float h = angle * b * 0.5f;
		const float sh = std::sin(h);
		const Quaternion r = {axis.x * sh, axis.y * sh, axis.z * sh, std::cos(h)};
		const Quaternion l = p1.q[i];
		// The product l * r, with the offset on the right: it acts in the bone's already blended
		// frame, so swapping the factors would change the result.
		p1.q[i] = {l.w * r.x + l.x * r.w + l.y * r.z - l.z * r.y, l.w * r.y - l.x * r.z + l.y * r.w + l.z * r.x,
		           l.w * r.z + l.x * r.y - l.y * r.x + l.z * r.w, l.w * r.w - l.x * r.x - l.y * r.y - l.z * r.z};
	}
}

}  // namespace animation_blending

// A mix whose weights are all 0 writes nothing, and out would keep the previous state's bones.
// Callers therefore check `shows_a_pose` first.
void AnimationBlender::pose(const Playing& p, const PoseInterface& out) const
{
	const unsigned n = _active_bones;
	if (p.mix_count == 0) {
		KV_ASSERT(p.pose_p && p.pose_q, "");
		if (p.pose_p && p.pose_q)
			copy_bones(out, {out.n, p.pose_q, p.pose_p}, n);
		return;
	}
	if (p.mix_count == 1) {
		copy_bones(out, _player.pose(p.handle[0]), n);
		return;
	}
	// The weights need not sum to 1. With 2, 0 and 6 the first clip is copied, the second skipped,
	// and the third blended in by 6 / 8 = 0.75. Skipping also keeps a weight of 0 away from the
	// assert in `blend`.
	float acc = 0.0f;
	for (unsigned m = 0; m < p.mix_count; ++m) {
		if (!(p.weight[m] > 0.0f))
			continue;
		animation_blending::blend(out, acc, _player.pose(p.handle[m]), p.weight[m], n);
		acc += p.weight[m];
	}
}

// The callbacks run in slot order on the same blend_pose, so a later one sees what an earlier one
// changed.
void AnimationBlender::apply_constraints(const Playing& p, const PoseInterface& state_pose,
                                         const PoseInterface& blend_pose, float blend) const
{
	for (unsigned k = 0; k < p.num_constraints; ++k) {
		const ConstraintCallback& c = p.constraints[k];
		if (c.exists())
			c.function<ConstraintCallbackPtr>()(c.data(), state_pose, blend_pose, blend);
	}
}

// The clips' poses lie wherever the player put them, one blender's apart from
// the next: asking for all of them at once lets their reads overlap instead of
// each layer waiting for its own.
void AnimationBlender::prefetch_poses() const
{
	// Asks once per 64 bytes, a cache line on x86, for the bones the blend will read. Static poses
	// have a mix_count of 0 and are passed over.
	const unsigned n = _active_bones;
	for (const Layer& l : _layers)
		for (const State& s : l.states)
			for (unsigned m = 0; m < s.playing.mix_count; ++m) {
				const PoseInterface source = _player.pose(s.playing.handle[m]);
				const char* q = reinterpret_cast<const char*>(source.q);
				const char* p = reinterpret_cast<const char*>(source.p);
				for (size_t b = 0; b < sizeof(Quaternion) * n; b += 64)
					__builtin_prefetch(q + b);
				for (size_t b = 0; b < sizeof(Vector3) * n; b += 64)
					__builtin_prefetch(p + b);
			}
}

void AnimationBlender::prefetch_layers() const
{
	// Reads the list's pointer and size out of this object, which is why `prefetch_self` has to
	// come some time before.
	const char* l = reinterpret_cast<const char*>(_layers.begin());
	for (size_t b = 0; b < sizeof(Layer) * _layers.size(); b += 64)
		__builtin_prefetch(l + b);
}

void AnimationBlender::prefetch_states() const
{
	// Reads each Layer to find its states, so it stalls unless `prefetch_layers` has had time to
	// work.
	for (const Layer& l : _layers) {
		const char* s = reinterpret_cast<const char*>(l.states.begin());
		for (size_t b = 0; b < sizeof(State) * l.states.size(); b += 64)
			__builtin_prefetch(s + b);
	}
}

// Builds `_pose` from the first layer up, each layer blending onto the result so far. The
// crossfade weights and mutes must be current, so the step comes first. If no layer shows a state,
// `_pose` is left alone and `_any_pose` stays false.
void AnimationBlender::update_blend()
{
	const unsigned n = _active_bones;
	const PoseInterface pose = _pose.pose_interface();
	const PoseInterface state_pose = _state_pose.pose_interface();
	const PoseInterface blend_pose = _blend_pose.pose_interface();
	const PoseInterface base_layer_pose = _base_layer_pose.pose_interface();
	_any_pose = false;
	for (unsigned i = 0; i < _layers.size(); ++i) {
		const Layer& l = _layers[i];
		float sum = 0.0f;
		unsigned shown = 0;
		const State* only = nullptr;
		for (const State& s : l.states) {
			if (s.playing.blend_type != BT_NORMAL)
				continue;
			// The sum takes in normal states that have nothing to show. When a state at 0.4 fades
			// towards an all-zero mix at 0.6, the sum is 1 and the first state still gets the full
			// layer weight.
			sum += s.crossfade.blend();
			if (contributes(s)) {
				++shown;
				only = &s;
			}
		}
		if (shown == 0)
			continue;
		_any_pose = true;
		// A sum of 1 under a mute of 0.25 gives the layer a weight of 0.75 over what lies below.
		const float layer_weight = sum * unmuted(l.mute);

		// Most layers show one state and no constraint: blend it straight from
		// where its pose lies onto the layers below, through the same blends
		// as the general path below.
		if (shown == 1 && only->playing.num_constraints == 0) {
			const Playing& p = only->playing;
			PoseInterface source;
			if (p.mix_count == 1) {
				// A single clip is read in place from the player, without a copy into
				// `_state_pose`.
				source = _player.pose(p.handle[0]);
			} else if (p.mix_count == 0) {
				KV_ASSERT(p.pose_p && p.pose_q, "");
				if (!p.pose_p || !p.pose_q)
					continue;
				source = {pose.n, p.pose_q, p.pose_p};
			} else {
				this->pose(p, state_pose);
				source = state_pose;
			}
			// The first layer has nothing beneath it, so it is copied whole, whatever its weight
			// or bone weights.
			if (i > 0 && p.bone_weights) {
				animation_blending::blend_bones_weighted(pose, pose, source, layer_weight, p.bone_weights, n);
			} else if (i > 0 && layer_weight < 1.0f) {
				if (layer_weight != 0.0f)
					animation_blending::blend_bones(pose, pose, source, layer_weight, n);
			} else {
				copy_bones(pose, source, n);
			}
			continue;
		}

		// The first state folded in overwrites `_pose`, yet later states still have to blend
		// against the layers below, so these are saved.
		if (i > 0)
			copy_bones(base_layer_pose, pose, n);
		float acc = 0.0f;
		for (const State& s : l.states) {
			if (s.playing.blend_type != BT_NORMAL || !contributes(s))
				continue;
			// Each state is first blended onto the base by the layer weight, then averaged with
			// its siblings by its own crossfade weight. With fades of 0.25 and 0.75 and a layer
			// weight of 0.5, both states go halfway from the base, and the second is folded in by
			// 0.75 / 1.
			const float w = s.crossfade.blend();
			this->pose(s.playing, state_pose);
			copy_bones(blend_pose, state_pose, n);
			if (i > 0) {
				if (s.playing.bone_weights)
					animation_blending::apply_blend_set(base_layer_pose, layer_weight, s.playing.bone_weights,
					                                    blend_pose, n);
				else if (layer_weight < 1.0f)
					animation_blending::apply_layer_blend(base_layer_pose, layer_weight, blend_pose, n);
			}
			// Runs before the fold, so that a constraint's change fades in and out with its state.
			apply_constraints(s.playing, state_pose, blend_pose, layer_weight);
			if (acc != 0.0f)
				animation_blending::blend(pose, acc, blend_pose, w, n);
			else
				copy_bones(pose, blend_pose, n);
			acc += w;
		}
	}
}

void AnimationBlender::update_offset()
{
	const unsigned n = _active_bones;
	const PoseInterface pose = _pose.pose_interface();
	const PoseInterface state_pose = _state_pose.pose_interface();
	for (const Layer& l : _layers) {
		const float multiplier = unmuted(l.mute);
		for (const State& s : l.states) {
			if (s.playing.blend_type != BT_OFFSET)
				continue;
			// Unlike normal states, offsets are not averaged within a layer; each is added by its
			// own weight. A crossfade of 0.5 under a mute of 0.5 adds a quarter of the offset.
			const float b = s.crossfade.blend() * multiplier;
			if (!(b > 0.0f) || !shows_a_pose(s.playing))
				continue;
			this->pose(s.playing, state_pose);
			animation_blending::offset_blend(pose, state_pose, b, s.playing.bone_weights, n);
		}
	}
}

}  // namespace kelvaron
