#include "foundation/thread/job_manager.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/spin_pause.h"
#include "foundation/thread/thread_platform.h"

#include <new>

namespace kelvaron {

struct JobManager::Internal {
	// Some tens of microseconds of spinning.
	static constexpr unsigned POLLS_BEFORE_YIELD = 2000;

	static void work_callback(void* argument)
	{
		Chunk& chunk = *static_cast<Chunk*>(argument);
		if (chunk.dependent_task != NO_TASK)
			chunk.job_manager->wait(chunk.dependent_task);
		chunk.kernel(KernelWorkload(chunk.workload));
		chunk.signal.store(1, std::memory_order_release);
	}

	// A task's chunks live in one block: the first chunk's address frees it.
	static void delete_chunks(Allocator& a, Array<Chunk*>& chunks)
	{
		if (chunks.empty())
			return;
		for (Chunk* c : chunks)
			c->~Chunk();
		a.deallocate(chunks[0]);
		chunks.clear();
	}
};

JobManager::JobManager(ThreadPool& pool)
    : _allocator("job_manager", memory_globals::default_allocator(), true), _pool(pool), _next_id(0),
      _tasks(_allocator), _definitions(_allocator)
{
}

JobManager::~JobManager()
{
	for (;;) {
		TaskId id;
		{
			CriticalSectionHolder hold(_cs);
			if (_tasks.empty())
				break;
			id = _tasks[0].id;
		}
		wait(id);
	}
}

TaskId next_task_id(TaskId id)
{
	// The counter must never reach the value that means no task.
	++id;
	return id == NO_TASK ? 0 : id;
}

TaskId JobManager::next_id()
{
	TaskId id = _next_id;
	_next_id = next_task_id(_next_id);
	return id;
}

TaskId JobManager::run_job(Job& job, const SliceSettings& slice_settings)
{
	Profile profile("run_job");
	unsigned n = num_chunks(job.workload().count, slice_settings);
	if (n == 0)
		return NO_TASK;

	StepProfile step;
	CriticalSectionHolder hold(_cs);
	step.step("setup");
	Task& task = _tasks.extend();
	task.id = next_id();
	task.chunks.resize(n);
	Chunk* block = static_cast<Chunk*>(_allocator.allocate(sizeof(Chunk) * n, alignof(Chunk)));
	_definitions.resize(n);
	// The chunks are the slices of `slice`, with the chunk size worked out once
	// for the job instead of once per chunk, and each workload built in place.
	const Workload& workload = job.workload();
	unsigned size = chunk_size(workload.count, slice_settings);
	for (unsigned k = 0; k < n; ++k) {
		uint64_t start = static_cast<uint64_t>(size) * k;
		unsigned offset = start < workload.count ? static_cast<unsigned>(start) : workload.count;
		unsigned remaining = workload.count - offset;
		Chunk* c = new (block + k)
		    Chunk{job.kernel(), slice_workload(workload, k, offset, size < remaining ? size : remaining), this, job.dependent_task()};
		task.chunks[k] = c;
		TaskDefinition& d = _definitions[k];
		d.callback = &Internal::work_callback;
		d.user_data = c;
		d.name = job.name();
	}
	TaskId id = task.id;
	step.step("child_tasks");
	_pool.queue_tasks(_definitions.begin(), n);
	hold.leave();
	// Not under the lock: waits that start or end meanwhile need it.
	_pool.wake_for_queued_tasks();
	return id;
}

void JobManager::wait(TaskId id)
{
	if (id == NO_TASK)
		return;
	// Every wait that finds the task polls its chunks; the last one to finish
	// frees them. A wait that returned while another thread still waited would
	// let the other chunks of a dependent job run before their dependency, and a
	// wait that polled the first waiter's bookkeeping instead of the chunks could
	// never end when it is nested inside that first wait on the same thread.
	Chunk* const* chunks;
	unsigned n;
	{
		CriticalSectionHolder hold(_cs);
		Task* task = find_task(id);
		if (!task)
			return;
		++task->waiters;
		chunks = task->chunks.begin();
		n = task->chunks.size();
	}

	// With nothing queued the chunks left are running elsewhere: spin on their
	// signals with the processor told so, and only after a while give the
	// processor away between looks, in case a thread running one of them waits
	// for it.
	unsigned idle_polls = 0;
	for (unsigned i = 0; i < n; ++i) {
		while (chunks[i]->signal.load(std::memory_order_acquire) == 0) {
			if (_pool.do_work()) {
				idle_polls = 0;
			} else if (++idle_polls < Internal::POLLS_BEFORE_YIELD) {
				thread_platform::spin_pause();
			} else {
				thread_platform::yield();
			}
		}
	}

	Array<Chunk*> done(_allocator);
	{
		CriticalSectionHolder hold(_cs);
		Task* task = find_task(id);
		if (--task->waiters == 0) {
			done.swap(task->chunks);
			remove_task(id);
		}
	}
	Internal::delete_chunks(_allocator, done);
}

JobManager::Task* JobManager::find_task(TaskId id)
{
	for (Task& t : _tasks)
		if (t.id == id)
			return &t;
	return nullptr;
}

void JobManager::remove_task(TaskId id)
{
	for (unsigned i = 0; i < _tasks.size(); ++i) {
		if (_tasks[i].id != id)
			continue;
		Task& last = _tasks[_tasks.size() - 1];
		if (&last != &_tasks[i]) {
			_tasks[i].chunks.swap(last.chunks);
			_tasks[i].id = last.id;
			_tasks[i].waiters = last.waiters;
		}
		_tasks.pop_back();
		return;
	}
}

}  // namespace kelvaron
