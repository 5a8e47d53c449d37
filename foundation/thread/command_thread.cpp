#include "foundation/thread/command_thread.h"

#include "foundation/error/log.h"
#include "foundation/thread/thread_platform.h"

namespace kelvaron {

namespace command_thread_internal {

constexpr unsigned COMMAND_THREAD_PRIORITY = 1001;
constexpr unsigned BYTES_PER_COMMAND = 16;
constexpr unsigned STOP_POLL_MICROSECONDS = 100;
const char* const STALL_MESSAGE = "Command thread stalling because the ring buffer size is too small. Increase the size.";

// Reported through the log rather than the error path: under the default error
// strategy the error path ends the program, and a full queue is a condition the
// program recovers from.
void report_stall() { logging::error("CommandThread", "%s", STALL_MESSAGE); }

}  // namespace command_thread_internal

using namespace command_thread_internal;

CommandThread::CommandThread(Allocator& a, ThreadManager& tm, unsigned max_commands_in_queue, const char* name)
    : _allocator(a), _thread_manager(tm), _thread_is_running(false), _thread_handle(0),
      _input_queue(a, max_commands_in_queue * BYTES_PER_COMMAND, "command thread input queue"),
      _output_queue(a, max_commands_in_queue * BYTES_PER_COMMAND, "command thread output queue"),
      _output_stalled(false), _thread_finished(false)
{
	start_thread(name);
}

CommandThread::~CommandThread()
{
	if (_thread_is_running) {
		// Jobs still queued are dropped below, so a stalled thread is unblocked by
		// deleting what it waits behind rather than by collecting it.
		stop_thread_internal(false);
	}
	delete_queued_jobs(_input_queue);
	delete_queued_jobs(_output_queue);
}

void CommandThread::start_thread(const char* name)
{
	KV_ASSERT(!_thread_is_running, "");
	if (_thread_is_running)
		return;
	_thread_finished.store(false);
	_output_stalled.store(false);
	ThreadID id = _thread_manager.create_thread(name, &CommandThread::static_entry_point, this, COMMAND_THREAD_PRIORITY,
	                                            ALL_PROCESSORS_AFFINITY_MASK);
	_thread_handle = _thread_manager.handle(id);
	_thread_is_running = true;
}

void CommandThread::stop_thread()
{
	if (_thread_is_running)
		stop_thread_internal(true);
}

void CommandThread::stop_thread_internal(bool collect)
{
	while (!put_in_input_queue(nullptr)) {
		// The thread drains the input queue unless it is stalled on the output.
		if (_output_stalled.load())
			drain_output(collect);
		thread_platform::sleep_microseconds(STOP_POLL_MICROSECONDS);
	}
	while (!_thread_finished.load()) {
		if (_output_stalled.load())
			drain_output(collect);
		thread_platform::sleep_microseconds(STOP_POLL_MICROSECONDS);
	}
	_thread_manager.wait_for_thread(_thread_handle);
	_thread_is_running = false;
}

void CommandThread::drain_output(bool collect)
{
	if (collect)
		update();
	else
		delete_queued_jobs(_output_queue);
}

bool CommandThread::put_in_output_queue(CommandThreadJob* job)
{
	if (!_output_queue.put(&job))
		return false;
	_collectable_jobs.fetch_add(1, std::memory_order_release);
	return true;
}

bool CommandThread::put_in_input_queue(CommandThreadJob* job)
{
	if (!_input_queue.put(&job))
		return false;
	// Ordered with the sleeping thread's announcement that it waits: either it
	// sees the new count, or the notification sees it waiting.
	_queued_jobs.fetch_add(1, std::memory_order_seq_cst);
	_queued_jobs.notify_one();
	return true;
}

bool CommandThread::add_job(CommandThreadJob* job)
{
	if (put_in_input_queue(job))
		return true;
	report_stall();
	return false;
}

bool CommandThread::add_collect(CommandThreadJob* job)
{
	if (put_in_output_queue(job))
		return true;
	report_stall();
	return false;
}

void CommandThread::hand_back(CommandThreadJob* job)
{
	while (!put_in_output_queue(job)) {
		report_stall();
		_output_stalled.store(true);
		_output_queue.wait_empty();
		_output_stalled.store(false);
	}
}

void CommandThread::static_entry_point(void* self) { static_cast<CommandThread*>(self)->thread_entry_point(); }

void CommandThread::wait_for_job(uint32_t seen)
{
	const unsigned microseconds = _idle_spin_microseconds.load(std::memory_order_relaxed);
	if (microseconds > 0) {
		const int64_t ticks = static_cast<int64_t>(microseconds) * thread_platform::counter_frequency() / 1000000;
		const int64_t start = thread_platform::read_counter();
		while (_queued_jobs.load(std::memory_order_acquire) == seen) {
			if (thread_platform::read_counter() - start >= ticks)
				break;
			// A core the owner shares goes to the owner, which may be about to
			// queue the very job looked for.
			thread_platform::yield();
		}
	}
	// Returns at once when the count has moved since `seen`.
	_queued_jobs.wait(seen, std::memory_order_acquire);
}

void CommandThread::thread_entry_point()
{
	for (;;) {
		// Read before the queue is emptied: a job put after the last get moves
		// the count past it, so the wait below cannot miss it.
		const uint32_t seen = _queued_jobs.load(std::memory_order_acquire);
		CommandThreadJob* job = nullptr;
		while (_input_queue.get(&job)) {
			if (!job) {
				_thread_finished.store(true);
				return;
			}
			job->thread_execute();
			hand_back(job);
		}
		wait_for_job(seen);
	}
}

void CommandThread::update()
{
	// A job counted after the exchange is either taken below or still counted
	// for the next update; emptying the queue to the end also sets its empty
	// event, which a thread stalled on a full queue waits for.
	if (_collectable_jobs.load(std::memory_order_relaxed) == 0 ||
	    _collectable_jobs.exchange(0, std::memory_order_acquire) == 0)
		return;
	CommandThreadJob* job = nullptr;
	while (_output_queue.get(&job)) {
		if (job && job->main_collect())
			_allocator.make_delete(job);
	}
}

void CommandThread::delete_queued_jobs(Queue& queue)
{
	CommandThreadJob* job = nullptr;
	while (queue.get(&job))
		_allocator.make_delete(job);
}

}  // namespace kelvaron
