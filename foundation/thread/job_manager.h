#pragma once
// Cuts jobs into chunks, which a few thread-pool tasks and the threads waiting
// for the job claim and run, and hands back a task id at once; waiting for the
// id helps run queued tasks.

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
	// One job: what its chunks share, which of them are claimed and how
	// many have run. Kept for later jobs once the job has been waited for and
	// every pool task naming it has been taken from the queue.
	struct Block;
	// A share of a job's chunks.
	struct Range;
	struct Task {
		Block* block = nullptr;
		TaskId id = NO_TASK;
		// The waits polling the job; the last of them lets the block go and
		// removes the task.
		unsigned waiters = 0;
	};
	using Tasks = Vector<Task>;

	explicit JobManager(ThreadPool& pool);
	// Waits for every task not yet waited for, then for the pool to have taken
	// every task naming one of its chunks.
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
	// What a chunk of a kernel has been seen to take, from every few jobs'
	// first chunk, in counter ticks.
	struct KernelCost {
		static constexpr uint32_t UNMEASURED = 0xFFFFFFFFu;
		// Set once, under `_cs`.
		std::atomic<Kernel> kernel{nullptr};
		std::atomic<uint32_t> chunk_ticks{UNMEASURED};
		// Jobs run with the kernel; under `_cs`.
		uint32_t jobs = 0;
	};
	static constexpr unsigned KERNEL_COSTS = 64;
	// Under `_cs`; null when the table has no room for another kernel.
	KernelCost* kernel_cost(Kernel kernel);

	// Most tasks are found without the lock: a task sits in the slot of its
	// id while it is live, unless a task not yet waited for still held that
	// slot when it was queued; such a task goes to `_tasks`, under `_cs`.
	static constexpr unsigned TASK_SLOTS = 256;
	struct alignas(64) TaskSlot {
		// The task's id in the high half; in the low 16 bits one more than
		// the waits polling it while the task is live, 0 once the last of
		// them has let it go (or before the slot's first task).
		std::atomic<uint64_t> state{static_cast<uint64_t>(NO_TASK) << 32};
		// Set while the slot is not live, by the one thread queueing under `_cs`.
		std::atomic<Block*> block{nullptr};
		// Under `_cs`: the block of the slot's last task. It stays with the
		// slot when the task ends, and the slot's next task takes it again
		// when no pool task still names it: most jobs' blocks go to no list
		// and come from none.
		Block* kept = nullptr;
	};

	TaskId next_id();
	// Under `_cs`: the tasks of `_tasks`.
	Task* find_task(TaskId id);
	void remove_task(TaskId id);
	// Under `_cs`.
	Block* take_block();
	// Under `_cs`: the block for a job of the slot, the one it keeps if it
	// is free; `settled` is from the slot's state.
	Block* take_block(TaskSlot& slot, uint32_t settled);
	// Whether every block made is back in a list or freed: nothing names one.
	bool all_blocks_back();

	TraceAllocator _allocator;
	ThreadPool& _pool;
	// The threads that may take a job's chunks: the workers and a waiter.
	const unsigned _takers;
	CriticalSection _cs;
	TaskId _next_id;
	// The tasks that found their slot taken.
	Tasks _tasks;
	// The task definitions of the job being queued; reused under the lock.
	Array<TaskDefinition> _definitions;
	// Blocks to reuse: any thread adds to the list, only holders of `_cs` take.
	std::atomic<Block*> _free_blocks;
	// Blocks let go by holders of `_cs`, most of them by the wait that ends
	// their task: taken before the list above, without an atomic operation.
	Block* _held_free_blocks;
	// Under `_cs`: blocks ever made; the destructor waits for all of them to
	// be back in a list or with their slot.
	unsigned _made_blocks;
	KernelCost _kernel_costs[KERNEL_COSTS];
	TaskSlot _slots[TASK_SLOTS];
};

}  // namespace kelvaron
