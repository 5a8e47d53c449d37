#pragma once
// The per-unit mixer between the world's animation player and the unit's scene
// graph: a stack of layers sorted by id, each a short list of states of which
// the newest fades in while the older ones fade out. A state plays a mix of up
// to 16 clips with their own weights and time scales, or holds a frozen pose.
// Each update steps the clips' clocks, collects the triggers of each state's
// strongest clip, blends the evaluated poses layer by layer into `pose()`,
// adds the offset states on top and drops states that finished fading out.
//
// Control operations run on the main thread, never while the blenders' job
// runs; phases step, blend and offset run on a job worker, stop on the main
// thread after it (it releases player animations).

#include "engine/animation/animation_player.h"
#include "engine/animation/pose.h"
#include "foundation/collection/callback.h"
#include "foundation/collection/vector.h"
#include "foundation/math/crossfade.h"
#include "foundation/memory/trace_allocator.h"

#include <cmath>
#include <cstdint>

namespace kelvaron {

class BonesResource;
struct AnimationResource;

class AnimationBlender {
public:
	static constexpr unsigned MAX_MIX_COUNT = 16;
	static constexpr unsigned MAX_NUM_CONSTRAINTS = 4;

	enum BlendType : uint32_t {
		// Replaces or blends with the layers below.
		BT_NORMAL = 0,
		// Added on top of the finished blend.
		BT_OFFSET = 1,
	};
	// What the scene-graph writer does with bone 0, the root's motion.
	enum RootMode : uint32_t {
		RM_IGNORE = 0,
		RM_DELTA_TRANSFORM = 1,
		RM_DELTA_POSITION = 2,
		RM_DELTA_ROTATION = 3,
	};
	struct TriggerMode {
		enum Enum : uint32_t { ENABLED = 0, DISABLED = 1, SKIP_NEXT_FRAME = 2 };
	};

	// (inline data, the entry's own pose, the pose blended with its layer so
	// far (which the constraint may change), the layer's weight).
	using ConstraintCallbackPtr = void (*)(const void* data, const PoseInterface& state_pose,
	                                       const PoseInterface& blend_pose, float layer_weight);
	using ConstraintCallback = SizedCallback<24>;

	// A fixed-size record: a crossfade allocates nothing but the state list's
	// growth. Fresh, it is all zeros: no clip, no constraint, no static pose.
	struct Playing {
		uint32_t id = 0;
		float speed = 0.0f;
		BlendType blend_type = BT_NORMAL;
		// 0: a static pose in pose_p and pose_q.
		uint32_t mix_count = 0;
		const AnimationResource* animation[MAX_MIX_COUNT] = {};
		AnimationHandle handle[MAX_MIX_COUNT] = {};
		float weight[MAX_MIX_COUNT] = {};
		float time_scale[MAX_MIX_COUNT] = {};
		// One weight per bone, or null for the whole skeleton; not owned.
		float* bone_weights = nullptr;
		uint32_t num_constraints = 0;
		ConstraintCallback constraints[MAX_NUM_CONSTRAINTS];
		// Bit k: every later layer whose id & 31 is k is muted by this entry's
		// crossfade weight.
		uint32_t muted_layers_mask = 0;
		Vector3* pose_p = nullptr;
		Quaternion* pose_q = nullptr;
		TriggerMode::Enum trigger_mode = TriggerMode::ENABLED;
	};

	struct State {
		Crossfade crossfade;
		Playing playing;
	};

	struct Layer {
		explicit Layer(Allocator& a) : id(0), states(a), mute(0.0f) {}
		uint32_t id;
		// Oldest first; the last is the latest crossfade's target.
		Vector<State> states;
		// The summed weights of lower states that mute this layer, rebuilt every
		// step.
		float mute;
	};

	// trigger_user_data is copied into every trigger event of this blender
	// (owners pass their unit).
	AnimationBlender(AnimationPlayer& player, const BonesResource& bones, void* trigger_user_data);
	~AnimationBlender();

	// Releases every state's animations and static pose and drops every layer.
	void clear();

	uint32_t crossfade(const AnimationResource* anim, uint32_t layer_id, float fade_time, bool loop,
	                   BlendType blend_type, float* bone_weights, uint32_t muted_layers_mask);
	// count clips with their weights (>= 0) and time scales (> 0).
	uint32_t crossfade_mix(uint32_t count, const AnimationResource** anims, float* weights, float* time_scales,
	                       uint32_t layer_id, float fade_time, bool loop, BlendType blend_type, float* bone_weights,
	                       uint32_t muted_layers_mask);
	void crossfade_to_empty(uint32_t layer_id, float fade_time);
	// pose holds at least the blender's bones; it is copied.
	void crossfade_to_pose(const PoseInterface& pose, uint32_t layer_id, float fade_time, float* bone_weights,
	                       uint32_t muted_layers_mask);

	// All four phases, for a blender stepped by itself.
	void update(float dt);
	bool is_crossfading() const;

	// Per-entry operations ignore ids that name no entry.
	void set_time(uint32_t id, double t);
	// The entry's time in its own clock: the first clip's player time divided
	// by its time scale. Static poses have no time and read as no entry.
	void get_time(uint32_t id, double& t, int& loops) const;
	void set_speed(uint32_t id, float speed);
	void set_trigger_mode(uint32_t id, TriggerMode::Enum mode);
	// Swaps the clip of a one-clip entry, keeping its clock.
	void set_animation(uint32_t id, const AnimationResource* anim, bool loop);
	const AnimationResource* strongest_animation(uint32_t id, float& time_scale) const;
	void set_weights(uint32_t id, float* weights);
	void add_constraint(uint32_t id, const ConstraintCallback& constraint);
	float mixed_time_scale(uint32_t id) const;
	void set_num_active_bones(uint32_t bones);
	uint32_t num_active_bones() const { return _active_bones; }
	void reload_animation(const AnimationResource* old_resource, const AnimationResource* new_resource);
	void set_merge_options(const AnimationPlayer::MergeOptions& options) { _merge_options = options; }
	RootMode root_mode() const { return _root_mode; }
	void set_root_mode(RootMode mode) { _root_mode = mode; }
	void set_timescale(float timescale) { _timescale = timescale; }

	PoseInterface pose() const { return _pose.pose_interface(); }
	// Whether the last blend had a normal state to show.
	bool any_pose() const { return _any_pose; }
	const BonesResource& bones() const { return _bones; }
	// What the last step collected; emptied by whoever turns it into events.
	Vector<unsigned int>& triggers() { return _triggers; }
	void* trigger_user_data() const { return _trigger_user_data; }

	// The phases of update, which the blenders' job runs split across workers.
	void update_step(float dt);
	void update_blend();
	void update_offset();
	void update_stop();
	// Whether the last step left update_stop anything to remove (a state done
	// fading out, a layer without states).
	bool stop_due() const { return _stop_due; }
	// Ask the memory for what a phase reads first, so that the job can ask for
	// the next blenders' while it works on one and the reads overlap the work.
	// The step reads a chain (this object's layer list, the list, the states):
	// the job asks for each link a blender ahead of the next. The blend reads
	// the poses the clips show.
	void prefetch_self() const { __builtin_prefetch(&_layers); }
	void prefetch_layers() const;
	void prefetch_states() const;
	void prefetch_poses() const;

	// For tests and tools.
	const Vector<Layer>& layers() const { return _layers; }
	const Playing* find_playing(uint32_t id) const;

	AnimationBlender(const AnimationBlender&) = delete;
	AnimationBlender& operator=(const AnimationBlender&) = delete;

private:
	Layer* find_layer(uint32_t layer_id);
	Playing* find_entry(uint32_t id);
	void start_state(Layer& l, uint32_t layer_id, float fade_time, const Playing& p);
	void crossfade_out(Layer& l, float fade_time);
	void delete_animations(const Playing& p);
	// The entry's current pose into out (the first _active_bones bones).
	void pose(const Playing& p, const PoseInterface& out) const;
	void apply_constraints(const Playing& p, const PoseInterface& state_pose, const PoseInterface& blend_pose,
	                       float blend) const;

	TraceAllocator _allocator;
	AnimationPlayer& _player;
	const BonesResource& _bones;
	void* _trigger_user_data;
	Vector<Layer> _layers;
	bool _any_pose;
	Pose _pose;
	RootMode _root_mode;
	uint32_t _next_id;
	Vector<unsigned int> _triggers;
	float _timescale;
	Pose _state_pose;
	Pose _blend_pose;
	Pose _base_layer_pose;
	AnimationPlayer::MergeOptions _merge_options;
	uint32_t _active_bones;
	bool _stop_due;
};

// The pose arithmetic of the blend, over the first n bones of each pose.
namespace animation_blending {

// Position lerp and rotation nlerp along the shorter arc, by t; a rotation
// that blends to length 0 becomes the identity. Inline: the blend loops call
// them once per bone.
inline Vector3 lerp(const Vector3& a, const Vector3& b, float t)
{
	const float s = 1.0f - t;
	return {s * a.x + t * b.x, s * a.y + t * b.y, s * a.z + t * b.z};
}

inline Quaternion nlerp(const Quaternion& a, const Quaternion& b, float t)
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

// out becomes the blend from `from` towards `to` by t, bone by bone; out may
// be either of them. Every blend of poses comes down to one of these two.
void blend_bones(const PoseInterface& out, const PoseInterface& from, const PoseInterface& to, float t, unsigned n);
// The same with the factor t x bone_weights[i] for bone i; a factor of 0
// gives `from` and of 1 gives `to` exactly.
void blend_bones_weighted(const PoseInterface& out, const PoseInterface& from, const PoseInterface& to, float t,
                          const float* bone_weights, unsigned n);
// Folds p2 with weight p2_blend (> 0) into p1, which holds weight p1_acc:
// poses folded into an accumulator from 0 give their weighted average.
void blend(const PoseInterface& p1, float p1_acc, const PoseInterface& p2, float p2_blend, unsigned n);
// pose becomes the blend from base towards it by layer_blend.
void apply_layer_blend(const PoseInterface& base, float layer_blend, const PoseInterface& pose, unsigned n);
// The same with the factor layer_blend x bone_weights[i] for bone i.
void apply_blend_set(const PoseInterface& base, float layer_blend, const float* bone_weights,
                     const PoseInterface& pose, unsigned n);
// Adds p2 scaled by p2_blend (and the bone weights, when given) onto p1: its
// positions scaled, its rotations' angles scaled, applied on the right.
void offset_blend(const PoseInterface& p1, const PoseInterface& p2, float p2_blend, const float* bone_weights,
                  unsigned n);

}  // namespace animation_blending

}  // namespace kelvaron
