// Shader library groups from the input, read with the engine's assertions
// reporting and returning.

#include "application/rendering/shader_library.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <vector>

using namespace kelvaron;

// Reads each input as one shader library group, through an archive and group built afresh for that
// call; only the setup done on the first call carries over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static bool done = false;
	// libFuzzer calls this function repeatedly in one process, so the flag keeps setup to the
	// first input.
	if (!done) {
		fuzz::init_once();
		fuzz::reports_return();
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		done = true;
	}
	Allocator& a = memory_globals::default_allocator();
	// Declared ahead of the buffer and archive, so the bytes passed by raw pointer are destroyed
	// after both.
	std::vector<uint8_t> bytes(data, data + size);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	ShaderLibraryGroup group(a);
	group.serialize(archive);
	return 0;
}
