#pragma once
// A matching room's data block: 256 bytes of key-value entries packed from
// byte 0, each the key's 32-bit hash (little-endian) and the value's text
// with its zero. The key text itself is not kept: keys are found by hash.
// The entries end at the first whose first byte is zero or which starts at
// offset 251 or beyond; every byte after the last is zero. The same block
// comes back from other consoles through the matching server, so reading it
// never trusts its bytes.

#include <cstdint>

namespace kelvaron::room_data {

constexpr unsigned BLOCK_SIZE = 256;
// The smallest entry is five bytes: no entry starts later than this.
constexpr unsigned LAST_ENTRY_START = BLOCK_SIZE - 5;

// Start at 0; for each byte, multiply by 16777619 (wrapping) and xor it in.
uint32_t key_hash(const char* key);

// A key whose hash has a zero low byte would read as the end of the block
// where it is stored: such keys cannot be kept.
bool storable_key(const char* key);

enum class SetResult { OK, BAD_KEY, TOO_LONG, NO_ROOM };

// Stores key = value: the other keys' entries move to the front in their
// order, the key's old entry (and a last one without its zero) is dropped and
// the new one appended; the rest is zeroed. The block is left as it was when
// the entry cannot be stored.
SetResult set(char* block, const char* key, const char* value);

// The value of the key's entry, or null; also null for a value that runs to
// the end of the block without its zero (a block from another console).
const char* find(const char* block, const char* key);

// The bytes in use, up to the end of the last entry; 0 when there are none.
unsigned used_bytes(const char* block);

}  // namespace kelvaron::room_data
