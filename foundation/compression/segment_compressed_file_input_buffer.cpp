/*
 * Presents a compressed file as a forward-only stream of its decompressed bytes. The input holds
 * an 8-byte decompressed size, then segments, each a 4-byte length and its data. Two segment
 * buffers take turns: while flush copies from the current one into the collect buffer, the other
 * may still be decompressing. Readers see only the collect buffer, which flush refills.
 */
#include "foundation/compression/segment_compressed_file_input_buffer.h"

#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/profiler/loading_profiler.h"

#include <cstring>

namespace kelvaron {

SegmentCompressedFileInputBuffer::SegmentCompressedFileInputBuffer(InputArchive& in, Allocator& a)
    : InputBuffer(0), _in(in), _allocator(a), _collect_buffer(nullptr), _current_buffer_index(0), _decompressed_read(0),
      _decompressor(a, COMPRESS_BUFFER_SIZE, 2), _loaded_bytes(0)
{
	uint64_t uncompressed = 0;
	_in.read_with_endian(&uncompressed, 8);
	set_size(static_cast<int64_t>(uncompressed));
	_collect_buffer = static_cast<char*>(a.allocate(COLLECT_BUFFER_SIZE, 4));
	set_buffer(_collect_buffer, 0, 0);
	// Each load fills the current buffer, so two rounds of load and swap occupy both and make
	// index 0, the first segment, current again.
	load_and_decompress();
	swap_buffers();
	load_and_decompress();
	swap_buffers();
}

SegmentCompressedFileInputBuffer::~SegmentCompressedFileInputBuffer() { _allocator.deallocate(_collect_buffer); }

void SegmentCompressedFileInputBuffer::swap_buffers()
{
	_current_buffer_index ^= 1;
	_decompressed_read = 0;
}

void SegmentCompressedFileInputBuffer::load_and_decompress()
{
	// The end of the input is no error here: nothing is loaded, and the caller's swap goes ahead
	// as usual.
	if (_in.position() >= _in.size())
		return;
	KV_ASSERT(_in.size() - _in.position() > 4, "File truncated");
	if (_in.size() - _in.position() <= 4)
		return;
	uint32_t size = 0;
	// A stored segment is already its own decompressed form: it is read
	// straight into the decompressed buffer, saving a 64 KiB copy.
	bool stored = false;
	{
		LoadingProfileOperation read("file system read");
		_in.read(&size, 4);
		KV_ASSERT(size <= COMPRESS_BUFFER_SIZE, "Invalid decompression size");
		if (size > COMPRESS_BUFFER_SIZE)
			return;
		KV_ASSERT(_in.size() - _in.position() >= size, "File truncated, could not read %u bytes at %lld, total: %lld ",
		          size, static_cast<long long>(_in.position()), static_cast<long long>(_in.size()));
		if (_in.size() - _in.position() < size)
			return;
		// A length of exactly COMPRESS_BUFFER_SIZE is the only mark of a stored segment.
		stored = size == COMPRESS_BUFFER_SIZE;
		_in.read(stored ? _decompressor.stored_buffer(_current_buffer_index)
		                : _decompressor.compressed_buffer(_current_buffer_index),
		         size);
	}
	// Every segment but the last holds a whole 64 KiB of the stream; once the
	// stream is complete, no segment may follow.
	unsigned expected = SegmentInflater::expected_size(static_cast<uint64_t>(this->size()), _loaded_bytes);
	// Counted when the segment is loaded, not when it is read out: a stream of 100000 bytes
	// expects 65536 from its first segment and 34464 from the second.
	_loaded_bytes += expected;
	if (stored) {
		_decompressor.mark_stored(_current_buffer_index, expected);
		return;
	}
	LoadingProfileOperation decompress("wait for decompression");
	_decompressor.start_decompressing(_current_buffer_index, size, expected);
}

void SegmentCompressedFileInputBuffer::wait_for_decompression()
{
	LoadingProfileOperation wait("wait for decompression");
	if (_decompressor.status(_current_buffer_index) == SegmentDecompressor::DECOMPRESSING)
		_decompressor.wait_for_decompression(_current_buffer_index);
	KV_ASSERT(_decompressor.status(_current_buffer_index) != SegmentDecompressor::UNUSED, "Reading beyond end of file");
	KV_ASSERT(_decompressor.status(_current_buffer_index) != SegmentDecompressor::DECOMPRESSING,
	          "Decompression not finished");
	KV_ASSERT(_decompressor.status(_current_buffer_index) != SegmentDecompressor::FAILED, "Failed to decompress segment");
}

void SegmentCompressedFileInputBuffer::flush(unsigned)
{
	int64_t pos = position();
	unsigned available = this->available();
	// Unread bytes move to the front and keep their stream position; the ranges may overlap, hence
	// memmove.
	if (available && ptr() != _collect_buffer)
		memmove(_collect_buffer, ptr(), available);
	set_buffer(_collect_buffer, available, pos);
	int64_t left = size() - (pos + available);
	KV_ASSERT(left > 0, "Reading past end of file");
	unsigned space = COLLECT_BUFFER_SIZE - available;
	while (left > 0 && space > 0) {
		wait_for_decompression();
		// Bytes copied in earlier rounds stay readable, since set_buffer follows each copy.
		if (_decompressor.status(_current_buffer_index) != SegmentDecompressor::DECOMPRESSED)
			return;
		// The smallest of three limits wins. With 20000 bytes left, 60000 of the segment read and
		// 10000 free, this round copies 5536 and the next takes 4464 from the other buffer.
		int64_t to_copy = left;
		if (to_copy > COMPRESS_BUFFER_SIZE - _decompressed_read)
			to_copy = COMPRESS_BUFFER_SIZE - _decompressed_read;
		if (to_copy > space)
			to_copy = space;
		memcpy(_collect_buffer + available, _decompressor.decompressed_buffer(_current_buffer_index) + _decompressed_read,
		       static_cast<size_t>(to_copy));
		available += static_cast<unsigned>(to_copy);
		space -= static_cast<unsigned>(to_copy);
		_decompressed_read += static_cast<unsigned>(to_copy);
		left -= to_copy;
		set_buffer(_collect_buffer, available, pos);
		// The load comes before the swap because it refills the buffer just emptied; the other
		// one, loaded earlier, then becomes current. A last segment shorter than the buffer never
		// gets here, as left reaches 0 first.
		if (_decompressed_read == COMPRESS_BUFFER_SIZE) {
			_decompressor.clear(_current_buffer_index);
			load_and_decompress();
			swap_buffers();
		}
	}
}

void SegmentCompressedFileInputBuffer::set_position(int64_t offset)
{
	KV_ASSERT(offset >= position(), "Cannot rewind compressed archive");
	if (offset < position())
		return;
	fast_forward(offset - position());
}

// Skipped segments are still decompressed and copied through the collect buffer; a size of zero or
// less does nothing.
void SegmentCompressedFileInputBuffer::fast_forward(int64_t size)
{
	while (size > 0) {
		if (available() == 0) {
			int64_t before = position();
			flush(1);
			// Without new bytes the loop would never end, so a refill that brings none stops the
			// skip short of its target.
			if (available() == 0 || position() != before)
				return;
		}
		unsigned step = available();
		if (step > size)
			step = static_cast<unsigned>(size);
		consume(step);
		size -= step;
	}
}

}  // namespace kelvaron
