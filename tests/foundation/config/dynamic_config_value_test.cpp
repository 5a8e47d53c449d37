/*
 * Exercises a dynamic configuration value through its states: which allocator it holds, how
 * readers and || defaults treat a value of another type, how arrays and objects come into being on
 * first use, and how copies stay apart. Whole trees are compared as compact text from tree(),
 * where i: marks an integer and f: a float. Two tests build values on CountingAllocator in an
 * inner scope and then expect zero live bytes. The last test expects misuse to end the process
 * with exit code 1 and a matching assertion text.
 */
#include "foundation/config/dynamic_config_value.h"

#include "foundation/memory/memory_globals.h"
#include "tests/foundation/config/config_tree.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using config_test::tree;

namespace {

// Counts live bytes, so the tests see that every tree is freed.
class CountingAllocator : public Allocator {
public:
	CountingAllocator() : Allocator(nullptr) {}
	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		AllocateResult r = heap().allocate_with_result(size, align);
		// Counts what the heap reports for the block, not the size asked for, so that deallocate
		// subtracts the same figure and the balance can return to exactly zero.
		live += heap().allocated_size(r.p);
		return r;
	}
	size_t deallocate(void* p) override
	{
		if (!p)
			return 0;
		// The size has to be read while the block still exists, before the heap takes it back.
		size_t n = heap().allocated_size(p);
		live -= n;
		return heap().deallocate(p);
	}
	size_t allocated_size(void* p) override { return heap().allocated_size(p); }
	size_t live = 0;
};

}  // namespace

TEST(DynamicConfigValue, AllocatorFollowsTheStates)
{
	DynamicConfigValue v(heap());
	EXPECT_TRUE(v.is_nil());
	EXPECT_EQ(v.allocator(), &heap());
	EXPECT_FALSE(v.is_true());
	EXPECT_FALSE(v.is_false());
	EXPECT_FALSE(v.is_number());

	// Storing an integer drops the allocator, and a plain set_nil() does not bring it back;
	// set_nil(heap()) supplies one again, which set_string needs.
	v.set_integer(5);
	EXPECT_EQ(v.allocator(), nullptr);
	EXPECT_TRUE(v.is_number());
	v.set_nil();
	EXPECT_EQ(v.allocator(), nullptr);
	v.set_nil(heap());
	v.set_string("x");
	EXPECT_EQ(v.allocator(), &heap());
	v.set_empty_object();
	EXPECT_EQ(v.allocator(), &heap());
	v.destroy();
	EXPECT_TRUE(v.is_nil());
	EXPECT_EQ(v.allocator(), &heap());
	EXPECT_EQ(DynamicConfigValue::static_nil().allocator(), nullptr);
}

TEST(DynamicConfigValue, ReadersAndDefaults)
{
	DynamicConfigValue v(heap());
	v.set_integer(3);
	EXPECT_EQ(v.to_float_unsafe(), 3.0f);
	EXPECT_EQ(v || 2.5f, 3.0f);
	v.set_nil(heap());
	v.set_string("text");
	EXPECT_EQ(v || 2.5f, 2.5f);
	EXPECT_STREQ(v || "default", "text");
	EXPECT_EQ(v || IdString64("other"), IdString64("text"));
	EXPECT_EQ(v.to_idstring32_unsafe(), IdString32("text"));
	EXPECT_EQ(v.to_const_string_unsafe(), "text");
	EXPECT_TRUE(v.equals_string("text"));
	EXPECT_FALSE(v.equals_string("tex"));

	// Starts as true to show that a successful read leaves the flag alone, so a caller has to
	// reset it before a series of reads.
	bool error = true;
	EXPECT_STREQ(v.to_string(error), "text");
	EXPECT_TRUE(error);  // never cleared
	error = false;
	DynamicConfigValue i(heap());
	i.set_integer(1);
	EXPECT_STREQ(i.to_string(error), "");
	EXPECT_TRUE(error);
	EXPECT_FALSE(i.is_true());
	EXPECT_STREQ(i || "default", "default");
	EXPECT_EQ(i.to_idstring64(error), IdString64(""));

	v.set_nil(heap());
	// set_string stops at the first zero byte and keeps one character, while set_data goes by the
	// given length and keeps all 3 bytes.
	v.set_string("a\0b");
	EXPECT_EQ(tree(v), "\"a\"");
	v.set_data("a\0b", 3);
	EXPECT_EQ(v.to_data_unsafe().size(), 3u);
}

TEST(DynamicConfigValue, ArraysAndObjects)
{
	DynamicConfigValue v(heap());
	// Indexing a non-const nil makes it an array and grows it to index + 1, here 4 nil elements.
	v[3];
	EXPECT_TRUE(v.is_array());
	EXPECT_EQ(v.size(), 4u);
	EXPECT_EQ(tree(v), "[null,null,null,null]");
	EXPECT_EQ(v[1].allocator(), &heap());
	// Through a const reference nothing grows: an index past the end, a negative one and a key on
	// an array give the one shared nil, hence the comparison of addresses.
	const DynamicConfigValue& c = v;
	EXPECT_EQ(&c[9], &DynamicConfigValue::static_nil());
	EXPECT_EQ(&c[-1], &DynamicConfigValue::static_nil());
	EXPECT_EQ(&c["key"], &DynamicConfigValue::static_nil());
	EXPECT_EQ(v.num_keys(), 0u);
	EXPECT_FALSE(v.begin() != v.end());

	DynamicConfigValue o(heap());
	o["b"] = 1;
	o["a"] = 2;
	o["Z"] = 3;
	EXPECT_EQ(o.num_keys(), 3u);
	EXPECT_EQ(o.size(), 0u);
	std::string order;
	for (auto it = o.begin(); it != o.end(); ++it)
		order += it.key();
	// Iteration follows the byte order of the keys, not their insertion: Z (0x5A) sorts before a
	// (0x61).
	EXPECT_EQ(order, "Zab");
	const DynamicConfigValue& co = o;
	order.clear();
	for (auto it = co.begin(); it != co.end(); ++it)
		order += std::to_string(it.value().to_integer_unsafe());
	EXPECT_EQ(order, "321");
	EXPECT_TRUE(o.has("a"));
	o.remove_key("a");
	EXPECT_FALSE(o.has("a"));
	EXPECT_EQ(tree(o), "{Z:i:3,b:i:1}");
	DynamicConfigValue nil(heap());
	EXPECT_FALSE(nil.begin() != nil.end());
}

// Short arrays, strings and data share a block with their vector; growing,
// copying and freeing must keep every element and release every block.
TEST(DynamicConfigValue, ArraysGrowAndShrinkWithTheirContents)
{
	CountingAllocator counting;
	{
		DynamicConfigValue list(counting);
		std::string expected = "[";
		for (int i = 0; i < 25; ++i) {
			DynamicConfigValue& e = list.push();
			// Cycles through an integer, a string, an array and an object, so growth has to carry
			// along elements that own blocks themselves.
			switch (i % 4) {
			case 0:
				e = i;
				expected += "i:" + std::to_string(i);
				break;
			case 1:
				e = "text";
				expected += "\"text\"";
				break;
			case 2:
				e.push() = i;
				expected += "[i:" + std::to_string(i) + "]";
				break;
			default:
				e["k"] = i;
				expected += "{k:i:" + std::to_string(i) + "}";
				break;
			}
			expected += i < 24 ? "," : "]";
			if (i == 3 || i == 4 || i == 10 || i == 24) {
				std::string so_far = expected;
				// Until the last element the text ends in a comma, which becomes the closing
				// bracket here: [i:0,"text",[i:2],{k:i:3}] after element 3.
				so_far.back() = ']';
				EXPECT_EQ(tree(list), so_far) << "after element " << i;
			}
		}
		EXPECT_EQ(list.size(), 25u);
		EXPECT_EQ(list[23].allocator(), &counting);

		DynamicConfigValue copy(list);
		EXPECT_EQ(tree(copy), expected);

		DynamicConfigValue short_list(counting);
		short_list.push() = "a";
		short_list.push() = 1;
		DynamicConfigValue short_copy(short_list);
		// Grows the original from 2 to 7 elements once the copy exists; the copy must keep its 2.
		short_list[6] = "far";
		EXPECT_EQ(tree(short_list), "[\"a\",i:1,null,null,null,null,\"far\"]");
		EXPECT_EQ(tree(short_copy), "[\"a\",i:1]");

		DynamicConfigValue bytes(counting);
		bytes.set_data("\0\1\2", 3);
		ASSERT_EQ(bytes.to_data_unsafe().size(), 3u);
		EXPECT_EQ(bytes.to_data_unsafe()[2], 2);
		DynamicConfigValue bytes_copy(bytes);
		EXPECT_EQ(bytes_copy.to_data_unsafe()[1], 1);
		bytes.set_data("", 0);
		EXPECT_EQ(bytes.to_data_unsafe().size(), 0u);
		EXPECT_EQ(bytes.allocator(), &counting);
	}
	EXPECT_EQ(counting.live, 0u);
}

TEST(DynamicConfigValue, CopiesAreDeepAndIndependent)
{
	CountingAllocator counting;
	{
		DynamicConfigValue source(counting);
		source["list"].push() = "one";
		source["list"].push()["deep"] = 2.5f;
		source["flag"] = true;
		DynamicConfigValue copy(source);
		EXPECT_EQ(copy.allocator(), &counting);
		copy["list"][0] = "changed";
		copy["flag"] = false;
		EXPECT_EQ(tree(source), "{flag:true,list:[\"one\",{deep:f:2.5}]}");
		EXPECT_EQ(tree(copy), "{flag:false,list:[\"changed\",{deep:f:2.5}]}");

		// Assigning takes the target's allocator.
		DynamicConfigValue target(heap());
		target = source;
		EXPECT_EQ(target.allocator(), &heap());
		EXPECT_EQ(tree(target), tree(source));

		// Assigning a descendant of the value itself.
		source = source["list"][1];
		// The right side lived inside the tree being replaced, so this holds only if the element
		// was taken out before the old tree was freed.
		EXPECT_EQ(tree(source), "{deep:f:2.5}");
		source = source;
		EXPECT_EQ(tree(source), "{deep:f:2.5}");
		DynamicConfigValue scalar(counting);
		scalar = 4;
		source = scalar;
		EXPECT_EQ(tree(source), "i:4");
	}
	EXPECT_EQ(counting.live, 0u);
}

TEST(DynamicConfigValueDeathTest, Assertions)
{
	DynamicConfigValue v(heap());
	// The integer leaves v without an allocator, so anything that needs memory has to assert.
	v.set_integer(5);
	EXPECT_EXIT(v.set_string("x"), testing::ExitedWithCode(1), "Assertion failed: _allocator");
	EXPECT_EXIT(v.set_empty_array(), testing::ExitedWithCode(1), "Assertion failed: _allocator");
	DynamicConfigValue s(heap());
	s = "text";
	DynamicConfigValue f(heap());
	f = 1.5f;
	EXPECT_EXIT(f = s, testing::ExitedWithCode(1), "Assertion failed: a\n");
	DynamicConfigValue b(heap());
	b = true;
	EXPECT_EXIT(b["key"], testing::ExitedWithCode(1), "Assertion failed: is_nil\\(\\)");
	EXPECT_EXIT(b.push(), testing::ExitedWithCode(1), "Assertion failed: is_nil\\(\\)");
	EXPECT_EXIT(s[0u], testing::ExitedWithCode(1), "Assertion failed: is_nil\\(\\)");
	DynamicConfigValue list(heap());
	list.push() = 1;
	// Holding this index would take 4294967296 elements, a count that wraps to 0 in 32 bits, so
	// the index is refused instead of growing the array.
	EXPECT_EXIT(list[0xFFFFFFFFu], testing::ExitedWithCode(1), "Array index 4294967295 out of range");
	DynamicConfigValue o(heap());
	o["a"] = 1;
	EXPECT_EXIT(o.remove_key("b"), testing::ExitedWithCode(1),
	            "Assertion failed: _object->has\\(s\\)\n\nremove nonexisting entry");
	DynamicConfigValue a(heap());
	a.push();
	EXPECT_EXIT(a.remove_key("b"), testing::ExitedWithCode(1),
	            "Assertion failed: is_object\\(\\)\n\nremove entry must be done on object");
	EXPECT_EXIT(s.to_integer_unsafe(), testing::ExitedWithCode(1), "Assertion failed: is_integer\\(\\)");
	EXPECT_EXIT(s.to_float_unsafe(), testing::ExitedWithCode(1), "Assertion failed: is_integer\\(\\)");
	EXPECT_EXIT(s.to_bool_unsafe(), testing::ExitedWithCode(1), "Assertion failed: is_bool\\(\\)");
	EXPECT_EXIT(f.to_string_unsafe(), testing::ExitedWithCode(1), "Assertion failed: is_string\\(\\)");
	EXPECT_EXIT(f.to_data_unsafe(), testing::ExitedWithCode(1), "Assertion failed: is_data\\(\\)");
}
