/*
 * Grows, joins and reads back the byte stream of packages. Whole streams and slices share one
 * reader, which steps from header to header until its position reaches the end it was given.
 * Growth passes through a size check before any narrowing to 32 bits, then moves the contents to a
 * new buffer.
 */
#include "engine/renderer/device/render_package_stream.h"

#include "foundation/error/error.h"

namespace kelvaron {

namespace render_package_stream_internal {

// The largest capacity a stream can have: heads stay 32-bit and multiples of 4.
constexpr uint64_t MAX_STREAM_SIZE = 0xFFFFFFFCull;

bool read_message(char* data, unsigned& read_head, unsigned end, RenderPackageStream::MessageHeader** header,
                  void** payload)
{
	if (read_head >= end)
		return false;
	auto* h = reinterpret_cast<RenderPackageStream::MessageHeader*>(data + read_head);
	*header = h;
	*payload = data + read_head + h->data_offset;
	// Rounds up to a multiple of 4 just as alloc_message does, so a package of 121 bytes at 0 puts
	// the next header at 124.
	read_head = static_cast<unsigned>((uint64_t(read_head) + h->size + 3) & ~3ull);
	return true;
}

}  // namespace render_package_stream_internal

using namespace render_package_stream_internal;

RenderPackageStream::RenderPackageStream(Allocator& allocator, unsigned initial_size)
    : _allocator(allocator),
      _data(static_cast<char*>(allocator.allocate(initial_size, 16))),
      _size(initial_size),
      _write_head(0),
      _read_head(0),
      _resize_callback{nullptr, nullptr}
{
}

RenderPackageStream::~RenderPackageStream() { _allocator.deallocate(_data); }

bool RenderPackageStream::get_message(MessageHeader** header, void** data)
{
	return read_message(_data, _read_head, _write_head, header, data);
}

void RenderPackageStream::resize(unsigned wanted_size)
{
	// Runs while the old buffer is still in place, before its contents move.
	if (_resize_callback.callback)
		_resize_callback.callback(_resize_callback.user);
	// Computed in 64 bits so that doubling cannot wrap. From 1024 the capacity becomes 2058, or
	// 3000 if that much is wanted.
	uint64_t capacity = 2ull * _size + 10;
	if (capacity < wanted_size)
		capacity = wanted_size;
	// Doubling past the 32-bit range stops at the largest size a stream can have.
	if (capacity > MAX_STREAM_SIZE)
		capacity = wanted_size > MAX_STREAM_SIZE ? wanted_size : MAX_STREAM_SIZE;
	char* data = static_cast<char*>(_allocator.allocate(capacity, 16));
	memcpy(data, _data, _size);
	_allocator.deallocate(_data);
	_data = data;
	_size = static_cast<unsigned>(capacity);
}

// Packages can be copied verbatim because data_offset counts from their own header. The source
// buffer is looked up after growing, so a stream can even be appended to itself.
void RenderPackageStream::append(RenderPackageStream& rps)
{
	uint64_t needed = uint64_t(_write_head) + rps._write_head;
	if (needed > _size)
		grow_for(needed);
	if (rps._write_head)
		memcpy(_data + _write_head, rps._data, rps._write_head);
	_write_head = static_cast<unsigned>(needed);
}

void RenderPackageStream::grow_for(uint64_t end) { resize(checked_size(end)); }

unsigned RenderPackageStream::checked_size(uint64_t end)
{
	if (end <= MAX_STREAM_SIZE)
		return static_cast<unsigned>(end);
	KV_ASSERT_TEXT(false, "end <= MAX_STREAM_SIZE", "Render package stream would grow past 4 GiB: %llu bytes",
	               static_cast<unsigned long long>(end));
	// Under a strategy that returns, a wrapped size would write over the packages
	// already recorded.
	panic_stop();
}

// Left at 0, the mask in alignment_gap would be all ones and a package at head 0 would get a gap
// of 4294967280 bytes.
unsigned RenderPackageStream::zero_alignment()
{
	KV_ASSERT_TEXT(false, "alignment != 0", "Render package alignment 0 taken as 1");
	return 1;
}

bool RenderPackageSubStream::get_message(RenderPackageStream::MessageHeader** header, void** data)
{
	// The buffer address is fetched on each call, so reading continues correctly after the stream
	// has grown.
	return read_message(_rps->data(), _read_head, _write_head, header, data);
}

}  // namespace kelvaron
