/*
 * Runs physics tasks on a fixed set of threads that share one queue. submit_task() adds a task
 * under _lock and wakes a worker, which takes it out under the same lock and runs it unlocked.
 * Releasing the dispatcher lets the workers empty the queue, then joins them.
 */
#include "platform/physics/cpu_dispatcher.h"

#include "platform/physics/kit_support.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace platform::physics {

namespace cpu_dispatcher_internal {

constexpr uint32_t MAX_WORKERS = 64;

class WorkerDispatcher final : public DefaultCpuDispatcher {
public:
	explicit WorkerDispatcher(uint32_t num_threads) : _num_threads(num_threads)
	{
		// Threads start in the constructor's body, when the lock, condition and queue declared
		// after _threads are already built.
		for (uint32_t i = 0; i < _num_threads; ++i)
			_threads[i] = std::thread([this] { work(); });
	}

	~WorkerDispatcher() override
	{
		{
			std::lock_guard<std::mutex> hold(_lock);
			// Set under the lock so that a worker between testing the condition and going to sleep
			// cannot miss the wake-up.
			_stopping = true;
		}
		_wake.notify_all();
		for (uint32_t i = 0; i < _num_threads; ++i)
			_threads[i].join();
	}

	void submit_task(Task& task) override
	{
		// With no workers the task runs on the caller's thread and has finished on return.
		if (_num_threads == 0) {
			task.run();
			return;
		}
		{
			std::lock_guard<std::mutex> hold(_lock);
			// Just the pointer is queued, so the task must stay alive until it has run.
			_queue.push_back(&task);
		}
		_wake.notify_one();
	}

	uint32_t get_worker_count() const override { return _num_threads; }

	void release() override
	{
		detail::kit_call("DefaultCpuDispatcher::release");
		// The destructor joins the workers, so this must not be called from a task running on one.
		detail::destroy(this);
	}

private:
	void work()
	{
		pthread_setname_np(pthread_self(), "physics_worker");
		for (;;) {
			Task* task;
			{
				std::unique_lock<std::mutex> hold(_lock);
				_wake.wait(hold, [this] { return _stopping || !_queue.empty(); });
				// Testing the queue rather than _stopping means tasks still waiting at shutdown
				// are run before the worker exits.
				if (_queue.empty())
					return;
				task = _queue[0];
				_queue.remove(0);
			}
			task->run();
		}
	}

	uint32_t _num_threads;
	std::thread _threads[MAX_WORKERS];
	std::mutex _lock;
	std::condition_variable _wake;
	detail::KitArray<Task*> _queue;
	bool _stopping = false;
};

}  // namespace cpu_dispatcher_internal

DefaultCpuDispatcher* default_cpu_dispatcher_create(uint32_t num_threads, const uint32_t*)
{
	detail::kit_call("default_cpu_dispatcher_create");
	// Keeps the count within the fixed _threads array: 64 is accepted, 65 refused.
	if (num_threads > cpu_dispatcher_internal::MAX_WORKERS) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "default_cpu_dispatcher_create: %u workers, at most %u", num_threads,
		                  cpu_dispatcher_internal::MAX_WORKERS);
		return nullptr;
	}
	return detail::make<cpu_dispatcher_internal::WorkerDispatcher>("DefaultCpuDispatcher", num_threads);
}

}  // namespace platform::physics
