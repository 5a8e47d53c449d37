// The "config" resource is read in place once its blob has been checked; a
// blob that does not hold is refused by name through the error report.

#include "application/utility/config_resource.h"

#include "foundation/config/const_config.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/application/gui/gui_test_support.h"
#include "tools/datagen/const_config_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {
namespace config_resource_test {

// The copied bytes and the buffer are gone when this returns, so the loaded block must not point
// into them. The caller releases the block through config_resource::destroy with the same
// allocator.
void* load_config(TraceAllocator& a, const datagen::Bytes& bytes)
{
	std::vector<char> copy(bytes.begin(), bytes.end());
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(copy.data(), static_cast<unsigned>(copy.size())), a);
	InputArchive archive(buffer);
	return config_resource::load(nullptr, IdString64("hud"), archive, a, nullptr);
}

datagen::Bytes frozen(const std::string& text)
{
	datagen::Bytes blob;
	std::string error;
	// EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
	// returns a value. After a failure the blob is still returned.
	EXPECT_TRUE(datagen::freeze_config_text(text, blob, error)) << error;
	return blob;
}

}  // namespace config_resource_test

using namespace config_resource_test;

TEST(ConfigResource, a_checked_blob_is_read_in_place)
{
	TraceAllocator a("config test", memory_globals::default_allocator(), false);
	void* loaded = load_config(a, frozen("fps_hud = { font = \"f\" fps_target = 30 }\n"));
	const ConstConfigItem root(*static_cast<const ConstConfigRoot*>(loaded));
	// The overloaded || supplies a fallback for a missing item. The fallbacks differ from the
	// expected values, so a lost key fails the test: 0 is not 30.
	EXPECT_STREQ("f", root["fps_hud"]["font"] || "");
	EXPECT_EQ(30, root["fps_hud"]["fps_target"] || 0);
	config_resource::destroy(nullptr, loaded, a, nullptr);
}

TEST(ConfigResourceDeathTest, blobs_that_do_not_hold_are_refused_by_name)
{
	// In this style gtest starts the test program again for each death test and runs this test up
	// to the statement, so the cases must come out the same on every run.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const datagen::Bytes good = frozen("artist_hud = { font = \"f\" }\n");
	struct Case {
		const char* what;
		datagen::Bytes bytes;
		const char* reason;
	};
	std::vector<Case> cases = {
	    {"no bytes", {}, "it holds 0 bytes"},
	    {"cut short", datagen::Bytes(good.begin(), good.end() - 4), ""},
	    {"an offset past the end", good, ""},
	    {"a root that is no object", datagen::Bytes({2, 0, 0, 0, 7, 0, 0, 0}), "the root is no object"},
	};
	// Spoils the copy of the good blob in the third row. The index is tied to the row order, so a
	// row added above it must move it too.
	cases[2].bytes[4] = 200;
	// EXPECT_DEATH matches a regular expression, so the name is passed through test::literally
	// first. The report names the resource by its hex id, not by "hud".
	const std::string name = test::literally(IdString64("hud").to_id_hex());
	for (const Case& c : cases) {
		TraceAllocator a("config test", memory_globals::default_allocator(), false);
		// The load dies in a child process, which lets the loop go on to the next case.
		EXPECT_DEATH(load_config(a, c.bytes), "Config " + name + " refused: " + c.reason) << c.what;
	}
}

}  // namespace kelvaron
