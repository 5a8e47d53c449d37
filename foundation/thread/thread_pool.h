#pragma once
// Runs small tasks (a function and its argument) on a fixed set of worker
// threads; threads that wait for something help run queued tasks meanwhile.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/event.h"
#include "foundation/thread/thread_manager.h"

#include <atomic>

namespace kelvaron {

class Profiler;

using TaskCallback = void (*)(void*);

struct TaskDefinition {
	TaskCallback callback = nullptr;
	void* user_data = nullptr;
	// The profiler scope around the work; not copied.
	const char* name = nullptr;
};

// Any thread may add and run tasks. Tasks run with no pool lock held, so a task
// may add tasks or run queued ones itself.
class ThreadPool {
public:
	// An idle worker spins this long, in seconds, watching the queue before it
	// sleeps on its event; a job's next chunks usually come sooner than a
	// sleeping thread could be woken and scheduled, and the serial steps
	// between the jobs of a frame are shorter.
	static constexpr double IDLE_SPIN = 0.001;
	// For the first part of that spin it only pauses between looks; after it,
	// it gives the processor to any other thread that wants it between looks,
	// so that a pool on a busy machine does not keep the threads with work
	// from running.
	static constexpr double IDLE_PAUSE_SPIN = 0.00002;
	// Queued tasks taken without the lock; more wait behind them in order.
	static constexpr unsigned RING_SIZE = 2048;

	struct Thread {
		Allocator& allocator;
		ThreadID thread_id = 0;
		ThreadPool* pool = nullptr;
		Profiler* profiler = nullptr;
		// Its place among the pool's workers, from 0.
		unsigned number = 0;
		Event event;
		std::atomic<bool> quit{false};
		// Set by the worker just before it sleeps on `event`; cleared by the one
		// thread that takes it upon itself to wake the worker, or by the worker
		// once it is awake.
		std::atomic<bool> sleeping{false};

		explicit Thread(Allocator& a) : allocator(a), event(false, false, "thread pool worker work available") {}
	};

	// Starts size workers.
	ThreadPool(unsigned size, ThreadManager& thread_manager, Profiler& profiler);
	// Stops and joins the workers; tasks still queued never run.
	~ThreadPool();

	// Appends the tasks in order and wakes a sleeping worker unless an idle one
	// is still looking at the queue. Waking is passed on: a worker that takes a
	// task while more are queued wakes up to two more (fewer when idle workers
	// are looking), so a job wakes only as many workers as it keeps busy, and
	// its adder makes one wake-up call at most.
	void add_tasks(const TaskDefinition* tasks, unsigned count);
	// add_tasks in two steps, for a caller that queues under a lock of its own
	// and should not hold it through a wake-up call.
	void queue_tasks(const TaskDefinition* tasks, unsigned count);
	// Wakes up to `wanted` sleeping workers, less the idle ones looking, at
	// once: for tasks each long enough that a worker started a hand-over or
	// two later would find the waiting thread already running its share.
	void wake_for_queued_tasks(unsigned wanted = 1);
	// Wakes up to `wanted` sleeping workers, less the idle ones looking, with
	// nothing queued yet: for a caller that will queue tasks for them after
	// serial work of its own, which their wake-up then overlaps instead of
	// following it. A worker woken so watches the queue for as long as an
	// idle one does, then sleeps again.
	void wake_ahead(unsigned wanted) { wake_unless_looking(wanted); }
	// Called by a task that finds its work already done (by a thread that
	// took it another way), or whose work the thread waiting for it would have
	// done as soon: it does not count as work that keeps an idle worker
	// spinning.
	static void task_found_nothing_to_do();
	// Runs at most one queued task on the calling thread; true if it ran one.
	bool do_work();
	// Runs queued tasks on the calling thread until e, a manual-reset event, is set.
	void do_work_while_waiting_for(Event& e);
	// Takes the oldest task; false when there is none.
	bool pop_task(TaskDefinition& out);
	// Takes the oldest task only when `matches` says so of it; false, taking
	// nothing, when it does not or when there is none. `matches` may see a task
	// that another thread takes meanwhile, or one partly written over by a
	// later task: it must not follow its pointers.
	bool pop_task_if(bool (*matches)(const TaskDefinition& task, void* context), void* context, TaskDefinition& out);
	// Read without the lock: a hint that may be stale.
	bool queue_is_empty() const { return _head.load() == _tail.load() && _overflow_size.load() == 0; }

	// The workers.
	// Set before the first worker starts: workers read it while the pool is
	// still starting the others.
	unsigned num_threads() const { return _num_threads; }
	// The calling thread's place among this pool's workers, from 0;
	// num_threads() for any other thread.
	unsigned calling_worker() const;
	ThreadID thread_id(unsigned i) const { return _threads[i]->thread_id; }

	ThreadPool(const ThreadPool&) = delete;
	ThreadPool& operator=(const ThreadPool&) = delete;

	struct Internal;

private:
	TraceAllocator _allocator;
	ThreadManager& _thread_manager;
	Vector<Thread*> _threads;
	const unsigned _num_threads;
	// One queue, first in, first out. Its oldest tasks sit in a ring that
	// threads take from without the lock; tasks that find the ring full wait in
	// `_overflow` behind them and move into the ring, in order, as it drains.
	// Only holders of `_cs` add to the ring or touch the overflow.
	struct Cell {
		// The position the cell holds a task for, plus one, once it is filled;
		// the position of its next round once the task has been taken.
		std::atomic<uint64_t> sequence;
		// Written by an adder before it publishes the sequence. pop_task_if
		// reads them before it has taken the cell, while the cell may be taken
		// and filled again for a later round: what it saw is the cell's task
		// only if its claim of that position then succeeds.
		std::atomic<TaskCallback> callback;
		std::atomic<void*> user_data;
		std::atomic<const char*> name;

		void store(const TaskDefinition& task);
		TaskDefinition load() const;
	};

	// Up to `wanted` sleeping workers, less the idle ones looking at the queue.
	void wake_unless_looking(unsigned wanted);
	// Read without the lock: a hint, as queue_is_empty.
	unsigned queued_hint() const;
	bool pop_from_ring(TaskDefinition& out);
	bool push_to_ring(const TaskDefinition& task);
	// Under `_cs`: moves overflow tasks into the ring while it has room.
	void drain_overflow();

	CriticalSection _cs;
	Cell* _ring;
	// The cache lines the takers and the adder write are kept apart.
	alignas(64) std::atomic<uint64_t> _head;
	alignas(64) std::atomic<uint64_t> _tail;
	alignas(64) Array<TaskDefinition> _overflow;
	unsigned _overflow_head;
	std::atomic<unsigned> _overflow_size;
	// Idle workers spinning on the queue, not yet asleep; on a line of its own,
	// as every idle worker writes it.
	alignas(64) std::atomic<unsigned> _looking;
};

}  // namespace kelvaron
