#include "foundation/thread/thread_pool.h"

#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/thread_profiler.h"
#include "foundation/thread/thread_platform.h"

#include <cstdio>

namespace kelvaron {

namespace thread_pool_internal {

constexpr unsigned WORKER_PRIORITY = 1001;
constexpr unsigned long EVEN_WORKER_AFFINITY = 0x0F;
constexpr unsigned long ODD_WORKER_AFFINITY = 0x30;

void run_task(const TaskDefinition& task)
{
	Profile profile(task.name);
	task.callback(task.user_data);
}

}  // namespace thread_pool_internal

using namespace thread_pool_internal;

struct ThreadPool::Internal {
	static void worker_thread_entry(void* argument)
	{
		Thread& t = *static_cast<Thread*>(argument);
		ThreadPool& pool = *t.pool;
		error_context::make_thread_error_context_stack(t.allocator);
		if (t.profiler)
			profiler::make_thread_profiler(memory_globals::debug_allocator(), *t.profiler);
		timer::delta(t.time);

		while (!t.quit.load()) {
			if (pool.queue_is_empty()) {
				if (t.timer.load() >= IDLE_BEFORE_SLEEP) {
					t.event.wait();
					t.timer.store(0.0);
					timer::delta(t.time);
				} else {
					t.timer.store(t.timer.load() + timer::delta(t.time));
					thread_platform::yield();
				}
				continue;
			}
			TaskDefinition task;
			if (pool.pop_task(task)) {
				Profile profile(task.name);
				task.callback(task.user_data);
				t.timer.store(0.0);
				timer::delta(t.time);
			}
		}

		if (t.profiler)
			profiler::delete_thread_profiler(memory_globals::debug_allocator());
		error_context::delete_thread_error_context_stack(t.allocator);
	}
};

ThreadPool::ThreadPool(unsigned size, ThreadManager& thread_manager, Profiler& profiler)
    : _allocator("thread_pool", memory_globals::default_allocator(), true), _thread_manager(thread_manager),
      _threads(_allocator), _queue(_allocator), _queue_head(0), _queue_size(0)
{
	_threads.set_capacity(size);
	for (unsigned i = 0; i < size; ++i) {
		Thread* t = _allocator.make_new<Thread>(_allocator);
		t->pool = this;
		t->profiler = &profiler;
		char name[128];
		snprintf(name, sizeof(name), "thread_pool worker%d", static_cast<int>(i));
		unsigned long mask = i % 2 == 0 ? EVEN_WORKER_AFFINITY : ODD_WORKER_AFFINITY;
		t->thread_id = _thread_manager.create_thread(name, &Internal::worker_thread_entry, t, WORKER_PRIORITY, mask);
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
}

void ThreadPool::add_tasks(const TaskDefinition* tasks, unsigned count)
{
	Profile profile("add_tasks");
	StepProfile step;
	step.step("cs");
	CriticalSectionHolder hold(_cs);
	step.step("enqueue");
	_queue.reserve(_queue.size() + count);
	for (unsigned i = 0; i < count; ++i)
		_queue.push_back(tasks[i]);
	_queue_size.store(_queue.size() - _queue_head);
	for (Thread* t : _threads)
		if (t->timer.load() >= IDLE_BEFORE_SLEEP)
			t->event.set();
	hold.leave();
}

bool ThreadPool::pop_task(TaskDefinition& out)
{
	CriticalSectionHolder hold(_cs);
	if (_queue_head == _queue.size())
		return false;
	out = _queue[_queue_head];
	++_queue_head;
	if (_queue_head == _queue.size()) {
		_queue.clear();
		_queue_head = 0;
	} else if (_queue_head >= 64 && _queue_head * 2 >= _queue.size()) {
		_queue.erase(_queue.begin(), _queue.begin() + _queue_head);
		_queue_head = 0;
	}
	_queue_size.store(_queue.size() - _queue_head);
	return true;
}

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
