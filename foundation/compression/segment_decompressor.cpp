/*
 * Fills numbered slots with decompressed segments, one call at a time and on the calling thread.
 * Slot i owns the bytes from i * _buffer_size in two parallel blocks, plus one status entry. A
 * caller fills the compressed half and calls start_decompressing, or fills the decompressed half
 * and calls mark_stored. Both paths meet in take, which alone sets DECOMPRESSED or FAILED, and
 * decompressed_buffer asserts on that status.
 */
#include "foundation/compression/segment_decompressor.h"

#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cstdio>

namespace kelvaron {

SegmentDecompressor::SegmentDecompressor(Allocator& a, unsigned buffer_size, unsigned num_buffers)
    : _allocator(a), _buffer_size(buffer_size), _num_buffers(num_buffers), _inflater(a)
{
	_compressed_buffers = static_cast<char*>(a.allocate(size_t(buffer_size) * num_buffers, 4));
	_decompressed_buffers = static_cast<char*>(a.allocate(size_t(buffer_size) * num_buffers, 4));
	_buffer_infos = static_cast<BufferInfo*>(a.allocate(sizeof(BufferInfo) * num_buffers, 4));
	// The allocator hands back raw memory, so each status must be set before status() may read it.
	for (unsigned i = 0; i < num_buffers; ++i)
		_buffer_infos[i].status = UNUSED;
}

SegmentDecompressor::~SegmentDecompressor()
{
	_allocator.deallocate(_decompressed_buffers);
	_allocator.deallocate(_compressed_buffers);
	_allocator.deallocate(_buffer_infos);
}

SegmentDecompressor::BufferStatus SegmentDecompressor::status(unsigned buffer_index) const
{
	return _buffer_infos[buffer_index].status;
}

char* SegmentDecompressor::compressed_buffer(unsigned buffer_index)
{
	KV_ASSERT(status(buffer_index) != DECOMPRESSING, "Cannot get compressed buffer while decompressing.");
	return source_buffer(buffer_index);
}

char* SegmentDecompressor::decompressed_buffer(unsigned buffer_index)
{
	KV_ASSERT(status(buffer_index) == DECOMPRESSED, "Cannot get decompressed buffer when decompress is not done.");
	return target_buffer(buffer_index);
}

// Unlike decompressed_buffer, this accepts a slot in the UNUSED or FAILED state, because the
// caller is about to write the bytes.
char* SegmentDecompressor::stored_buffer(unsigned buffer_index)
{
	KV_ASSERT(status(buffer_index) != DECOMPRESSING, "Cannot get compressed buffer while decompressing.");
	return target_buffer(buffer_index);
}

void SegmentDecompressor::mark_stored(unsigned buffer_index, unsigned expected_size)
{
	// Source and target are the same address here. With 65536-byte buffers the size passed marks
	// the segment as stored, so the inflater skips its copy and accepts it even if only 100 bytes
	// are expected; the rest is padding.
	if (can_take(buffer_index))
		take(buffer_index, target_buffer(buffer_index), _buffer_size, expected_size);
}

void SegmentDecompressor::clear(unsigned buffer_index)
{
	KV_ASSERT(status(buffer_index) != DECOMPRESSING, "Cannot clear buffer when decompress is not done.");
	_buffer_infos[buffer_index].status = UNUSED;
}

void SegmentDecompressor::start_decompressing(unsigned buffer_index, unsigned compressed_size, unsigned expected_size)
{
	if (can_take(buffer_index))
		take(buffer_index, source_buffer(buffer_index), compressed_size, expected_size);
}

bool SegmentDecompressor::can_take(unsigned buffer_index)
{
	// The range is tested before status(), which indexes _buffer_infos unchecked.
	KV_ASSERT(buffer_index < _num_buffers, "Buffer index out of range.");
	if (buffer_index >= _num_buffers)
		return false;
	KV_ASSERT_TEXT(status(buffer_index) != DECOMPRESSING, "status(buffer_index) != DECOMPRESSING",
	               "Cannot decompress buffer while decompressing.");
	return true;
}

void SegmentDecompressor::take(unsigned buffer_index, const char* source, unsigned compressed_size,
                               unsigned expected_size)
{
	int result = _inflater.decompress(source, compressed_size, target_buffer(buffer_index), expected_size);
	if (result == SegmentInflater::OK) {
		_buffer_infos[buffer_index].status = DECOMPRESSED;
		return;
	}
	// The one failure meant for the player: the box ends the program. Where
	// it returns, the segment is marked failed and reading it is refused.
	char message[2048];
	snprintf(message, sizeof(message), "Corrupt game data in block: %d, size: %d.\nError: %d.\nTry reinstalling the game.",
	         static_cast<int>(buffer_index), static_cast<int>(compressed_size), result);
	// Written ahead of the box, since control may not come back from it.
	crash_report::write(message);
	error_message_box("%s", message);
	KV_ASSERT_TEXT(result == SegmentInflater::OK, "result == Z_OK", "Failed to decompress zlib stream. Result: %d",
	               result);
	// A FAILED slot can still be refilled: compressed_buffer, stored_buffer and clear refuse only
	// DECOMPRESSING.
	_buffer_infos[buffer_index].status = FAILED;
}

}  // namespace kelvaron
