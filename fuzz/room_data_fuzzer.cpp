// Room data blocks as other consoles send them through the matching server:
// any 256 bytes can be walked, searched and written to without a read or
// write outside the block, and what is stored can be found again, the other
// keys' values kept as they were. Seeds are blocks the room data writer
// made itself; the input's bytes past the block are the value stored.

#include "fuzz/fuzz_support.h"
#include "ps4/ps4_psn/psn/room_data.h"

#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Keys and a value taken from past the block's bytes.
const char* const KEYS[] = {"a", "level", "mode", "b"};

struct Entry {
	const char* key;
	const char* value;
};

// A block written by set() from empty, then the value stored by the input.
std::vector<uint8_t> seed(std::initializer_list<Entry> entries, const char* value)
{
	char block[room_data::BLOCK_SIZE] = {};
	for (const Entry& e : entries)
		room_data::set(block, e.key, e.value);
	std::vector<uint8_t> out(block, block + sizeof(block));
	out.insert(out.end(), value, value + strlen(value));
	return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	const std::string long_value(200, 'v');
	std::vector<uint8_t> unterminated = seed({{"a", "x"}, {"b", std::string(240, 'w').c_str()}}, "5");
	// The last value runs to the block's end without its zero, as another console may send it.
	unterminated[room_data::BLOCK_SIZE - 1] = 'w';
	fuzz::write_seeds(*argc, *argv,
	                  {
	                      seed({{"level", "3"}}, "4"),
	                      seed({{"a", "x"}, {"mode", "coop"}, {"level", "1"}, {"b", "yes"}}, "2"),
	                      seed({{"mode", long_value.c_str()}, {"a", "1"}}, "a longer level than fits"),
	                      seed({}, ""),
	                      unterminated,
	                  });
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	char block[room_data::BLOCK_SIZE] = {};
	memcpy(block, data, size < sizeof(block) ? size : sizeof(block));
	if (room_data::used_bytes(block) > room_data::BLOCK_SIZE)
		__builtin_trap();
	std::string before[4];
	bool found[4] = {};
	for (int k = 0; k < 4; ++k)
		if (const char* v = room_data::find(block, KEYS[k])) {
			if (v < block || v >= block + sizeof(block) || !memchr(v, 0, static_cast<size_t>(block + sizeof(block) - v)))
				__builtin_trap();
			found[k] = true;
			before[k] = v;
		}
	char value[64] = {};
	if (size > sizeof(block))
		memcpy(value, data + sizeof(block), size - sizeof(block) < 63 ? size - sizeof(block) : 63);
	char unchanged[room_data::BLOCK_SIZE];
	memcpy(unchanged, block, sizeof(block));
	const room_data::SetResult r = room_data::set(block, "level", value);
	if (r == room_data::SetResult::OK) {
		const char* v = room_data::find(block, "level");
		if (!v || strcmp(v, value) != 0)
			__builtin_trap();
		// The other keys keep their values; the block ends with the new entry.
		for (int k = 0; k < 4; ++k) {
			if (k == 1 || !found[k])
				continue;
			const char* after = room_data::find(block, KEYS[k]);
			if (!after || before[k] != after)
				__builtin_trap();
		}
		if (room_data::used_bytes(block) != static_cast<unsigned>(v - block) + strlen(value) + 1)
			__builtin_trap();
	} else if (memcmp(block, unchanged, sizeof(block)) != 0) {
		// A value that cannot be stored leaves the block as it was.
		__builtin_trap();
	}
	return 0;
}
