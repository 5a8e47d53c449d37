#pragma once
// One flag per scene-graph node index (0 to 1023) and a marker that tells at a
// glance whether any flag is set: dirty nodes, recomputed nodes, nodes whose
// world matrices came from outside.

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace kelvaron {

class SceneFlags {
public:
	static constexpr unsigned MAX_NODES = 1024;
	static constexpr unsigned N_BYTES = MAX_NODES / 8;

	SceneFlags() { clear(); }

	void set(int i)
	{
		flags[static_cast<unsigned>(i) >> 3] |= static_cast<uint8_t>(1u << (i & 7));
		_any = true;
	}
	bool is_set(int i) const { return (flags[static_cast<unsigned>(i) >> 3] >> (i & 7)) & 1u; }
	bool is_any_set() const { return _any; }
	void set()
	{
		memset(flags, 0xFF, sizeof(flags));
		_any = true;
	}
	void clear()
	{
		memset(flags, 0, sizeof(flags));
		_any = false;
	}
	void merge(const SceneFlags& o)
	{
		for (unsigned b = 0; b < N_BYTES; b += 16) {
			__m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(flags + b));
			__m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(o.flags + b));
			_mm_store_si128(reinterpret_cast<__m128i*>(flags + b), _mm_or_si128(a, c));
		}
		_any = _any || o._any;
	}

	// The flag of node i is bit (i mod 8) of byte (i div 8). All 128 bytes belong
	// to nodes: the marker lives apart, so nodes 1016 to 1023 are flags like any other.
	alignas(16) uint8_t flags[N_BYTES];

private:
	bool _any;
};

}  // namespace kelvaron
