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
	// One job's chunks and what they share: kept for later jobs once the job
	// has been waited for and every pool task naming one of its chunks has
	// been taken from the queue.
	struct Block;
	// Run once, by the thread that claims it first: the pool task queued for
	// it, or a thread waiting for its job, which runs its own job's chunks
	// before anything else in the queue.
	struct alignas(64) Chunk {
		Block* block = nullptr;
		unsigned index = 0;
		std::atomic<uint32_t> claimed{0};
		// 0 until the kernel has returned, then 1.
		std::atomic<uint32_t> signal{0};
	};
	struct Task {
		Block* block = nullptr;
		TaskId id = NO_TASK;
		// The waits polling the chunks; the last of them lets the chunks go and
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
	// Blocks of up to 2^(SIZE_CLASSES - 1) chunks are kept for reuse, one list
	// for each power of two; larger ones go back to the allocator.
	static constexpr unsigned SIZE_CLASSES = 12;
	// Blocks of up to 2^(SLOT_KEPT_CLASSES - 1) chunks stay with their task's
	// slot; a few hundred of them are a few hundred kilobytes.
	static constexpr unsigned SLOT_KEPT_CLASSES = 5;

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
		// the waits polling its chunks while the task is live, 0 once the last
		// of them has let it go (or before the slot's first task).
		std::atomic<uint64_t> state{static_cast<uint64_t>(NO_TASK) << 32};
		// Set while the slot is not live, by the one thread queueing under `_cs`.
		std::atomic<Block*> block{nullptr};
		// Under `_cs`: the block of the slot's last task, when that was a
		// small one. It stays with the slot when the task ends, and the slot's
		// next task takes it again when it fits and no pool task still names
		// one of its chunks: most jobs' blocks go to no list and come from none.
		Block* kept = nullptr;
	};

	TaskId next_id();
	// Under `_cs`: the tasks of `_tasks`.
	Task* find_task(TaskId id);
	void remove_task(TaskId id);
	// Under `_cs`.
	Block* take_block(unsigned num_chunks);
	// Under `_cs`: the block for a job of the slot, the one it keeps if it
	// fits and is free; `settled` is from the slot's state.
	Block* take_block(TaskSlot& slot, uint32_t settled, unsigned num_chunks);
	// Whether every block made is back in a list or freed: nothing names one.
	bool all_blocks_back();

	TraceAllocator _allocator;
	ThreadPool& _pool;
	CriticalSection _cs;
	TaskId _next_id;
	// The tasks that found their slot taken.
	Tasks _tasks;
	// The task definitions of the job being queued; reused under the lock.
	Array<TaskDefinition> _definitions;
	// Blocks to reuse: any thread adds to a list, only holders of `_cs` take.
	std::atomic<Block*> _free_blocks[SIZE_CLASSES];
	// Blocks let go by holders of `_cs`, most of them by the wait that ends
	// their task: taken before the lists above, without an atomic operation.
	Block* _held_free_blocks[SIZE_CLASSES];
	// Under `_cs`: blocks ever made of a kept size; the destructor waits for
	// all of them to be back in a list.
	unsigned _kept_blocks;
	// Blocks too large to keep, handed out and not yet freed.
	std::atomic<unsigned> _large_blocks;
	KernelCost _kernel_costs[KERNEL_COSTS];
	TaskSlot _slots[TASK_SLOTS];
};

}  // namespace kelvaron
