#pragma once
// Node animations of units: clips that move scene-graph nodes directly,
// stepped by the world and written into the nodes' local transforms.
//
// No node animation plays yet.

namespace kelvaron {

class AnimationPlayer;
class JobManager;
class SceneGraph;

class SimpleAnimationPlayer {
public:
	SimpleAnimationPlayer(JobManager& job_manager, AnimationPlayer& player)
	    : _job_manager(job_manager), _player(player), _steps(0)
	{
	}

	void step_animations(float dt) { ++_steps; }
	void write_scene_graphs() {}
	void stop_all(SceneGraph* scene_graph) {}
	bool is_any_playing(SceneGraph* scene_graph) const { return false; }

	unsigned steps() const { return _steps; }

	SimpleAnimationPlayer(const SimpleAnimationPlayer&) = delete;
	SimpleAnimationPlayer& operator=(const SimpleAnimationPlayer&) = delete;

private:
	JobManager& _job_manager;
	AnimationPlayer& _player;
	unsigned _steps;
};

}  // namespace kelvaron
