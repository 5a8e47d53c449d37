#include "foundation/compression/segment_decompressor.h"

#include "foundation/compression/compression.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace kelvaron {

namespace segment_decompressor_internal {
voidpf z_alloc(voidpf opaque, uInt items, uInt size) { return compression::zalloc(opaque, items, size); }
void z_free(voidpf opaque, voidpf address) { compression::zfree(opaque, address); }
}  // namespace segment_decompressor_internal

using namespace segment_decompressor_internal;

SegmentDecompressor::SegmentDecompressor(Allocator& a, unsigned buffer_size, unsigned num_buffers)
    : _allocator(a), _buffer_size(buffer_size), _num_buffers(num_buffers), _inflater(nullptr)
{
	_compressed_buffers = static_cast<char*>(a.allocate(size_t(buffer_size) * num_buffers, 4));
	_decompressed_buffers = static_cast<char*>(a.allocate(size_t(buffer_size) * num_buffers, 4));
	_buffer_infos = static_cast<BufferInfo*>(a.allocate(sizeof(BufferInfo) * num_buffers, 4));
	for (unsigned i = 0; i < num_buffers; ++i)
		_buffer_infos[i].status = UNUSED;
}

SegmentDecompressor::~SegmentDecompressor()
{
	if (_inflater) {
		inflateEnd(static_cast<z_stream*>(_inflater));
		_allocator.make_delete(static_cast<z_stream*>(_inflater));
	}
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

char* SegmentDecompressor::stored_buffer(unsigned buffer_index)
{
	KV_ASSERT(status(buffer_index) != DECOMPRESSING, "Cannot get compressed buffer while decompressing.");
	return target_buffer(buffer_index);
}

void SegmentDecompressor::mark_stored(unsigned buffer_index)
{
	KV_ASSERT(status(buffer_index) != DECOMPRESSING, "Cannot decompress buffer while decompressing.");
	_buffer_infos[buffer_index].status = DECOMPRESSED;
}

void SegmentDecompressor::clear(unsigned buffer_index)
{
	KV_ASSERT(status(buffer_index) != DECOMPRESSING, "Cannot clear buffer when decompress is not done.");
	_buffer_infos[buffer_index].status = UNUSED;
}

void SegmentDecompressor::start_decompressing(unsigned buffer_index, unsigned compressed_size, unsigned expected_size)
{
	KV_ASSERT(buffer_index < _num_buffers, "Buffer index out of range.");
	if (buffer_index >= _num_buffers)
		return;
	KV_ASSERT_TEXT(status(buffer_index) != DECOMPRESSING, "status(buffer_index) != DECOMPRESSING",
	               "Cannot decompress buffer while decompressing.");
	if (compressed_size == _buffer_size) {
		memcpy(target_buffer(buffer_index), source_buffer(buffer_index), _buffer_size);
		_buffer_infos[buffer_index].status = DECOMPRESSED;
		return;
	}
	int result = Z_OK;
	if (!_inflater) {
		z_stream* made = _allocator.make_new<z_stream>();
		made->zalloc = &z_alloc;
		made->zfree = &z_free;
		made->opaque = &_allocator;
		result = inflateInit(made);
		KV_ASSERT(result == Z_OK, "Failed to init zlib stream.");
		if (result != Z_OK) {
			_allocator.make_delete(made);
			_buffer_infos[buffer_index].status = FAILED;
			return;
		}
		_inflater = made;
	} else {
		result = inflateReset(static_cast<z_stream*>(_inflater));
		KV_ASSERT(result == Z_OK, "Failed to init zlib stream.");
		if (result != Z_OK) {
			_buffer_infos[buffer_index].status = FAILED;
			return;
		}
	}
	z_stream& stream = *static_cast<z_stream*>(_inflater);
	stream.next_in = reinterpret_cast<Bytef*>(source_buffer(buffer_index));
	stream.avail_in = compressed_size;
	stream.next_out = reinterpret_cast<Bytef*>(target_buffer(buffer_index));
	stream.avail_out = _buffer_size;
	result = inflate(&stream, Z_FINISH);
	// A segment that inflates short would leave stale bytes of an earlier one
	// in the buffer: that is corrupt data too.
	if (result == Z_STREAM_END && stream.total_out != expected_size)
		result = Z_DATA_ERROR;
	if (result == Z_STREAM_END) {
		_buffer_infos[buffer_index].status = DECOMPRESSED;
		return;
	}
	char message[2048];
	snprintf(message, sizeof(message), "Corrupt game data in block: %d, size: %d.\nError: %d.\nTry reinstalling the game.",
	         static_cast<int>(buffer_index), static_cast<int>(compressed_size), result);
	crash_report::write(message);
	error_message_box("%s", message);
}

}  // namespace kelvaron
