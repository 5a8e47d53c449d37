/*
 * Builds and cuts console frames, assembling integers byte by byte so that the host's byte order
 * plays no part. build_frame appends the body first and fills in the header once the sizes are
 * known. next_frame copies nothing: the pointers it hands out lie inside the caller's bytes and
 * last only as long as those do.
 */
#include "foundation/network/console_frame.h"

#include <cstring>

namespace kelvaron::console_protocol {

namespace console_frame_internal {

uint32_t read_be32(const char* p)
{
	const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
	return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

void write_be32(char* p, uint32_t v)
{
	p[0] = static_cast<char>(v >> 24);
	p[1] = static_cast<char>(v >> 16);
	p[2] = static_cast<char>(v >> 8);
	p[3] = static_cast<char>(v);
}

}  // namespace console_frame_internal

using namespace console_frame_internal;

void endian_swap(MessageHeader& h)
{
	h.type = __builtin_bswap32(h.type);
	h.size = __builtin_bswap32(h.size);
}

void build_frame(const char* json, unsigned json_len, const char* data, unsigned len, Array<char>& out)
{
	// Sizes and padding count from here, as out may already hold earlier frames.
	unsigned start = out.size();
	out.extend(8 + (len > 0 ? 4 : 0));
	unsigned at = out.size();
	out.extend(json_len);
	if (json_len)
		memcpy(out.begin() + at, json, json_len);
	while ((out.size() - start) % MessageHeader::BINARY_DATA_ALIGNMENT != 0)
		out.push_back(0);
	// Counted from the end of the header, so it includes its own 4 bytes: 5 bytes of JSON and 3 of
	// data pad to 20, giving offset 12 and size 15.
	uint32_t data_offset = out.size() - start - 8;
	if (len > 0) {
		at = out.size();
		out.extend(len);
		memcpy(out.begin() + at, data, len);
	}
	uint32_t size = out.size() - start - 8;
	write_be32(out.begin() + start, len > 0 ? JSON_WITH_BINARY : JSON);
	write_be32(out.begin() + start + 4, size);
	if (len > 0)
		write_be32(out.begin() + start + MessageHeader::DATA_OFFSET_FIELD_OFFSET, data_offset);
}

FrameStatus next_frame(const char* bytes, unsigned size, Frame& out, const char** error)
{
	if (size < 8)
		return NEED_MORE;
	uint32_t type = read_be32(bytes);
	uint32_t payload = read_be32(bytes + 4);
	// Tested before waiting for the payload, so an oversized frame is refused on its header alone.
	if (payload > MAX_FRAME_SIZE) {
		*error = "frame too large";
		return MALFORMED;
	}
	// size is at least 8 here, so the subtraction cannot wrap.
	if (size - 8 < payload)
		return NEED_MORE;
	const char* p = bytes + 8;
	out.frame_len = payload + 8;
	out.data = nullptr;
	out.data_len = 0;
	out.data_offset = 0;
	if (type == JSON_WITH_BINARY) {
		if (payload < 4) {
			*error = "binary frame without data offset";
			return MALFORMED;
		}
		uint32_t offset = read_be32(p);
		if (offset < 4 || offset > payload) {
			*error = "data offset outside the frame";
			return MALFORMED;
		}
		out.data_offset = offset;
		out.json = p + 4;
		out.json_len = offset - 4;
		out.data = p + offset;
		out.data_len = payload - offset;
	} else {
		out.json = p;
		out.json_len = payload;
	}
	return COMPLETE;
}

}  // namespace kelvaron::console_protocol
