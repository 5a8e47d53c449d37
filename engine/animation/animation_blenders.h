#pragma once
// The world's animation blenders: one per unit with a skeleton, each with a
// writer that copies its pose into the unit's scene graph. One data-parallel
// job steps, blends and writes them all every frame; the triggers they collect
// become events for the units' flow.

#include "engine/animation/animation_blender.h"
#include "engine/event/event_stream.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/job.h"
#include "foundation/thread/workload.h"

namespace kelvaron {

class AnimationPlayer;
class BonesResource;
class JobManager;
class SceneGraph;
struct AnimationResource;

// Writes a blender's pose into the local transforms of the scene-graph nodes
// named like its bones; bone 0, the root's motion, moves the root node by the
// blender's root mode.
class AnimationBlenderToSceneGraph {
public:
	AnimationBlenderToSceneGraph(const AnimationBlender& blender, SceneGraph& scene_graph, const BonesResource& bones);
	~AnimationBlenderToSceneGraph();

	void write();
	// Asks the memory for the nodes write stores into, as the job does for
	// the next writer while it runs one.
	void prefetch() const;

	const AnimationBlender& blender() const { return _blender; }
	SceneGraph& scene_graph() { return _scene_graph; }
	// The node each bone drives, or -1.
	const Vector<int>& map() const { return _map; }

	AnimationBlenderToSceneGraph(const AnimationBlenderToSceneGraph&) = delete;
	AnimationBlenderToSceneGraph& operator=(const AnimationBlenderToSceneGraph&) = delete;

private:
	TraceAllocator _allocator;
	const AnimationBlender& _blender;
	SceneGraph& _scene_graph;
	Vector<int> _map;
};

class AnimationBlenders {
public:
	// A trigger a blender's clip passed, for the flow of the unit that owns the
	// blender (user_data). It shares its type and layout with the state
	// machines' trigger records, so consumers read both as one kind.
	struct TriggerEvent {
		static constexpr unsigned type = 0x15B691B2u;
		IdString32 trigger;
		void* user_data;
	};
	static_assert(sizeof(TriggerEvent) == 16);

	AnimationBlenders(JobManager& job_manager, AnimationPlayer& player);
	// Blenders still here are not deleted: their owners release them first.
	~AnimationBlenders();

	AnimationBlender* new_blender(SceneGraph& scene_graph, const BonesResource& bones, void* trigger_user_data);
	// The last blender takes the released one's index.
	void release_blender(AnimationBlender& blender);

	// Steps, blends and writes every blender in one job, then drops the states
	// that finished fading out. dt >= 0.
	void update(float dt);
	// Appends one record per trigger the blenders collected, in list and
	// collection order, and empties their lists.
	void trigger_events(EventStream& stream);
	void reload_animation(const AnimationResource* old_resource, const AnimationResource* new_resource);

	static void update_kernel(KernelWorkload workload);

	unsigned num_blenders() const { return _blenders.size(); }
	AnimationBlender* blender(unsigned i) { return _blenders[i]; }
	AnimationBlenderToSceneGraph* writer(unsigned i) { return _to_scene_graph[i]; }

	AnimationBlenders(const AnimationBlenders&) = delete;
	AnimationBlenders& operator=(const AnimationBlenders&) = delete;

private:
	TraceAllocator _allocator;
	AnimationPlayer& _player;
	Vector<AnimationBlender*> _blenders;
	Vector<AnimationBlenderToSceneGraph*> _to_scene_graph;
	// Per blender, set by the job: whether its step left states to remove, so
	// that the removal after the job visits only those blenders.
	Vector<uint8_t> _stop_due;
	JobManager& _job_manager;
	Job _job;
};

}  // namespace kelvaron
