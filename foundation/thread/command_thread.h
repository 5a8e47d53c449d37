#pragma once
// A private worker thread that runs slow or blocking jobs in queue order away
// from the owner's thread and hands each one back to the owner's per-frame update.

#include "foundation/thread/concurrent_ring_buffer.h"
#include "foundation/thread/thread_manager.h"

#include <atomic>

namespace kelvaron {

class CommandThreadJob {
public:
	virtual ~CommandThreadJob() {}
	// Runs on the command thread.
	virtual void thread_execute() {}
	// Runs on the owner's thread in `update`; true has the job deleted at once,
	// false leaves it with the owner.
	virtual bool main_collect() { return true; }
};

// Used from its owner's thread only; jobs are made on allocator().
class CommandThread {
public:
	using Queue = ConcurrentRingBuffer<CommandThreadJob*, false>;

	// Starts the thread; each queue holds fewer than max_commands_in_queue jobs.
	CommandThread(Allocator& a, ThreadManager& tm, unsigned max_commands_in_queue, const char* name);
	// Stops the thread and deletes every job still queued.
	~CommandThread();

	// The thread must not be running.
	void start_thread(const char* name);
	// Lets the queued jobs run and joins the thread; nothing when it is not running.
	void stop_thread();
	// Queue a job to run on the thread, or to be collected without running. A full
	// queue is reported and refused: the job stays the caller's, who may collect
	// with `update` and try again.
	bool add_job(CommandThreadJob* job);
	bool add_collect(CommandThreadJob* job);
	// Collects the finished jobs in queue order (main_collect); once per frame.
	void update();
	// How long the thread, out of jobs, keeps looking for the next one before it
	// sleeps; 0 (the default) sleeps at once. A job queued within that time
	// costs no wake-up, which owners that queue jobs back to back may want; the
	// price is up to that much processor time after each batch, which the
	// thread yields to any other thread ready on its core. Set before queueing
	// jobs.
	void set_idle_spin_microseconds(unsigned microseconds) { _idle_spin_microseconds = microseconds; }
	Allocator& allocator() { return _allocator; }

	CommandThread(const CommandThread&) = delete;
	CommandThread& operator=(const CommandThread&) = delete;

private:
	static void static_entry_point(void* self);
	void thread_entry_point();
	// Waits for room in the output queue while it is full.
	void hand_back(CommandThreadJob* job);
	bool put_in_output_queue(CommandThreadJob* job);
	void stop_thread_internal(bool collect);
	void drain_output(bool collect);
	void delete_queued_jobs(Queue& queue);
	bool put_in_input_queue(CommandThreadJob* job);
	// Returns once a job was queued after `seen` was read from _queued_jobs.
	void wait_for_job(uint32_t seen);

	Allocator& _allocator;
	ThreadManager& _thread_manager;
	bool _thread_is_running;
	ThreadHandle _thread_handle;
	Queue _input_queue;
	Queue _output_queue;
	// Set while the thread waits for room in the output queue, which only the
	// owner can make; stopping drains the queue then, or the two would wait for
	// each other for ever.
	std::atomic<bool> _output_stalled;
	std::atomic<bool> _thread_finished;
	// Counts the jobs put in the input queue (wrapping). The thread looks at it
	// and sleeps on it instead of on the queue's event, whose mutex the owner
	// takes to hand a job over: looking costs the owner nothing, and a wake-up
	// is asked for only while the thread is asleep.
	std::atomic<uint32_t> _queued_jobs{0};
	// Jobs put in the output queue since the owner last emptied it: an owner
	// that polls every frame looks at this alone until there is something to
	// collect, and leaves the queue's lock and events to the thread handing a
	// job back.
	std::atomic<uint32_t> _collectable_jobs{0};
	std::atomic<unsigned> _idle_spin_microseconds{0};
};

}  // namespace kelvaron
