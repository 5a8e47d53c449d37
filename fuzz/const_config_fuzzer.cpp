// ConstConfig blobs from files and resources: checked, then read everywhere.

#include "foundation/config/const_config.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

// Each value read is folded into the returned sum, so the reads have a use; unsigned arithmetic
// lets it wrap harmlessly.
unsigned walk(ConstConfigItem item, int depth)
{
	unsigned sum = 0;
	// The root is walked at depth 0 and children one deeper than their container, so a container
	// at MAX_DEPTH still has room for its items.
	if (depth > const_config::MAX_DEPTH + 1)
		__builtin_trap();
	switch (item.type()) {
	case const_config::BOOL:
		return item.to_bool();
	case const_config::INTEGER:
		return static_cast<unsigned>(item.to_integer()) + static_cast<unsigned>(item.to_float() > 0.0f);
	case const_config::FLOAT:
		return static_cast<unsigned>(item.to_float() != 0.0f);
	case const_config::STRING:
		return static_cast<unsigned>(strlen(item.to_string())) + item.to_idstring32().id();
	case const_config::ARRAY:
		// Runs one past both ends on purpose: a size of 2 asks for -1, 0, 1 and 2.
		for (int i = -1; i <= item.size(); ++i)
			sum += walk(item[i], depth + 1);
		return sum;
	case const_config::OBJECT:
		for (int i = -1; i <= item.n_items(); ++i) {
			const char* key = nullptr;
			ConstConfigItem child = item.item(i, &key);
			// A keyed child is walked twice, by key and by index, so work doubles with each nested
			// object.
			if (key)
				sum += walk(item[key], depth + 1);
			sum += walk(child, depth + 1);
		}
		return sum + walk(item["missing"], depth + 1);
	default:
		return 0;
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	if (size > 1 << 20)
		return 0;
	// Blobs are read from 4-byte aligned memory.
	std::vector<unsigned> words((size + 3) / 4);
	if (size)
		memcpy(words.data(), data, size);
	// The check gets the byte count, not the rounded one: 5 bytes fill two words but are checked
	// as 5.
	if (const_config::check_blob(words.data(), static_cast<unsigned>(size)))
		return 0;
	ConstConfigItem root(*reinterpret_cast<const ConstConfigRoot*>(words.data()));
	volatile unsigned sink = walk(root, 0);
	(void)sink;
	return 0;
}
