// Header blocks as a script hands them to an HTTP request: every header read
// must lie inside the block, and its name and value hold no line break but
// what the block put between a name and its colon.

#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "fuzz/fuzz_support.h"
#include "ps4/ps4_psn/psn/http_headers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	if (size > 1 << 16)
		return 0;
	// A copy of exactly the block's bytes, so that a read past it is caught.
	std::vector<char> block(data, data + size);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<IHttpApi::Header> out(ta);
	http_api_format_headers(block.data(), block.size(), ta, out);
	size_t total = 0;
	for (const IHttpApi::Header& h : out) {
		size_t value = strlen(h.value);
		if (memchr(h.value, '\r', value) || memchr(h.value, '\n', value))
			__builtin_trap();
		total += strlen(h.header) + value;
	}
	if (total > size)
		__builtin_trap();
	return 0;
}
