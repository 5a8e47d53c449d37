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

	explicit ThreadManager(const char* name);
	~ThreadManager();

	ThreadID create_thread(const char* thread_name, ThreadEntry entry, void* user_data, unsigned priority,
	                       unsigned long affinity_mask);
	void register_external_thread(ThreadID thread_id, const char* thread_name);
	void unregister_thread(ThreadID thread_id);
	void wait_for_thread(ThreadHandle handle);
	ThreadHandle handle(ThreadID thread_id) { return thread_id; }
	bool is_alive(ThreadID thread_id);
	const char* name(ThreadID thread_id);
	const char* name(ThreadHash thread_hash);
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
