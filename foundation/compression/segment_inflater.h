#pragma once
// The one rule by which every reader of a segment-compressed stream takes a
// segment, stored or zlib, and the inflate state that applies it.
//
// A segment is needed only while the stream is not complete, and it must give
// exactly the bytes still expected of it: a whole segment, or the remainder for
// the last one. A stored segment always holds a whole segment (a short last
// block is padded), so it fits wherever a segment is needed; a zlib segment
// must inflate to exactly the expected size, with no byte after its stream's end.

#include <cstdint>

namespace kelvaron {

class Allocator;

class SegmentInflater {
public:
	static constexpr unsigned SEGMENT_SIZE = 65536;
	// zlib's result codes, which the corrupt-data message names.
	static constexpr int OK = 0;
	static constexpr int DATA_ERROR = -3;

	explicit SegmentInflater(Allocator& a);
	~SegmentInflater();

	// The bytes the next segment must give after `produced` of `stream_size`
	// bytes: a whole segment or the remainder; 0 once the stream is complete,
	// when no further segment may follow.
	static unsigned expected_size(uint64_t stream_size, uint64_t produced);

	// Takes one segment of `size` bytes (at most SEGMENT_SIZE) from `in` into the
	// SEGMENT_SIZE bytes at `out`; a stored segment may already be in place
	// (`in` == `out`). Returns OK when the segment is needed and gives exactly
	// `expected` bytes, else the zlib code of the failure (DATA_ERROR for a
	// segment that is not needed or gives a wrong size, or that has bytes after
	// its stream's end).
	int decompress(const char* in, unsigned size, char* out, unsigned expected);

	SegmentInflater(const SegmentInflater&) = delete;
	SegmentInflater& operator=(const SegmentInflater&) = delete;

private:
	Allocator& _allocator;
	// Made at the first zlib segment and kept for every following one: whole
	// segments in memory are what libdeflate inflates fastest, and one state per
	// reader costs one allocation, not one every 64 KiB.
	void* _decompressor;
};

}  // namespace kelvaron
