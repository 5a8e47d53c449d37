#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace platform::kernel;

namespace {

constexpr size_t GRANULE = 65536;

// Allocates and maps a read-write range; null on any failure.
char* take(size_t length, size_t align = GRANULE)
{
	int64_t offset = 0;
	if (allocate_direct_memory(0, static_cast<int64_t>(get_direct_memory_size()), length, align, 0, &offset) != OK)
		return nullptr;
	void* address = nullptr;
	if (map_direct_memory(&address, length, 3, 0, offset, align) != OK)
		return nullptr;
	return static_cast<char*>(address);
}

int give_back(char* p, size_t length) { return release_direct_memory(reinterpret_cast<int64_t>(p), length); }

}  // namespace

TEST(DirectMemory, ranges_are_aligned_writable_and_reusable)
{
	struct Case {
		size_t length;
		size_t align;
	};
	const Case cases[] = {{GRANULE, 0}, {GRANULE, GRANULE}, {3 * GRANULE, 4}, {32 * GRANULE, 2 << 20}, {GRANULE, 16 << 20}};
	for (const Case& c : cases) {
		char* p = take(c.length, c.align);
		ASSERT_NE(nullptr, p) << c.length << " " << c.align;
		EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % (c.align > GRANULE ? c.align : GRANULE));
		memset(p, 0x5a, c.length);
		EXPECT_EQ(OK, give_back(p, c.length));
		// A released range is a free range again: the same request is served.
		char* q = take(c.length, c.align);
		ASSERT_NE(nullptr, q);
		memset(q, 0xa5, c.length);
		EXPECT_EQ(OK, give_back(q, c.length));
	}
}

TEST(DirectMemory, live_ranges_never_overlap)
{
	std::vector<char*> live;
	for (int i = 0; i < 64; ++i) {
		size_t length = GRANULE * static_cast<size_t>(1 + i % 5);
		char* p = take(length);
		ASSERT_NE(nullptr, p);
		memset(p, i, length);
		live.push_back(p);
		// Release every third range so that later requests fill holes.
		if (i % 3 == 2) {
			EXPECT_EQ(OK, give_back(live[live.size() - 2], GRANULE * static_cast<size_t>(1 + (i - 1) % 5)));
			live[live.size() - 2] = nullptr;
		}
	}
	for (size_t k = 0; k < live.size(); ++k) {
		if (!live[k])
			continue;
		size_t length = GRANULE * (1 + k % 5);
		for (size_t b = 0; b < length; b += 4096)
			ASSERT_EQ(static_cast<char>(k), live[k][b]) << k;
		EXPECT_EQ(OK, give_back(live[k], length));
	}
}

TEST(DirectMemory, bad_requests_are_refused)
{
	int64_t offset = 0;
	EXPECT_EQ(ERROR_EINVAL, allocate_direct_memory(0, 0, 0, GRANULE, 0, &offset));
	EXPECT_EQ(ERROR_EINVAL, allocate_direct_memory(0, 0, 1000, GRANULE, 0, &offset));
	EXPECT_EQ(ERROR_EINVAL, allocate_direct_memory(0, 0, GRANULE, 3 * GRANULE, 0, &offset));
	EXPECT_EQ(ERROR_EINVAL, allocate_direct_memory(0, 0, GRANULE, GRANULE, 0, nullptr));

	char* p = take(2 * GRANULE);
	ASSERT_NE(nullptr, p);
	// Part of a range, a range that was never allocated, and a second release.
	EXPECT_EQ(ERROR_EINVAL, give_back(p, 3 * GRANULE));
	EXPECT_EQ(ERROR_EINVAL, give_back(p + 1, GRANULE));
	EXPECT_EQ(ERROR_EINVAL, release_direct_memory(0x1000, GRANULE));
	EXPECT_EQ(OK, give_back(p, 2 * GRANULE));
	EXPECT_EQ(ERROR_EINVAL, give_back(p, 2 * GRANULE));
	void* address = nullptr;
	EXPECT_EQ(ERROR_EINVAL, map_direct_memory(&address, 2 * GRANULE, 3, 0, reinterpret_cast<int64_t>(p), GRANULE));

	// Longer than the span searched, as a negative size in a setting becomes.
	EXPECT_EQ(ERROR_ENOMEM, allocate_direct_memory(0, 4 * GRANULE, 8 * GRANULE, GRANULE, 0, &offset));
	EXPECT_EQ(ERROR_ENOMEM, allocate_direct_memory(0, static_cast<int64_t>(get_direct_memory_size()),
	                                               size_t(0) - GRANULE, GRANULE, 0, &offset));
	inject_direct_memory_failures(1);
	EXPECT_EQ(ERROR_ENOMEM, allocate_direct_memory(0, 0, GRANULE, GRANULE, 0, &offset));
	EXPECT_NE(nullptr, p = take(GRANULE));
	EXPECT_EQ(OK, give_back(p, GRANULE));
}

TEST(DirectMemory, large_ranges_and_many_releases)
{
	// A range of a quarter gigabyte and more is reserved on its own.
	size_t big = size_t(256) << 20;
	char* p = take(big);
	ASSERT_NE(nullptr, p);
	p[0] = 1;
	p[big - 1] = 2;
	EXPECT_EQ(ERROR_EINVAL, give_back(p, GRANULE));
	EXPECT_EQ(OK, give_back(p, big));

	// More than the released memory kept mapped: the rest goes back to the
	// system, and the ranges still work when they are taken again.
	for (int round = 0; round < 2; ++round) {
		std::vector<char*> blocks;
		for (int i = 0; i < 36; ++i) {
			char* b = take(32 * GRANULE);
			ASSERT_NE(nullptr, b);
			for (size_t k = 0; k < 32 * GRANULE; k += GRANULE)
				b[k] = static_cast<char>(i);
			blocks.push_back(b);
		}
		for (int i = 0; i < 36; ++i) {
			EXPECT_EQ(static_cast<char>(i), blocks[i][GRANULE]);
			EXPECT_EQ(OK, give_back(blocks[i], 32 * GRANULE));
		}
	}
}

TEST(DirectMemoryThreaded, threads_take_and_release_disjoint_ranges)
{
	std::vector<std::thread> threads;
	std::vector<int> failures(4, 0);
	for (int t = 0; t < 4; ++t) {
		threads.emplace_back([t, &failures] {
			for (int i = 0; i < 200; ++i) {
				size_t length = GRANULE * static_cast<size_t>(1 + (i + t) % 3);
				char* p = take(length);
				if (!p) {
					++failures[t];
					continue;
				}
				memset(p, t + 1, length);
				for (size_t k = 0; k < length; k += 4096)
					if (p[k] != t + 1)
						++failures[t];
				if (give_back(p, length) != OK)
					++failures[t];
			}
		});
	}
	for (std::thread& t : threads)
		t.join();
	for (int f : failures)
		EXPECT_EQ(0, f);
}
