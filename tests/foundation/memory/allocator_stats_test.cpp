/*
 * Checks the text report of live allocators, both as an exact layout and through the rules for
 * merging, skipping and cross-referencing entries. The tests build small trees of FakeAllocator
 * objects with fixed sizes, take a report while they are alive, and search it for lines rebuilt by
 * a local formatter. They search rather than compare the whole text, because the process's global
 * allocators appear in the same report. The last test reads those global entries instead.
 */
#include "foundation/collection/string_stream.h"
#include "foundation/memory/allocator_stats.h"
#include "foundation/memory/memory_globals.h"
#include "tests/foundation/memory/memory_test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace kelvaron;
using memory_test::FakeAllocator;

namespace {

std::string stats()
{
	// The return value is copied into a std::string before the stream is destroyed, so callers may
	// keep the text.
	StringStream out(memory_globals::default_allocator());
	allocator_stats::print_stats(out);
	return out.c_str();
}

std::string line(int depth, const std::string& name, const std::string& size)
{
	std::string s(static_cast<size_t>(depth) * 4, ' ');
	s += name;
	// Sizes start at column 60. A name that already reaches that column gets no padding and runs
	// straight into its size.
	if (s.size() < 60)
		s.resize(60, ' ');
	return s + size + " K\n";
}

TEST(AllocatorStats, SeparatesDigitsInGroupsOfThree)
{
	using allocator_stats_internal::sep;
	// 1001 and 20000005 show that inner groups keep their leading zeros: "1 001", not "1 1".
	const std::pair<size_t, const char*> cases[] = {{0, "0"},         {999, "999"},           {1000, "1 000"},        {1001, "1 001"},
	                                                 {999999, "999 999"}, {1000000, "1 000 000"}, {1234567, "1 234 567"}, {20000005, "20 000 005"}};
	for (auto [n, text] : cases)
		EXPECT_STREQ(sep(n), text) << n;
}

// The two children add up to 2048 + 1024 = 3072 bytes, printed as one 3 K line with a count.
// Entries below 1024 bytes are left out, and a skipped root takes its subtree with it:
// stats_hidden is missing despite its 50000 bytes because its parent holds only 1023.
TEST(AllocatorStats, MergesSameNamedSiblingsAndSkipsSmallLines)
{
	static const char* const child = "stats_child";
	FakeAllocator root("stats_root", 5 * 1024);
	FakeAllocator a(child, 2048, {&root});
	FakeAllocator b(child, 1024, {&root});
	FakeAllocator tiny("stats_tiny", 1000, {&root});
	FakeAllocator small_root("stats_small_root", 1023);
	FakeAllocator hidden("stats_hidden", 50000, {&small_root});
	FakeAllocator exact("stats_exact_root", 1024);
	FakeAllocator long_name("stats_a_name_long_enough_to_reach_beyond_the_sixtieth_column", 2 * 1024 * 1024);

	std::string text = stats();
	EXPECT_NE(text.find(line(0, "stats_root", "5") + line(1, "stats_child * 2", "3")), std::string::npos) << text;
	EXPECT_EQ(text.find("stats_tiny"), std::string::npos);
	EXPECT_EQ(text.find("stats_small_root"), std::string::npos);
	EXPECT_EQ(text.find("stats_hidden"), std::string::npos);
	EXPECT_NE(text.find(line(0, "stats_exact_root", "1")), std::string::npos);
	EXPECT_NE(text.find("stats_a_name_long_enough_to_reach_beyond_the_sixtieth_column2 048 K\n"), std::string::npos);
}

TEST(AllocatorStats, AnAllocatorWithSeveralBackingsIsPrintedInFullOnce)
{
	FakeAllocator first("stats_first_root", 20 * 1024);
	FakeAllocator second("stats_second_root", 10 * 1024);
	// The second root is listed first here, yet the full entry is expected under the first root.
	// The other backing gets just the bracketed name, with neither a size nor the grandchild.
	FakeAllocator shared("stats_shared", 8 * 1024, {&second, &first});
	FakeAllocator grandchild("stats_grandchild", 4 * 1024, {&shared});

	std::string text = stats();
	std::string full = line(0, "stats_first_root", "20") + line(1, "stats_shared", "8") + line(2, "stats_grandchild", "4");
	EXPECT_NE(text.find(full), std::string::npos) << text;
	EXPECT_NE(text.find(line(0, "stats_second_root", "10") + "    (stats_shared)\n"), std::string::npos) << text;
}

TEST(AllocatorStats, TheGlobalTreeShowsTheGenericAllocatorUnderItsTraceAllocators)
{
	Allocator& a = memory_globals::default_allocator();
	// Both blocks stay allocated until the report is taken, so that the heap and page entries are
	// large enough to be printed.
	void* heap_block = a.allocate(5000, 4);
	void* page_block = a.allocate(65536, 4);
	std::string text = stats();
	a.deallocate(heap_block);
	a.deallocate(page_block);

	std::regex full("\n *generic_allocator +[0-9 ]+ K\n");
	std::regex bracketed("\n *\\(generic_allocator\\)\n");
	auto count = [&](const std::regex& r) { return std::distance(std::sregex_iterator(text.begin(), text.end(), r), std::sregex_iterator()); };
	EXPECT_EQ(count(full), 1) << text;
	EXPECT_GE(count(bracketed), 1) << text;
	EXPECT_NE(text.find("page_allocator"), std::string::npos);
	EXPECT_NE(text.find("debug_allocator"), std::string::npos);
	EXPECT_NE(text.find("generic_page"), std::string::npos);
	EXPECT_NE(text.find("generic_heap"), std::string::npos);
}

}  // namespace
