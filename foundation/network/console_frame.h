#pragma once
// The developer console's frame: an 8-byte big-endian header (type, size of what
// follows), then single-line JSON, or for type 1 a big-endian data offset, the
// JSON, zero padding to a multiple of 4 and the binary data.

#include "foundation/collection/array.h"

#include <cstdint>

namespace kelvaron::console_protocol {

enum MessageType { INVALID = -1, JSON = 0, JSON_WITH_BINARY = 1 };

struct MessageHeader {
	static constexpr unsigned DATA_OFFSET_FIELD_OFFSET = 8;
	static constexpr unsigned BINARY_DATA_ALIGNMENT = 4;
	uint32_t type;
	uint32_t size;
};

void endian_swap(MessageHeader& h);

// Frames larger than this are refused: a size read from a peer must not make
// the server hold gigabytes for one message.
constexpr uint32_t MAX_FRAME_SIZE = 64u * 1024 * 1024;

// Appends one frame with the JSON text and, when len > 0, the binary data.
void build_frame(const char* json, unsigned json_len, const char* data, unsigned len, Array<char>& out);

struct Frame {
	const char* json;
	unsigned json_len;
	const char* data;      // null when the frame has no binary data
	unsigned data_len;
	unsigned frame_len;    // header included
	uint32_t data_offset;  // 0 for a type-0 frame
};

enum FrameStatus { NEED_MORE = 0, COMPLETE = 1, MALFORMED = 2 };

// Cuts the first frame out of `size` received bytes. On MALFORMED `error`
// says why; the connection cannot be resynchronised after it.
FrameStatus next_frame(const char* bytes, unsigned size, Frame& out, const char** error);

}  // namespace kelvaron::console_protocol
