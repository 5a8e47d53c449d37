#pragma once
// Pairs of compressed and decompressed 64 KiB segment buffers with their states.

#include "foundation/compression/segment_inflater.h"

#include <cstdint>

namespace kelvaron {

class Allocator;

class SegmentDecompressor {
public:
	enum BufferStatus { UNUSED = 0, DECOMPRESSING = 1, DECOMPRESSED = 2, FAILED = 3 };

	// num_buffers pairs of buffer_size bytes each.
	SegmentDecompressor(Allocator& a, unsigned buffer_size, unsigned num_buffers);
	~SegmentDecompressor();

	BufferStatus status(unsigned buffer_index) const;
	// Where a segment's compressed bytes go before start_decompressing.
	char* compressed_buffer(unsigned buffer_index);
	// Decompresses into the buffer's decompressed half under the segment rule
	// (segment_inflater.h): a segment that is not needed (`expected_size` 0) or
	// does not give exactly `expected_size` bytes is corrupt data.
	void start_decompressing(unsigned buffer_index, unsigned compressed_size, unsigned expected_size);
	// Decompression finishes inside start_decompressing: always ready.
	bool is_decompression_ready(unsigned) const { return true; }
	void wait_for_decompression(unsigned) {}
	// The decompressed bytes of a DECOMPRESSED buffer.
	char* decompressed_buffer(unsigned buffer_index);
	// Where a stored segment can be read straight into its decompressed place,
	// and the call that takes it from there under the same rule: no copy needed.
	char* stored_buffer(unsigned buffer_index);
	void mark_stored(unsigned buffer_index, unsigned expected_size);
	// Back to UNUSED.
	void clear(unsigned buffer_index);
	// The two halves of pair i.
	char* source_buffer(unsigned i) { return _compressed_buffers + i * _buffer_size; }
	char* target_buffer(unsigned i) { return _decompressed_buffers + i * _buffer_size; }

	SegmentDecompressor(const SegmentDecompressor&) = delete;
	SegmentDecompressor& operator=(const SegmentDecompressor&) = delete;

private:
	struct BufferInfo {
		BufferStatus status;
	};

	bool can_take(unsigned buffer_index);
	void take(unsigned buffer_index, const char* source, unsigned compressed_size, unsigned expected_size);

	Allocator& _allocator;
	unsigned _buffer_size;
	unsigned _num_buffers;
	char* _compressed_buffers;
	char* _decompressed_buffers;
	BufferInfo* _buffer_infos;
	SegmentInflater _inflater;
};

}  // namespace kelvaron
