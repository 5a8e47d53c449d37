#include "foundation/compression/segment_inflater.h"

#include "foundation/compression/compression.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cstring>
#include <zlib.h>

namespace kelvaron {

SegmentInflater::SegmentInflater(Allocator& a) : _allocator(a), _stream(nullptr) {}

SegmentInflater::~SegmentInflater()
{
	if (_stream) {
		inflateEnd(static_cast<z_stream*>(_stream));
		_allocator.make_delete(static_cast<z_stream*>(_stream));
	}
}

unsigned SegmentInflater::expected_size(uint64_t stream_size, uint64_t produced)
{
	if (produced >= stream_size)
		return 0;
	uint64_t left = stream_size - produced;
	return left < SEGMENT_SIZE ? static_cast<unsigned>(left) : SEGMENT_SIZE;
}

int SegmentInflater::decompress(const char* in, unsigned size, char* out, unsigned expected)
{
	if (expected == 0 || size > SEGMENT_SIZE)
		return DATA_ERROR;
	if (size == SEGMENT_SIZE) {
		if (in != out)
			memcpy(out, in, SEGMENT_SIZE);
		return OK;
	}
	int result = Z_OK;
	if (!_stream) {
		z_stream* made = _allocator.make_new<z_stream>();
		made->zalloc = &compression::zalloc;
		made->zfree = &compression::zfree;
		made->opaque = &_allocator;
		result = inflateInit(made);
		KV_ASSERT(result == Z_OK, "Failed to init zlib stream.");
		if (result != Z_OK) {
			_allocator.make_delete(made);
			return result;
		}
		_stream = made;
	} else {
		result = inflateReset(static_cast<z_stream*>(_stream));
		KV_ASSERT(result == Z_OK, "Failed to init zlib stream.");
		if (result != Z_OK)
			return result;
	}
	z_stream& stream = *static_cast<z_stream*>(_stream);
	stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
	stream.avail_in = size;
	stream.next_out = reinterpret_cast<Bytef*>(out);
	stream.avail_out = SEGMENT_SIZE;
	result = inflate(&stream, Z_FINISH);
	if (result != Z_STREAM_END)
		return result == Z_OK ? Z_BUF_ERROR : result;
	// A segment that inflates short would leave stale bytes of an earlier one
	// in the buffer; bytes after the stream's end belong to no segment.
	if (stream.total_out != expected || stream.avail_in != 0)
		return DATA_ERROR;
	return OK;
}

}  // namespace kelvaron
