#pragma once
// Key/value texts back to back in one block: each pair is the key, a zero
// byte, the value and a zero byte. The LAN lobby's lobby data and member data
// travel in this form, so a block received from a peer may be cut anywhere:
// every walk stays inside the block and stops at the first pair that is not
// complete.

#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

using KeyValueData = Vector<char>;

// The value of the first pair with this key, or null.
const char* get_data(const KeyValueData& data, const char* key);
// With a null key the first key; else key must point at a key inside the
// block and the result is the following pair's key. Null at the end.
const char* next_key(const KeyValueData& data, const char* key);
// Removes the pair with this key, if any, closing the gap.
void clear_data(KeyValueData& data, const char* key);
// Replaces the pair, which moves to the end of the block.
void set_data(KeyValueData& data, const char* key, const char* value);
// The size of the block once set_data has set the pair.
uint64_t size_with(const KeyValueData& data, const char* key, const char* value);

}  // namespace kelvaron
