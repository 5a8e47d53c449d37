/*
 * Wraps Linux calls for time, sleeping, debugger detection and process exit. Readings come from
 * read_tsc, which picks the monotonic clock or a counter in thread-local state. Turn the manual
 * counter on before setting its step, because switching clears the step.
 */
#include "platform/kernel/kernel.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace platform::kernel {

int error_from_errno(int err)
{
	// Linux numbers differ from these codes: without its case EAGAIN, 11 on Linux, would become
	// 0x8002000b, which is ERROR_EDEADLK.
	switch (err) {
	case 0: return OK;
	case EBUSY: return ERROR_EBUSY;
	case ENOMEM: return ERROR_ENOMEM;
	case EINVAL: return ERROR_EINVAL;
	case EAGAIN: return ERROR_EAGAIN;
	case ETIMEDOUT: return ERROR_ETIMEDOUT;
	case EPERM: return ERROR_EPERM;
	case ESRCH: return ERROR_ESRCH;
	case EDEADLK: return ERROR_EDEADLK;
	default: return static_cast<int>(0x80020000u | (static_cast<unsigned>(err) & 0xffffu));
	}
}

namespace kernel_internal {
thread_local bool _manual_tsc = false;
thread_local uint64_t _manual_tsc_value = 0;
thread_local uint64_t _manual_tsc_step = 0;

uint64_t real_tsc()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace kernel_internal

void set_manual_tsc(bool on)
{
	// Turning it on again while on keeps the current value.
	if (on && !kernel_internal::_manual_tsc)
		kernel_internal::_manual_tsc_value = kernel_internal::real_tsc();
	kernel_internal::_manual_tsc = on;
	kernel_internal::_manual_tsc_step = 0;
}

bool manual_tsc() { return kernel_internal::_manual_tsc; }

void advance_manual_tsc(uint64_t ticks)
{
	if (kernel_internal::_manual_tsc)
		kernel_internal::_manual_tsc_value += ticks;
}

void set_manual_tsc_step(uint64_t ticks) { kernel_internal::_manual_tsc_step = ticks; }

uint64_t read_tsc()
{
	if (kernel_internal::_manual_tsc) {
		// With value 100 and step 5, this read answers 100 and the next 105.
		const uint64_t now = kernel_internal::_manual_tsc_value;
		kernel_internal::_manual_tsc_value += kernel_internal::_manual_tsc_step;
		return now;
	}
	return kernel_internal::real_tsc();
}

uint64_t get_tsc_frequency() { return 1000000000ull; }

int usleep(unsigned microseconds)
{
	timespec ts;
	ts.tv_sec = microseconds / 1000000u;
	ts.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000;
	// An interrupted nanosleep writes the time left into ts, so the retry sleeps only the
	// remainder.
	while (nanosleep(&ts, &ts) != 0) {
		if (errno != EINTR)
			return error_from_errno(errno);
	}
	return OK;
}

bool is_debugger_attached()
{
	int fd = open("/proc/self/status", O_RDONLY);
	if (fd < 0)
		return false;
	char buf[4096];
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return false;
	buf[n] = 0;
	const char* tracer = strstr(buf, "TracerPid:");
	if (!tracer)
		return false;
	tracer += 10;
	while (*tracer == ' ' || *tracer == '\t')
		++tracer;
	// A process id has no leading zero, so a first digit of 0 means no tracer.
	return *tracer != '0';
}

void debug_break()
{
	// Untraced, SIGTRAP would by default end the process.
	if (is_debugger_attached())
		raise(SIGTRAP);
}

void exit_process(int status)
{
	// _exit does not flush stdio buffers, so this must come first.
	fflush(stdout);
	fflush(stderr);
	_exit(status);
}

unsigned num_processors()
{
	long n = sysconf(_SC_NPROCESSORS_ONLN);
	return n > 0 ? static_cast<unsigned>(n) : 1u;
}

}  // namespace platform::kernel
