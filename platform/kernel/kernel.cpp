#include "platform/kernel/kernel.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <atomic>

namespace platform::kernel {

namespace kernel_internal {
std::atomic<unsigned> _failures_to_inject{0};
}

int error_from_errno(int err)
{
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

uint64_t get_direct_memory_size()
{
	long pages = sysconf(_SC_PHYS_PAGES);
	long page = sysconf(_SC_PAGESIZE);
	if (pages <= 0 || page <= 0)
		return 8ull << 30;
	return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

void inject_direct_memory_failures(unsigned count) { kernel_internal::_failures_to_inject = count; }

// The physical offset is the address of an aligned PROT_NONE reservation; mapping
// grants access to it, releasing unmaps it.
int allocate_direct_memory(int64_t, int64_t, size_t length, size_t alignment, int, int64_t* physical_offset)
{
	unsigned pending = kernel_internal::_failures_to_inject.load();
	while (pending > 0) {
		if (kernel_internal::_failures_to_inject.compare_exchange_weak(pending, pending - 1))
			return ERROR_ENOMEM;
	}
	if (length == 0 || physical_offset == nullptr)
		return ERROR_EINVAL;
	// Direct memory comes in 64 KiB granules, so every range starts on one.
	size_t align = alignment < 65536 ? 65536 : alignment;
	if ((align & (align - 1)) != 0)
		return ERROR_EINVAL;
	size_t reserve = length + align;
	void* p = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (p == MAP_FAILED)
		return error_from_errno(errno);
	uintptr_t start = reinterpret_cast<uintptr_t>(p);
	uintptr_t aligned = (start + align - 1) & ~(uintptr_t)(align - 1);
	if (aligned > start)
		munmap(p, aligned - start);
	uintptr_t end = aligned + length;
	uintptr_t reserve_end = start + reserve;
	if (reserve_end > end)
		munmap(reinterpret_cast<void*>(end), reserve_end - end);
	*physical_offset = static_cast<int64_t>(aligned);
	return OK;
}

int map_direct_memory(void** address, size_t length, int protection, int, int64_t physical_offset, size_t)
{
	if (address == nullptr)
		return ERROR_EINVAL;
	int prot = 0;
	if (protection & 1) prot |= PROT_READ;
	if (protection & 2) prot |= PROT_WRITE;
	void* p = reinterpret_cast<void*>(physical_offset);
	if (mprotect(p, length, prot) != 0)
		return error_from_errno(errno);
	*address = p;
	return OK;
}

int release_direct_memory(int64_t physical_offset, size_t length)
{
	if (munmap(reinterpret_cast<void*>(physical_offset), length) != 0)
		return error_from_errno(errno);
	return OK;
}

uint64_t read_tsc()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t get_tsc_frequency() { return 1000000000ull; }

int usleep(unsigned microseconds)
{
	timespec ts;
	ts.tv_sec = microseconds / 1000000u;
	ts.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000;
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
	return *tracer != '0';
}

void debug_break()
{
	if (is_debugger_attached())
		raise(SIGTRAP);
}

void exit_process(int status)
{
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
