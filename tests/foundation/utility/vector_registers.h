#pragma once
// Test helpers for vector programs: 16-byte aligned registers and bit-exact lanes.

#include "foundation/utility/vector_language.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vector_test {

struct alignas(16) Element {
	float v[4];
};

inline uint32_t bits(float f)
{
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

inline bool same_bits(const Element& a, const Element& b)
{
	for (int k = 0; k < 4; ++k)
		if (bits(a.v[k]) != bits(b.v[k]))
			return false;
	return true;
}

// A set of registers, each `capacity` elements, filled with a sentinel.
struct Registers {
	Registers(unsigned count, unsigned capacity) : capacity(capacity), elements(count * size_t(capacity))
	{
		for (Element& e : elements)
			e = sentinel();
		for (unsigned r = 0; r < count; ++r) {
			data.push_back(reinterpret_cast<char*>(&elements[r * size_t(capacity)]));
			stride.push_back(16);
		}
	}
	static Element sentinel() { return Element{{-777.0f, -777.0f, -777.0f, -777.0f}}; }
	Element& at(unsigned r, unsigned i) { return elements[r * size_t(capacity) + i]; }
	kelvaron::vector_language::Channels channels()
	{
		return {static_cast<unsigned>(data.size()), data.data(), stride.data()};
	}

	unsigned capacity;
	std::vector<Element> elements;
	std::vector<char*> data;
	std::vector<unsigned> stride;
};

// The generator's sequence from state 0, value by value.
inline std::vector<float> random_sequence(size_t count)
{
	std::vector<float> out;
	uint32_t s = 0;
	for (size_t i = 0; i < count; ++i) {
		s = s * 1664525u + 1013904223u;
		out.push_back(static_cast<float>(s) * 0x1p-32f);
	}
	return out;
}

}  // namespace vector_test
