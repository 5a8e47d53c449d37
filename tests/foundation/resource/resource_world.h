#pragma once
// What the resource system needs around it in tests: the thread manager, the
// semaphores' waiting queues and an error-context stack, plus a
// loose database written into a temporary directory.

#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/thread/semaphore.h"
#include "tests/foundation/io/temp_directory.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tools/datagen/loose_database_writer.h"

#include <memory>

namespace kelvaron::resource_test {

class ResourceWorld {
public:
	ResourceWorld()
	{
		init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
		if (!error_context::has_thread_error_context_stack())
			error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	}
	~ResourceWorld()
	{
		shutdown_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	}

	ThreadManager& thread_manager() { return *threading.manager; }

	ResourceWorld(const ResourceWorld&) = delete;
	ResourceWorld& operator=(const ResourceWorld&) = delete;

	test::ThreadingSetup threading;
	io_test::TempDirectory dir;
};

// The loose database of `db` written under `root` and opened.
inline IExplodedDatabase* open_loose(const std::string& root, const datagen::LooseDatabase& db)
{
	if (!datagen::write_loose_database(root, db))
		return nullptr;
	return make_exploded_database(memory_globals::default_allocator(), root.c_str(),
	                              memory_globals::default_allocator());
}

}  // namespace kelvaron::resource_test
