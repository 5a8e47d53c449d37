// The resource tests' world leaves the thread as it found it: a program or a
// test started later in the same process makes its own error-context stack,
// which it may not find already there.

#include "foundation/error/error_context.h"
#include "tests/foundation/resource/resource_world.h"

#include <gtest/gtest.h>

using namespace kelvaron;

TEST(ResourceWorld, gives_the_thread_an_error_context_stack_only_while_it_lives)
{
	const bool before = error_context::has_thread_error_context_stack();
	{
		resource_test::ResourceWorld world;
		EXPECT_TRUE(error_context::has_thread_error_context_stack());
	}
	EXPECT_EQ(before, error_context::has_thread_error_context_stack());
	// A stack the thread had already stays.
	test::ScopedErrorContextStack own;
	{
		resource_test::ResourceWorld world;
	}
	EXPECT_TRUE(error_context::has_thread_error_context_stack());
}
