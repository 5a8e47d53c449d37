// The "render_config" resource as it loads: the stored blob is checked;
// whatever the bytes, the result is a frozen object (empty after a reported
// broken blob) that the set-up can walk.

#include "application/rendering/render_config_resource.h"
#include "foundation/config/const_config.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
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
