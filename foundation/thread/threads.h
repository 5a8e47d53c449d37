#pragma once
// Process-wide access to thread names for code without access to the application,
// and the "thread" allocator that holds the thread manager's table.

#include "foundation/thread/thread_manager.h"

namespace kelvaron {

class TraceAllocator;

namespace thread_globals {
// The "thread" allocator, between init and shutdown.
extern TraceAllocator* allocator;
void init();
void shutdown();
}  // namespace thread_globals

namespace threads {

extern ThreadManager* _thread_manager;

// Installs the process-wide manager; null removes it. Set while no other thread
// asks for names.
void set_thread_manager(ThreadManager* manager);
// The calling thread's name, or "" when no thread manager is installed.
const char* name();
// The name of the thread with that hash, or "" when no manager is installed.
const char* name(ThreadHash thread_hash);

}  // namespace threads

}  // namespace kelvaron
