#pragma once
// Node animations of units: clips played straight onto scene-graph nodes,
// without blending. A node animation is known by its (scene graph, node list)
// pair, the node list giving the node each bone of the clip drives; it plays a
// range of the clip forwards or backwards, once or looping, and calls back
// when a range played once has ended. The world's animation player evaluates
// the clip; this player keeps the time and writes the poses.
//
// Main thread only, outside the animation player's job. Graphs and node lists
// are borrowed: a graph's animations are stopped before it goes.

#include "engine/animation/animation_player.h"
#include "foundation/collection/callback.h"
#include "foundation/collection/map.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"

#include <cfloat>
#include <cstdint>

namespace kelvaron {

class JobManager;
class SceneGraph;
struct AnimationResource;

class SimpleAnimationPlayer {
public:
	// FLT_MAX marks a value as not given.
	struct PlayParameters {
		float from = FLT_MAX;
		// Below from when playing backwards.
		float to = FLT_MAX;
		// The starting time.
		float t = FLT_MAX;
		float speed = 1.0f;
		bool loop = false;
		// Called once the range, played once, has ended.
		SizedCallback<56> callback;
	};

	struct MapKey {
		SceneGraph* graph = nullptr;
		const int32_t* bones_to_scene_graph = nullptr;
		bool operator<(const MapKey& o) const
		{
			return graph != o.graph ? graph < o.graph : bones_to_scene_graph < o.bones_to_scene_graph;
		}
		bool operator==(const MapKey& o) const
		{
			return graph == o.graph && bones_to_scene_graph == o.bones_to_scene_graph;
		}
	};

	struct PlayingAnimation {
		PlayParameters params;
		SceneGraph* scene_graph = nullptr;
		const AnimationResource* animation_data = nullptr;
		uint32_t num_bones = 0;
		// Bone i drives node bones_to_scene_graph[i] when that is above 0.
		const int32_t* bones_to_scene_graph = nullptr;
		AnimationHandle handle;
		// Kept within the range.
		float t = 0.0f;
	};

	SimpleAnimationPlayer(JobManager& job_manager, AnimationPlayer& player);
	~SimpleAnimationPlayer();

	// Starts the node animation of (graph, nodes) or, when it plays, gives it
	// the new range, speed, loop flag and callback (its clip stays).
	void play(SceneGraph* graph, const AnimationResource* clip, const int32_t* nodes, const PlayParameters& params,
	          const AnimationPlayer::MergeOptions& merge_options);
	void stop(SceneGraph* graph, const int32_t* nodes);
	void stop_all(SceneGraph* graph);
	bool is_playing(SceneGraph* graph, const int32_t* nodes) const;
	bool is_any_playing(SceneGraph* graph) const;
	// 0 when (graph, nodes) does not play.
	float time(SceneGraph* graph, const int32_t* nodes) const;
	float speed(SceneGraph* graph, const int32_t* nodes) const;
	// Plays the range the other way.
	void reverse(SceneGraph* graph, const int32_t* nodes);

	// Before the animation player's update: finishes, wraps and advances.
	void step_animations(float dt);
	// After it: every pose into its nodes.
	void write_scene_graphs();
	void clear();

	unsigned num_playing() const { return _playing.size(); }

	SimpleAnimationPlayer(const SimpleAnimationPlayer&) = delete;
	SimpleAnimationPlayer& operator=(const SimpleAnimationPlayer&) = delete;

private:
	PlayingAnimation* find(SceneGraph* graph, const int32_t* nodes);
	const PlayingAnimation* find(SceneGraph* graph, const int32_t* nodes) const;
	void remove(unsigned i);

	TraceAllocator _allocator;
	AnimationPlayer& _player;
	Vector<PlayingAnimation> _playing;
	Map<MapKey, uint32_t> _scene_graph_index;
};

}  // namespace kelvaron
