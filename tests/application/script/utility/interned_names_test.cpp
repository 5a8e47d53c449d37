// The bounded set of kept names behind the scripts' profiler scopes.

#include "application/script/utility/interned_names.h"

#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kelvaron {

namespace {

const char* intern(InternedNames& names, const std::string& s) { return names.intern(s.data(), s.size()); }

TEST(InternedNames, OneCopyOfEachTextOutlivingTheCallersString)
{
	InternedNames names(memory_globals::default_allocator(), 8, 256);
	std::string frame = "frame";
	const char* kept = intern(names, frame);
	ASSERT_NE(nullptr, kept);
	EXPECT_NE(frame.data(), kept);
	frame[0] = 'F';
	EXPECT_STREQ("frame", kept);
	EXPECT_EQ(kept, intern(names, "frame"));
	EXPECT_NE(kept, intern(names, "Frame"));
	// The length is the name's: a prefix is a name of its own.
	EXPECT_STREQ("fra", intern(names, "fra"));
	EXPECT_EQ(3u, names.num_names());
	EXPECT_EQ(16u, names.num_bytes());
}

TEST(InternedNames, PastEitherBoundNewNamesAreRefusedAndKeptOnesStillFound)
{
	struct Case {
		const char* what;
		unsigned max_names;
		size_t max_bytes;
	} cases[] = {
	    {"names", 3, 1000},
	    {"bytes", 100, 3 * 6 + 5},
	};
	for (const Case& c : cases) {
		InternedNames names(memory_globals::default_allocator(), c.max_names, c.max_bytes);
		const char* a = intern(names, "alpha");
		ASSERT_NE(nullptr, intern(names, "bravo")) << c.what;
		ASSERT_NE(nullptr, intern(names, "gamma")) << c.what;
		EXPECT_EQ(nullptr, intern(names, "delta")) << c.what;
		EXPECT_EQ(3u, names.num_names()) << c.what;
		EXPECT_EQ(a, intern(names, "alpha")) << c.what;
		// Made-up names in a loop find no room either, and cost nothing.
		for (int i = 0; i < 1000; ++i)
			EXPECT_EQ(nullptr, intern(names, "frame " + std::to_string(i))) << c.what;
		EXPECT_EQ(18u, names.num_bytes()) << c.what;
	}
	// A name larger than the whole room.
	InternedNames small(memory_globals::default_allocator(), 4, 8);
	EXPECT_EQ(nullptr, intern(small, "12345678"));
	EXPECT_NE(nullptr, intern(small, "1234567"));
}

}  // namespace

}  // namespace kelvaron
