/*
 * Frames a payload behind its version and byte count, and fills buffers with xorshift bytes that
 * repeat exactly for the same size and seed.
 */
#include "tools/datagen/raw_resource.h"

namespace datagen {

Bytes raw_resource(const Bytes& payload, uint32_t version)
{
	Bytes out;
	put_u32(out, version);
	put_u32(out, static_cast<uint32_t>(payload.size()));
	put_bytes(out, payload);
	return out;
}

Bytes pattern(size_t size, uint32_t seed)
{
	Bytes out(size);
	uint32_t x = seed * 2654435761u + 1;
	for (size_t i = 0; i < size; ++i) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		out[i] = static_cast<uint8_t>(x);
	}
	return out;
}

}  // namespace datagen
