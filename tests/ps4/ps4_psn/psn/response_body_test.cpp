#include "ps4/ps4_psn/psn/response_body.h"

#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// A body served in reads of at most the size asked, as the platform's read
// calls do; a failure code may replace one read.
struct Served {
	std::string body;
	size_t at = 0;
	int fail_on_read = -1;
	int reads = 0;
	std::vector<unsigned> asked;

	int operator()(char* to, unsigned size)
	{
		asked.push_back(size);
		if (reads++ == fail_on_read)
			return -2;
		const size_t n = std::min<size_t>(size, body.size() - at);
		memcpy(to, body.data() + at, n);
		at += n;
		return static_cast<int>(n);
	}
};

std::string pattern(size_t size)
{
	std::string s(size, 0);
	for (size_t i = 0; i < size; ++i)
		s[i] = static_cast<char>('a' + (i * 7) % 26);
	return s;
}

}  // namespace

TEST(ResponseBody, bodies_of_every_size_around_the_growth_steps_arrive_whole)
{
	// Empty, one byte, around one read, around where the body first doubles,
	// and larger than several.
	for (size_t size : {0u, 1u, 32767u, 32768u, 32769u, 65535u, 65536u, 65546u, 65547u, 200000u}) {
		Served served{pattern(size)};
		Array<char> body(memory_globals::default_allocator());
		ASSERT_TRUE(psn::read_response_body(body, "read", [&](char* to, unsigned n) { return served(to, n); })) << size;
		ASSERT_EQ(size, body.size());
		EXPECT_TRUE(size == 0 || memcmp(served.body.data(), body.begin(), size) == 0) << size;
		// No read is asked for nothing, which would answer 0 as the end does,
		// nor for more than one read's worth.
		ASSERT_FALSE(served.asked.empty());
		for (unsigned asked : served.asked) {
			EXPECT_GT(asked, 0u) << size;
			EXPECT_LE(asked, psn::RESPONSE_READ_SIZE) << size;
		}
	}
}

TEST(ResponseBody, a_failed_read_ends_the_body_with_the_bytes_before_it)
{
	Served served{pattern(100000)};
	served.fail_on_read = 2;
	Array<char> body(memory_globals::default_allocator());
	EXPECT_FALSE(psn::read_response_body(body, "read", [&](char* to, unsigned n) { return served(to, n); }));
	ASSERT_EQ(served.at, body.size());
	EXPECT_EQ(0, memcmp(served.body.data(), body.begin(), body.size()));
}
