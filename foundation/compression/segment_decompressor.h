#pragma once
// Pairs of compressed and decompressed 64 KiB segment buffers with their states.

#include <cstdint>

namespace kelvaron {

class Allocator;

class SegmentDecompressor {
public:
	enum BufferStatus { UNUSED = 0, DECOMPRESSING = 1, DECOMPRESSED = 2, FAILED = 3 };

	SegmentDecompressor(Allocator& a, unsigned buffer_size, unsigned num_buffers);
	~SegmentDecompressor();

	BufferStatus status(unsigned buffer_index) const;
	char* compressed_buffer(unsigned buffer_index);
	// Decompresses into the buffer's decompressed half. A segment that does not
	// inflate to exactly `expected_size` bytes is corrupt data.
	void start_decompressing(unsigned buffer_index, unsigned compressed_size, unsigned expected_size);
	bool is_decompression_ready(unsigned) const { return true; }
	void wait_for_decompression(unsigned) {}
	char* decompressed_buffer(unsigned buffer_index);
	// Where a stored segment can be read straight into its decompressed place,
	// and the call that marks it ready once it is there: no copy needed.
	char* stored_buffer(unsigned buffer_index);
	void mark_stored(unsigned buffer_index);
	void clear(unsigned buffer_index);
	char* source_buffer(unsigned i) { return _compressed_buffers + i * _buffer_size; }
	char* target_buffer(unsigned i) { return _decompressed_buffers + i * _buffer_size; }

	SegmentDecompressor(const SegmentDecompressor&) = delete;
	SegmentDecompressor& operator=(const SegmentDecompressor&) = delete;

private:
	struct BufferInfo {
		BufferStatus status;
	};

	Allocator& _allocator;
	unsigned _buffer_size;
	unsigned _num_buffers;
	char* _compressed_buffers;
	char* _decompressed_buffers;
	BufferInfo* _buffer_infos;
	// Made at the first zlib segment and reset for each following one: an init
	// and end per segment would cost an allocation and a free every 64 KiB.
	void* _inflater;
};

}  // namespace kelvaron
