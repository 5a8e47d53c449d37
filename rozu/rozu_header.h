#pragma once
// The 12-byte header at the start of every block of the navigation layer's
// resource data, and the block kinds it names.

#include <cstdint>
#include <cstring>

namespace kelvaron {

struct RozuHeader {
	int32_t magic;
	int32_t version;
	// The whole block's size in bytes; the tile cache data finds the next block by it.
	int32_t data_size;
};
static_assert(sizeof(RozuHeader) == 12);

constexpr int32_t CANEGAMEDATATILECACHE_MAGIC = 0x47445443;  // "CTDG"
constexpr int32_t CANEGAMEDATATILECACHE_VERSION = 1;
constexpr int32_t CANECOMPRESSEDTILESET_MAGIC = 0x43435453;  // "STCC"
constexpr int32_t CANECOMPRESSEDTILESET_VERSION = 1;
constexpr int32_t CANEOFFMESHCONNECTION_MAGIC = 0x434F4D43;  // "CMOC"
constexpr int32_t CANEOFFMESHCONNECTION_VERSION = 1;

inline bool rozu_check_header(const RozuHeader& header, int32_t magic, int32_t version)
{
	return header.magic == magic && header.version == version;
}

// A header read from bytes of any alignment.
inline RozuHeader rozu_read_header(const void* p)
{
	RozuHeader h;
	memcpy(&h, p, sizeof h);
	return h;
}

}  // namespace kelvaron
