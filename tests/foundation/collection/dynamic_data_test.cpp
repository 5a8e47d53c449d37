#include "foundation/collection/dynamic_data.h"

#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

std::string hex(const char* p, unsigned n)
{
	std::string out;
	char b[4];
	for (unsigned i = 0; i < n; ++i) {
		if (i && i % 4 == 0)
			out += ' ';
		snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(p[i]));
		out += b;
	}
	return out;
}

std::string hex(const DynamicData& d) { return hex(d._data.begin(), d._data.size()); }

// An archive as the file system's archives behave: a u32 and a char per
// transfer, swapping multi-byte values when asked.
struct TestArchive {
	bool output;
	bool swap;
	std::vector<char> bytes;
	size_t position = 0;

	bool is_output() const { return output; }
	bool endian_swap() const { return swap; }
	unsigned size() const { return static_cast<unsigned>(bytes.size()); }

	TestArchive& operator&(unsigned& v)
	{
		char b[4];
		if (output) {
			memcpy(b, &v, 4);
			if (swap)
				std::swap(b[0], b[3]), std::swap(b[1], b[2]);
			bytes.insert(bytes.end(), b, b + 4);
		} else {
			memcpy(b, bytes.data() + position, 4);
			position += 4;
			if (swap)
				std::swap(b[0], b[3]), std::swap(b[1], b[2]);
			memcpy(&v, b, 4);
		}
		return *this;
	}
	TestArchive& operator&(char& c)
	{
		if (output)
			bytes.push_back(c);
		else
			c = bytes[position++];
		return *this;
	}
};

const unsigned ROOT = 0;

}  // namespace

TEST(DynamicData, GoldenLayout)
{
	DynamicData d(heap());
	EXPECT_EQ(hex(d), "ffffffff 00000000");

	unsigned t = 1;
	d.set(ROOT, 7, DynamicData::BOOLEAN_TYPE, 4, &t);
	// Root head 8; entry: key 7, next end, type 1, size 4, value 1.
	EXPECT_EQ(hex(d), "08000000 00000000 07000000 ffffffff 01000000 04000000 01000000");

	d.set(ROOT, 9, DynamicData::STRING_TYPE, 5, "abcd");
	EXPECT_EQ(hex(d), "08000000 00000000 07000000 1c000000 01000000 04000000 01000000 "
	                  "09000000 ffffffff 03000000 08000000 61626364 00000000");

	// Same length again: 5 never equals the stored 8, so the entry is unlinked,
	// its 24-byte block freed and reused for the entry re-added at the end.
	d.set(ROOT, 7, DynamicData::NUMBER_TYPE, 4, &t); // same size: in place
	d.set(ROOT, 9, DynamicData::STRING_TYPE, 5, "wxyz");
	EXPECT_EQ(hex(d), "08000000 00000000 07000000 1c000000 02000000 04000000 01000000 "
	                  "09000000 ffffffff 03000000 08000000 7778797a 00000000");
	EXPECT_EQ(d._data.size(), 52u);
}

TEST(DynamicData, SetMovesResizedEntriesToTheEnd)
{
	DynamicData d(heap());
	unsigned a = 1, b = 2;
	d.set(ROOT, 1, DynamicData::NUMBER_TYPE, 4, &a);
	d.set(ROOT, 2, DynamicData::NUMBER_TYPE, 4, &b);
	d.set(ROOT, 3, DynamicData::NUMBER_TYPE, 4, &b);
	unsigned ptr;
	unsigned first = d.find(ROOT, 1, ptr);
	EXPECT_EQ(ptr, 0u);
	// A 4-byte value of another type stays where it is.
	d.set(ROOT, 1, DynamicData::BOOLEAN_TYPE, 4, &b);
	EXPECT_EQ(d.find(ROOT, 1, ptr), first);
	Array<unsigned> keys(heap());
	d.keys(ROOT, keys);
	EXPECT_EQ((std::vector<unsigned>(keys.begin(), keys.end())), (std::vector<unsigned>{1, 2, 3}));
	// Another size moves it to the end of the chain.
	d.set(ROOT, 1, DynamicData::STRING_TYPE, 8, "1234567");
	keys.clear();
	d.keys(ROOT, keys);
	EXPECT_EQ((std::vector<unsigned>(keys.begin(), keys.end())), (std::vector<unsigned>{2, 3, 1}));
	EXPECT_STREQ(static_cast<const char*>(d.get(ROOT, 1).pointer), "1234567");

	DynamicData::Item absent = d.get(ROOT, 99);
	EXPECT_EQ(absent.pointer, nullptr);
	EXPECT_EQ(absent.type, 0u);
	EXPECT_EQ(absent.size, 0u);
	EXPECT_FALSE(d.is_table(ROOT, 99));
	EXPECT_EQ(d.find(ROOT, 99, ptr), DynamicData::END_OF_TABLE);
	EXPECT_EQ(d.unsigned_at(ptr), DynamicData::END_OF_TABLE);

	d.remove(ROOT, 3);
	keys.clear();
	d.keys(ROOT, keys);
	EXPECT_EQ((std::vector<unsigned>(keys.begin(), keys.end())), (std::vector<unsigned>{2, 1}));
	// The freed 20-byte block serves the next 20-byte entry.
	unsigned size_before = d._data.size();
	d.set(ROOT, 4, DynamicData::NUMBER_TYPE, 4, &a);
	EXPECT_EQ(d._data.size(), size_before);
}

TEST(DynamicData, TablesAndFindAll)
{
	DynamicData d(heap());
	float one = 1, two = 2, three = 3, four = 4;
	d.set(ROOT, 1, DynamicData::NUMBER_TYPE, 4, &one);
	unsigned sub = d.set_table(ROOT, 2);
	d.set(sub, 1, DynamicData::NUMBER_TYPE, 4, &two);
	d.set(sub, 2, DynamicData::STRING_TYPE, 2, "x");
	unsigned subsub = d.set_table(sub, 3);
	d.set(subsub, 1, DynamicData::NUMBER_TYPE, 4, &three);
	d.set(ROOT, 3, DynamicData::NUMBER_TYPE, 4, &four);
	EXPECT_TRUE(d.is_table(ROOT, 2));
	EXPECT_EQ(d.get_table(ROOT, 2), sub);

	Array<void*> found(heap());
	d.find_all(ROOT, DynamicData::NUMBER_TYPE, found);
	ASSERT_EQ(found.size(), 4u);
	float order[] = {1, 2, 3, 4};
	for (unsigned i = 0; i < 4; ++i)
		EXPECT_EQ(*static_cast<float*>(found[i]), order[i]);

	// Re-setting a table key keeps the offset and empties the table.
	EXPECT_EQ(d.set_table(ROOT, 2), sub);
	Array<unsigned> keys(heap());
	d.keys(sub, keys);
	EXPECT_EQ(keys.size(), 0u);
}

TEST(DynamicData, CopyIsExact)
{
	DynamicData d(heap());
	unsigned v = 5;
	d.set(ROOT, 1, DynamicData::NUMBER_TYPE, 4, &v);
	d.set(ROOT, 2, DynamicData::STRING_TYPE, 3, "ab");
	d.remove(ROOT, 1);
	DynamicData copy(heap());
	copy = d;
	EXPECT_EQ(hex(copy), hex(d));
	// The copied free list hands out the same block as the original would.
	copy.set(ROOT, 3, DynamicData::NUMBER_TYPE, 4, &v);
	d.set(ROOT, 3, DynamicData::NUMBER_TYPE, 4, &v);
	EXPECT_EQ(hex(copy), hex(d));
}

TEST(DynamicData, Merge)
{
	unsigned one = 1, two = 2, three = 3, nine = 9;
	DynamicData old_parent(heap()), new_parent(heap()), child(heap());
	// key 1: parent changes, child untouched -> parent's new value.
	// key 2: both change -> child's value stays.
	// key 3: only in the child -> stays.
	// key 4: table added in the parent -> created in the child.
	old_parent.set(ROOT, 1, DynamicData::NUMBER_TYPE, 4, &one);
	old_parent.set(ROOT, 2, DynamicData::NUMBER_TYPE, 4, &one);
	new_parent.set(ROOT, 1, DynamicData::NUMBER_TYPE, 4, &two);
	new_parent.set(ROOT, 2, DynamicData::NUMBER_TYPE, 4, &two);
	unsigned t = new_parent.set_table(ROOT, 4);
	new_parent.set(t, 5, DynamicData::NUMBER_TYPE, 4, &three);
	child.set(ROOT, 1, DynamicData::NUMBER_TYPE, 4, &one);
	child.set(ROOT, 2, DynamicData::NUMBER_TYPE, 4, &nine);
	child.set(ROOT, 3, DynamicData::NUMBER_TYPE, 4, &nine);

	dynamic_data_ns::merge(old_parent, new_parent, child);
	auto value = [&](unsigned table, unsigned key) { return *static_cast<const unsigned*>(child.get(table, key).pointer); };
	EXPECT_EQ(value(ROOT, 1), 2u);
	EXPECT_EQ(value(ROOT, 2), 9u);
	EXPECT_EQ(value(ROOT, 3), 9u);
	ASSERT_TRUE(child.is_table(ROOT, 4));
	EXPECT_EQ(value(child.get_table(ROOT, 4), 5), 3u);
}

TEST(DynamicData, SerializeSwappedLeavesObjectUnchanged)
{
	DynamicData d(heap());
	unsigned yes = 1;
	float f = 1.0f;
	d.set(ROOT, 0x11223344, DynamicData::BOOLEAN_TYPE, 4, &yes);
	unsigned t = d.set_table(ROOT, 2);
	d.set(t, 3, DynamicData::NUMBER_TYPE, 4, &f);
	d.set(ROOT, 4, DynamicData::STRING_TYPE, 3, "ab");
	std::string before = hex(d);

	TestArchive out{true, true};
	d.serialize(out);
	EXPECT_EQ(hex(d), before);
	// count (swapped by the archive), root head, entries with swapped headers and
	// values, the string's bytes as they were.
	EXPECT_EQ(hex(out.bytes.data(), static_cast<unsigned>(out.bytes.size())),
	          "00000058 00000008 00000000 "
	          "11223344 0000001c 00000001 00000004 00000001 "
	          "00000002 00000044 ffffffff 00000004 00000030 "
	          "00000003 ffffffff 00000002 00000004 3f800000 "
	          "00000004 ffffffff 00000003 00000004 61620000");

	TestArchive plain{true, false};
	d.serialize(plain);
	TestArchive in{false, false, plain.bytes};
	DynamicData back(heap());
	back.serialize(in);
	EXPECT_EQ(hex(back), before);
}

TEST(DynamicData, BrokenStoredBytesAreRefused)
{
	auto words = [](std::vector<unsigned> w) {
		std::vector<char> bytes(w.size() * 4);
		memcpy(bytes.data(), w.data(), bytes.size());
		return bytes;
	};
	const unsigned E = DynamicData::END_OF_TABLE, T = DynamicData::TABLE_TYPE;
	struct Case {
		const char* what;
		std::vector<char> bytes;
	} cases[] = {
		{"short", words({E})},
		{"head outside", words({100, 0})},
		{"unaligned", words({9, 0, 1, E, 1, 4, 0, 0})},
		{"size outside", words({8, 0, 1, E, 1, 400, 0})},
		{"loop", words({8, 0, 1, 8, 1, 4, 0})},
		{"table loop", words({8, 0, 1, E, T, 4, 8})},
		{"table of wrong size", words({8, 0, 1, E, T, 8, E, 0})},
		{"overlapping entries", words({8, 0, 1, 12, T, 4, 12, E, 0})},
		{"entry over the root", words({0, 0, 1, E, 1, 4, 0})},
	};
	for (const Case& c : cases) {
		EXPECT_NE(dynamic_data_ns::check(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), nullptr) << c.what;
		DynamicData d(heap());
		EXPECT_FALSE(d.load(c.bytes.data(), static_cast<unsigned>(c.bytes.size())));
		EXPECT_EQ(hex(d), "ffffffff 00000000");
	}
	std::vector<char> good = words({8, 0, 1, E, 1, 4, 1});
	DynamicData d(heap());
	EXPECT_TRUE(d.load(good.data(), static_cast<unsigned>(good.size())));
	EXPECT_EQ(*static_cast<const unsigned*>(d.get(ROOT, 1).pointer), 1u);

	// A count larger than the input is refused before anything is allocated.
	TestArchive in{false, false, words({0x7FFFFFFF})};
	d.serialize(in);
	EXPECT_EQ(hex(d), "ffffffff 00000000");
}

TEST(DynamicDataDeathTest, Assertions)
{
	DynamicData d(heap());
	EXPECT_EXIT(d.get_table(ROOT, 5), testing::ExitedWithCode(1),
	            "Assertion failed: item.type == TABLE_TYPE && item.pointer != nullptr");
	unsigned v = 1;
	d.set(ROOT, 1, 77, 4, &v);
	EXPECT_EXIT(d.endian_swap_table(ROOT), testing::ExitedWithCode(1), "Unknown type");
}
