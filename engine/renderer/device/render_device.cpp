#include "engine/renderer/device/render_device.h"

#include "engine/renderer/device/command_sort.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"

#include <algorithm>
#include <utility>

namespace kelvaron {

namespace render_device_internal {

using Command = RenderContext::Command;

// The contexts' commands, in context and recording order, sorted stably by
// key into `commands`. The sort's first pass reads the contexts' own
// commands, so they are not first copied into one list: the frame's commands
// are read and written once less, which is a third of the traffic of a sort
// on two key bytes. After an odd number of passes the list is the scratch
// storage, swapped in.
void sort_contexts(RenderDevice::Commands& commands, RenderDevice::Commands& scratch, unsigned count, unsigned n,
                   RenderContext** contexts)
{
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	command_sort::Run* runs =
	    static_cast<command_sort::Run*>(ta.allocate(sizeof(command_sort::Run) * n, alignof(command_sort::Run)));
	for (unsigned i = 0; i < n; ++i) {
		const RenderDevice::Commands& c = std::as_const(*contexts[i]).commands();
		runs[i] = command_sort::Run{c.begin(), c.size()};
	}
	commands.resize(count);
	scratch.resize(count);
	if (command_sort::sort_runs_into_either(runs, n, count, commands.begin(), scratch.begin()) != commands.begin())
		commands.swap(scratch);
}

// Below this many commands in contexts not yet in key order, this thread
// sorts them itself rather than hand them to a job.
constexpr unsigned SORTED_HERE_COMMANDS = 2048;

void sort_contexts_kernel(KernelWorkload workload)
{
	RenderContext* const* contexts = workload.input<RenderContext*>(0);
	if (!contexts)
		return;
	for (unsigned i = 0; i < workload.count(); ++i)
		contexts[i]->sort_commands();
}

// Each context's commands put in key order where they are (most come so from
// their recording), then merged by key range on the job manager's threads.
void merge_contexts(RenderDevice::Commands& commands, RenderDevice::Commands& scratch, unsigned count, unsigned n,
                    RenderContext** contexts, unsigned pieces, JobManager& jobs)
{
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	RenderContext** unsorted = static_cast<RenderContext**>(ta.allocate(sizeof(RenderContext*) * n, alignof(void*)));
	unsigned n_unsorted = 0, unsorted_commands = 0;
	for (unsigned i = 0; i < n; ++i)
		if (!contexts[i]->commands_sorted()) {
			unsorted[n_unsorted++] = contexts[i];
			unsorted_commands += std::as_const(*contexts[i]).commands().size();
		}
	if (unsorted_commands <= SORTED_HERE_COMMANDS) {
		for (unsigned i = 0; i < n_unsorted; ++i)
			unsorted[i]->sort_commands();
	} else {
		// A context listed twice is sorted once: no two chunks write it.
		std::sort(unsorted, unsorted + n_unsorted);
		n_unsorted = static_cast<unsigned>(std::unique(unsorted, unsorted + n_unsorted) - unsorted);
		Job job("sort_contexts");
		job.set_kernel(&sort_contexts_kernel);
		job.set_input(0, unsorted, n_unsorted);
		job.set_count(n_unsorted);
		jobs.wait(jobs.run_job(job, slice_settings(0, 1, 1)));
	}
	command_sort::Run* runs =
	    static_cast<command_sort::Run*>(ta.allocate(sizeof(command_sort::Run) * n, alignof(command_sort::Run)));
	unsigned n_runs = 0;
	for (unsigned i = 0; i < n; ++i) {
		// One left open for a state command cannot be sorted.
		if (!contexts[i]->commands_sorted()) {
			sort_contexts(commands, scratch, count, n, contexts);
			return;
		}
		const RenderDevice::Commands& c = std::as_const(*contexts[i]).commands();
		if (!c.empty())
			runs[n_runs++] = command_sort::Run{c.begin(), c.size()};
	}
	commands.resize(count);
	scratch.resize(count);
	command_sort::merge_sorted_runs(runs, n_runs, count, commands.begin(), scratch.begin(), pieces, jobs);
}

}  // namespace render_device_internal

RenderDevice::RenderDevice()
    : _handle_allocator(nullptr),
      _render_context_allocator(nullptr),
      _allocator("RenderDevice", memory_globals::default_allocator(), true),
      _back_buffer(nullptr),
      _render_contexts(_allocator),
      _unused_render_contexts(_allocator),
      _render_targets(_allocator)
{
	_render_context_allocator = &_allocator;
	_handle_allocator = _allocator.make_new<RenderResourceHandleAllocator>(_allocator);
	_back_buffer = _allocator.make_new<BackBufferWrapper>();
	_unused_render_contexts.reserve(MAX_UNUSED_RENDER_CONTEXTS);
}

RenderDevice::~RenderDevice()
{
	_allocator.make_delete(_handle_allocator);
	_allocator.make_delete(_back_buffer);
	destroy_render_contexts();
}

RenderContext* RenderDevice::new_context()
{
	CriticalSectionHolder hold(_render_context_cs);
	if (!_unused_render_contexts.empty()) {
		RenderContext* rc = _unused_render_contexts.front();
		_unused_render_contexts.pop_front();
		return rc;
	}
	RenderContext* rc = _allocator.make_new<RenderContext>(*_render_context_allocator);
	_render_contexts.push_back(rc);
	return rc;
}

void RenderDevice::release_context(RenderContext* rc)
{
	CriticalSectionHolder hold(_render_context_cs);
	rc->reset();
	if (_unused_render_contexts.size() >= MAX_UNUSED_RENDER_CONTEXTS) {
		RenderContext* oldest = _unused_render_contexts.front();
		_unused_render_contexts.pop_front();
		_render_contexts.erase(oldest);
		_allocator.make_delete(oldest);
	}
	_unused_render_contexts.push_back(rc);
}

void RenderDevice::release_resource_context(RenderResourceContext* rrc) { _allocator.make_delete(rrc); }

void RenderDevice::destroy_render_contexts()
{
	CriticalSectionHolder hold(_render_context_cs);
	for (RenderContext* rc : _render_contexts)
		_allocator.make_delete(rc);
	_render_contexts.clear();
	_unused_render_contexts.clear();
}

void RenderDevice::register_render_target(RenderTarget* rt)
{
	if (rt->type == RenderResource::DEPENDENT_RENDER_TARGET)
		static_cast<DependentRenderTarget*>(rt)->update_properties(this);
	RenderTarget** rit = _render_targets.find(rt);
	KV_ASSERT(rit == _render_targets.end(), "");
	if (rit == _render_targets.end())
		_render_targets.push_back(rt);
}

void RenderDevice::unregister_render_target(RenderTarget* rt)
{
	RenderTarget** rit = _render_targets.find(rt);
	KV_ASSERT(rit != _render_targets.end(), "");
	if (rit != _render_targets.end())
		_render_targets.erase(rit);
}

void RenderDevice::prepare_command_list(Commands& commands, Commands& scratch, unsigned n, RenderContext** contexts,
                                        JobManager* jobs)
{
	Profile profile("prepare_command_list");
	commands.clear();
	unsigned total = 0;
	for (unsigned i = 0; i < n; ++i)
		total += std::as_const(*contexts[i]).commands().size();
	if (total == 0)
		return;
	const unsigned pieces = jobs ? command_sort::merge_pieces(total, *jobs) : 1;
	if (pieces < 2)
		render_device_internal::sort_contexts(commands, scratch, total, n, contexts);
	else
		render_device_internal::merge_contexts(commands, scratch, total, n, contexts, pieces, *jobs);
}

}  // namespace kelvaron
