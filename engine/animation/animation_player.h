#pragma once
// The world's shared evaluator of animation clips. Callers (blenders, the
// node animation player) create an animation of a clip and drive its clock;
// once per frame `update` evaluates the clips in jobs and each animation then
// has a pose and the triggers it passed. Animations of one clip whose clocks
// are close enough may share a player (one evaluator, one stream position, one
// pose), so a crowd playing one clip pays for one evaluation.
//
// Bone 0 of every pose is not the root's transform but its motion since the
// previous evaluation; the blenders' writers apply it by their root mode.

#include "engine/animation/pose.h"
#include "foundation/collection/array.h"
#include "foundation/collection/callback.h"
#include "foundation/collection/handle_vector.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/id_string.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/job.h"

namespace kelvaron {

class InterleavedAnimationEvaluator;
class JobManager;
struct AnimationResource;

namespace animation_player_job {
struct JobOutput;
}

using AnimationHandle = HandleVectorHandle;
using PlayerHandle = HandleVectorHandle;

// Cleared by the blenders while their job reads the players' poses: no
// animation may be created or deleted meanwhile.
extern bool _animation_player_allow_add_remove;

class AnimationPlayer {
public:
	// When animations of one clip share a player. The defaults never share.
	struct MergeOptions {
		// A new animation may join a player whose time lies strictly between 0
		// and this.
		float max_start_time = 0.0f;
		// A shared animation whose clock is further than this from its player's
		// time gets a player of its own.
		float max_drift = 0.0f;
		// In (0, 1]: below 1 a shared animation's clock may run between c and
		// 1/c times real time to converge on its player.
		float clock_fidelity = 1.0f;
	};

	struct Animation {
		// The animation's own clock, kept within the clip by subtracting the
		// length at each completed loop.
		double t = 0.0;
		int loops = 0;
		// Time added since the last update.
		float dt = 0.0f;
		bool time_set = false;
		double set_t = 0.0;
		unsigned active_bones = 0;
		MergeOptions merge_options;
		PlayerHandle player;
	};

	struct Player {
		unsigned ref_count = 0;
		const AnimationResource* data = nullptr;
		const char* stream = nullptr;
		const char* reset_point = nullptr;
		unsigned bones = 0;
		float length = 0.0f;
		bool loop = false;
		InterleavedAnimationEvaluator* evaluator = nullptr;
		Pose* pose = nullptr;
		// The pose's arrays, kept here so that its readers (every blender, each
		// frame) reach them without going through the pose.
		PoseInterface view = {0, nullptr, nullptr};
		// How many triggers the evaluator held after the last update: most
		// players passed none, and their takers then need not reach the
		// evaluator. The evaluator's own count stays the one taken.
		unsigned triggers_held = 0;
		// The time the pose shows.
		double display_t = 0.0;
	};

	explicit AnimationPlayer(JobManager& job_manager);
	// Frees every player's evaluator and pose, whatever animations remain.
	~AnimationPlayer();

	// At time 0, every bone of the clip active.
	AnimationHandle new_animation(const AnimationResource* clip, bool loop, const MergeOptions& options);
	void delete_animation(AnimationHandle h);

	// delta >= 0.
	void advance_time(AnimationHandle h, float delta);
	// t >= 0; the animation gets a player of its own at the next update and its
	// root motion is measured from t, never across the jump.
	void set_time(AnimationHandle h, double t);
	void set_time(AnimationHandle h, double t, int loops);
	// t is the time the pose shows (set_time shows only after the next update).
	void get_time(AnimationHandle h, double& t, int& loops) const;
	void set_merge_options(AnimationHandle h, const MergeOptions& options);
	// How many bones, from the first, this animation needs evaluated; more
	// than the clip has counts as all of them.
	void set_active_bones(AnimationHandle h, unsigned n);

	// The player's pose, one entry per bone of the clip.
	PoseInterface pose(AnimationHandle h) const;
	// The triggers the animation's player passed since they were last taken.
	// They belong to the player: of animations sharing one, the first caller
	// takes them all.
	const IdString32* triggers(AnimationHandle h, unsigned& count);

	// Hot reload: every player of old plays new from its clock, with new's bones.
	void reload_animation(const AnimationResource* old_resource, const AnimationResource* new_resource);

	// Evaluates every player for this frame in jobs; `wait_callback`, when set,
	// runs on this thread while they run. Without animations nothing runs.
	// The callback may create, delete and reload animations and set or
	// advance their clocks: creations and clock changes take effect at the
	// next update, deletions and reloads once the jobs are done.
	void update(SizedCallback<24> wait_callback);

	unsigned num_animations() const { return _animations.size(); }
	unsigned num_players() const { return _players.size(); }
	const Animation& animation(AnimationHandle h) const { return _animations[h]; }

	AnimationPlayer(const AnimationPlayer&) = delete;
	AnimationPlayer& operator=(const AnimationPlayer&) = delete;

private:
	PlayerHandle get_player(const AnimationResource* clip, bool loop, float lo, float hi, double start);
	PlayerHandle new_player(const AnimationResource* clip, bool loop, double start);
	void split(Animation& a);
	void delete_player(PlayerHandle h);
	void delete_animation_now(AnimationHandle h);
	void reload_animation_now(const AnimationResource* old_resource, const AnimationResource* new_resource);
	// Takes the jobs' results for the first `n` players and `num_animations`
	// animations, which the update started them with.
	void finish_update(unsigned n, unsigned num_animations, const animation_player_job::JobOutput* outputs,
	                   const float* consumed);

	// Open while update's callback runs beside the jobs; closing it waits for
	// them and carries out what the callback had to leave until then.
	class CallbackWindow;

	struct Reload {
		const AnimationResource* old_resource;
		const AnimationResource* new_resource;
	};

	TraceAllocator _allocator;
	HandleVector<Animation> _animations;
	HandleVector<Player> _players;
	// For each clip, its players in creation order.
	HashMap<const AnimationResource*, Array<HandleVectorHandle>> _player_hash;
	JobManager& _job_manager;
	Job _job;
	// The jobs of the update whose callback is running, or NO_TASK: the jobs
	// read the players' evaluators, poses and clips, and the rest of the
	// update indexes its results by the players it started them with.
	TaskId _evaluation;
	bool _in_callback;
	Array<AnimationHandle> _deferred_deletions;
	Array<Reload> _deferred_reloads;
};

}  // namespace kelvaron
