#include "application/sound/vorbis_memory.h"

#include "foundation/memory/allocator.h"

#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#include <stb/stb_vorbis.h>
#undef STB_VORBIS_NO_STDIO
#undef STB_VORBIS_HEADER_ONLY

#include <climits>
#include <cstddef>

namespace kelvaron {

namespace vorbis_memory_internal {

// stb_vorbis rounds each of its allocations up to 8 bytes and may align the
// buffer's start: a little room beyond the sizes it reports.
constexpr size_t BUFFER_MARGIN = 256;

int stream_length(uint32_t len) { return len > uint32_t(INT_MAX) ? INT_MAX : int(len); }

// The buffer a probed stream needs, or 0 when that is past what the library
// can address.
size_t probed_buffer_size(stb_vorbis* probe)
{
	const stb_vorbis_info info = stb_vorbis_get_info(probe);
	const size_t size = size_t(info.setup_memory_required) + info.setup_temp_memory_required +
	                    info.temp_memory_required + BUFFER_MARGIN;
	return size > size_t(INT_MAX) ? 0 : size;
}

// Runs `open` in a buffer of `size` bytes from the allocator.
template <class Open>
VorbisBuffer open_in_buffer(size_t size, Allocator& allocator, Open&& open)
{
	VorbisBuffer v;
	if (size == 0)
		return v;
	void* buffer = allocator.allocate(size, 16);
	const stb_vorbis_alloc alloc = {static_cast<char*>(buffer), int(size)};
	v.vorbis = open(&alloc);
	if (v.vorbis)
		v.buffer = buffer;
	else
		allocator.deallocate(buffer);
	return v;
}

}  // namespace vorbis_memory_internal

using namespace vorbis_memory_internal;

VorbisBuffer vorbis_memory::open_memory(const unsigned char* data, uint32_t len, Allocator& allocator)
{
	int error = 0;
	stb_vorbis* probe = stb_vorbis_open_memory(data, stream_length(len), &error, nullptr);
	if (!probe)
		return {};
	const size_t size = probed_buffer_size(probe);
	stb_vorbis_close(probe);
	return open_in_buffer(size, allocator, [&](const stb_vorbis_alloc* alloc) {
		return stb_vorbis_open_memory(data, stream_length(len), &error, alloc);
	});
}

VorbisBuffer vorbis_memory::open_pushdata(const unsigned char* data, uint32_t len, int* consumed,
                                          Allocator& allocator)
{
	int error = 0;
	int used = 0;
	stb_vorbis* probe = stb_vorbis_open_pushdata(data, stream_length(len), &used, &error, nullptr);
	if (!probe)
		return {};
	const size_t size = probed_buffer_size(probe);
	stb_vorbis_close(probe);
	return open_in_buffer(size, allocator, [&](const stb_vorbis_alloc* alloc) {
		return stb_vorbis_open_pushdata(data, stream_length(len), consumed, &error, alloc);
	});
}

void vorbis_memory::close(VorbisBuffer& v, Allocator& allocator)
{
	if (v.vorbis)
		stb_vorbis_close(v.vorbis);
	if (v.buffer)
		allocator.deallocate(v.buffer);
	v = VorbisBuffer();
}

}  // namespace kelvaron
