#pragma once
// How the online managers hand a job to their command thread: a full queue is
// emptied by collecting what the thread finished, which only the owner's
// thread does, so it collects and tries again until the job is taken.

#include "foundation/thread/command_thread.h"
#include "foundation/thread/thread_platform.h"

namespace kelvaron::psn {

inline void queue_job(CommandThread& thread, CommandThreadJob* job)
{
	// While the queue is full the owner collects and tries again this often.
	constexpr unsigned FULL_QUEUE_RETRY_MICROSECONDS = 50;
	while (!thread.add_job(job)) {
		thread.update();
		thread_platform::sleep_microseconds(FULL_QUEUE_RETRY_MICROSECONDS);
	}
}

}  // namespace kelvaron::psn
