// Arbitrary bytes from a tool, arriving in pieces, turned into console messages
// as the console server does: never a crash or a read outside the bytes.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_input.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace kelvaron;
	fuzz::init_once();
	if (size == 0)
		return 0;
	Allocator& a = memory_globals::default_allocator();
	Array<char> input(a);
	Vector<DynamicConfigValue> messages(a);
	// The first byte sets the size of the pieces the bytes arrive in.
	unsigned piece = 1 + data[0] % 64;
	const char* p = reinterpret_cast<const char*>(data + 1);
	unsigned left = static_cast<unsigned>(size - 1);
	while (left > 0) {
		unsigned n = left < piece ? left : piece;
		unsigned at = input.size();
		input.extend(n);
		memcpy(input.begin() + at, p, n);
		p += n;
		left -= n;
		const char* error = nullptr;
		if (!console_input::read_messages(input, messages, error))
			break;
	}
	return 0;
}
