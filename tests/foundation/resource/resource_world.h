#pragma once
// What the resource system needs around it in tests: the thread manager, the
// semaphores' waiting queues, the file queue and an error-context stack, plus a
// loose database written into a temporary directory.

#include "foundation/collection/id_string.h"
#include "foundation/io/file_queue.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/thread/semaphore.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/loose_database_writer.h"

#include <memory>

namespace kelvaron::resource_test {

// The type of the plain resources the tests store and load.
inline const IdString64 RAW("raw_test");

class ResourceWorld {
public:
	// Death tests fork without the file queue's worker: they start the queue
	// inside the dying statement instead.
	explicit ResourceWorld(bool with_file_queue = true) : _file_queue(with_file_queue)
	{
		init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
		if (_file_queue)
			file_queue::init(memory_globals::default_allocator(), *threading.manager);
	}
	~ResourceWorld()
	{
		if (_file_queue)
			file_queue::shutdown(memory_globals::default_allocator());
		shutdown_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	}

	ThreadManager& thread_manager() { return *threading.manager; }

	ResourceWorld(const ResourceWorld&) = delete;
	ResourceWorld& operator=(const ResourceWorld&) = delete;

	void start_file_queue()
	{
		file_queue::init(memory_globals::default_allocator(), *threading.manager);
		_file_queue = true;
	}

private:
	// Only a stack it made goes with the world: later tests, and a program
	// started in the same process, make their own.
	test::ScopedErrorContextStack _error_contexts;

public:
	test::ThreadingSetup threading;
	io_test::TempDirectory dir;

private:
	bool _file_queue;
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
