#pragma once
// Stand-in for the console's threads, mutexes and condition variables (pthreads).
// Results are console status codes; busy is ERROR_EBUSY, a time-out ERROR_ETIMEDOUT.

#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace platform::kernel {

constexpr int MUTEX_NORMAL = 1;
constexpr int MUTEX_RECURSIVE = 2;

struct Mutex { pthread_mutex_t m; };
struct Cond { pthread_cond_t c; };

int mutex_init(Mutex* m, int type);
int mutex_destroy(Mutex* m);
int error_from_errno(int err);
// A lock held by another thread: spins briefly before sleeping in the kernel.
int mutex_lock_contended(Mutex* m);
// Locking is on every allocation's path, so it is inline and maps codes only on failure.
inline int mutex_lock(Mutex* m)
{
	int r = pthread_mutex_trylock(&m->m);
	return r == 0 ? 0 : mutex_lock_contended(m);
}
inline int mutex_trylock(Mutex* m)
{
	int r = pthread_mutex_trylock(&m->m);
	return r == 0 ? 0 : error_from_errno(r);
}
inline int mutex_unlock(Mutex* m)
{
	int r = pthread_mutex_unlock(&m->m);
	return r == 0 ? 0 : error_from_errno(r);
}

int cond_init(Cond* c);
int cond_destroy(Cond* c);
int cond_wait(Cond* c, Mutex* m);
// Test hook: called on the waiting thread each time cond_wait is about to
// block, so that a test sees a thread come to a wait instead of guessing how
// long to give it. Null (the default) calls nothing.
using CondWaitObserver = void (*)(Cond* c);
void set_cond_wait_observer(CondWaitObserver observer);
// Waits at most `usec` microseconds; ERROR_ETIMEDOUT when the time ran out.
int cond_timedwait(Cond* c, Mutex* m, uint64_t usec);
int cond_signal(Cond* c);
int cond_broadcast(Cond* c);

using Thread = pthread_t;
using ThreadEntry = void* (*)(void*);

// Creates a thread with the given processor mask (clipped to the processors the
// process may use; a mask naming none of them means all of those) and OS name (cut to 15
// characters). Stack size 0 takes the default.
int thread_create(Thread* out, ThreadEntry entry, void* arg, const char* name, uint64_t affinity_mask,
                  size_t stack_size);
int thread_join(Thread t, void** result);
Thread thread_self();
bool thread_equal(Thread a, Thread b);
int thread_set_affinity(Thread t, uint64_t affinity_mask);
int thread_get_affinity(Thread t, uint64_t* affinity_mask);
int thread_rename(Thread t, const char* name);
int thread_yield();
uint64_t thread_id(Thread t);
// The lowest address and the size of a thread's stack. The calling thread's
// is looked up once (install_fault_stack does it), then read back without
// allocating, from a fault handler too.
int thread_get_stack(Thread t, void** address, size_t* size);
// The processor the calling thread runs on now.
int get_current_cpu();
// The mask actually applied for a requested mask in this process.
uint64_t clip_affinity_mask(uint64_t affinity_mask);

}  // namespace platform::kernel
