#include "foundation/collection/string_stream.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace kelvaron;

TEST(ErrorContextStack, EntriesOfEveryKind)
{
	std::thread([] {
		EXPECT_FALSE(error_context::has_thread_error_context_stack());
		error_context::make_thread_error_context_stack(memory_globals::default_allocator());
		ThreadErrorContextStack& stack = error_context::thread_error_context_stack();
		{
			ErrorContext a("Loading", "settings.ini");
			ErrorContext b("Endpoint", 16ull);
			ErrorContext c("resource_name", IdString64(0x1234ull));
			ErrorContext d("Property", IdString32(0xabu));
			ErrorContext e("Zero", 0ull);
			ErrorContext f("Value", 255ull);
			EXPECT_EQ(stack.num_entries(), 6u);
			EXPECT_STREQ(stack.desc(0), "Loading");
			EXPECT_STREQ(stack.item(0), "settings.ini");
			EXPECT_STREQ(stack.item(1), "0x10");
			EXPECT_STREQ(stack.item(2), "#ID[0000000000001234]");
			EXPECT_STREQ(stack.item(3), "#ID[000000ab]");
			EXPECT_STREQ(stack.item(4), "0");
			EXPECT_STREQ(stack.item(5), "0xff");
			StringStream s(memory_globals::default_allocator());
			stack.write(s);
			EXPECT_EQ(std::string(s.c_str()), "Loading settings.ini\nEndpoint 0x10\nresource_name #ID[0000000000001234]\n"
			                                  "Property #ID[000000ab]\nZero 0\nValue 0xff\n");
		}
		EXPECT_EQ(stack.num_entries(), 0u);
		{
			ErrorContext a("Loading", "x");
			{
				ErrorContext b("While spawning unit:", IdString64("unit"));
				EXPECT_EQ(stack.num_entries(), 2u);
			}
			EXPECT_EQ(stack.num_entries(), 1u);
		}
		error_context::delete_thread_error_context_stack(memory_globals::default_allocator());
		EXPECT_FALSE(error_context::has_thread_error_context_stack());
	}).join();
}

TEST(ErrorContextStackDeathTest, ReportPrintsIdEntries)
{
	EXPECT_EXIT(
	    {
		    error_context::make_thread_error_context_stack(memory_globals::default_allocator());
		    ErrorContext a("resource_type", IdString64("unit"));
		    ErrorContext b("layer", IdString32(0xabu));
		    KV_ASSERT(false, "boom");
	    },
	    testing::ExitedWithCode(1),
	    "\\[Context\\] resource_type #ID\\[e0a48d0be9a7453f\\][^\n]*\n[^\n]*\\[Context\\] layer #ID\\[000000ab\\]");
}
