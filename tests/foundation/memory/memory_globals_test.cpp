/*
 * Checks the process-wide allocators: their names and registry entries, the per-thread temporary
 * pools, the guard on new and delete, and shutdown. The first tests use the live globals and
 * expect them to be set up already, as no test here initialises them. Cases that arm the guard or
 * shut memory down run in a child process through EXPECT_EXIT, so the globals stay usable for the
 * tests that follow.
 */
#include "foundation/collection/dynamic_string.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/allocator_stats.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/temp_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <thread>

using namespace kelvaron;

namespace {

// Keeps the compiler from pairing away the new and delete under test.
int* volatile sink = nullptr;

TEST(MemoryGlobals, BuildsTheAllocatorTree)
{
	EXPECT_TRUE(memory_globals::is_inited());
	EXPECT_TRUE(memory_globals::has_allocator_registry());
	EXPECT_STREQ(memory_globals::default_allocator().name(), "generic_allocator");
	EXPECT_STREQ(memory_globals::page_allocator().name(), "page_allocator");
	EXPECT_STREQ(memory_globals::debug_allocator().name(), "debug_allocator");
	EXPECT_STREQ(memory_globals::application_static_allocator().name(), "application_static_allocator");
	EXPECT_EQ(memory_globals::page_allocator().page_size(), 65536u);

	const char* expected[] = {"page_allocator", "debug_allocator", "system_allocator", "slot_allocator", "heap_allocator",
	                          "application_static_allocator", "generic_allocator", "generic_page", "generic_heap", "generic_slot"};
	AllocatorRegistry& registry = memory_globals::allocator_registry();
	// Held for the whole walk, so that another thread cannot link or unlink an allocator between
	// first() and next().
	CriticalSectionHolder hold(registry.critical_section());
	for (const char* name : expected) {
		bool found = false;
		// An allocator may have no name, and building a std::string from null is undefined, so the
		// null test comes first.
		for (Allocator* a = registry.first(); a; a = registry.next(a))
			found = found || (a->name() && std::string(a->name()) == name);
		EXPECT_TRUE(found) << name;
	}
}

TEST(MemoryGlobals, DebugAndStaticAllocatorsServeBlocks)
{
	Allocator& debug = memory_globals::debug_allocator();
	void* p = debug.allocate(1000, 16);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(memory_utilities::is_aligned(p, 16));
	EXPECT_GE(debug.deallocate(p), 1000u);
	void* q = memory_globals::application_static_allocator().allocate(64, 8);
	EXPECT_NE(q, nullptr);
}

TEST(MemoryGlobals, ThreadPoolsArePerThreadAndListed)
{
	TempPool& mine = memory_globals::thread_pool();
	EXPECT_EQ(&mine, &memory_globals::thread_pool());
	TempPool* a = nullptr;
	TempPool* b = nullptr;
	std::thread ta([&] { a = &memory_globals::thread_pool(); });
	std::thread tb([&] { b = &memory_globals::thread_pool(); });
	// Joining before the comparisons makes the writes to `a` and `b` visible here.
	ta.join();
	tb.join();
	EXPECT_NE(a, b);
	EXPECT_NE(a, &mine);
	EXPECT_NE(b, &mine);
}

TEST(MemoryGlobalsDeathTest, NewAndDeleteReportWhileTheGuardIsArmed)
{
	// The guard needs both steps: the thread is marked as an engine thread and the flag is raised.
	EXPECT_EXIT(
	    {
		    new_delete_guard::mark_engine_thread();
		    _assert_on_new_delete = true;
		    sink = new int(3);
	    },
	    testing::ExitedWithCode(1), "Don't use new!");
	// The flag goes up after the allocation; raised earlier, new would report first and the delete
	// message would never appear.
	EXPECT_EXIT(
	    {
		    new_delete_guard::mark_engine_thread();
		    sink = new int(3);
		    _assert_on_new_delete = true;
		    delete sink;
	    },
	    testing::ExitedWithCode(1), "Don't use delete!");
	// Scopes must nest: closing the inner one may not re-arm the guard while the outer is open
	// (exit code 5 if it does), and closing the outer must re-arm it (4 if so, 6 if not). _exit
	// skips exit handlers and static destructors, which would otherwise run with the guard armed.
	EXPECT_EXIT(
	    {
		    new_delete_guard::mark_engine_thread();
		    _assert_on_new_delete = true;
		    {
			    DisableNewDeleteAssertScope scope;
			    sink = new int(3);
			    delete sink;
			    {
				    DisableNewDeleteAssertScope nested;
			    }
			    if (new_delete_guard::checked_here())
				    _exit(5);
		    }
		    _exit(new_delete_guard::checked_here() ? 4 : 6);
	    },
	    testing::ExitedWithCode(4), "");
}

TEST(MemoryGlobalsDeathTest, ALeakOnTheDefaultAllocatorIsReportedAtShutdown)
{
	// The report names the trace allocator that served the block, then its count and bytes: the
	// 100-byte request shows as one allocation of 112 bytes.
	EXPECT_EXIT(
	    {
		    memory_globals::default_allocator().allocate(100, 4);
		    memory_globals::shutdown();
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: _size == 0 && _allocations == 0\n\nTrace allocator not empty on shutdown generic_slot 1 112");
}

TEST(MemoryGlobalsDeathTest, ShutdownOfACleanProcessReportsNothing)
{
	// Touching the thread pool first gives shutdown a live pool to deal with. Code 3 means the
	// globals still claim to exist afterwards. Plain exit also runs the exit handlers and static
	// destructors after shutdown, so these must cope without the globals for code 7 to come
	// through.
	EXPECT_EXIT(
	    {
		    void* p = memory_globals::default_allocator().allocate(100, 4);
		    memory_globals::default_allocator().deallocate(p);
		    memory_globals::thread_pool();
		    memory_globals::shutdown();
		    if (memory_globals::has_allocator_registry() || memory_globals::is_inited())
			    exit(3);
		    exit(7);
	    },
	    testing::ExitedWithCode(7), "");
}

}  // namespace
