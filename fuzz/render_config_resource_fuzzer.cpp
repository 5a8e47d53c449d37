// The "render_config" resource as it loads: the stored blob is checked;
// whatever the bytes, the result is a frozen object (empty after a reported
// broken blob) that the set-up can walk. The corpus starts from blobs our
// writer froze (seeds written at start-up): the sample scene's configuration
// and smaller ones with every kind of value.

#include "application/rendering/render_config_resource.h"
#include "foundation/config/const_config.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/const_config_writer.h"
#include "tools/datagen/sample_scene.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Every entry and element, as the set-up's readers take them.
unsigned walk(const ConstConfigItem& item, unsigned depth)
{
	unsigned n = 1;
	if (depth > 64)
		return n;
	if (item.is_object()) {
		for (int i = 0, count = item.n_items(); i < count; ++i) {
			const char* key = nullptr;
			n += walk(item.item(i, &key), depth + 1);
		}
	} else if (item.is_array()) {
		for (int i = 0, count = item.size(); i < count; ++i)
			n += walk(item[i], depth + 1);
	} else if (item.is_string()) {
		n += item.to_string()[0] != 0;
	}
	return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	const std::string texts[] = {
	    datagen::scene_render_config(),
	    "ps4_caps = {}\n",
	    "ps4_caps = { wide = 1 fast = false name = \"x\" }\nrender_settings = { fxaa_enabled = true gamma = 2.2 }\n"
	    "list = [1 2.5 3]\nnames = [\"a\" \"b\" \"a\"]\nempty = []\nnothing = null\n"
	    "deep = { a = { b = { c = [ { d = [] } ] } } }\n",
	};
	std::vector<std::vector<uint8_t>> seeds;
	for (const std::string& text : texts) {
		datagen::Bytes blob;
		std::string error;
		if (datagen::freeze_config_text(text, blob, error))
			seeds.push_back(blob);
	}
	fuzz::write_seeds(*argc, *argv, seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	fuzz::reports_return();
	static bool contexts = false;
	if (!contexts) {
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		contexts = true;
	}
	TraceAllocator a("render_config fuzz", memory_globals::default_allocator(), false);
	std::vector<char> bytes(data, data + size);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	{
		InputArchive archive(buffer);
		void* loaded = render_config_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr);
		if (loaded) {
			const ConstConfigItem root(*static_cast<const ConstConfigRoot*>(loaded));
			if (!root.is_object())
				__builtin_trap();
			walk(root, 0);
			render_config_resource::destroy(nullptr, loaded, a, nullptr);
		}
	}
	return 0;
}
