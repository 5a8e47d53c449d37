#pragma once
// Cuts jobs into chunks, runs every chunk as a thread-pool task and hands back a
// task id at once; waiting for the id helps run queued tasks.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/job.h"
#include "foundation/thread/thread_pool.h"

#include <atomic>

namespace kelvaron {

// The id handed out after `id`; it wraps to 0 before it would reach NO_TASK.
TaskId next_task_id(TaskId id);

// Any thread may run jobs and wait, pool workers inside a kernel too; kernels of
// one job run at the same time, each on its own ranges of the streams.
class JobManager {
public:
	struct Chunk {
		Kernel kernel = nullptr;
		Workload workload;
		JobManager* job_manager = nullptr;
		TaskId dependent_task = NO_TASK;
		// 0 until the kernel has returned, then 1.
		std::atomic<uint32_t> signal{0};
	};
	struct Task {
		Array<Chunk*> chunks;
		TaskId id = NO_TASK;
		// The waits polling the chunks; the last of them frees the chunks and
		// removes the task.
		unsigned waiters = 0;
		explicit Task(Allocator& a) : chunks(a) {}
		Task& operator=(const Task& o)
		{
			chunks = o.chunks;
			id = o.id;
			waiters = o.waiters;
			return *this;
		}
	};
	using Tasks = Vector<Task>;

	explicit JobManager(ThreadPool& pool);
	// Waits for every task not yet waited for.
	~JobManager();

	// NO_TASK when the job has no items; never waits.
	TaskId run_job(Job& job, const SliceSettings& slice);
	// Returns once every chunk of the task has run; later waits on the same id
	// return at once.
	void wait(TaskId id);
	ThreadPool& thread_pool() { return _pool; }

	JobManager(const JobManager&) = delete;
	JobManager& operator=(const JobManager&) = delete;

	struct Internal;

private:
	TaskId next_id();
	Task* find_task(TaskId id);
	void remove_task(TaskId id);

	TraceAllocator _allocator;
	ThreadPool& _pool;
	CriticalSection _cs;
	TaskId _next_id;
	Tasks _tasks;
	// The task definitions of the job being queued; reused under the lock.
	Array<TaskDefinition> _definitions;
};

}  // namespace kelvaron
