/*
 * Builds bones resources as plain bytes, then checks the validator, the loader and the loader's
 * behaviour on refusal against them. Whole resources go through check and load unchanged, while
 * one shared table of broken ones is run through check directly and again through load. A loaded
 * resource belongs to the test that asked for it and goes back through release. The tests of
 * refusal at load run in child processes, because a report there may end the process.
 */
#include "engine/animation/bones_resource.h"

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/bones_resource_writer.h"
#include "tools/datagen/bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace kelvaron {

namespace bones_resource_test_file {

// The caller owns the result and hands it to release, which uses the same default allocator. The
// bytes are a by-value parameter: they outlive the buffer and the archive declared below, but are
// gone once this returns, so the tests read the resource alone.
const BonesResource* load(datagen::Bytes bytes)
{
	test::ScopedErrorContextStack contexts;
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return static_cast<const BonesResource*>(bones_resource::load(nullptr, IdString64("units/rig"), archive, a, nullptr));
}

void release(const BonesResource* r)
{
	bones_resource::destroy(nullptr, const_cast<BonesResource*>(r), memory_globals::default_allocator(), nullptr);
}

// Gives the 8 bytes of counts with nothing behind them. Only counts(0, 0) is therefore a whole
// resource; counts(3, 0) promises 12 bytes of ids that are not there.
datagen::Bytes counts(uint32_t bones, uint32_t levels)
{
	datagen::Bytes b;
	datagen::put_u32(b, bones);
	datagen::put_u32(b, levels);
	return b;
}

// The bytes without their last n.
datagen::Bytes cut(datagen::Bytes b, size_t n)
{
	// n must not exceed the size: the subtraction is unsigned and would wrap to a huge length.
	b.resize(b.size() - n);
	return b;
}

datagen::Bytes with_tail(datagen::Bytes b)
{
	b.insert(b.end(), {7, 7});
	return b;
}

struct Broken {
	const char* what;
	datagen::Bytes bytes;
	const char* problem;
};

// Two bones and one level put the names at offset 20. Cutting 1 byte takes the terminator of
// "arm", cutting 4 takes the whole name. The counts of 0xFFFFFFFF guard the size sum: in 32 bits,
// 8 + 4 * 0xFFFFFFFF wraps to 4, which would seem to fit in 8 bytes.
Broken broken_cases[] = {
    {"nothing", {}, "cut short before its counts"},
    {"half the counts", cut(counts(0, 0), 1), "cut short before its counts"},
    {"ids past the data", counts(3, 0), "bone ids or level table past the data"},
    {"all bones", counts(0xFFFFFFFFu, 0), "bone ids or level table past the data"},
    {"all levels", counts(0, 0xFFFFFFFFu), "bone ids or level table past the data"},
    {"a level past the bones", datagen::bones_resource({"a", "b"}, {3}),
     "a level keeps more bones than the skeleton has"},
    {"the last terminator", cut(datagen::bones_resource({"root", "arm"}, {2}), 1), "bone names past the data"},
    {"a name", cut(datagen::bones_resource({"root", "arm"}, {2}), 4), "bone names past the data"},
};

}  // namespace bones_resource_test_file

using namespace bones_resource_test_file;

TEST(BonesResource, the_tables_and_names_follow_the_counts_in_place)
{
	// Three bones and one level: 8 bytes of counts, 12 of ids, 4 of levels, then
	// the names from offset 24.
	const datagen::Bytes bytes = datagen::bones_resource({"root", "arm", "hand"}, {2});
	const BonesResource* r = load(bytes);
	const char* at = reinterpret_cast<const char*>(r);
	EXPECT_EQ(3u, r->num_bones());
	EXPECT_EQ(1u, r->num_lod_levels());
	EXPECT_EQ(8, r->bones() - at);
	EXPECT_EQ(20, r->lod_levels() - at);
	EXPECT_EQ(24, r->bone_names() - at);
	uint32_t arm = 0, level = 0;
	// bones() points at bytes, so + 4 steps over one id, that of "root".
	memcpy(&arm, r->bones() + 4, 4);
	memcpy(&level, r->lod_levels(), 4);
	EXPECT_EQ(IdString32("arm").id(), arm);
	EXPECT_EQ(2u, level);
	// "root" takes 5 bytes with its terminator and "arm" 4, so the third name starts at 9.
	EXPECT_STREQ("hand", r->bone_names() + 9);
	EXPECT_EQ(0, memcmp(bytes.data(), r, bytes.size()));
	release(r);
}

TEST(BonesResource, whole_resources_pass_the_check)
{
	// A level may keep every bone (3 of 3) or none.
	const datagen::Bytes cases[] = {
	    counts(0, 0),
	    datagen::bones_resource({"only"}),
	    datagen::bones_resource({"a", "b", "c"}, {3, 1, 0}),
	    // Bytes after the last name are left alone.
	    with_tail(datagen::bones_resource({"a"}, {1})),
	};
	for (const datagen::Bytes& b : cases)
		EXPECT_EQ(nullptr, bones_resource::check(b.data(), b.size())) << datagen::hex(b);
}

TEST(BonesResource, counts_past_the_data_fail_the_check)
{
	for (const Broken& c : broken_cases) {
		const char* problem = bones_resource::check(c.bytes.data(), c.bytes.size());
		// check returns null when it finds nothing wrong; "none" makes a wrongly accepted case
		// readable in the failure.
		EXPECT_STREQ(c.problem, problem ? problem : "none") << c.what;
	}
}

TEST(BonesResourceDeathTest, a_broken_resource_is_a_clear_error_at_load)
{
	EXPECT_EXIT(load(counts(0xFFFFFFFFu, 0)), testing::ExitedWithCode(1),
	            "Bones resource refused: bone ids or level table past the data");
}

// Under reports that return, every broken resource loads as one of no bones
// and no levels; the process exits 0 when all did.
TEST(BonesResourceDeathTest, a_refused_resource_has_no_bones)
{
	// Runs in the child that EXPECT_EXIT starts, so the changed reporting does not reach the other
	// tests.
	auto load_all = [] {
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		unsigned empty = 0;
		for (const Broken& c : broken_cases) {
			const BonesResource* r = load(c.bytes);
			// Read without a null test: a refused load still has to return a resource, and that
			// one is released like a whole one.
			if (r->num_bones() == 0 && r->num_lod_levels() == 0)
				++empty;
			else
				fprintf(stderr, "kept: %s\n", c.what);
			release(r);
		}
		fprintf(stderr, "empty %u of %zu\n", empty, std::size(broken_cases));
		_exit(empty == std::size(broken_cases) ? 0 : 1);
	};
	// The text holds the number of cases, so a new entry in broken_cases changes it too.
	EXPECT_EXIT(load_all(), testing::ExitedWithCode(0), "empty 8 of 8");
}

}  // namespace kelvaron
