#include "foundation/thread/threads.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

namespace thread_globals {

TraceAllocator* allocator = nullptr;

void init()
{
	allocator = memory_globals::application_static_allocator().make_new<TraceAllocator>(
	    "thread", memory_globals::default_allocator(), true);
}

void shutdown()
{
	memory_globals::application_static_allocator().make_delete(allocator);
	allocator = nullptr;
}

}  // namespace thread_globals

namespace threads {

ThreadManager* _thread_manager = nullptr;

void set_thread_manager(ThreadManager* manager) { _thread_manager = manager; }

const char* name()
{
	if (!_thread_manager)
		return "";
	return _thread_manager->name(ThreadManager::current_thread_id());
}

const char* name(ThreadHash thread_hash)
{
	if (!_thread_manager)
		return "";
	return _thread_manager->name(thread_hash);
}

}  // namespace threads

}  // namespace kelvaron
