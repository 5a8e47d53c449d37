/*
 * Spreads the transform work of many units over the thread pool and blocks until it is finished.
 * update() collects graph pointers into a padded scratch array, and its kernel fills the flags
 * slot of the same position. update_linked() instead scatters its results by linked index, into a
 * vector that must already cover those indices. Each call sets up a job object kept in the
 * manager, so calls on one manager must not overlap.
 */
#include "application/world/scene_graph_manager.h"

#include "application/world/unit.h"
#include "engine/scene/scene_graph_transform.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"

#include <climits>
#include <cstring>

namespace kelvaron {

namespace scene_graph_manager_internal {

void scene_graph_update_kernel(KernelWorkload wl)
{
	SceneGraphData* const* graphs = wl.input<SceneGraphData*>(0);
	SceneFlags* flags = wl.output<SceneFlags>(1);
	for (unsigned i = 0; i < wl.count(); ++i) {
		SceneGraphData* d = graphs[i];
		if (!d) {
			// Every entry is written, padding too: the caller's vector may hold
			// an earlier update's flags, which resizing leaves in place.
			flags[i] = SceneFlags();
			continue;
		}
		// Saved before the transform overwrites _world, so _last_world holds the previous update's
		// matrices. Graphs without that buffer skip the copy.
		if (d->_last_world)
			memcpy(static_cast<void*>(d->_last_world), d->_world, sizeof(Matrix4x4) * d->_n);
		SceneFlags changed;
		scene_graph_transform(d, d->_local, d->_parent, d->_world, &changed);
		flags[i] = changed;
	}
}

void scene_graph_update_linked_kernel(KernelWorkload wl)
{
	Unit* const* units = wl.input<Unit*>(0);
	SceneDirtyFlags* flags = wl.inline_constant<SceneDirtyFlags*>(1);
	for (unsigned i = 0; i < wl.count(); ++i) {
		// The slot comes from the unit, not from its position in the batch, so the whole vector is
		// passed as an inline constant. Two units sharing an index would write to one slot.
		const unsigned li = units[i]->linked_index().index;
		KV_ASSERT(li != UINT_MAX, "");
		if (li == UINT_MAX)
			continue;
		units[i]->scene_graph().transform_with_external(&(*flags)[li]);
	}
}

}  // namespace scene_graph_manager_internal

using namespace scene_graph_manager_internal;

namespace scene_graph_manager {

SliceSettings slice_settings() { return kelvaron::slice_settings(20, 20, 4); }

}  // namespace scene_graph_manager

SceneGraphManager::SceneGraphManager(JobManager& jm)
    : _job_manager(jm), _job("scene_graph_update_job"), _linked_job("scene_graph_update_linked_job")
{
	_job.set_kernel(&scene_graph_update_kernel);
	_linked_job.set_kernel(&scene_graph_update_linked_kernel);
}

void SceneGraphManager::update(const Vector<Unit*>& units, SceneDirtyFlags& flags)
{
	Profile profile("SceneGraphManager::update");
	const unsigned n = units.size();
	// Rounds up to a multiple of 4: 5 units give 8 slots, 8 stay 8, and 0 stays 0.
	const unsigned padded = (n + 3u) & ~3u;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	SceneGraphData** graphs =
	    padded ? static_cast<SceneGraphData**>(ta.allocate(sizeof(SceneGraphData*) * padded, 16)) : nullptr;
	for (unsigned i = 0; i < n; ++i)
		graphs[i] = &units[i]->scene_graph().data();
	for (unsigned i = n; i < padded; ++i)
		graphs[i] = nullptr;
	// Resized before begin() is taken for the job, since growing may move the storage.
	flags.resize(padded);
	_job.set_input(0, graphs, padded);
	_job.set_output(1, flags.begin(), padded);
	_job.set_count(padded);
	_job_manager.wait(_job_manager.run_job(_job, scene_graph_manager::slice_settings()));
}

void SceneGraphManager::update_linked(Unit** units, unsigned n, SceneDirtyFlags& flags)
{
	if (n == 0)
		return;
	Profile profile("SceneGraphManager::update_linked");
	_linked_job.set_input(0, units, n);
	_linked_job.set_inline_constant(1, &flags);
	_linked_job.set_count(n);
	_job_manager.wait(_job_manager.run_job(_linked_job, scene_graph_manager::slice_settings()));
}

}  // namespace kelvaron
