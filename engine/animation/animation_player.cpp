/*
 * Keeps a clock for each animation and evaluates the clips once per frame in jobs, letting
 * animations whose clocks lie close together use one evaluator and pose. Creating an animation
 * joins or makes a player; callers then add or set time, and update splits off those that no
 * longer fit, gathers one request per player, runs the kernel and takes the results in
 * finish_update. While a callback runs beside the jobs, deletions and reloads are queued, and
 * CallbackWindow carries them out once the results are in.
 */
#include "engine/animation/animation_player.h"

#include "engine/animation/animation_player_job.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/interleaved_animation_evaluator.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace kelvaron {

// Shared by every AnimationPlayer and tested, by assertion, in new_animation and delete_animation.
bool _animation_player_allow_add_remove = true;

namespace animation_player_internal {

// How far a shared player's time moves towards each of its animations' clocks
// per update.
constexpr double DISPLAY_LERP = 0.1;

// No constructor or destructor runs, so zero bytes must be a valid start for T. The update relies
// on the zeros when it sums into JobData::t and takes the maximum of active_bones. With n at 0
// there is still room for one item.
template <class T>
T* temp_array(Allocator& a, unsigned n)
{
	T* p = static_cast<T*>(a.allocate(sizeof(T) * (n ? n : 1), 16));
	memset(static_cast<void*>(p), 0, sizeof(T) * n);
	return p;
}

}  // namespace animation_player_internal

using namespace animation_player_internal;
using namespace animation_player_job;

// The containers take _allocator, so it must stay declared before them: members are initialised in
// declaration order.
AnimationPlayer::AnimationPlayer(JobManager& job_manager)
    : _allocator("animation_player", memory_globals::default_allocator(), true), _animations(_allocator),
      _players(_allocator), _player_hash(_allocator), _job_manager(job_manager), _job("animation_player_job"),
      _evaluation(NO_TASK), _in_callback(false), _deferred_deletions(_allocator), _deferred_reloads(_allocator)
{
	_job.set_kernel(&update_kernel);
}

// Poses go through make_delete, but evaluators come from interleaved_animation::make and are given
// back without a destructor call. Every other place that frees a player's parts must do the same.
AnimationPlayer::~AnimationPlayer()
{
	for (unsigned i = 0; i < _players.size(); ++i) {
		Player& p = _players[i];
		_allocator.make_delete(p.pose);
		_allocator.deallocate(p.evaluator);
	}
}

// The new player holds one reference, which belongs to the caller. It is appended to its clip's
// list, where get_player looks for players to share.
PlayerHandle AnimationPlayer::new_player(const AnimationResource* clip, bool loop, double start)
{
	const interleaved_animation::HeaderData header = interleaved_animation::parse_header(clip);
	const char* end = reinterpret_cast<const char*>(clip) + clip->size;
	const PlayerHandle h = _players.new_handle();
	Player& p = _players[h];
	p.ref_count = 1;
	p.data = clip;
	p.reset_point = p.stream = header.reset_point;
	p.length = clip->length;
	p.bones = clip->num_bones;
	p.loop = loop;
	p.evaluator = interleaved_animation::make(_allocator, p.bones, end);
	p.pose = _allocator.make_new<Pose>(_allocator, static_cast<int>(p.bones));
	p.view = p.pose->pose_interface();
	// reset gives the position from which the next advance goes on, and it replaces the reset
	// point stored above.
	p.stream = p.evaluator->reset(p.reset_point);
	p.display_t = start;
	_player_hash[clip].push_back(h);
	return h;
}

// Shares a player with the same loop flag whose shown time lies strictly between lo and hi, or
// makes one. The nearest to hi wins: with hi at 0.5, a player at 0.4 is taken before one at 0.1.
// With both bounds at 0, as the default merge options give, the range is empty and a new player is
// made.
PlayerHandle AnimationPlayer::get_player(const AnimationResource* clip, bool loop, float lo, float hi, double start)
{
	Array<HandleVectorHandle> none(_allocator);
	const Array<HandleVectorHandle>& list = _player_hash.get(clip, none);
	PlayerHandle best;
	float best_distance = FLT_MAX;
	for (HandleVectorHandle h : list) {
		const Player& p = _players[h];
		if (p.loop != loop || !(lo < p.display_t && p.display_t < hi))
			continue;
		const float d = std::fabs(static_cast<float>(p.display_t - hi));
		if (d < best_distance) {
			best_distance = d;
			best = h;
		}
	}
	if (best.id != HandleVectorHandle().id) {
		++_players[best].ref_count;
		return best;
	}
	return new_player(clip, loop, start);
}

// The animation's clock starts at 0 even when it joins a player already at 0.3. The next update
// compares the two: with a max_drift of 0.2 it splits off again, with 0.5 it stays.
AnimationHandle AnimationPlayer::new_animation(const AnimationResource* clip, bool loop, const MergeOptions& options)
{
	KV_ASSERT(_animation_player_allow_add_remove, "");
	const PlayerHandle player = get_player(clip, loop, 0.0f, options.max_start_time, 0.0);
	const AnimationHandle h = _animations.new_handle();
	Animation& a = _animations[h];
	a = Animation();
	a.active_bones = clip->num_bones;
	a.merge_options = options;
	a.player = player;
	return h;
}

void AnimationPlayer::delete_player(PlayerHandle h)
{
	Player& p = _players[h];
	Array<HandleVectorHandle> none(_allocator);
	Array<HandleVectorHandle>& list = _player_hash.get(p.data, none);
	for (unsigned i = 0; i < list.size(); ++i) {
		if (list[i] != h)
			continue;
		// Closing the gap, rather than moving the last entry in, keeps the list in creation order.
		memmove(list.begin() + i, list.begin() + i + 1, sizeof(HandleVectorHandle) * (list.size() - i - 1));
		list.resize(list.size() - 1);
		break;
	}
	// If the clip had no entry, get returned none and there is nothing to erase.
	if (list.empty() && &list != &none)
		_player_hash.erase(p.data);
	_allocator.make_delete(p.pose);
	_allocator.deallocate(p.evaluator);
	// Last, because p refers into _players.
	_players.erase(h);
}

void AnimationPlayer::delete_animation(AnimationHandle h)
{
	KV_ASSERT(_animation_player_allow_add_remove, "");
	// The jobs still read its player, and the update still counts it: it goes
	// when they are done. Its handle is not handed out again before.
	if (_in_callback) {
		_deferred_deletions.push_back(h);
		return;
	}
	delete_animation_now(h);
}

// Drops one reference and deletes the player with the last. The player handle is copied first, as
// it lives in the animation.
void AnimationPlayer::delete_animation_now(AnimationHandle h)
{
	const PlayerHandle player = _animations[h].player;
	if (--_players[player].ref_count == 0)
		delete_player(player);
	_animations.erase(h);
}

// Calls add up until the next update consumes the sum. A negative or NaN delta fails the
// comparison and leaves dt unchanged.
void AnimationPlayer::advance_time(AnimationHandle h, float delta)
{
	KV_ASSERT(delta >= 0, "");
	if (delta >= 0)
		_animations[h].dt += delta;
}

// Time already added and not yet consumed stays in dt and is played on top: with 0.1 pending and t
// at 2, the next update jumps to 2 and runs on to 2.1.
void AnimationPlayer::set_time(AnimationHandle h, double t)
{
	KV_ASSERT(t >= 0, "");
	if (!(t >= 0))
		return;
	Animation& a = _animations[h];
	a.t = a.set_t = t;
	a.time_set = true;
}

void AnimationPlayer::set_time(AnimationHandle h, double t, int loops)
{
	set_time(h, t);
	if (t >= 0)
		_animations[h].loops = loops;
}

void AnimationPlayer::get_time(AnimationHandle h, double& t, int& loops) const
{
	const Animation& a = _animations[h];
	t = _players[a.player].display_t;
	loops = a.loops;
}

void AnimationPlayer::set_merge_options(AnimationHandle h, const MergeOptions& options)
{
	_animations[h].merge_options = options;
}

void AnimationPlayer::set_active_bones(AnimationHandle h, unsigned n) { _animations[h].active_bones = n; }

PoseInterface AnimationPlayer::pose(AnimationHandle h) const { return _players[_animations[h].player].view; }

// triggers_held is not lowered here, so a second caller still asks the evaluator, whose own count
// tells what is left.
const IdString32* AnimationPlayer::triggers(AnimationHandle h, unsigned& count)
{
	const Player& p = _players[_animations[h].player];
	if (p.triggers_held == 0) {
		count = 0;
		return nullptr;
	}
	InterleavedAnimationEvaluator& e = *p.evaluator;
	count = e.take_triggers();
	return e.triggers();
}

// Gives the animation a player that goes on from where the shared one stands. It is called only
// with at least two references, so the old player keeps one and need not be deleted.
void AnimationPlayer::split(Animation& a)
{
	const PlayerHandle old_handle = a.player;
	const PlayerHandle h = _players.new_handle();
	// The new handle may have moved the players.
	Player& old = _players[old_handle];
	Player& p = _players[h];
	// This also copies the evaluator, pose and view of the old player. All three must be replaced
	// below, or both players would write to and free the same memory.
	p = old;
	p.ref_count = 1;
	p.evaluator = interleaved_animation::make(_allocator, old.bones, reinterpret_cast<const char*>(old.data) + old.data->size);
	*p.evaluator = *old.evaluator;
	p.pose = _allocator.make_new<Pose>(_allocator, old.pose->bones);
	*p.pose = *old.pose;
	p.view = p.pose->pose_interface();
	--old.ref_count;
	a.player = h;
	_player_hash[p.data].push_back(h);
}

void AnimationPlayer::reload_animation(const AnimationResource* old_resource, const AnimationResource* new_resource)
{
	if (_in_callback) {
		// The old clip may go as soon as this returns: the jobs reading it
		// finish first; its players move once the update is done with them.
		_job_manager.wait(_evaluation);
		_deferred_reloads.push_back(Reload{old_resource, new_resource});
		return;
	}
	reload_animation_now(old_resource, new_resource);
}

// Rebuilds the players in place, so the handles in animations stay valid and the loop flag,
// references and shown time carry over. The old poses are freed, so a PoseInterface fetched
// earlier must be fetched again.
void AnimationPlayer::reload_animation_now(const AnimationResource* old_resource,
                                           const AnimationResource* new_resource)
{
	if (old_resource == new_resource || !_player_hash.has(old_resource))
		return;
	// A copy, since erasing the key destroys the list.
	Array<HandleVectorHandle> moved(_player_hash[old_resource]);
	_player_hash.erase(old_resource);
	const interleaved_animation::HeaderData header = interleaved_animation::parse_header(new_resource);
	const char* end = reinterpret_cast<const char*>(new_resource) + new_resource->size;
	for (HandleVectorHandle h : moved) {
		Player& p = _players[h];
		_allocator.make_delete(p.pose);
		_allocator.deallocate(p.evaluator);
		p.data = new_resource;
		p.reset_point = p.stream = header.reset_point;
		p.length = new_resource->length;
		p.bones = new_resource->num_bones;
		p.evaluator = interleaved_animation::make(_allocator, p.bones, end);
		p.pose = _allocator.make_new<Pose>(_allocator, static_cast<int>(p.bones));
		p.view = p.pose->pose_interface();
		p.triggers_held = 0;
		p.stream = p.evaluator->reset(p.reset_point);
	}
	// Players the new clip already had stay findable after the moved ones.
	Array<HandleVectorHandle>& list = _player_hash[new_resource];
	Array<HandleVectorHandle> kept(list);
	list = moved;
	for (HandleVectorHandle h : kept)
		list.push_back(h);
}

// Also when the callback unwinds, the update ends as it would have: the jobs
// have moved the evaluators, and the players must follow them.
class AnimationPlayer::CallbackWindow {
public:
	CallbackWindow(AnimationPlayer& player, TaskId task, unsigned n, unsigned num_animations,
	               const JobOutput* outputs, const float* consumed)
	    : _player(player), _n(n), _num_animations(num_animations), _outputs(outputs), _consumed(consumed)
	{
		// From here until the destructor clears the flag, delete_animation and reload_animation
		// queue their work.
		_player._evaluation = task;
		_player._in_callback = true;
	}
	// The order matters: the results are matched by place, so they are taken before a deletion can
	// move anything. Deletions precede reloads, so a player that lost its last animation is not
	// rebuilt first. Reloads run in the order asked for, so A to B followed by B to C ends at C.
	~CallbackWindow()
	{
		_player._job_manager.wait(_player._evaluation);
		_player._evaluation = NO_TASK;
		_player._in_callback = false;
		_player.finish_update(_n, _num_animations, _outputs, _consumed);
		for (AnimationHandle h : _player._deferred_deletions)
			_player.delete_animation_now(h);
		_player._deferred_deletions.clear();
		for (const Reload& r : _player._deferred_reloads)
			_player.reload_animation_now(r.old_resource, r.new_resource);
		_player._deferred_reloads.clear();
	}
	CallbackWindow(const CallbackWindow&) = delete;
	CallbackWindow& operator=(const CallbackWindow&) = delete;

private:
	AnimationPlayer& _player;
	unsigned _n;
	unsigned _num_animations;
	const JobOutput* _outputs;
	const float* _consumed;
};

void AnimationPlayer::update(SizedCallback<24> wait_callback)
{
	if (_animations.size() == 0)
		return;
	Profile profile("AnimationPlayer::update");

	for (unsigned i = 0; i < _animations.size(); ++i) {
		Animation& a = _animations[i];
		const Player& p = _players[a.player];
		// An animation alone on its player never splits: when two have both drifted off, the first
		// leaves, the count falls to 1 and the second keeps the player. Pending dt does not enter
		// the drift.
		if (p.ref_count >= 2 &&
		    (a.time_set || std::fabs(static_cast<float>(p.display_t - a.t)) > a.merge_options.max_drift))
			split(a);
	}

	// What the callback adds comes after these: the players and animations
	// this update works on keep their places until it is done, since
	// deletions wait for its end.
	const unsigned n = _players.size();
	const unsigned num_animations = _animations.size();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	JobInput* inputs = temp_array<JobInput>(ta, n);
	JobOutput* outputs = temp_array<JobOutput>(ta, n);
	JobData* data = temp_array<JobData>(ta, n);
	// The time each animation gave this update; what the callback adds or
	// sets is left for the next.
	float* consumed = temp_array<float>(ta, num_animations);

	for (unsigned i = 0; i < num_animations; ++i) {
		Animation& a = _animations[i];
		const Player& p = _players[a.player];
		// data, inputs and outputs are all indexed by the player's place in _players.
		JobData& d = data[_players.index_of(a.player)];
		d.active_bones = std::max(d.active_bones, a.active_bones);
		// The loop above left every animation with a set time alone on its player, so assigning
		// d.t overwrites no other share.
		if (a.time_set) {
			d.time_set = true;
			d.set_t = a.set_t;
			a.t += a.dt;
			d.t = a.t;
		} else {
			// Each animation pulls the shared time a tenth of the way towards its
			// own clock; the player's time is the mean of those pulls.
			d.t += std::max(0.0, p.display_t + a.dt + DISPLAY_LERP * (a.t - p.display_t)) / p.ref_count;
			// Only after the pull, which uses the clock from before this step. With the player at
			// 1.0, two clocks at 1.0 and 1.2 and a dt of 0.1 each, the shares are 1.1 / 2 and 1.12
			// / 2, and the player goes to 1.11.
			a.t += a.dt;
		}
		consumed[i] = a.dt;
		a.dt = 0.0f;
		a.time_set = false;
	}

	for (unsigned i = 0; i < n; ++i) {
		// The inputs hold values and pointers taken from the Player, never its own address: a
		// creation in the callback may move the players while the jobs run.
		const Player& p = _players[i];
		// A reload to fewer bones, or a caller asking for more than the clip
		// has, must not send the job past the pose.
		inputs[i] = {data[i].t,
		             p.length,
		             std::min(data[i].active_bones, p.bones),
		             p.stream,
		             p.reset_point,
		             p.pose->q,
		             p.pose->p,
		             p.evaluator,
		             static_cast<float>(data[i].set_t),
		             data[i].time_set,
		             p.loop};
	}

	_job.set_input(0, inputs, n);
	_job.set_output(1, outputs, n);
	_job.set_count(n);
	const TaskId task = _job_manager.run_job(_job, default_slice_settings());
	if (!wait_callback.exists()) {
		_job_manager.wait(task);
		finish_update(n, num_animations, outputs, consumed);
		return;
	}
	// Declared after ta and so destroyed before it: the jobs write outputs until the destructor
	// has waited, and finish_update then reads both arrays.
	CallbackWindow window(*this, task, n, num_animations, outputs, consumed);
	wait_callback();
}

void AnimationPlayer::finish_update(unsigned n, unsigned num_animations, const JobOutput* outputs,
                                    const float* consumed)
{
	for (unsigned i = 0; i < n; ++i) {
		Player& p = _players[i];
		p.stream = outputs[i].stream;
		p.display_t = outputs[i].t;
		p.triggers_held = outputs[i].triggers;
	}

	for (unsigned i = 0; i < num_animations; ++i) {
		Animation& a = _animations[i];
		// A clock the callback set starts afresh from its new time.
		if (a.time_set)
			continue;
		const Player& p = _players[a.player];
		const JobOutput& o = outputs[_players.index_of(a.player)];
		// A wrap of the player counts for every animation on it, wherever its own clock stands.
		// With a length of 1, a clock at 0.95 whose player reached 1.02 goes to -0.05, still 0.07
		// behind the player's 0.02.
		for (unsigned k = 0; k < o.loops; ++k) {
			++a.loops;
			a.t -= p.length;
		}
		const float c = a.merge_options.clock_fidelity;
		// Draws the clock towards the player's time within what c allows. With dt 0.1 and c 0.5
		// the correction lies between -0.05 and 0.1, so the clock gains 0.05 to 0.2 in this
		// update, half to twice real time.
		if (p.ref_count >= 2 && c != 1.0f) {
			const float dt = consumed[i];
			const float lo = -dt * (1.0f - c);
			const float hi = c > 0.0f ? dt * (1.0f - c) / c : FLT_MAX;
			// std::clamp needs its lower bound first, and a c above 1 would make lo positive and
			// hi negative.
			const float delta = std::clamp(static_cast<float>(p.display_t - a.t), std::min(lo, hi), std::max(lo, hi));
			a.t += delta;
		}
	}
}

}  // namespace kelvaron
