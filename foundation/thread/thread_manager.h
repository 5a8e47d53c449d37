#pragma once
// Creates every thread of the system, gives it a name and an optional processor
// mask, and keeps a table of the live threads for error reports and the profiler.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/thread/critical_section.h"

#include <cstddef>
#include <cstdint>

namespace kelvaron {

class StringStream;

using ThreadID = uint64_t;
using ThreadHandle = ThreadID;
using ThreadEntry = void (*)(void*);

// The 32-bit hash of a thread id that names a thread in profiler records.
struct ThreadHash {
	uint32_t value = 0;
	bool operator==(const ThreadHash& o) const { return value == o.value; }
	bool operator!=(const ThreadHash& o) const { return value != o.value; }
};

ThreadHash thread_hash(ThreadID thread_id);

// The processor mask that means no restriction.
constexpr unsigned long ALL_PROCESSORS_AFFINITY_MASK = 0x3F;

// Any thread may call any operation; the table is guarded by the manager's lock.
class ThreadManager {
public:
	struct Thread {
		ThreadManager* manager = nullptr;
		ThreadID thread_id = 0;
		ThreadHash thread_hash;
		DynamicString name;
		ThreadEntry entry_point = nullptr;
		void* user_data = nullptr;

		Thread();
		static void* operator new(size_t size);
		static void operator delete(void* p);
	};
	using Threads = Vector<Thread*>;

	// Registers the calling thread under name.
	explicit ThreadManager(const char* name);
	// Forgets every thread still in the table without joining any.
	~ThreadManager();

	// Starts entry(user_data) on a new named thread, registered until the entry
	// returns. priority is not used; ALL_PROCESSORS_AFFINITY_MASK leaves the
	// thread unrestricted. A failure to start is an assertion.
	ThreadID create_thread(const char* thread_name, ThreadEntry entry, void* user_data, unsigned priority,
	                       unsigned long affinity_mask);
	// For threads started elsewhere.
	void register_external_thread(ThreadID thread_id, const char* thread_name);
	// An id the table does not hold does nothing.
	void unregister_thread(ThreadID thread_id);
	// Blocks until the thread has ended (joins it).
	void wait_for_thread(ThreadHandle handle);
	ThreadHandle handle(ThreadID thread_id) { return thread_id; }
	// False once the thread's entry has returned, even before it is joined.
	bool is_alive(ThreadID thread_id);
	// The thread's name, or "" for an unknown thread. The text lives in the table:
	// ask only for threads that cannot end meanwhile.
	const char* name(ThreadID thread_id);
	const char* name(ThreadHash thread_hash);
	// Appends "Registered threads: " and one "<id> <name>" line per thread.
	void list_threads(StringStream& o);

	// The calling thread's id.
	static ThreadID current_thread_id();

	ThreadManager(const ThreadManager&) = delete;
	ThreadManager& operator=(const ThreadManager&) = delete;

private:
	static void* thread_proc(void* record);
	void add(Thread* record);

	Threads _threads;
	CriticalSection _cs;
};

// Names a thread this system did not create; created threads get their name at
// creation, so this does nothing here.
void set_thread_name(ThreadID thread_id, const char* name);

}  // namespace kelvaron
