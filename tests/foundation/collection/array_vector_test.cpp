#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;

namespace {

// An allocator-aware element that records which allocator built it.
struct Aware {
	explicit Aware(Allocator& a) : allocator(&a), value(0) {}
	Aware& operator=(const Aware& o)
	{
		value = o.value;
		return *this;
	}
	Allocator* allocator;
	int value;
};

struct Tracked {
	static inline int alive = 0;
	Tracked() : value(0) { ++alive; }
	Tracked(const Tracked& o) : value(o.value) { ++alive; }
	~Tracked() { --alive; }
	Tracked& operator=(const Tracked& o)
	{
		value = o.value;
		return *this;
	}
	bool operator==(int v) const { return value == v; }
	int value;
};

template <class C>
class ArrayAndVector : public testing::Test {
protected:
	SystemAllocator a{"test"};
	SystemAllocator b{"test_b"};
};

using Containers = testing::Types<Array<int>, Vector<int>>;
TYPED_TEST_SUITE(ArrayAndVector, Containers);

}  // namespace

TYPED_TEST(ArrayAndVector, growth_reserve_and_capacity)
{
	TypeParam c(this->a);
	EXPECT_EQ(0u, c.capacity());
	EXPECT_EQ(nullptr, c.begin());
	std::vector<unsigned> seen;
	for (int i = 0; i < 100; ++i) {
		c.push_back(i);
		if (seen.empty() || seen.back() != c.capacity())
			seen.push_back(c.capacity());
	}
	EXPECT_EQ((std::vector<unsigned>{10, 30, 70, 150}), seen);

	TypeParam r(this->a);
	r.reserve(5);
	EXPECT_EQ(10u, r.capacity());
	r.reserve(40);
	EXPECT_EQ(40u, r.capacity());
	r.reserve(3);
	EXPECT_EQ(40u, r.capacity());

	TypeParam three(3, this->a);
	EXPECT_EQ(10u, three.capacity());
	three.resize(25);
	EXPECT_EQ(30u, three.capacity());
}

TYPED_TEST(ArrayAndVector, copies_assignment_and_swap_keep_the_allocator_rules)
{
	TypeParam empty(this->a);
	TypeParam empty_copy(empty);
	EXPECT_EQ(0u, empty_copy.capacity());

	TypeParam seven(this->a);
	seven.reserve(30);
	for (int i = 0; i < 7; ++i)
		seven.push_back(i * i);
	TypeParam copy(seven);
	EXPECT_EQ(7u, copy.capacity());
	EXPECT_EQ(&this->a, &copy.allocator());
	EXPECT_EQ(36, copy[6]);

	TypeParam other(this->b);
	other = seven;
	EXPECT_EQ(&this->b, &other.allocator());
	EXPECT_EQ(7u, other.size());
	other = other;
	EXPECT_EQ(36, other[6]);

	other.swap(seven);
	EXPECT_EQ(&this->a, &other.allocator());
	EXPECT_EQ(&this->b, &seven.allocator());
}

TYPED_TEST(ArrayAndVector, insert_erase_find_and_set_capacity)
{
	TypeParam c(this->a);
	for (int i = 0; i < 5; ++i)
		c.push_back(i);
	c.insert(c.begin() + 2, 42);
	int tail[] = {7, 8, 9};
	c.insert(c.end(), tail, tail + 3);
	int expect1[] = {0, 1, 42, 2, 3, 4, 7, 8, 9};
	ASSERT_EQ(9u, c.size());
	for (unsigned i = 0; i < 9; ++i)
		EXPECT_EQ(expect1[i], c[i]);

	EXPECT_EQ(c.begin() + 1, c.erase(c.begin() + 1));
	EXPECT_EQ(c.begin() + 2, c.erase(c.begin() + 2, c.begin() + 4));
	EXPECT_EQ(c.begin(), c.erase(c.begin(), c.begin()));
	int expect2[] = {0, 42, 4, 7, 8, 9};
	ASSERT_EQ(6u, c.size());
	for (unsigned i = 0; i < 6; ++i)
		EXPECT_EQ(expect2[i], c[i]);
	EXPECT_TRUE(c.has(7));
	EXPECT_FALSE(c.has(1000));
	c.erase(7);
	EXPECT_FALSE(c.has(7));

	c.set_capacity(2);
	EXPECT_EQ(2u, c.size());
	c.set_capacity(0);
	EXPECT_EQ(nullptr, c.begin());
	EXPECT_EQ(0u, this->a.total_allocated());
}

TYPED_TEST(ArrayAndVector, push_back_of_own_element_survives_growth)
{
	TypeParam c(this->a);
	for (int i = 0; i < 10; ++i)
		c.push_back(i + 100);
	ASSERT_EQ(c.size(), c.capacity());
	c.push_back(c[3]);
	EXPECT_EQ(103, c[10]);
	c.push_back(c.back());
	EXPECT_EQ(103, c[11]);
}

// Inserting an element of the same container: the shift moves it and growth
// frees the block it lived in, yet the copy inserted is the value it had.
TYPED_TEST(ArrayAndVector, insert_of_own_element_keeps_its_value)
{
	struct Case {
		unsigned capacity;  // 3 makes the insert grow the block
		unsigned at;
		unsigned from;
		std::vector<int> expected;
	};
	const Case cases[] = {
	    {10, 0, 0, {7, 7, 8, 9}}, {10, 0, 2, {9, 7, 8, 9}}, {10, 2, 0, {7, 8, 7, 9}}, {10, 1, 1, {7, 8, 8, 9}},
	    {10, 3, 1, {7, 8, 9, 8}}, {3, 0, 0, {7, 7, 8, 9}},  {3, 1, 2, {7, 9, 8, 9}},  {3, 3, 0, {7, 8, 9, 7}},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(testing::Message() << "capacity " << k.capacity << ", insert [" << k.from << "] at " << k.at);
		TypeParam c(this->a);
		c.set_capacity(k.capacity);
		for (int v : {7, 8, 9})
			c.push_back(v);
		c.insert(c.begin() + k.at, c[k.from]);
		EXPECT_EQ(k.expected, std::vector<int>(c.begin(), c.end()));
	}
}

TEST(Vector, insert_of_own_allocator_aware_element_survives_growth)
{
	SystemAllocator a("test");
	{
		Vector<DynamicString> v(a);
		v.set_capacity(3);
		for (const char* s : {"first", "second", "third"})
			v.push_back(s);
		v.insert(v.begin(), v[2]);
		v.insert(v.begin() + 1, v[3]);
		const char* expected[] = {"third", "third", "first", "second", "third"};
		ASSERT_EQ(5u, v.size());
		for (unsigned i = 0; i < 5; ++i)
			EXPECT_STREQ(expected[i], v[i].c_str()) << i;
	}
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(Vector, constructs_allocator_aware_elements_with_its_allocator)
{
	SystemAllocator a("test");
	SystemAllocator b("test_b");
	{
		Vector<Aware> v(a);
		v.resize(3);
		for (const Aware& e : v)
			EXPECT_EQ(&a, e.allocator);
		Vector<Aware> copy(v);
		EXPECT_EQ(&a, copy[2].allocator);

		Vector<DynamicString> strings(b);
		strings.push_back("hello");
		strings.resize(3);
		EXPECT_STREQ("hello", strings[0].c_str());
		EXPECT_STREQ("", strings[2].c_str());
		EXPECT_EQ(&b, &strings[2].allocator());
		// Growth relocates bitwise and the strings stay intact.
		for (int i = 0; i < 40; ++i)
			strings.push_back(strings[0]);
		EXPECT_STREQ("hello", strings.back().c_str());
	}
	EXPECT_EQ(0u, a.total_allocated());
	EXPECT_EQ(0u, b.total_allocated());
}

TEST(Vector, destroys_what_it_drops)
{
	SystemAllocator a("test");
	{
		Vector<Tracked> v(a);
		v.resize(5);
		EXPECT_EQ(5, Tracked::alive);
		v.pop_back();
		EXPECT_EQ(4, Tracked::alive);
		v.erase(v.begin());
		EXPECT_EQ(3, Tracked::alive);
		v.set_capacity(1);
		EXPECT_EQ(1, Tracked::alive);
		Tracked t;
		t.value = 9;
		v.insert(v.begin(), t);
		EXPECT_EQ(9, v.front().value);
		EXPECT_EQ(1u, v.index_of(0));
		EXPECT_EQ(v.size(), v.index_of(77));
	}
	EXPECT_EQ(0, Tracked::alive);
}

TEST(Vector, resize_zero_fills_plain_elements)
{
	SystemAllocator a("test");
	Vector<int> v(a);
	v.reserve(10);
	v.resize(10);
	for (int x : v)
		EXPECT_EQ(0, x);
}

TEST(Vector, erase_of_absent_value_never_erases_end)
{
	SystemAllocator a("test");
	Vector<int> v(a);
	v.push_back(1);
	v.push_back(2);
	if constexpr (debug_checks) {
		EXPECT_EXIT(v.erase(5), testing::ExitedWithCode(1),
		            "Assertion failed: it != end\\(\\)\n\nTrying to remove nonexisting value in vector.");
	} else {
		v.erase(5);
		EXPECT_EQ(2u, v.size());
	}
}

TEST(Vector, debug_only_checks)
{
	SystemAllocator a("test");
	Vector<int> v(a);
	v.push_back(1);
	Array<int> arr(a);
	arr.push_back(1);
	if constexpr (debug_checks) {
		EXPECT_EXIT(v[3], testing::ExitedWithCode(1), "Assertion failed: i < _size\n\nVector index out of bounds 3 >= 1");
		EXPECT_EXIT(arr[1], testing::ExitedWithCode(1), "Assertion failed: i < _size\n\nArray index out of bounds 1 >= 1");
		EXPECT_EXIT(v.erase(v.begin() + 2), testing::ExitedWithCode(1),
		            "Assertion failed: pos >= begin\\(\\) && pos < end\\(\\)\n\nTrying to remove outside vector.");
		EXPECT_EXIT(v.erase(v.begin() + 1, v.begin()), testing::ExitedWithCode(1),
		            "Assertion failed: first <= last\n\nTrying to remove inverted range from vector.");
		EXPECT_EXIT(v.erase(v.begin(), v.begin() + 3), testing::ExitedWithCode(1),
		            "Assertion failed: first >= begin\\(\\) && last <= end\\(\\)\n\nTrying to remove range outside vector.");
	} else {
		// The development configuration omits the index checks.
		EXPECT_EQ(1, v[0]);
	}
	Vector<int> empty(a);
	EXPECT_EXIT(empty.back(), testing::ExitedWithCode(1), "Assertion failed: _size > 0");
}

TEST(Vector, no_allocator_until_set)
{
	SystemAllocator a("test");
	Vector<int> v{NoAllocator()};
	EXPECT_EQ(0u, v.capacity());
	v.set_allocator(a);
	v.push_back(4);
	EXPECT_EQ(&a, &v.allocator());
}

TEST(Array, erasing_an_empty_range_of_an_empty_array_changes_nothing)
{
	Array<int*> a(memory_globals::default_allocator());
	EXPECT_EQ(a.begin(), a.erase(a.begin(), a.begin()));
	EXPECT_EQ(0u, a.size());
	a.push_back(nullptr);
	a.erase(a.begin(), a.begin() + 1);
	EXPECT_EQ(0u, a.size());
}
