#pragma once
// The jobs an online manager keeps until the game frees them, found by id. A
// job freed while its command thread may still run it is only dropped: the
// thread's collection deletes it once it is done.

#include "foundation/collection/array.h"
#include "foundation/thread/command_thread.h"

namespace kelvaron::psn {

template <class Job>
Job* find_job(const Array<Job*>& jobs, unsigned id)
{
	for (Job* job : jobs)
		if (job->id() == id)
			return job;
	return nullptr;
}

// Takes the job out of the list (the last one takes its place): one still
// `started` is dropped, any other deleted at once. An id not kept does nothing.
template <class Job, class Status>
void release_job(Array<Job*>& jobs, unsigned id, CommandThread& thread, Status started)
{
	for (unsigned i = 0; i < jobs.size(); ++i) {
		Job* job = jobs[i];
		if (job->id() != id)
			continue;
		jobs[i] = jobs.back();
		jobs.pop_back();
		if (job->status() == started)
			job->drop();
		else
			thread.allocator().make_delete(job);
		return;
	}
}

}  // namespace kelvaron::psn
