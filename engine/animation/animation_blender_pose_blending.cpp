// The blend and offset phases of the blender's update and the pose arithmetic
// they use.

#include "engine/animation/animation_blender.h"

#include "foundation/error/error.h"

#include <cmath>
#include <cstring>

namespace kelvaron {

namespace animation_blender_pose_blending_internal {

void copy_bones(const PoseInterface& dst, const PoseInterface& src, unsigned n)
{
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
	if (p.mix_count <= 1)
		return true;
	for (unsigned m = 0; m < p.mix_count; ++m)
		if (p.weight[m] > 0.0f)
			return true;
	return false;
}

}  // namespace animation_blender_pose_blending_internal

using namespace animation_blender_pose_blending_internal;

namespace animation_blending {

Vector3 lerp(const Vector3& a, const Vector3& b, float t)
{
	const float s = 1.0f - t;
	return {s * a.x + t * b.x, s * a.y + t * b.y, s * a.z + t * b.z};
}

Quaternion nlerp(const Quaternion& a, const Quaternion& b, float t)
{
	const float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
	Quaternion r;
	if (d >= 0.0f)
		r = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), a.w + t * (b.w - a.w)};
	else
		r = {t * (b.x + a.x) - a.x, t * (b.y + a.y) - a.y, t * (b.z + a.z) - a.z, t * (b.w + a.w) - a.w};
	const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
	if (len == 0.0f)
		return {0.0f, 0.0f, 0.0f, 1.0f};
	const float inv = 1.0f / len;
	return {r.x * inv, r.y * inv, r.z * inv, r.w * inv};
}

void blend(const PoseInterface& p1, float p1_acc, const PoseInterface& p2, float p2_blend, unsigned n)
{
	KV_ASSERT(p2_blend > 0.0f, "");
	KV_ASSERT_TEXT(p1.n == p2.n, "p1.n == p2.n",
	               "Bone count mismatch in animation. Check that unit bones match animation state machine bones");
	if (!(p2_blend > 0.0f) || p1.n != p2.n)
		return;
	if (p1_acc == 0.0f) {
		copy_bones(p1, p2, n);
		return;
	}
	const float t = p2_blend / (p2_blend + p1_acc);
	for (unsigned i = 0; i < n; ++i) {
		p1.p[i] = animation_blending::lerp(p1.p[i], p2.p[i], t);
		p1.q[i] = animation_blending::nlerp(p1.q[i], p2.q[i], t);
	}
}

void apply_layer_blend(const PoseInterface& base, float layer_blend, const PoseInterface& pose, unsigned n)
{
	KV_ASSERT(pose.n == base.n, "");
	if (pose.n != base.n)
		return;
	if (layer_blend == 1.0f)
		return;
	if (layer_blend == 0.0f) {
		copy_bones(pose, base, n);
		return;
	}
	for (unsigned i = 0; i < n; ++i) {
		pose.p[i] = animation_blending::lerp(base.p[i], pose.p[i], layer_blend);
		pose.q[i] = animation_blending::nlerp(base.q[i], pose.q[i], layer_blend);
	}
}

void apply_blend_set(const PoseInterface& base, float layer_blend, const float* bone_weights,
                     const PoseInterface& pose, unsigned n)
{
	KV_ASSERT(pose.n == base.n, "");
	if (pose.n != base.n)
		return;
	for (unsigned i = 0; i < n; ++i) {
		const float b = layer_blend * bone_weights[i];
		if (b == 0.0f) {
			pose.p[i] = base.p[i];
			pose.q[i] = base.q[i];
		} else if (b != 1.0f) {
			pose.p[i] = animation_blending::lerp(base.p[i], pose.p[i], b);
			pose.q[i] = animation_blending::nlerp(base.q[i], pose.q[i], b);
		}
	}
}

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
		const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
		const float angle = 2.0f * std::atan2(s, q.w);
		Vector3 axis = {1.0f, 0.0f, 0.0f};
		if (s != 0.0f)
			axis = {q.x / s, q.y / s, q.z / s};
		const float h = angle * b * 0.5f;
		const float sh = std::sin(h);
		const Quaternion r = {axis.x * sh, axis.y * sh, axis.z * sh, std::cos(h)};
		const Quaternion l = p1.q[i];
		p1.q[i] = {l.w * r.x + l.x * r.w + l.y * r.z - l.z * r.y, l.w * r.y - l.x * r.z + l.y * r.w + l.z * r.x,
		           l.w * r.z + l.x * r.y - l.y * r.x + l.z * r.w, l.w * r.w - l.x * r.x - l.y * r.y - l.z * r.z};
	}
}

}  // namespace animation_blending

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
	float acc = 0.0f;
	for (unsigned m = 0; m < p.mix_count; ++m) {
		if (!(p.weight[m] > 0.0f))
			continue;
		animation_blending::blend(out, acc, _player.pose(p.handle[m]), p.weight[m], n);
		acc += p.weight[m];
	}
}

void AnimationBlender::apply_constraints(const Playing& p, const PoseInterface& state_pose,
                                         const PoseInterface& blend_pose, float blend) const
{
	for (unsigned k = 0; k < p.num_constraints; ++k) {
		const ConstraintCallback& c = p.constraints[k];
		if (c.exists())
			c.function<ConstraintCallbackPtr>()(c.data(), state_pose, blend_pose, blend);
	}
}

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
		for (const State& s : l.states)
			if (s.playing.blend_type == BT_NORMAL)
				sum += s.crossfade.blend();
		const float layer_weight = sum * unmuted(l.mute);
		float acc = 0.0f;
		for (const State& s : l.states) {
			const float w = s.crossfade.blend();
			if (s.playing.blend_type != BT_NORMAL || !(w > 0.0f) || !shows_a_pose(s.playing))
				continue;
			_any_pose = true;
			this->pose(s.playing, state_pose);
			copy_bones(blend_pose, state_pose, n);
			if (i > 0) {
				if (s.playing.bone_weights)
					animation_blending::apply_blend_set(base_layer_pose, layer_weight, s.playing.bone_weights,
					                                    blend_pose, n);
				else if (layer_weight < 1.0f)
					animation_blending::apply_layer_blend(base_layer_pose, layer_weight, blend_pose, n);
			}
			apply_constraints(s.playing, state_pose, blend_pose, layer_weight);
			if (acc != 0.0f)
				animation_blending::blend(pose, acc, blend_pose, w, n);
			else
				copy_bones(pose, blend_pose, n);
			acc += w;
		}
		copy_bones(base_layer_pose, pose, n);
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
			const float b = s.crossfade.blend() * multiplier;
			if (!(b > 0.0f) || !shows_a_pose(s.playing))
				continue;
			this->pose(s.playing, state_pose);
			animation_blending::offset_blend(pose, state_pose, b, s.playing.bone_weights, n);
		}
	}
}

}  // namespace kelvaron
