#include "platform/kernel/pthread.h"

#include "platform/kernel/exception.h"
#include "platform/kernel/kernel.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>

namespace platform::kernel {

int mutex_init(Mutex* m, int type)
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	pthread_mutexattr_settype(&attr, type == MUTEX_RECURSIVE ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
	int r = pthread_mutex_init(&m->m, &attr);
	pthread_mutexattr_destroy(&attr);
	return error_from_errno(r);
}

int mutex_destroy(Mutex* m) { return error_from_errno(pthread_mutex_destroy(&m->m)); }

// The engine's locks guard short sections (a queue pop, a free-list push), so a
// waiter that spins a little usually gets the lock without two system calls
// (sleeping, and its owner waking it). Its looks at the lock are spaced out,
// one pause after the first failure, then twice as many each time up to a
// cap: every look takes the lock's cache line away from the owner, who must
// fetch it back to release the lock, so looking after every pause slowed the
// owners most when threads contended hardest (a ring with one consumer and
// one to three producers ran at half the speed).
int mutex_lock_contended(Mutex* m)
{
	// About 3 µs of pauses on this machine's processors, as before the spacing.
	constexpr unsigned SPIN_PAUSES = 100;
	constexpr unsigned MAX_PAUSES_BETWEEN_LOOKS = 16;
	unsigned between = 1;
	for (unsigned spent = 0; spent < SPIN_PAUSES; spent += between) {
		if (between < MAX_PAUSES_BETWEEN_LOOKS && spent > 0)
			between *= 2;
		for (unsigned i = 0; i < between; ++i)
			__builtin_ia32_pause();
		int r = pthread_mutex_trylock(&m->m);
		if (r == 0)
			return OK;
		if (r != EBUSY)
			break;
	}
	return error_from_errno(pthread_mutex_lock(&m->m));
}

int cond_init(Cond* c)
{
	pthread_condattr_t attr;
	pthread_condattr_init(&attr);
	pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
	int r = pthread_cond_init(&c->c, &attr);
	pthread_condattr_destroy(&attr);
	return error_from_errno(r);
}

int cond_destroy(Cond* c) { return error_from_errno(pthread_cond_destroy(&c->c)); }
namespace pthread_internal {

std::atomic<CondWaitObserver> cond_wait_observer{nullptr};

}  // namespace pthread_internal

void set_cond_wait_observer(CondWaitObserver observer) { pthread_internal::cond_wait_observer.store(observer); }

int cond_wait(Cond* c, Mutex* m)
{
	if (CondWaitObserver observer = pthread_internal::cond_wait_observer.load(std::memory_order_relaxed))
		observer(c);
	return error_from_errno(pthread_cond_wait(&c->c, &m->m));
}

int cond_timedwait(Cond* c, Mutex* m, uint64_t usec)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	uint64_t ns = static_cast<uint64_t>(ts.tv_nsec) + (usec % 1000000u) * 1000u;
	ts.tv_sec += static_cast<time_t>(usec / 1000000u + ns / 1000000000u);
	ts.tv_nsec = static_cast<long>(ns % 1000000000u);
	return error_from_errno(pthread_cond_timedwait(&c->c, &m->m, &ts));
}

int cond_signal(Cond* c) { return error_from_errno(pthread_cond_signal(&c->c)); }
int cond_broadcast(Cond* c) { return error_from_errno(pthread_cond_broadcast(&c->c)); }

namespace pthread_internal {

// The processors the process may run on: those of the machine, less any a
// launcher (taskset, a container's CPU set) keeps it from. Read once at start-up,
// before any thread narrows its own mask.
uint64_t read_process_processors()
{
	unsigned n = num_processors();
	uint64_t machine = n >= 64 ? ~0ull : ((1ull << n) - 1);
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof(set), &set) != 0)
		return machine;
	uint64_t mask = 0;
	for (unsigned i = 0; i < 64; ++i)
		if (CPU_ISSET(i, &set))
			mask |= 1ull << i;
	return mask ? mask : machine;
}

const uint64_t process_processors = read_process_processors();

}  // namespace pthread_internal

uint64_t clip_affinity_mask(uint64_t affinity_mask)
{
	uint64_t all = pthread_internal::process_processors;
	uint64_t clipped = affinity_mask & all;
	return clipped ? clipped : all;
}

namespace pthread_internal {
cpu_set_t to_cpu_set(uint64_t mask)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	uint64_t clipped = clip_affinity_mask(mask);
	for (unsigned i = 0; i < 64; ++i)
		if (clipped & (1ull << i))
			CPU_SET(i, &set);
	return set;
}
}  // namespace pthread_internal

namespace pthread_internal {

struct Start {
	ThreadEntry entry;
	void* arg;
};

// Every thread gets a stack for the fault handler, so that a thread that runs
// out of its own stack still reports.
void* start(void* p)
{
	Start s = *static_cast<Start*>(p);
	free(p);
	install_fault_stack();
	void* result = s.entry(s.arg);
	remove_fault_stack();
	return result;
}

}  // namespace pthread_internal

int thread_create(Thread* out, ThreadEntry entry, void* arg, const char* name, uint64_t affinity_mask,
                  size_t stack_size)
{
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	if (stack_size)
		pthread_attr_setstacksize(&attr, stack_size < 65536 ? 65536 : stack_size);
	cpu_set_t set = pthread_internal::to_cpu_set(affinity_mask);
	pthread_attr_setaffinity_np(&attr, sizeof(set), &set);
	// The engine forbids the global new; the record is the C library's.
	auto* start = static_cast<pthread_internal::Start*>(malloc(sizeof(pthread_internal::Start)));
	if (!start)
		return error_from_errno(ENOMEM);
	*start = pthread_internal::Start{entry, arg};
	int r = pthread_create(out, &attr, &pthread_internal::start, start);
	pthread_attr_destroy(&attr);
	if (r != 0) {
		free(start);
		return error_from_errno(r);
	}
	if (name)
		thread_rename(*out, name);
	return OK;
}

int thread_join(Thread t, void** result) { return error_from_errno(pthread_join(t, result)); }
Thread thread_self() { return pthread_self(); }
bool thread_equal(Thread a, Thread b) { return pthread_equal(a, b) != 0; }

int thread_set_affinity(Thread t, uint64_t affinity_mask)
{
	cpu_set_t set = pthread_internal::to_cpu_set(affinity_mask);
	return error_from_errno(pthread_setaffinity_np(t, sizeof(set), &set));
}

int thread_get_affinity(Thread t, uint64_t* affinity_mask)
{
	cpu_set_t set;
	int r = pthread_getaffinity_np(t, sizeof(set), &set);
	if (r != 0)
		return error_from_errno(r);
	uint64_t mask = 0;
	for (unsigned i = 0; i < 64; ++i)
		if (CPU_ISSET(i, &set))
			mask |= 1ull << i;
	*affinity_mask = mask;
	return OK;
}

int thread_rename(Thread t, const char* name)
{
	char os_name[16];
	strncpy(os_name, name, 15);
	os_name[15] = 0;
	return error_from_errno(pthread_setname_np(t, os_name));
}

int thread_yield()
{
	sched_yield();
	return OK;
}

uint64_t thread_id(Thread t) { return static_cast<uint64_t>(t); }

namespace pthread_internal {
// The calling thread's stack, kept from its first look. Finding it allocates
// (for the main thread the C library reads the process's memory map through a
// buffered file), and a fault report asks for it again inside the signal
// handler, where allocating can deadlock on the heap's own lock.
struct OwnStack {
	void* address = nullptr;
	size_t size = 0;
};
thread_local OwnStack _own_stack;
}  // namespace pthread_internal

int thread_get_stack(Thread t, void** address, size_t* size)
{
	using pthread_internal::_own_stack;
	bool own = pthread_equal(t, pthread_self());
	if (own && _own_stack.address) {
		*address = _own_stack.address;
		*size = _own_stack.size;
		return OK;
	}
	pthread_attr_t attr;
	int r = pthread_getattr_np(t, &attr);
	if (r != 0)
		return error_from_errno(r);
	r = pthread_attr_getstack(&attr, address, size);
	pthread_attr_destroy(&attr);
	if (r == 0 && own) {
		_own_stack.address = *address;
		_own_stack.size = *size;
	}
	return error_from_errno(r);
}

int get_current_cpu()
{
	int cpu = sched_getcpu();
	return cpu < 0 ? 0 : cpu;
}

}  // namespace platform::kernel
