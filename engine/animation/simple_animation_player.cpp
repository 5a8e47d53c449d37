/*
 * Plays clips on scene graphs, at most one per pair of graph and node table, and writes their
 * poses into the graphs' nodes. Entries sit densely in _playing, and _scene_graph_index maps each
 * pair to its position there, so an add, move or removal has to update both. step_animations moves
 * each entry's clock together with its animation in _player; write_scene_graphs then copies the
 * poses out. Graph, clip and node table are held by pointer and must stay valid while the entry
 * plays, and _player must outlive this object.
 */
#include "engine/animation/simple_animation_player.h"

#include "engine/animation/animation_resource.h"
#include "engine/scene/scene_graph.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix3x3.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kelvaron {

namespace simple_animation_player_internal {

// Indices gathered per pass of stop_all; a graph with more animations takes
// further passes.
constexpr unsigned MAX_TO_REMOVE = 16;

// Ranges and speeds come from flow graphs and scripts' variables too: a time
// below 0 reads as 0 and one that is not finite as not given, a speed that is
// not finite as 0, so that no clip's clock runs below 0 or turns NaN.
SimpleAnimationPlayer::PlayParameters usable(const SimpleAnimationPlayer::PlayParameters& given)
{
	SimpleAnimationPlayer::PlayParameters p = given;
	for (float* t : {&p.from, &p.to, &p.t}) {
		// FLT_MAX stands for a time that was not given; play compares with it exactly before
		// filling in a default.
		if (!std::isfinite(*t))
			*t = FLT_MAX;
		else if (*t < 0.0f)
			*t = 0.0f;
	}
	if (!std::isfinite(p.speed))
		p.speed = 0.0f;
	return p;
}

}  // namespace simple_animation_player_internal

using namespace simple_animation_player_internal;

SimpleAnimationPlayer::SimpleAnimationPlayer(JobManager&, AnimationPlayer& player)
    : _allocator("simple_animation_player", memory_globals::default_allocator(), true), _player(player),
      _playing(_allocator), _scene_graph_index(_allocator)
{
}

SimpleAnimationPlayer::~SimpleAnimationPlayer()
{
	clear();
	_playing.reset();
}

SimpleAnimationPlayer::PlayingAnimation* SimpleAnimationPlayer::find(SceneGraph* graph, const int32_t* nodes)
{
	auto it = _scene_graph_index.find(MapKey{graph, nodes});
	return it == _scene_graph_index.end() ? nullptr : &_playing[it->second];
}

const SimpleAnimationPlayer::PlayingAnimation* SimpleAnimationPlayer::find(SceneGraph* graph,
                                                                         const int32_t* nodes) const
{
	auto it = _scene_graph_index.find(MapKey{graph, nodes});
	return it == _scene_graph_index.end() ? nullptr : &_playing[it->second];
}

void SimpleAnimationPlayer::play(SceneGraph* graph, const AnimationResource* clip, const int32_t* nodes,
                                 const PlayParameters& given, const AnimationPlayer::MergeOptions& merge_options)
{
	const PlayParameters params = usable(given);
	if (PlayingAnimation* a = find(graph, nodes)) {
		PlayParameters p = params;
		// For a pair already playing, what is not given comes from the running entry: playback
		// goes on from its present time towards its old target.
		if (p.from == FLT_MAX)
			p.from = a->t;
		if (p.to == FLT_MAX)
			p.to = a->params.to;
		if (p.t == FLT_MAX)
			p.t = p.from;
		a->params = p;
		a->t = p.t;
		// A start beyond the target in the playing direction is pulled onto it: at speed 1 with to
		// = 2, t = 3 becomes 2, and without looping the next step ends the entry.
		if (p.speed > 0.0f && a->t > p.to)
			a->t = p.to;
		else if (p.speed < 0.0f && a->t < p.to)
			a->t = p.to;
		_player.set_time(a->handle, a->t);
		return;
	}

	PlayingAnimation a;
	a.params = params;
	a.scene_graph = graph;
	a.animation_data = clip;
	a.num_bones = clip->num_bones;
	a.bones_to_scene_graph = nodes;
	if (a.params.from == FLT_MAX)
		a.params.from = 0.0f;
	if (a.params.to == FLT_MAX)
		a.params.to = clip->length;
	if (a.params.t == FLT_MAX)
		a.params.t = a.params.from;
	a.handle = _player.new_animation(clip, false, merge_options);
	a.t = 0.0f;
	if (a.params.t != 0.0f) {
		a.t = a.params.t;
		_player.set_time(a.handle, a.t);
	}
	_playing.push_back(a);
	_scene_graph_index[MapKey{graph, nodes}] = _playing.size() - 1;
}

void SimpleAnimationPlayer::remove(unsigned i)
{
	_player.delete_animation(_playing[i].handle);
	// The key is copied before the slot is overwritten. With entries A, B, C, removing 0 puts C in
	// slot 0 and sets C's index to 0, then drops A's key and the last slot.
	const MapKey removed{_playing[i].scene_graph, _playing[i].bones_to_scene_graph};
	const unsigned last = _playing.size() - 1;
	if (i != last) {
		_playing[i] = _playing[last];
		_scene_graph_index[MapKey{_playing[i].scene_graph, _playing[i].bones_to_scene_graph}] = i;
	}
	_scene_graph_index.erase(removed);
	_playing.pop_back();
}

void SimpleAnimationPlayer::stop(SceneGraph* graph, const int32_t* nodes)
{
	auto it = _scene_graph_index.find(MapKey{graph, nodes});
	if (it != _scene_graph_index.end())
		remove(it->second);
}

// Removing in descending order: the entry that a removal moves into the hole
// always comes from above every index still to go, so none is skipped and no
// index points past the end.
void SimpleAnimationPlayer::stop_all(SceneGraph* graph)
{
	for (;;) {
		unsigned to_remove[MAX_TO_REMOVE];
		unsigned to_remove_count = 0;
		// upper_bound starts after the pair with null nodes, so that pair is looked up on its own
		// below once there is room. Twenty other entries take a pass of 16, a pass of 4 and an
		// empty pass that returns.
		for (auto it = _scene_graph_index.upper_bound(MapKey{graph, nullptr});
		     it != _scene_graph_index.end() && it->first.graph == graph && to_remove_count < MAX_TO_REMOVE; ++it)
			to_remove[to_remove_count++] = it->second;
		if (to_remove_count < MAX_TO_REMOVE) {
			auto null_nodes = _scene_graph_index.find(MapKey{graph, nullptr});
			if (null_nodes != _scene_graph_index.end())
				to_remove[to_remove_count++] = null_nodes->second;
		}
		if (to_remove_count == 0)
			return;
		std::sort(to_remove, to_remove + to_remove_count, [](unsigned a, unsigned b) { return a > b; });
		for (unsigned k = 0; k < to_remove_count; ++k)
			remove(to_remove[k]);
	}
}

bool SimpleAnimationPlayer::is_playing(SceneGraph* graph, const int32_t* nodes) const
{
	return find(graph, nodes) != nullptr;
}

bool SimpleAnimationPlayer::is_any_playing(SceneGraph* graph) const
{
	if (_scene_graph_index.has(MapKey{graph, nullptr}))
		return true;
	auto it = _scene_graph_index.upper_bound(MapKey{graph, nullptr});
	return it != _scene_graph_index.end() && it->first.graph == graph;
}

float SimpleAnimationPlayer::time(SceneGraph* graph, const int32_t* nodes) const
{
	const PlayingAnimation* a = find(graph, nodes);
	return a ? a->t : 0.0f;
}

float SimpleAnimationPlayer::speed(SceneGraph* graph, const int32_t* nodes) const
{
	const PlayingAnimation* a = find(graph, nodes);
	return a ? a->params.speed : 0.0f;
}

void SimpleAnimationPlayer::reverse(SceneGraph* graph, const int32_t* nodes)
{
	PlayingAnimation* a = find(graph, nodes);
	if (!a)
		return;
	std::swap(a->params.from, a->params.to);
	a->params.speed = -a->params.speed;
}

void SimpleAnimationPlayer::step_animations(float dt)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<SizedCallback<56>> callbacks(ta);

	for (unsigned i = 0; i < _playing.size();) {
		const PlayingAnimation& a = _playing[i];
		// Exact equality works because the stepping below assigns params.to itself on arrival.
		// Removal waits for the following step, so the final pose can still be written out in
		// between.
		if (a.t == a.params.to && !a.params.loop) {
			if (a.params.callback.exists())
				callbacks.push_back(a.params.callback);
			// The last entry moves into slot i, so i stays where it is to examine that one next.
			remove(i);
		} else {
			++i;
		}
	}

	for (PlayingAnimation& a : _playing) {
		const float speed = a.params.speed;
		if (a.params.loop && ((speed > 0.0f && a.t >= a.params.to) || (speed < 0.0f && a.t <= a.params.to))) {
			// Overshoot is dropped: in a range of 0 to 1, a clock at 1.1 restarts at 0 and then
			// takes this step.
			a.t = a.params.from;
			_player.set_time(a.handle, a.t);
		}
		// A speed and a step each finite may still overflow together.
		const float product = speed * dt;
		const float step = std::isfinite(product) ? product : 0.0f;
		const float next = a.t + step;
		if (speed >= 0.0f) {
			if (next <= a.params.to || a.params.loop) {
				_player.advance_time(a.handle, step);
				a.t = next;
			} else if (a.t <= a.params.to) {
				// At 0.9 with to = 1 and a step of 0.2, only the remaining 0.1 is played and the
				// clock lands exactly on 1.
				_player.advance_time(a.handle, a.params.to - a.t);
				a.t = a.params.to;
			} else {
				// A start past the range's end: the clock cannot run back.
				a.t = a.params.to;
				_player.set_time(a.handle, a.t);
			}
		} else {
			if (next >= a.params.to || a.params.loop)
				a.t = std::max(next, 0.0f);
			else
				a.t = a.params.to;
			// Going backwards, the time is set instead of advanced, and a looping clock is held at
			// 0 or above until the next step restarts it.
			_player.set_time(a.handle, a.t);
		}
	}

	// Run last and from copies, so a callback may play or stop animations without disturbing the
	// loops over _playing. An entry removed through stop does not have its callback called.
	for (SizedCallback<56>& c : callbacks)
		c();
}

void SimpleAnimationPlayer::write_scene_graphs()
{
	for (const PlayingAnimation& a : _playing) {
		const PoseInterface pose = _player.pose(a.handle);
		const unsigned n = std::min(a.num_bones, pose.n);
		for (unsigned i = 0; i < n; ++i) {
			const int node = a.bones_to_scene_graph[i];
			// Bones mapped to node 0 or to a negative number leave the graph untouched.
			if (node > 0)
				a.scene_graph->set_local(node, local_transform(matrix3x3(pose.q[i]), pose.p[i]));
		}
	}
}

void SimpleAnimationPlayer::clear()
{
	// Taking the last entry each time means no other entry has to be moved or indexed again.
	while (_playing.size())
		remove(_playing.size() - 1);
}

}  // namespace kelvaron
