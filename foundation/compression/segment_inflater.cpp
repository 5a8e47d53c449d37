#include "foundation/compression/segment_inflater.h"

#include "foundation/compression/compression.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>
#include <libdeflate.h>
#include <mutex>
#include <zlib.h>

namespace kelvaron {

namespace segment_inflater_internal {

// libdeflate takes its memory through one process-wide pair of functions; the
// inflater names the allocator for the calls it makes, so that a reader's
// decompressor lives on the reader's allocator as its zlib state did.
thread_local Allocator* _current = nullptr;

Allocator& current() { return _current ? *_current : memory_globals::default_allocator(); }
void* deflate_alloc(size_t size) { return current().allocate(size, 16); }
void deflate_free(void* p) { current().deallocate(p); }

class UsingAllocator {
public:
	explicit UsingAllocator(Allocator& a) : _saved(_current)
	{
		static std::once_flag installed;
		std::call_once(installed, [] { libdeflate_set_memory_allocator(&deflate_alloc, &deflate_free); });
		_current = &a;
	}
	~UsingAllocator() { _current = _saved; }

private:
	Allocator* _saved;
};

// zlib's own result for a segment that libdeflate refused: the corrupt-data
// message names zlib's code, and a one-shot inflate of a broken segment on the
// way to that message costs nothing that matters.
int zlib_result(const char* in, unsigned size, char* out, Allocator& a)
{
	z_stream s{};
	s.zalloc = &compression::zalloc;
	s.zfree = &compression::zfree;
	s.opaque = &a;
	int result = inflateInit(&s);
	KV_ASSERT(result == Z_OK, "Failed to init zlib stream.");
	if (result != Z_OK)
		return result;
	s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
	s.avail_in = size;
	s.next_out = reinterpret_cast<Bytef*>(out);
	s.avail_out = SegmentInflater::SEGMENT_SIZE;
	result = inflate(&s, Z_FINISH);
	inflateEnd(&s);
	if (result == Z_OK)
		return Z_BUF_ERROR;
	return result == Z_STREAM_END ? SegmentInflater::DATA_ERROR : result;
}

}  // namespace segment_inflater_internal

using namespace segment_inflater_internal;

SegmentInflater::SegmentInflater(Allocator& a) : _allocator(a), _decompressor(nullptr) {}

SegmentInflater::~SegmentInflater()
{
	if (_decompressor) {
		UsingAllocator use(_allocator);
		libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(_decompressor));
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
	if (!_decompressor) {
		UsingAllocator use(_allocator);
		_decompressor = libdeflate_alloc_decompressor();
		KV_ASSERT(_decompressor, "Failed to init zlib stream.");
		if (!_decompressor)
			return Z_MEM_ERROR;
	}
	size_t used = 0, produced = 0;
	libdeflate_result result = libdeflate_zlib_decompress_ex(static_cast<libdeflate_decompressor*>(_decompressor),
	                                                         in, size, out, SEGMENT_SIZE, &used, &produced);
	if (result != LIBDEFLATE_SUCCESS)
		return zlib_result(in, size, out, _allocator);
	// A segment that inflates short would leave stale bytes of an earlier one
	// in the buffer; bytes after the stream's end belong to no segment.
	if (produced != expected || used != size)
		return DATA_ERROR;
	return OK;
}

}  // namespace kelvaron
