// The "render_config" resource is stored frozen and read in place; a blob
// that does not hold is reported and loads as an empty configuration.

#include "application/rendering/render_config_resource.h"

#include "foundation/config/const_config.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/const_config_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Loads the bytes as the resource "rc"; the root of what loaded goes to `out`.
class LoadedConfig {
public:
	// Copies the bytes into a member, so the pointer handed to the input buffer stays good for the
	// object's whole life even when the argument is a temporary.
	explicit LoadedConfig(const std::vector<uint8_t>& bytes)
	    : _a("render_config test", memory_globals::default_allocator(), false), _bytes(bytes.begin(), bytes.end())
	{
		SharedPtr<InputBuffer> buffer(
		    _a.make_new<MemoryInputBuffer>(_bytes.data(), static_cast<unsigned>(_bytes.size())), _a);
		InputArchive archive(buffer);
		_loaded = render_config_resource::load(nullptr, IdString64("rc"), archive, _a, nullptr);
	}
	// Gives the configuration back with the same allocator that `load` was given.
	~LoadedConfig() { render_config_resource::destroy(nullptr, _loaded, _a, nullptr); }
	// `load` hands back an untyped pointer; the cast holds because even a refused blob is expected
	// to load as a readable, empty root.
	ConstConfigItem root() const { return ConstConfigItem(*static_cast<const ConstConfigRoot*>(_loaded)); }

private:
	// Declared first and so destroyed last, after the destructor's body has used it to free
	// `_loaded`.
	TraceAllocator _a;
	std::vector<char> _bytes;
	void* _loaded;
};

// A text that does not freeze fails the test with its error but does not stop it; the blob is
// returned as it stands.
datagen::Bytes frozen(const std::string& text)
{
	datagen::Bytes blob;
	std::string error;
	EXPECT_TRUE(datagen::freeze_config_text(text, blob, error)) << error;
	return blob;
}

TEST(RenderConfigResource, the_stored_blob_is_read_in_place)
{
	test::ScopedConsole console;
	LoadedConfig config(frozen("ps4_caps = { msaa = 4 }\nshader_libraries = [\"core\" \"extra\"]\n"));
	ConstConfigItem root = config.root();
	// This `||` is the item's own operator, giving the stored value or the fallback: a plain
	// logical or would yield 1, not 4.
	EXPECT_EQ(4, root["ps4_caps"]["msaa"] || 0);
	EXPECT_STREQ("extra", root["shader_libraries"][1] || "");
	EXPECT_TRUE(test::ConsoleRecorder::messages.empty());
}

TEST(RenderConfigResource, blobs_that_do_not_hold_load_as_an_empty_configuration_and_are_reported)
{
	const datagen::Bytes good = frozen("ps4_caps = {}\n");
	struct Case {
		const char* what;
		datagen::Bytes bytes;
	};
	std::vector<Case> cases = {
	    {"no bytes", {}},
	    {"configuration text", datagen::Bytes({'p', 's', '4', '_', 'c', 'a', 'p', 's', ' ', '=', ' ', '{', '}', '\n'})},
	    {"cut short", datagen::Bytes(good.begin(), good.end() - 4)},
	    {"an offset past the end", good},
	    {"a root that is no object", datagen::Bytes({2, 0, 0, 0, 7, 0, 0, 0})},
	};
	// Damages entry 3, until now a copy of the good blob. The index is tied to the list's order,
	// so a case put in ahead of it must move this line too.
	cases[3].bytes[4] = 200;
	for (const Case& c : cases) {
		// Made anew for each case and before the load, since exactly one message is expected below
		// and an earlier case's must not be counted.
		test::ScopedConsole console;
		LoadedConfig config(c.bytes);
		EXPECT_TRUE(config.root().is_object()) << c.what;
		EXPECT_EQ(0, config.root().n_items()) << c.what;
		// An ASSERT, because the lines below read `messages[0]`.
		ASSERT_EQ(1u, test::ConsoleRecorder::messages.size()) << c.what;
		// Position 0 means the message has to start with this text, not merely contain it.
		EXPECT_EQ(0u, test::ConsoleRecorder::messages[0].find("error|RenderInterface|Render configuration "))
		    << test::ConsoleRecorder::messages[0];
		EXPECT_NE(std::string::npos, test::ConsoleRecorder::messages[0].find("is no configuration blob"));
	}
}

}  // namespace
}  // namespace kelvaron
