// Shader libraries from the input: read, checked, attached to their GPU
// records and turned into GPU shaders (headers patched, fetch shaders made)
// when the reader keeps them, with the engine's assertions reporting and
// returning.

#include "application/rendering/shader_library.h"
#include "engine/renderer/render_globals.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "ps4/gnm_render_device/gnm_shader_io.h"

#include <cstdint>
#include <vector>

using namespace kelvaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static bool done = false;
	if (!done) {
		fuzz::init_once();
		fuzz::reports_return();
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		done = true;
	}
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes(data, data + size);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	ShaderLibrary library(a, a);
	library.serialize(archive);
	library.patch_device_data();
	for (ShaderData& sd : library.shaders()) {
		GNMShader shader(a);
		gnm_resources::initialize_shader(&shader, sd, a);
		gnm_resources::delete_shader(&shader, a);
	}
	return 0;
}
