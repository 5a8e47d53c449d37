// Room data blocks as other consoles send them through the matching server:
// any 256 bytes can be walked, searched and written to without a read or
// write outside the block, and what is stored can be found again.

#include "ps4/ps4_psn/psn/room_data.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace kelvaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	char block[room_data::BLOCK_SIZE] = {};
	memcpy(block, data, size < sizeof(block) ? size : sizeof(block));
	if (room_data::used_bytes(block) > room_data::BLOCK_SIZE)
		__builtin_trap();
	// Keys and a value taken from past the block's bytes.
	const char* keys[] = {"a", "level", "mode", "b"};
	for (const char* key : keys)
		if (const char* v = room_data::find(block, key))
			if (v < block || v >= block + sizeof(block) || !memchr(v, 0, static_cast<size_t>(block + sizeof(block) - v)))
				__builtin_trap();
	char value[64] = {};
	if (size > sizeof(block))
		memcpy(value, data + sizeof(block), size - sizeof(block) < 63 ? size - sizeof(block) : 63);
	if (room_data::set(block, "level", value) == room_data::SetResult::OK) {
		const char* v = room_data::find(block, "level");
		if (!v || strcmp(v, value) != 0)
			__builtin_trap();
	}
	return 0;
}
