// Reads a network bit stream the way a peer's message is read: the first bytes
// choose a sequence of unpack operations, the rest is the stream. Every read
// must stay inside the buffer and end in a value or the error flag.

#include "foundation/math/half.h"
#include "foundation/network/network_bit_stream.h"
#include "fuzz_support.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
	fuzz::init_once();
	if (!half_globals::_half_lookup)
		half_globals::init();
	if (length < 1)
		return 0;
	size_t ops = data[0] % 32;
	if (length < 1 + ops)
		return 0;
	const uint8_t* program = data + 1;
	// A copy of exactly the stream's size, so the sanitizer sees any overrun.
	std::vector<char> stream(data + 1 + ops, data + length);
	NetworkBitStream s(stream.empty() ? nullptr : stream.data(), static_cast<unsigned>(stream.size()));
	for (size_t i = 0; i < ops; ++i) {
		const uint8_t op = program[i];
		const unsigned arg = op >> 3;
		switch (op & 7) {
		case 0: unpack_bits(s, arg); break;
		case 1: unpack_64_bits(s, arg * 2); break;
		case 2: unpack_int(s, -static_cast<int>(arg), arg + 1); break;
		case 3: {
			float f = unpack_float(s, -10.0f, 10.0f, 2 + static_cast<int>(arg % 31));
			if (!s.error && !(f >= -10.0f && f <= 10.0f))
				abort();
			break;
		}
		case 4: {
			Quaternion q = unpack_quaternion(s, 8 + 3 * static_cast<int>(arg % 31));
			if (!s.error && !math::valid(q))
				abort();
			break;
		}
		case 5: unpack_mb32(s, arg + 1); break;
		case 6: {
			unsigned v;
			unpack(s, v);
			break;
		}
		case 7:
			if (arg & 1)
				unpack_complete_byte(s);
			else {
				bool b;
				unpack(s, b);
			}
			break;
		}
		if (size(s) > s.capacity)
			abort();
	}
	return 0;
}
