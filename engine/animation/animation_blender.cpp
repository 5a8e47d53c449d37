/*
 * Plays animation clips and fixed poses in layers and crossfades between them, while an
 * AnimationPlayer holds the running clips. Starting a clip, a mix or a pose adds a state to a
 * layer and sends the older ones out. Clips and mixes return an id for later changes, which do
 * nothing once that state is gone. An update advances times, fades, triggers and mutes first, and
 * removes finished states and empty layers last. The player must outlive the blender, whose
 * destructor still gives clips back to it.
 */
#include "engine/animation/animation_blender.h"

#include "engine/animation/animation_resource.h"
#include "engine/animation/bones_resource.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <cfloat>
#include <cstring>

namespace kelvaron {

AnimationBlender::AnimationBlender(AnimationPlayer& player, const BonesResource& bones, void* trigger_user_data)
    : _allocator("animation_blender", memory_globals::default_allocator(), true), _player(player), _bones(bones),
      _trigger_user_data(trigger_user_data), _layers(_allocator), _any_pose(false),
      _pose(_allocator, static_cast<int>(bones.num_bones())), _root_mode(RM_IGNORE), _next_id(0),
      _triggers(_allocator), _timescale(1.0f), _state_pose(_allocator, static_cast<int>(bones.num_bones())),
      _blend_pose(_allocator, static_cast<int>(bones.num_bones())),
      _base_layer_pose(_allocator, static_cast<int>(bones.num_bones())), _active_bones(bones.num_bones()),
      _stop_due(false)
{
}

AnimationBlender::~AnimationBlender()
{
	clear();
	_triggers.reset();
	_layers.reset();
}

void AnimationBlender::clear()
{
	for (const Layer& l : _layers)
		for (const State& s : l.states)
			delete_animations(s.playing);
	_layers.clear();
}

// Keeps the layers in ascending id order, which update_step relies on to mute the layers above. A
// missing layer is added: with layers 0 and 5, asking for 3 inserts it before 5. The pointer holds
// only until a layer is added or erased.
AnimationBlender::Layer* AnimationBlender::find_layer(uint32_t layer_id)
{
	for (Layer& l : _layers) {
		if (l.id == layer_id)
			return &l;
		if (l.id > layer_id) {
			Layer* at = _layers.insert(&l, Layer(_allocator));
			at->id = layer_id;
			return at;
		}
	}
	Layer& l = _layers.extend();
	l.id = layer_id;
	return &l;
}

AnimationBlender::Playing* AnimationBlender::find_entry(uint32_t id)
{
	for (Layer& l : _layers)
		for (State& s : l.states)
			if (s.playing.id == id)
				return &s.playing;
	return nullptr;
}

const AnimationBlender::Playing* AnimationBlender::find_playing(uint32_t id) const
{
	return const_cast<AnimationBlender*>(this)->find_entry(id);
}

void AnimationBlender::crossfade_out(Layer& l, float fade_time)
{
	if (fade_time == 0.0f) {
		for (const State& s : l.states)
			delete_animations(s.playing);
		l.states.clear();
		return;
	}
	for (State& s : l.states)
		s.crossfade.fade_out(fade_time);
}

// Frees what the entry owns but leaves its handles and pointers as they are, so the caller must
// drop the entry at once or they would be released twice. A fixed pose has a mix_count of 0 and
// only its two buffers to free.
void AnimationBlender::delete_animations(const Playing& p)
{
	for (unsigned i = 0; i < p.mix_count; ++i)
		_player.delete_animation(p.handle[i]);
	if (p.pose_p)
		_allocator.deallocate(p.pose_p);
	if (p.pose_q)
		_allocator.deallocate(p.pose_q);
}

// The bottom layer never fades in from nothing: its first state is in at once.
void AnimationBlender::start_state(Layer& l, uint32_t layer_id, float fade_time, const Playing& p)
{
	if (layer_id == 0 && l.states.empty())
		fade_time = 0.0f;
	State s;
	s.crossfade = fade_time != 0.0f ? Crossfade(fade_time) : Crossfade();
	s.playing = p;
	// The old states are sent out before the new one is added, or it would go out with them.
	crossfade_out(l, fade_time);
	l.states.push_back(s);
}

uint32_t AnimationBlender::crossfade(const AnimationResource* anim, uint32_t layer_id, float fade_time, bool loop,
                                     BlendType blend_type, float* bone_weights, uint32_t muted_layers_mask)
{
	float weight = 1.0f;
	float time_scale = 1.0f;
	return crossfade_mix(1, &anim, &weight, &time_scale, layer_id, fade_time, loop, blend_type, bone_weights,
	                     muted_layers_mask);
}

// Returns 0 when it refuses; ids start at 1. The clips, weights and time scales are tested before
// the first clip is started, so a refusal leaves none behind in the player. Weights and time
// scales are copied, but bone_weights is kept as a pointer and must stay valid while the state
// lives.
uint32_t AnimationBlender::crossfade_mix(uint32_t count, const AnimationResource** anims, float* weights,
                                         float* time_scales, uint32_t layer_id, float fade_time, bool loop,
                                         BlendType blend_type, float* bone_weights, uint32_t muted_layers_mask)
{
	Layer* l = find_layer(layer_id);
	KV_ASSERT(count >= 1 && count <= MAX_MIX_COUNT, "");
	if (count < 1 || count > MAX_MIX_COUNT)
		return 0;
	for (unsigned i = 0; i < count; ++i) {
		KV_ASSERT_TEXT(anims[i]->num_bones == _bones.num_bones(), "anims[i]->num_bones == _bones.num_bones",
		               "Bone count mismatch in animation.");
		KV_ASSERT(weights[i] >= 0.0f, "");
		// A zero mean time scale would divide the clips' advance by zero.
		KV_ASSERT(time_scales[i] > 0.0f, "Animation time scales must be positive.");
		if (anims[i]->num_bones != _bones.num_bones() || !(weights[i] >= 0.0f) || !(time_scales[i] > 0.0f))
			return 0;
	}
	Playing p;
	p.mix_count = count;
	for (unsigned i = 0; i < count; ++i) {
		p.animation[i] = anims[i];
		p.handle[i] = _player.new_animation(anims[i], loop, _merge_options);
		_player.set_active_bones(p.handle[i], _active_bones);
		p.weight[i] = weights[i];
		p.time_scale[i] = time_scales[i];
	}
	p.id = ++_next_id;
	p.speed = 1.0f;
	p.blend_type = blend_type;
	p.bone_weights = bone_weights;
	p.muted_layers_mask = muted_layers_mask;
	p.trigger_mode = TriggerMode::ENABLED;
	start_state(*l, layer_id, fade_time, p);
	return p.id;
}

// Adds no state. A layer that did not exist is created empty, and the next update erases it.
void AnimationBlender::crossfade_to_empty(uint32_t layer_id, float fade_time)
{
	crossfade_out(*find_layer(layer_id), fade_time);
}

// The pose is copied, so the caller's may go afterwards, but bone_weights is kept as a pointer. No
// id is returned, so the caller ends the state through its layer or with clear.
void AnimationBlender::crossfade_to_pose(const PoseInterface& pose, uint32_t layer_id, float fade_time,
                                         float* bone_weights, uint32_t muted_layers_mask)
{
	Layer* l = find_layer(layer_id);
	const unsigned n = _bones.num_bones();
	// A shorter pose would be read past its end.
	KV_ASSERT(pose.n >= n, "The pose has fewer bones than the blender.");
	if (pose.n < n)
		return;
	Playing p;
	p.mix_count = 0;
	p.pose_p = static_cast<Vector3*>(_allocator.allocate(sizeof(Vector3) * (n ? n : 1), 4));
	p.pose_q = static_cast<Quaternion*>(_allocator.allocate(sizeof(Quaternion) * (n ? n : 1), 4));
	if (n) {
		memcpy(static_cast<void*>(p.pose_p), pose.p, sizeof(Vector3) * n);
		memcpy(static_cast<void*>(p.pose_q), pose.q, sizeof(Quaternion) * n);
	}
	p.id = ++_next_id;
	p.speed = 1.0f;
	p.blend_type = BT_NORMAL;
	p.bone_weights = bone_weights;
	p.muted_layers_mask = muted_layers_mask;
	p.trigger_mode = TriggerMode::ENABLED;
	start_state(*l, layer_id, fade_time, p);
}

// update_step runs first, as it sets the mutes, triggers and fades for the frame. update_stop runs
// last, so a state whose fade has just finished is still in its layer during the calls between.
void AnimationBlender::update(float dt)
{
	update_step(dt);
	prefetch_poses();
	update_blend();
	update_offset();
	update_stop();
}

bool AnimationBlender::is_crossfading() const
{
	for (const Layer& l : _layers)
		for (const State& s : l.states)
			if (s.crossfade.blend() != 1.0f)
				return true;
	return false;
}

// `t` is the time of the whole mix: with t at 2, clips with time scales 1 and 1.5 are set to 2 and
// 3. get_time divides by the first clip's scale to come back to 2.
void AnimationBlender::set_time(uint32_t id, double t)
{
	if (Playing* p = find_entry(id))
		for (unsigned i = 0; i < p->mix_count; ++i)
			_player.set_time(p->handle[i], t * p->time_scale[i]);
}

// Leaves `t` and `loops` as they were for an unknown id or a fixed pose, so the caller must set
// them beforehand.
void AnimationBlender::get_time(uint32_t id, double& t, int& loops) const
{
	const Playing* p = find_playing(id);
	// Handle 0 of a static pose is not this entry's: another animation's.
	if (!p || p->mix_count == 0)
		return;
	_player.get_time(p->handle[0], t, loops);
	t = t / p->time_scale[0];
}

void AnimationBlender::set_speed(uint32_t id, float speed)
{
	if (Playing* p = find_entry(id))
		p->speed = speed;
}

void AnimationBlender::set_trigger_mode(uint32_t id, TriggerMode::Enum mode)
{
	if (Playing* p = find_entry(id))
		p->trigger_mode = mode;
}

void AnimationBlender::set_animation(uint32_t id, const AnimationResource* anim, bool loop)
{
	Playing* p = find_entry(id);
	if (!p)
		return;
	KV_ASSERT(p->mix_count == 1, "");
	if (p->mix_count != 1)
		return;
	KV_ASSERT_TEXT(anim->num_bones == _bones.num_bones(), "anims[i]->num_bones == _bones.num_bones",
	               "Bone count mismatch in animation.");
	if (anim->num_bones != _bones.num_bones())
		return;
	double t = 0.0;
	int loops = 0;
	// Read before the clip is deleted, because the new one takes over its time and loop count. The
	// entry keeps its id, weight and time scale.
	_player.get_time(p->handle[0], t, loops);
	_player.delete_animation(p->handle[0]);
	p->animation[0] = anim;
	p->handle[0] = _player.new_animation(anim, loop, _merge_options);
	_player.set_active_bones(p->handle[0], _active_bones);
	_player.set_time(p->handle[0], t, loops);
}

// Ties go to the first clip, so a mix with only zero weights still gives one. An unknown id leaves
// time_scale untouched, while a fixed pose sets it to 1.
const AnimationResource* AnimationBlender::strongest_animation(uint32_t id, float& time_scale) const
{
	const Playing* p = find_playing(id);
	if (!p)
		return nullptr;
	float best = -FLT_MAX;
	int strongest = -1;
	for (unsigned i = 0; i < p->mix_count; ++i)
		if (p->weight[i] > best) {
			best = p->weight[i];
			strongest = static_cast<int>(i);
		}
	if (strongest < 0) {
		time_scale = 1.0f;
		return nullptr;
	}
	time_scale = p->time_scale[strongest];
	return p->animation[strongest];
}

void AnimationBlender::set_weights(uint32_t id, float* weights)
{
	Playing* p = find_entry(id);
	if (!p)
		return;
	for (unsigned mix = 0; mix < p->mix_count; ++mix) {
		KV_ASSERT(weights[mix] >= 0, "");
		// A negative weight, or one that is not a number, leaves that clip's old weight in place.
		if (weights[mix] >= 0)
			p->weight[mix] = weights[mix];
	}
}

void AnimationBlender::add_constraint(uint32_t id, const ConstraintCallback& constraint)
{
	Playing* p = find_entry(id);
	if (!p)
		return;
	KV_ASSERT(p->num_constraints < MAX_NUM_CONSTRAINTS, "An animation holds at most %u constraints.",
	          MAX_NUM_CONSTRAINTS);
	if (p->num_constraints >= MAX_NUM_CONSTRAINTS)
		return;
	p->constraints[p->num_constraints++] = constraint;
}

// Takes the same weighted mean as update_step: weights 1 and 3 with scales 1 and 2 give 7 / 4 =
// 1.75. An entry without weight, such as a fixed pose, gives 0, and an unknown id gives 1.
float AnimationBlender::mixed_time_scale(uint32_t id) const
{
	const Playing* p = find_playing(id);
	if (!p)
		return 1.0f;
	float total_weight = 0.0f, mixed = 0.0f;
	for (unsigned i = 0; i < p->mix_count; ++i) {
		total_weight += p->weight[i];
		mixed += p->weight[i] * p->time_scale[i];
	}
	return total_weight > 0.0f ? mixed / total_weight : mixed;
}

void AnimationBlender::set_num_active_bones(uint32_t bones)
{
	KV_ASSERT_TEXT(bones <= _bones.num_bones(), "bones <= _bones.num_bones", "");
	if (bones > _bones.num_bones())
		bones = _bones.num_bones();
	_active_bones = bones;
	for (const Layer& l : _layers)
		for (const State& s : l.states)
			for (unsigned i = 0; i < s.playing.mix_count; ++i)
				_player.set_active_bones(s.playing.handle[i], bones);
}

// The player has already given the new clip's players poses of its own bone
// count: a clip that no longer poses this skeleton is refused as a crossfade
// refuses it, and when the report returns its states go, so that no blend
// reads past the smaller pose.
void AnimationBlender::reload_animation(const AnimationResource* old_resource,
                                        const AnimationResource* new_resource)
{
	const bool fits = !new_resource || new_resource->num_bones == _bones.num_bones();
	for (Layer& l : _layers) {
		for (unsigned k = 0; k < l.states.size();) {
			Playing& p = l.states[k].playing;
			bool uses = false;
			for (unsigned i = 0; i < p.mix_count; ++i)
				if (p.animation[i] == old_resource) {
					p.animation[i] = new_resource;
					uses = true;
				}
			if (!uses || fits) {
				++k;
				continue;
			}
			KV_ASSERT_TEXT(fits, "anims[i]->num_bones == _bones.num_bones", "Bone count mismatch in animation.");
			// The whole state goes, with any other clips in its mix. k stays, as the next state
			// has moved into this slot. A layer left empty is erased by update_stop.
			delete_animations(p);
			l.states.erase(l.states.begin() + k);
		}
	}
}

void AnimationBlender::update_step(float dt)
{
	// Scales the crossfades as well as the clips, whereas an entry's speed acts on its clips only.
	dt *= _timescale;
	_triggers.clear();
	_stop_due = false;
	for (Layer& l : _layers)
		l.mute = 0.0f;

	for (unsigned i = 0; i < _layers.size(); ++i) {
		_stop_due = _stop_due || _layers[i].states.empty();
		for (State& s : _layers[i].states) {
			s.crossfade.update(dt);
			_stop_due = _stop_due || s.crossfade.is_done();
			Playing& p = s.playing;
			float total_weight = 0.0f, mixed = 0.0f, strongest_weight = 0.0f;
			int strongest = -1;
			for (unsigned m = 0; m < p.mix_count; ++m) {
				total_weight += p.weight[m];
				mixed += p.weight[m] * p.time_scale[m];
				if (p.weight[m] > strongest_weight) {
					strongest_weight = p.weight[m];
					strongest = static_cast<int>(m);
				}
			}
			if (total_weight > 0.0f) {
				mixed /= total_weight;
				for (unsigned m = 0; m < p.mix_count; ++m) {
					// Dividing by the mean keeps the advances in the ratio of the time scales,
					// while their weighted mean stays dt times the speed. With equal weights,
					// scales 1 and 3, a speed of 1 and a dt of 0.1, the mean is 2 and the clips
					// advance by 0.05 and 0.15.
					_player.advance_time(p.handle[m], dt * p.speed * p.time_scale[m] / mixed);
					unsigned count = 0;
					const IdString32* triggers = _player.triggers(p.handle[m], count);
					// Only the strongest clip reports, so clips mixed together do not repeat each
					// other's triggers; among equal weights the first one counts.
					if (static_cast<int>(m) == strongest && p.trigger_mode == TriggerMode::ENABLED)
						for (unsigned k = 0; k < count; ++k)
							_triggers.push_back(triggers[k].id());
				}
			}
			if (p.trigger_mode == TriggerMode::SKIP_NEXT_FRAME)
				p.trigger_mode = TriggerMode::ENABLED;
			if (p.muted_layers_mask != 0) {
				const float w = s.crossfade.blend();
				// Starts above this layer, so a state cannot mute its own layer or a lower one.
				// The mask bit is the layer id modulo 32, so layers 1 and 33 share one. A state at
				// a blend of 0.25 adds 0.25 to the mute.
				for (unsigned k = i + 1; k < _layers.size(); ++k)
					if (p.muted_layers_mask & (1u << (_layers[k].id & 31)))
						_layers[k].mute += w;
			}
		}
	}
}

// Releases a state's animations before erasing it, since the handles are lost with the state. An
// index moves on only when nothing was erased, because the next item slides into the freed slot.
void AnimationBlender::update_stop()
{
	for (unsigned i = 0; i < _layers.size();) {
		Vector<State>& states = _layers[i].states;
		for (unsigned k = 0; k < states.size();) {
			if (states[k].crossfade.is_done()) {
				delete_animations(states[k].playing);
				states.erase(states.begin() + k);
			} else {
				++k;
			}
		}
		if (states.empty())
			_layers.erase(_layers.begin() + i);
		else
			++i;
	}
}

}  // namespace kelvaron
