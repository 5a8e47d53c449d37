#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace {
int* new_int() { return new int(5); }
}  // namespace

TEST(NewDelete, armed_guard_reports_new_and_delete)
{
	EXPECT_EXIT(
	    {
		    _assert_on_new_delete = true;
		    int* p = new_int();
		    (void)p;
	    },
	    testing::ExitedWithCode(1), "Don't use new!\n\n\n");
	int* p = new_int();
	EXPECT_EXIT(
	    {
		    _assert_on_new_delete = true;
		    delete p;
	    },
	    testing::ExitedWithCode(1), "Don't use delete!\n\n\n");
	delete p;
}

TEST(NewDelete, disable_scope_restores_the_previous_value)
{
	bool saved = _assert_on_new_delete;
	_assert_on_new_delete = true;
	{
		DisableNewDeleteAssertScope outer;
		EXPECT_FALSE(_assert_on_new_delete);
		int* p = new_int();
		delete p;
		{
			DisableNewDeleteAssertScope inner;
			EXPECT_FALSE(_assert_on_new_delete);
		}
		EXPECT_FALSE(_assert_on_new_delete);
	}
	EXPECT_TRUE(_assert_on_new_delete);
	_assert_on_new_delete = false;
	{
		DisableNewDeleteAssertScope scope;
	}
	EXPECT_FALSE(_assert_on_new_delete);
	_assert_on_new_delete = saved;
}
