#include "platform/kernel/termination.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace platform::kernel {

namespace termination_internal {

const int SIGNALS[] = {SIGINT, SIGTERM};
// Written by the handler on whichever thread takes the signal and read by the
// game's thread: an atomic that needs no lock, so the handler may touch it.
std::atomic<int> _requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

void set_handler(void (*handler)(int))
{
	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	for (int s : SIGNALS)
		sigaction(s, &action, nullptr);
}

// Only async-signal-safe calls here, and errno as the interrupted code left it.
void on_request(int signal)
{
	if (_requested.exchange(1) == 0)
		return;
	// The program has not ended since the first request: end it now, the way
	// the signal ends a program that does not catch it.
	const int saved = errno;
	set_handler(SIG_DFL);
	raise(signal);
	errno = saved;
}

}  // namespace termination_internal

void catch_termination_requests()
{
	termination_internal::_requested = 0;
	termination_internal::set_handler(&termination_internal::on_request);
}

void release_termination_requests()
{
	termination_internal::set_handler(SIG_DFL);
	termination_internal::_requested = 0;
}

bool termination_requested() { return termination_internal::_requested.load() != 0; }

}  // namespace platform::kernel
