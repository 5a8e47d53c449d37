#pragma once
// A pointer kept in a fixed 64-bit slot of a data block.

#include <cstdint>

namespace kelvaron {

template <class T>
struct Padded64 {
	Padded64(T v)
	{
		dummy = 0;
		value = v;
	}
	// A number in place of a pointer (null as 0), filling all 64 bits.
	Padded64(int i) { dummy = static_cast<int64_t>(i); }

	union {
		T value;
		int64_t dummy;
	};
};

}  // namespace kelvaron
