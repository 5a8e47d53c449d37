#pragma once
// Runs small tasks (a function and its argument) on a fixed set of worker
// threads; threads that wait for something help run queued tasks meanwhile.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/event.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/timer/timer.h"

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
	// Workers block only after this long without work; until then they poll.
	static constexpr double IDLE_BEFORE_SLEEP = 0.001;

	struct Thread {
		Allocator& allocator;
		ThreadID thread_id = 0;
		ThreadPool* pool = nullptr;
		Profiler* profiler = nullptr;
		Event event;
		OpaqueTime time;
		std::atomic<bool> quit{false};
		std::atomic<double> timer{0.0};

		explicit Thread(Allocator& a) : allocator(a), event(false, false, "thread pool worker work available") {}
	};

	// Starts size workers.
	ThreadPool(unsigned size, ThreadManager& thread_manager, Profiler& profiler);
	// Stops and joins the workers; tasks still queued never run.
	~ThreadPool();

	// Appends the tasks in order and wakes idle workers.
	void add_tasks(const TaskDefinition* tasks, unsigned count);
	// Runs at most one queued task on the calling thread; true if it ran one.
	bool do_work();
	// Runs queued tasks on the calling thread until e, a manual-reset event, is set.
	void do_work_while_waiting_for(Event& e);
	// Takes the oldest task; false when there is none.
	bool pop_task(TaskDefinition& out);
	// Read without the lock: a hint that may be stale.
	bool queue_is_empty() const { return _queue_size.load() == 0; }

	// The workers.
	unsigned num_threads() const { return _threads.size(); }
	ThreadID thread_id(unsigned i) const { return _threads[i]->thread_id; }

	ThreadPool(const ThreadPool&) = delete;
	ThreadPool& operator=(const ThreadPool&) = delete;

	struct Internal;

private:
	TraceAllocator _allocator;
	ThreadManager& _thread_manager;
	Vector<Thread*> _threads;
	CriticalSection _cs;
	// First in, first out: tasks are taken from `_queue_head` on; the array is
	// compacted once the taken part dominates it.
	Array<TaskDefinition> _queue;
	unsigned _queue_head;
	std::atomic<unsigned> _queue_size;
};

}  // namespace kelvaron
