#include "platform/kernel/termination.h"

#include <csignal>
#include <cstring>

namespace platform::kernel {

namespace termination_internal {

const int SIGNALS[] = {SIGINT, SIGTERM};
volatile sig_atomic_t _requested = 0;

void set_handler(void (*handler)(int))
{
	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	for (int s : SIGNALS)
		sigaction(s, &action, nullptr);
}

// Only async-signal-safe calls here.
void on_request(int signal)
{
	if (_requested) {
		// The program has not ended since the first request: end it now, the
		// way the signal ends a program that does not catch it.
		set_handler(SIG_DFL);
		raise(signal);
		return;
	}
	_requested = 1;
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

bool termination_requested() { return termination_internal::_requested != 0; }

}  // namespace platform::kernel
