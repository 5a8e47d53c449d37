#include "foundation/thread/thread_pool.h"

#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/thread_profiler.h"
#include "foundation/thread/spin_pause.h"
#include "foundation/thread/thread_platform.h"

#include <cstdio>
#include <new>

namespace kelvaron {

namespace thread_pool_internal {

constexpr unsigned WORKER_PRIORITY = 1001;
// Workers may run on any processor the process may use: a worker kept to a
// few processors waits for them while others idle when the machine is busy.
constexpr unsigned long WORKER_AFFINITY = 0;
// Queue checks between two looks at the clock while spinning.
constexpr unsigned PAUSES_PER_CHECK = 16;

thread_local bool task_did_nothing = false;
// The pool whose worker the thread is, and its place among the workers.
thread_local const ThreadPool* worker_of = nullptr;
thread_local unsigned worker_number = 0;

// False when the task said it found nothing to do.
bool run_task(const TaskDefinition& task)
{
	task_did_nothing = false;
	Profile profile(task.name);
	task.callback(task.user_data);
	return !task_did_nothing;
}

}  // namespace thread_pool_internal

using namespace thread_pool_internal;

struct ThreadPool::Internal {
	// Returns once the queue may hold a task or the worker must quit: while
	// the worker has been idle since `start` for less than the spin, at the
	// first task seen; otherwise once it has slept on its event, or has run a
	// task that did something, when `start` becomes now.
	static void idle(ThreadPool& pool, Thread& t, int64_t& start)
	{
		static const int64_t spin_ticks =
		    static_cast<int64_t>(IDLE_SPIN * static_cast<double>(thread_platform::counter_frequency()));
		static const int64_t pause_ticks =
		    static_cast<int64_t>(IDLE_PAUSE_SPIN * static_cast<double>(thread_platform::counter_frequency()));
		int64_t now = thread_platform::read_counter();
		if (now - start < spin_ticks) {
			pool._looking.fetch_add(1);
			do {
				if (now - start < pause_ticks) {
					for (unsigned i = 0; i < PAUSES_PER_CHECK; ++i)
						thread_platform::spin_pause();
				} else {
					thread_platform::yield();
				}
				if (!pool.queue_is_empty() || t.quit.load()) {
					pool._looking.fetch_sub(1);
					return;
				}
				now = thread_platform::read_counter();
			} while (now - start < spin_ticks);
			pool._looking.fetch_sub(1);
		}
		// Announce the sleep, then look again: a thread that adds tasks
		// publishes the queue size before it reads the lookers and the
		// sleepers, so either it counts this worker looking (and the last look
		// saw its tasks), or it sees the worker asleep and may wake it, or this
		// look sees its tasks. Tasks that find their work done by others, as
		// every job's task does whose waiter ran it, are taken here on the way
		// to sleep: they arrive with every job and would keep the worker up.
		t.sleeping.store(true);
		while (!t.quit.load()) {
			if (pool.queue_is_empty()) {
				t.event.wait();
				break;
			}
			// Not asleep while it runs a task: an adder that counted it asleep
			// would spend its wake-up on it and leave a sleeping worker be.
			t.sleeping.store(false);
			TaskDefinition task;
			if (pool.pop_task(task)) {
				// An adder may have spent its one wake-up on this worker while
				// it announced its sleep; the tasks left behind need the
				// hand-over a worker awake would pass on.
				if (unsigned queued = pool.queued_hint())
					pool.wake_unless_looking(queued < 2 ? queued : 2);
				if (run_task(task))
					break;
			}
			t.sleeping.store(true);
		}
		t.sleeping.store(false);
		start = thread_platform::read_counter();
	}

	static void worker_thread_entry(void* argument)
	{
		Thread& t = *static_cast<Thread*>(argument);
		ThreadPool& pool = *t.pool;
		worker_of = &pool;
		worker_number = t.number;
		error_context::make_thread_error_context_stack(t.allocator);
		if (t.profiler)
			profiler::make_thread_profiler(memory_globals::debug_allocator(), *t.profiler);

		// Since when the worker has run no task that did something: tasks that
		// found their work done by others do not keep it spinning. Read when
		// the worker first finds the queue empty after such a task, not after
		// every task: a long queue is drained without looking at the clock.
		int64_t idle_since = thread_platform::read_counter();
		bool worked = false;
		while (!t.quit.load()) {
			if (pool.queue_is_empty()) {
				if (worked) {
					idle_since = thread_platform::read_counter();
					worked = false;
				}
				idle(pool, t, idle_since);
				continue;
			}
			// One task at a time, the oldest: tasks start in the order they
			// were queued.
			TaskDefinition task;
			if (!pool.pop_task(task))
				continue;
			// Before the task, which may be long: the wake-ups reach the next
			// workers while this one works. Two at most, so that no worker
			// spends long waking others and a whole pool is awake after a few
			// hand-overs.
			if (unsigned queued = pool.queued_hint())
				pool.wake_unless_looking(queued < 2 ? queued : 2);
			if (run_task(task))
				worked = true;
		}

		if (t.profiler)
			profiler::delete_thread_profiler(memory_globals::debug_allocator());
		error_context::delete_thread_error_context_stack(t.allocator);
	}
};

ThreadPool::ThreadPool(unsigned size, ThreadManager& thread_manager, Profiler& profiler)
    : _allocator("thread_pool", memory_globals::default_allocator(), true), _thread_manager(thread_manager),
      _threads(_allocator), _num_threads(size), _ring(nullptr), _head(0), _tail(0), _overflow(_allocator), _overflow_head(0),
      _overflow_size(0), _looking(0)
{
	_ring = static_cast<Cell*>(_allocator.allocate(sizeof(Cell) * RING_SIZE, alignof(Cell)));
	for (unsigned i = 0; i < RING_SIZE; ++i)
		new (&_ring[i]) Cell{{i}, {nullptr}, {nullptr}, {nullptr}};
	_threads.set_capacity(size);
	for (unsigned i = 0; i < size; ++i) {
		Thread* t = _allocator.make_new<Thread>(_allocator);
		t->pool = this;
		t->profiler = &profiler;
		t->number = i;
		char name[128];
		snprintf(name, sizeof(name), "thread_pool worker%d", static_cast<int>(i));
		t->thread_id = _thread_manager.create_thread(name, &Internal::worker_thread_entry, t, WORKER_PRIORITY, WORKER_AFFINITY);
		_threads.push_back(t);
	}
}

ThreadPool::~ThreadPool()
{
	for (Thread* t : _threads) {
		t->quit.store(true);
		t->event.set();
		_thread_manager.wait_for_thread(_thread_manager.handle(t->thread_id));
		_allocator.make_delete(t);
	}
	_threads.clear();
	for (unsigned i = 0; i < RING_SIZE; ++i)
		_ring[i].~Cell();
	_allocator.deallocate(_ring);
}

void ThreadPool::add_tasks(const TaskDefinition* tasks, unsigned count)
{
	queue_tasks(tasks, count);
	wake_for_queued_tasks();
}

void ThreadPool::queue_tasks(const TaskDefinition* tasks, unsigned count)
{
	Profile profile("add_tasks");
	StepProfile step;
	step.step("cs");
	CriticalSectionHolder hold(_cs);
	step.step("enqueue");
	if (_overflow_size.load(std::memory_order_relaxed) != 0)
		drain_overflow();
	for (unsigned i = 0; i < count; ++i) {
		if (_overflow_size.load(std::memory_order_relaxed) == 0 && push_to_ring(tasks[i]))
			continue;
		_overflow.push_back(tasks[i]);
		_overflow_size.store(_overflow.size() - _overflow_head);
	}
}

// Outside the lock: a wake-up is a system call, and workers that are awake
// would otherwise queue behind it for their next task. One call, not one per
// task, unless the caller asks for more: on a busy machine a single call can
// take tens of microseconds, and a job of short chunks is often done by the
// threads already awake before a second worker would have started. Tasks known
// to be long are worth a call each: a worker woken a hand-over later starts
// tens of microseconds later.
void ThreadPool::wake_for_queued_tasks(unsigned wanted)
{
	// Sequentially consistent, as the sleeping flags are, and read-modify-write,
	// so that it orders the queue's end written before: a worker about to sleep
	// either sees the tasks or is seen asleep below. A job that wakes nobody
	// pays nothing for it.
	_tail.fetch_add(0);
	if (!queue_is_empty())
		wake_unless_looking(wanted);
}

void ThreadPool::wake_unless_looking(unsigned wanted)
{
	const unsigned looking = _looking.load();
	if (looking >= wanted)
		return;
	unsigned to_wake = wanted - looking;
	for (Thread* t : _threads) {
		if (t->sleeping.load() && t->sleeping.exchange(false)) {
			t->event.set();
			if (--to_wake == 0)
				return;
		}
	}
}

unsigned ThreadPool::queued_hint() const
{
	const uint64_t tail = _tail.load(std::memory_order_relaxed);
	const uint64_t head = _head.load(std::memory_order_relaxed);
	const uint64_t in_ring = tail > head ? tail - head : 0;
	return static_cast<unsigned>(in_ring) + _overflow_size.load(std::memory_order_relaxed);
}

bool ThreadPool::push_to_ring(const TaskDefinition& task)
{
	uint64_t pos = _tail.load(std::memory_order_relaxed);
	Cell& cell = _ring[pos % RING_SIZE];
	// The cell still holds a task of the previous round, or a taker is still
	// reading it: the ring is full.
	if (cell.sequence.load(std::memory_order_acquire) != pos)
		return false;
	cell.store(task);
	cell.sequence.store(pos + 1, std::memory_order_release);
	// Ordered with the sleeping flags by wake_for_queued_tasks.
	_tail.store(pos + 1, std::memory_order_release);
	return true;
}

bool ThreadPool::pop_from_ring(TaskDefinition& out)
{
	uint64_t pos = _head.load(std::memory_order_relaxed);
	for (;;) {
		Cell& cell = _ring[pos % RING_SIZE];
		uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
		int64_t difference = static_cast<int64_t>(sequence - (pos + 1));
		if (difference < 0)
			return false;
		if (difference == 0) {
			if (_head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
				out = cell.load();
				cell.sequence.store(pos + RING_SIZE, std::memory_order_release);
				return true;
			}
		} else {
			pos = _head.load(std::memory_order_relaxed);
		}
	}
}

void ThreadPool::drain_overflow()
{
	while (_overflow_head < _overflow.size() && push_to_ring(_overflow[_overflow_head]))
		++_overflow_head;
	if (_overflow_head == _overflow.size()) {
		_overflow.clear();
		_overflow_head = 0;
	} else if (_overflow_head >= 64 && _overflow_head * 2 >= _overflow.size()) {
		_overflow.erase(_overflow.begin(), _overflow.begin() + _overflow_head);
		_overflow_head = 0;
	}
	_overflow_size.store(_overflow.size() - _overflow_head);
}

bool ThreadPool::pop_task(TaskDefinition& out)
{
	for (;;) {
		if (pop_from_ring(out))
			return true;
		if (_overflow_size.load() == 0)
			return false;
		// The ring has room again: the next tasks in line move up from the
		// overflow, unless another thread has moved them already.
		CriticalSectionHolder hold(_cs);
		drain_overflow();
	}
}

bool ThreadPool::pop_task_if(bool (*matches)(const TaskDefinition& task, void* context), void* context,
                             TaskDefinition& out)
{
	uint64_t pos = _head.load(std::memory_order_relaxed);
	for (;;) {
		Cell& cell = _ring[pos % RING_SIZE];
		if (cell.sequence.load(std::memory_order_acquire) != pos + 1)
			return false;
		// Another thread may take the task and an adder fill the cell again
		// while it is looked at: then the head has moved past `pos` and the
		// claim below fails, whatever was seen.
		const TaskDefinition task = cell.load();
		if (!matches(task, context))
			return false;
		if (_head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
			out = task;
			cell.sequence.store(pos + RING_SIZE, std::memory_order_release);
			return true;
		}
	}
}

void ThreadPool::Cell::store(const TaskDefinition& task)
{
	callback.store(task.callback, std::memory_order_relaxed);
	user_data.store(task.user_data, std::memory_order_relaxed);
	name.store(task.name, std::memory_order_relaxed);
}

TaskDefinition ThreadPool::Cell::load() const
{
	TaskDefinition task;
	task.callback = callback.load(std::memory_order_relaxed);
	task.user_data = user_data.load(std::memory_order_relaxed);
	task.name = name.load(std::memory_order_relaxed);
	return task;
}

void ThreadPool::task_found_nothing_to_do() { task_did_nothing = true; }

unsigned ThreadPool::calling_worker() const { return worker_of == this ? worker_number : _num_threads; }

bool ThreadPool::do_work()
{
	// Waiting threads call this in a loop; with nothing queued they need not
	// contend for the lock with the workers.
	if (queue_is_empty())
		return false;
	TaskDefinition task;
	if (!pop_task(task))
		return false;
	run_task(task);
	return true;
}

void ThreadPool::do_work_while_waiting_for(Event& e)
{
	while (!e.is_set()) {
		if (!do_work())
			e.wait();
	}
}

}  // namespace kelvaron
