#pragma once
// The input buffer through which a bundle's archive reads its stream: 64 KiB
// segments pulled from the bundle file, inflated, served through a 32 KiB window.

#include "foundation/compression/segment_decompressor.h"
#include "foundation/io/input_buffer.h"

namespace kelvaron {

class Allocator;
class InputArchive;

class SegmentCompressedFileInputBuffer : public InputBuffer {
public:
	static constexpr unsigned COLLECT_BUFFER_SIZE = 32768;
	static constexpr unsigned COMPRESS_BUFFER_SIZE = 65536;

	// Reads segments from in, which must outlive the buffer.
	SegmentCompressedFileInputBuffer(InputArchive& in, Allocator& a);
	~SegmentCompressedFileInputBuffer() override;

	// Only forward: earlier positions are gone.
	void set_position(int64_t offset) override;
	void flush(unsigned bytes) override;
	bool can_flush_without_stalling() override { return false; }

private:
	void load_and_decompress();
	void swap_buffers();
	void wait_for_decompression();
	void fast_forward(int64_t size);

	InputArchive& _in;
	Allocator& _allocator;
	char* _collect_buffer;
	unsigned _current_buffer_index;
	unsigned _decompressed_read;
	SegmentDecompressor _decompressor;
	// Decompressed bytes that segments already loaded account for.
	uint64_t _loaded_bytes;
};

}  // namespace kelvaron
