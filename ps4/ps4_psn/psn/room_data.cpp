#include "ps4/ps4_psn/psn/room_data.h"

#include <cstring>

namespace kelvaron::room_data {

namespace room_data_internal {

// Where the entry at `at` ends (past its value's zero); BLOCK_SIZE when its
// value runs to the end of the block without one.
unsigned entry_end(const char* block, unsigned at)
{
	unsigned i = at + 4;
	while (i < BLOCK_SIZE && block[i] != 0)
		++i;
	return i < BLOCK_SIZE ? i + 1 : BLOCK_SIZE;
}

bool entry_at(const char* block, unsigned at) { return at < LAST_ENTRY_START && block[at] != 0; }

uint32_t hash_at(const char* block, unsigned at)
{
	const unsigned char* b = reinterpret_cast<const unsigned char*>(block) + at;
	return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace room_data_internal

using namespace room_data_internal;

uint32_t key_hash(const char* key)
{
	uint32_t h = 0;
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p)
		h = (h * 16777619u) ^ *p;
	return h;
}

bool storable_key(const char* key) { return (key_hash(key) & 0xFFu) != 0; }

SetResult set(char* block, const char* key, const char* value)
{
	if (!storable_key(key))
		return SetResult::BAD_KEY;
	const size_t len = strlen(value) + 5;
	if (len >= BLOCK_SIZE)
		return SetResult::TOO_LONG;
	const uint32_t h = key_hash(key);
	char out[BLOCK_SIZE] = {};
	unsigned put = 0;
	for (unsigned at = 0; entry_at(block, at);) {
		const unsigned end = entry_end(block, at);
		// A last value without its zero (a block from another console) is
		// no entry: kept, it would swallow the one appended after it.
		if (block[end - 1] != 0)
			break;
		if (hash_at(block, at) != h) {
			memcpy(out + put, block + at, end - at);
			put += end - at;
		}
		at = end;
	}
	// An entry starting past the last start would never be read back.
	if (put >= LAST_ENTRY_START || len > BLOCK_SIZE - put)
		return SetResult::NO_ROOM;
	for (int i = 0; i < 4; ++i)
		out[put + i] = static_cast<char>(h >> (8 * i));
	memcpy(out + put + 4, value, len - 4);
	memcpy(block, out, BLOCK_SIZE);
	return SetResult::OK;
}

const char* find(const char* block, const char* key)
{
	const uint32_t h = key_hash(key);
	for (unsigned at = 0; entry_at(block, at); at = entry_end(block, at)) {
		if (hash_at(block, at) != h)
			continue;
		// A value that runs to the block's end without its zero is not one.
		return memchr(block + at + 4, 0, BLOCK_SIZE - at - 4) ? block + at + 4 : nullptr;
	}
	return nullptr;
}

unsigned used_bytes(const char* block)
{
	unsigned at = 0;
	while (entry_at(block, at))
		at = entry_end(block, at);
	return at;
}

}  // namespace kelvaron::room_data
