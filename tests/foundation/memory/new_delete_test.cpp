#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

using namespace kelvaron;

namespace {
// Kept through a volatile pointer: the compiler may not leave a new and
// delete pair out.
int* volatile _kept = nullptr;
int* new_int()
{
	_kept = new int(5);
	return _kept;
}
void delete_int(int* p)
{
	_kept = p;
	delete _kept;
}
}  // namespace

TEST(NewDelete, armed_guard_reports_new_and_delete)
{
	EXPECT_EXIT(
	    {
		    new_delete_guard::mark_engine_thread();
		    _assert_on_new_delete = true;
		    int* p = new_int();
		    (void)p;
	    },
	    testing::ExitedWithCode(1), "Don't use new!\n\n\n");
	int* p = new_int();
	EXPECT_EXIT(
	    {
		    new_delete_guard::mark_engine_thread();
		    _assert_on_new_delete = true;
		    delete_int(p);
	    },
	    testing::ExitedWithCode(1), "Don't use delete!\n\n\n");
	delete_int(p);
}

TEST(NewDelete, disable_scope_restores_the_previous_value)
{
	bool saved = _assert_on_new_delete;
	new_delete_guard::mark_engine_thread();
	_assert_on_new_delete = true;
	{
		DisableNewDeleteAssertScope outer;
		EXPECT_FALSE(new_delete_guard::checked_here());
		delete_int(new_int());
		{
			DisableNewDeleteAssertScope inner;
			EXPECT_FALSE(new_delete_guard::checked_here());
		}
		EXPECT_FALSE(new_delete_guard::checked_here());
	}
	EXPECT_TRUE(new_delete_guard::checked_here());
	_assert_on_new_delete = false;
	{
		DisableNewDeleteAssertScope scope;
	}
	EXPECT_FALSE(new_delete_guard::checked_here());
	_assert_on_new_delete = saved;
}

// The guard follows the thread: a thread the platform or a library started
// allocates freely, and a scope open on one engine thread leaves the others
// checked. The threads are the C library's, which take no global new.
TEST(NewDeleteDeathTest, only_engine_threads_are_checked_and_a_scope_silences_its_own_thread)
{
	EXPECT_EXIT(
	    {
		    new_delete_guard::mark_engine_thread();
		    _assert_on_new_delete = true;
		    pthread_t t;
		    static bool library_checked = true;
		    pthread_create(
		        &t, nullptr,
		        [](void*) -> void* {
			        library_checked = new_delete_guard::checked_here();
			        delete_int(new_int());
			        return nullptr;
		        },
		        nullptr);
		    pthread_join(t, nullptr);
		    if (library_checked)
			    _exit(3);
		    DisableNewDeleteAssertScope kit_allocates;
		    pthread_create(
		        &t, nullptr,
		        [](void*) -> void* {
			        new_delete_guard::mark_engine_thread();
			        delete_int(new_int());
			        return nullptr;
		        },
		        nullptr);
		    pthread_join(t, nullptr);
		    _exit(4);
	    },
	    testing::ExitedWithCode(1), "Don't use new!\n\n\n");
}
