/*
 * Looks up and edits key/value texts by a linear walk. pair_at alone reads the block's layout and
 * checks its bounds; find repeats it from pair to pair, and lookup, removal and the size forecast
 * build on these two.
 */
#include "application/network/lan/key_value_data.h"

#include <cstring>

namespace kelvaron {

namespace key_value_data_internal {

struct KvPair {
	unsigned key;
	unsigned value;
	// Just past the value's zero byte.
	unsigned end;
};

// The complete pair starting at `at`; false when the block ends inside it.
bool pair_at(const KeyValueData& data, unsigned at, KvPair& p)
{
	const unsigned n = data.size();
	if (at >= n)
		return false;
	const char* base = data.begin();
	const void* key_end = memchr(base + at, 0, n - at);
	if (!key_end)
		return false;
	// With key a and value bc in a block of 5 bytes, at 0 gives value 2 and end 5. If the block
	// stops after the key's zero byte, value equals n and the pair is refused.
	const unsigned value = static_cast<unsigned>(static_cast<const char*>(key_end) - base) + 1;
	if (value >= n)
		return false;
	const void* value_end = memchr(base + value, 0, n - value);
	if (!value_end)
		return false;
	p = {at, value, static_cast<unsigned>(static_cast<const char*>(value_end) - base) + 1};
	return true;
}

bool find(const KeyValueData& data, const char* key, KvPair& found)
{
	KvPair p;
	for (unsigned at = 0; pair_at(data, at, p); at = p.end) {
		if (strcmp(data.begin() + p.key, key) == 0) {
			found = p;
			return true;
		}
	}
	return false;
}

}  // namespace key_value_data_internal

using namespace key_value_data_internal;

const char* get_data(const KeyValueData& data, const char* key)
{
	KvPair p;
	return find(data, key, p) ? data.begin() + p.value : nullptr;
}

const char* next_key(const KeyValueData& data, const char* key)
{
	KvPair p;
	if (!key)
		return pair_at(data, 0, p) ? data.begin() : nullptr;
	if (key < data.begin() || key >= data.end())
		return nullptr;
	const unsigned at = static_cast<unsigned>(key - data.begin());
	// p.end is passed by value, so the second call may overwrite p.
	if (!pair_at(data, at, p) || !pair_at(data, p.end, p))
		return nullptr;
	return data.begin() + p.key;
}

void clear_data(KeyValueData& data, const char* key)
{
	KvPair p;
	if (find(data, key, p))
		data.erase(data.begin() + p.key, data.begin() + p.end);
}

uint64_t size_with(const KeyValueData& data, const char* key, const char* value)
{
	KvPair p;
	// Setting a to d in a block that holds just a and bc: 5 - 5 + 2 + 2 = 4.
	const uint64_t replaced = find(data, key, p) ? p.end - p.key : 0;
	return data.size() - replaced + strlen(key) + 1 + strlen(value) + 1;
}

void set_data(KeyValueData& data, const char* key, const char* value)
{
	// clear_data shifts bytes and resize may move the block, so key and value must not point into
	// it.
	clear_data(data, key);
	const unsigned k = static_cast<unsigned>(strlen(key)) + 1;
	const unsigned v = static_cast<unsigned>(strlen(value)) + 1;
	const unsigned at = data.size();
	data.resize(at + k + v);
	memcpy(data.begin() + at, key, k);
	memcpy(data.begin() + at + k, value, v);
}

}  // namespace kelvaron
