/*
 * Starts platform threads and tracks them through heap records whose pointers sit in one unordered
 * table. A created thread receives its record as its argument, runs the entry stored there, then
 * takes the record out and deletes it. Records for the constructing thread and for external
 * threads take no part in that path, so they stay until unregistered or until the manager is
 * destroyed. Lookups are linear scans under the manager's lock.
 */
#include "foundation/thread/thread_manager.h"

#include "foundation/collection/hash_functors.h"
#include "foundation/collection/string_stream.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/thread_platform.h"
#include "foundation/thread/threads.h"

namespace kelvaron {

namespace thread_manager_internal {

Allocator& thread_allocator()
{
	// The global must be set before the first record is made and stay set until the last is
	// deleted, since both record operators come through here.
	KV_ASSERT(thread_globals::allocator, "");
	return *thread_globals::allocator;
}

}  // namespace thread_manager_internal

using namespace thread_manager_internal;

ThreadHash thread_hash(ThreadID thread_id)
{
	ThreadHash h;
	h.value = bitwise_hash()(thread_id);
	return h;
}

// Only the record itself comes from the thread allocator; its name is given the default one.
ThreadManager::Thread::Thread() : name(memory_globals::default_allocator()) {}

void* ThreadManager::Thread::operator new(size_t size) { return thread_allocator().allocate(size, alignof(Thread)); }
void ThreadManager::Thread::operator delete(void* p) { thread_allocator().deallocate(p); }

ThreadManager::ThreadManager(const char* name) : _threads(thread_allocator())
{
	Thread* record = new Thread();
	record->thread_id = current_thread_id();
	record->thread_hash = thread_hash(record->thread_id);
	record->name = name;
	add(record);
}

ThreadManager::~ThreadManager()
{
	// A created thread still uses its record and this manager after its entry returns, so such
	// threads must have finished by now.
	CriticalSectionHolder hold(_cs);
	for (Thread* record : _threads)
		delete record;
	_threads.clear();
}

void ThreadManager::add(Thread* record)
{
	CriticalSectionHolder hold(_cs);
	_threads.push_back(record);
}

ThreadID ThreadManager::create_thread(const char* thread_name, ThreadEntry entry, void* user_data, unsigned,
                                      unsigned long affinity_mask)
{
	Thread* record = new Thread();
	record->manager = this;
	record->entry_point = entry;
	record->user_data = user_data;
	record->name = thread_name;

	// Held from before the platform call until the record is in the table: the
	// new thread removes its record under the same lock when its entry returns,
	// which may happen before the platform call has even returned here.
	CriticalSectionHolder hold(_cs);
	// The platform layer takes 0 as unrestricted, so 0x3F becomes 0, while a mask such as 0x3
	// passes through unchanged.
	uint64_t mask = affinity_mask == ALL_PROCESSORS_AFFINITY_MASK ? 0 : affinity_mask;
	int res = thread_platform::create(&record->thread_id, &ThreadManager::thread_proc, record, thread_name, mask);
	KV_ASSERT_TEXT(res == 0, "res == SCE_OK", "Failed to create thread '%s'.", thread_name);
	record->thread_hash = thread_hash(record->thread_id);
	_threads.push_back(record);
	// The id is copied out before the lock is released; after that the new thread may delete the
	// record at any moment.
	return record->thread_id;
}

void* ThreadManager::thread_proc(void* argument)
{
	Thread* record = static_cast<Thread*>(argument);
	new_delete_guard::mark_engine_thread();
	record->entry_point(record->user_data);
	ThreadManager* manager = record->manager;
	// The creator writes the id under the manager's lock; read it under the same lock.
	CriticalSectionHolder hold(manager->_cs);
	// This locks again on the same thread, so the critical section has to be re-entrant. It also
	// deletes the record, which is why the manager was copied out of it first.
	manager->unregister_thread(record->thread_id);
	return nullptr;
}

// Registering an id twice adds two records, and each unregister call removes one.
void ThreadManager::register_external_thread(ThreadID thread_id, const char* thread_name)
{
	set_thread_name(thread_id, thread_name);
	Thread* record = new Thread();
	record->manager = this;
	record->thread_id = thread_id;
	record->thread_hash = thread_hash(thread_id);
	record->name = thread_name;
	add(record);
}

void ThreadManager::unregister_thread(ThreadID thread_id)
{
	CriticalSectionHolder hold(_cs);
	for (unsigned i = 0; i < _threads.size(); ++i) {
		if (_threads[i]->thread_id == thread_id) {
			Thread* record = _threads[i];
			// The last record fills the gap: removing A from A, B, C leaves C, B.
			_threads[i] = _threads[_threads.size() - 1];
			_threads.pop_back();
			delete record;
			return;
		}
	}
}

void ThreadManager::wait_for_thread(ThreadHandle handle)
{
	// Joined without the lock, because the ending thread needs it to unregister and would
	// otherwise never finish.
	int res = thread_platform::join(handle);
	KV_ASSERT_TEXT(res == 0, "res == SCE_OK", "Failed to join thread");
}

bool ThreadManager::is_alive(ThreadID thread_id)
{
	CriticalSectionHolder hold(_cs);
	for (Thread* record : _threads)
		if (record->thread_id == thread_id)
			return true;
	return false;
}

const char* ThreadManager::name(ThreadID thread_id)
{
	CriticalSectionHolder hold(_cs);
	for (Thread* record : _threads)
		if (record->thread_id == thread_id)
			return record->name.c_str();
	return "";
}

// Different ids can share a 32-bit hash; the first match in table order wins.
const char* ThreadManager::name(ThreadHash thread_hash)
{
	CriticalSectionHolder hold(_cs);
	for (Thread* record : _threads)
		if (record->thread_hash == thread_hash)
			return record->name.c_str();
	return "";
}

void ThreadManager::list_threads(StringStream& o)
{
	o << "Registered threads: " << '\n';
	CriticalSectionHolder hold(_cs);
	for (Thread* record : _threads)
		o << static_cast<unsigned long long>(record->thread_id) << ' ' << record->name.c_str() << '\n';
}

ThreadID ThreadManager::current_thread_id() { return thread_platform::self(); }

void set_thread_name(ThreadID, const char*) {}

}  // namespace kelvaron
