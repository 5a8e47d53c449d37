#include "application/sound/vorbis_memory.h"

#include "application/sound/stb_vorbis_api.h"
#include "foundation/memory/allocator.h"

#include <climits>
#include <cstddef>
#include <cstring>

namespace kelvaron {

namespace vorbis_memory_internal {

// stb_vorbis rounds each of its allocations up to 8 bytes and may align the
// buffer's start: a little room beyond the sizes it reports.
constexpr size_t BUFFER_MARGIN = 256;
// The probe's first buffer (more than the largest streams ask for in
// practice) and the largest it grows to.
constexpr size_t FIRST_PROBE = 256 * 1024;
constexpr size_t LAST_PROBE = 32 * 1024 * 1024;

int stream_length(uint32_t len) { return len > uint32_t(INT_MAX) ? INT_MAX : int(len); }

// The buffer an opened stream needs.
size_t needed_buffer_size(stb_vorbis* v)
{
	const stb_vorbis_info info = stb_vorbis_get_info(v);
	return size_t(info.setup_memory_required) + info.setup_temp_memory_required + info.temp_memory_required +
	       BUFFER_MARGIN;
}

// The bytes of one Ogg packet, read across its segments and pages.
class PacketReader {
public:
	static constexpr uint32_t PAGE_HEADER = 27;

	// The packet that starts the page at `page`.
	PacketReader(const unsigned char* data, uint32_t len, uint64_t page) : _data(data), _len(len)
	{
		_ok = start_page(page);
	}

	// False when the packet (or the data) ends first.
	bool skip(uint64_t n)
	{
		while (n > 0) {
			if (!_ok || !fill())
				return false;
			const uint64_t step = n < _left ? n : _left;
			_at += step;
			_left -= uint32_t(step);
			n -= step;
		}
		return true;
	}
	bool read_u32(uint32_t& v)
	{
		v = 0;
		for (int i = 0; i < 4; ++i) {
			if (!_ok || !fill())
				return false;
			v |= uint32_t(_data[_at]) << (8 * i);
			++_at;
			--_left;
		}
		return true;
	}

private:
	bool start_page(uint64_t page)
	{
		if (page + PAGE_HEADER > _len || memcmp(_data + page, "OggS", 4) != 0)
			return false;
		_segments = _data[page + 26];
		_table = page + PAGE_HEADER;
		_segment = 0;
		_at = _table + _segments;
		_left = 0;
		return _at <= _len;
	}
	// Makes the current segment hold a byte: the next segment, or the next
	// page's first, while the packet goes on.
	bool fill()
	{
		while (_left == 0) {
			if (_segment > 0 && _last < 255)
				return _ok = false;
			if (_segment == _segments) {
				if (!start_page(_at))
					return _ok = false;
				continue;
			}
			_last = _data[_table + _segment++];
			if (_at + _last > _len)
				return _ok = false;
			_left = _last;
		}
		return true;
	}

	const unsigned char* _data;
	uint64_t _len;
	uint64_t _table = 0;
	uint32_t _segments = 0;
	uint32_t _segment = 0;
	uint32_t _last = 0;
	uint64_t _at = 0;
	uint32_t _left = 0;
	bool _ok;
};

// In a buffer of its own stb_vorbis trusts the lengths of the comment header
// (the vendor's, the count of comments and each comment's): one that claims
// more than the packet holds makes it write outside its buffer. So the
// comment packet is read here first, where stb_vorbis reads it: the packet
// that starts the second page (the first page holds the one 30-byte
// identification packet). False when a length claims more than the packet
// (or the data) holds; true for anything else, which stb_vorbis judges
// itself.
bool comment_lengths_fit(const unsigned char* data, uint32_t len)
{
	constexpr uint32_t IDENTIFICATION = 30;
	if (len < PacketReader::PAGE_HEADER + 1 || data[26] != 1 || data[PacketReader::PAGE_HEADER] != IDENTIFICATION)
		return true;
	const uint64_t second_page = PacketReader::PAGE_HEADER + 1 + IDENTIFICATION;
	if (second_page + PacketReader::PAGE_HEADER + 1 + 7 > len)
		return true;
	PacketReader packet(data, len, second_page);
	uint32_t vendor = 0, count = 0;
	// The packet type and "vorbis", then the vendor's length and name.
	if (!packet.skip(7) || !packet.read_u32(vendor) || !packet.skip(vendor) || !packet.read_u32(count))
		return false;
	for (uint32_t i = 0; i < count; ++i) {
		uint32_t length = 0;
		if (!packet.read_u32(length) || !packet.skip(length))
			return false;
	}
	return true;
}

// Runs `open` (alloc record, error out -> decoder) in a buffer of `size` bytes
// from the allocator; the buffer goes back when the open fails.
template <class Open>
VorbisBuffer open_in_buffer(size_t size, Allocator& allocator, int* error, Open&& open)
{
	VorbisBuffer v;
	void* buffer = allocator.allocate(size, 16);
	const stb_vorbis_alloc alloc = {static_cast<char*>(buffer), int(size)};
	v.vorbis = open(&alloc, error);
	if (v.vorbis)
		v.buffer = buffer;
	else
		allocator.deallocate(buffer);
	return v;
}

// The probe opens in buffers of its own too, larger each time the library
// runs out of room: stb_vorbis leaks what it allocated itself when an open
// fails half way. Then the real open in a buffer of the size the probe found.
template <class Open>
VorbisBuffer open_in_probed_buffer(Allocator& allocator, Open&& open)
{
	for (size_t probe = FIRST_PROBE; probe <= LAST_PROBE; probe *= 2) {
		int error = 0;
		VorbisBuffer v = open_in_buffer(probe, allocator, &error, open);
		if (v.vorbis) {
			const size_t size = needed_buffer_size(v.vorbis);
			vorbis_memory::close(v, allocator);
			if (size > size_t(INT_MAX))
				return {};
			return open_in_buffer(size, allocator, &error, open);
		}
		if (error != VORBIS_outofmem)
			return {};
	}
	return {};
}

}  // namespace vorbis_memory_internal

using namespace vorbis_memory_internal;

VorbisBuffer vorbis_memory::open_memory(const unsigned char* data, uint32_t len, Allocator& allocator)
{
	if (!data || len == 0 || !comment_lengths_fit(data, len))
		return {};
	return open_in_probed_buffer(allocator, [&](const stb_vorbis_alloc* alloc, int* error) {
		return stb_vorbis_open_memory(data, stream_length(len), error, alloc);
	});
}

VorbisBuffer vorbis_memory::open_pushdata(const unsigned char* data, uint32_t len, int* consumed,
                                          Allocator& allocator)
{
	if (!data || len == 0 || !comment_lengths_fit(data, len))
		return {};
	return open_in_probed_buffer(allocator, [&](const stb_vorbis_alloc* alloc, int* error) {
		return stb_vorbis_open_pushdata(data, stream_length(len), consumed, error, alloc);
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
