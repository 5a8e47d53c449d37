#pragma once
// Recomputes the world transforms of a world's moving and linked units as jobs
// on the thread pool: one item per unit, each writing only its own unit's
// graph and its own set of changed nodes. Calls return when the job is done.

#include "engine/scene/scene_flags.h"
#include "foundation/collection/vector.h"
#include "foundation/thread/job.h"

namespace kelvaron {

class JobManager;
class Unit;

using SceneDirtyFlags = Vector<SceneFlags>;

class SceneGraphManager {
public:
	explicit SceneGraphManager(JobManager& jm);

	// Transforms every unit's graph; `flags` gets one entry per unit, at its
	// position in `units`, padded to a multiple of 4 entries. Every entry is
	// written, so a vector kept from an earlier call needs no clearing.
	void update(const Vector<Unit*>& units, SceneDirtyFlags& flags);
	// Recomputes the nodes that follow another unit's graph and merges the
	// changes into `flags` at each unit's linked index. No unit of one call may
	// be the parent of another.
	void update_linked(Unit** units, unsigned n, SceneDirtyFlags& flags);

	SceneGraphManager(const SceneGraphManager&) = delete;
	SceneGraphManager& operator=(const SceneGraphManager&) = delete;

private:
	JobManager& _job_manager;
	Job _job;
	Job _linked_job;
};

namespace scene_graph_manager {

// Both jobs: at most 20 chunks of at least 20 items, sizes a multiple of 4.
SliceSettings slice_settings();

}  // namespace scene_graph_manager

}  // namespace kelvaron
