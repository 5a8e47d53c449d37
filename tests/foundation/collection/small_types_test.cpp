/*
 * Checks what small value types hold when new, how large they are, how they copy and compare, and
 * which misuse ends the process. Tests that watch for leaks declare a SystemAllocator outside an
 * inner block and expect its total to be zero once the objects in the block are gone. Where debug
 * builds behave differently, debug_checks picks the expectation.
 */
#include "foundation/collection/buffer.h"
#include "foundation/collection/callback.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/error_result.h"
#include "foundation/collection/fixed_vector.h"
#include "foundation/collection/functors.h"
#include "foundation/collection/padded64.h"
#include "foundation/collection/pair.h"
#include "foundation/collection/vector.h"

#include <gtest/gtest.h>

using namespace kelvaron;

TEST(SizedCallback, carries_its_data_by_value)
{
	SizedCallback<8> none;
	EXPECT_FALSE(none.exists());
	// Static because the lambda captures nothing and could not reach an ordinary local variable.
	static int seen = 0;
	SizedCallback<8> cb([](int* v) { seen = *v; }, 5);
	EXPECT_TRUE(cb.exists());
	// Copied while the data is still 5. The write below changes only cb's own data, so the copy
	// stores 5 and cb then stores 6.
	SizedCallback<8> copy(cb);
	*static_cast<int*>(cb.data()) = 6;
	copy();
	EXPECT_EQ(5, seen);
	cb();
	EXPECT_EQ(6, seen);
	// The object takes 8 bytes more than its data: 8 gives 16, 24 gives 32 and 56 gives 64.
	EXPECT_EQ(16u, sizeof(SizedCallback<8>));
	EXPECT_EQ(32u, sizeof(SizedCallback<24>));
	EXPECT_EQ(64u, sizeof(SizedCallback<56>));
}

TEST(ErrorResult, value_or_message)
{
	Error<unsigned> zero;
	EXPECT_TRUE(zero.is_some());
	EXPECT_EQ(0u, zero.value());
	Error<unsigned> five(5u);
	EXPECT_EQ(5u, five.value());
	const char* message = "went wrong";
	Error<unsigned> failed(message);
	EXPECT_TRUE(failed.is_error());
	// Compares addresses, not text: the error keeps the caller's pointer, so the message must
	// outlive it.
	EXPECT_EQ(message, failed.error());
	EXPECT_EXIT(failed.value(), testing::ExitedWithCode(1),
	            "Assertion failed: is_some\\(\\)\n\nCannot obtain value from Error<T> with error state: 'went wrong'");
	EXPECT_EXIT(five.error(), testing::ExitedWithCode(1),
	            "Assertion failed: is_error\\(\\)\n\nCannot obtain eror message from Error<T> not in error state.");
}

TEST(Pair, built_from_an_allocator)
{
	SystemAllocator a("test");
	{
		Vector<Pair<unsigned, void*>> plain(a);
		plain.resize(1);
		EXPECT_EQ(0u, plain[0].first);
		EXPECT_EQ(nullptr, plain[0].second);

		Vector<Pair<DynamicString, unsigned>> aware(a);
		aware.resize(1);
		EXPECT_STREQ("", aware[0].first.c_str());
		// resize hands the vector's allocator on to the string inside the pair.
		EXPECT_EQ(&a, &aware[0].first.allocator());
		EXPECT_EQ(0u, aware[0].second);

		// Made directly from the allocator, as the hashed containers make their
		// nodes: plain members are value-initialised, and containers still
		// zero-fill plain pairs rather than hand them an allocator.
		Pair<unsigned, void*> direct(a);
		EXPECT_EQ(0u, direct.first);
		EXPECT_EQ(nullptr, direct.second);
		static_assert(!is_allocator_aware_v<Pair<unsigned, void*>>);
		Pair<DynamicString, unsigned> named(a);
		EXPECT_EQ(&a, &named.first.allocator());
		EXPECT_EQ(0u, named.second);
	}
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(Functors, pointers_compare_by_address_and_strequal_by_text)
{
	// Two arrays are sure to have different addresses, whereas equal string literals may share
	// one.
	char x[] = "same";
	char y[] = "same";
	const char* p = x;
	const char* q = y;
	EXPECT_FALSE(equal_to()(p, q));
	// The addresses are compared as integers because the built-in < on pointers into different
	// arrays has no specified result.
	EXPECT_EQ(reinterpret_cast<uintptr_t>(p) < reinterpret_cast<uintptr_t>(q), less()(p, q));
	EXPECT_TRUE(strequal(p, q));
	EXPECT_TRUE(equal_to()(3u, 3u));
}

TEST(FixedVector, resizes_within_its_capacity)
{
	FixedVector<unsigned, 2> v;
	v.resize(2);
	EXPECT_EQ(0u, v[0]);
	EXPECT_EQ(0u, v[1]);
	if constexpr (debug_checks)
		EXPECT_EXIT(v.resize(3), testing::ExitedWithCode(1), "Assertion failed: size <= CAPACITY");
	else {
		// Without the debug checks the oversized request leaves the size at the capacity of 2.
		v.resize(3);
		EXPECT_EQ(2u, v.size());
	}
}

TEST(Padded64, fills_all_eight_bytes)
{
	Padded64<int*> minus(-1);
	EXPECT_EQ(-1, minus.dummy);
	int x = 0;
	Padded64<int*> p(&x);
	EXPECT_EQ(&x, p.value);
	Padded64<int*> null(0);
	EXPECT_EQ(nullptr, null.value);
	EXPECT_EQ(8u, sizeof(Padded64<int*>));
	Buffer b;
	EXPECT_EQ(nullptr, b.p);
	EXPECT_EQ(0u, b.len);
}

TEST(DynamicString, basic_text)
{
	SystemAllocator a("test");
	{
		DynamicString s(a);
		EXPECT_TRUE(s.empty());
		// An empty string still stores its terminating zero, which size() does not count.
		EXPECT_EQ(1u, s.buffer.size());
		s = "abc";
		append(s, "def");
		append(s, 'g');
		EXPECT_STREQ("abcdefg", s.c_str());
		EXPECT_EQ(7u, s.size());
		EXPECT_TRUE(s == "abcdefg");
		// The source lies inside the string's own buffer, so assignment must not free or overwrite
		// it before the text is taken.
		s = s.c_str() + 3;
		EXPECT_STREQ("defg", s.c_str());
		// An explicit length keeps the inner zero: size() is 3, although C functions stop after
		// the first letter.
		DynamicString with_zero(a, "a\0b", 3);
		EXPECT_EQ(3u, with_zero.size());
		EXPECT_STREQ("a", with_zero.c_str());
		EXPECT_TRUE(DynamicString(a, "a") < DynamicString(a, "b"));
	}
	EXPECT_EQ(0u, a.total_allocated());
}
