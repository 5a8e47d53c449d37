#pragma once
// A directory in front of a sorted run of 32-bit keys that are hashes (ids),
// spread evenly over their range: for each value of a key's top bits, where the
// keys with those bits begin. A search then bisects the few keys of one range
// instead of the whole run.

#include "foundation/collection/array.h"

#include <cstdint>

namespace kelvaron {

// Not thread-safe while built; once built, any number of threads may search.
class KeyDirectory {
public:
	explicit KeyDirectory(Allocator& a) : _first(a), _shift(32) {}

	// For n keys, key_at(i) ascending as unsigned numbers. Two ranges or more
	// per key, at most 8192 ranges: most keys are then alone in their range,
	// and a search reads one key.
	template <class KeyAt>
	void build(unsigned n, KeyAt key_at)
	{
		unsigned bits = 1;
		while (bits < MAX_BITS && (1u << bits) < 2 * n)
			++bits;
		_shift = 32 - bits;
		_first.resize((1u << bits) + 1);
		unsigned i = 0;
		for (unsigned b = 0; b <= (1u << bits); ++b) {
			while (i < n && (static_cast<uint32_t>(key_at(i)) >> _shift) < b)
				++i;
			_first[b] = i;
		}
	}
	void clear()
	{
		_first.clear();
		_shift = 32;
	}

	// The position of a key equal to `key` among the n keys the directory was
	// built for (any one of equal keys), or n when there is none. Without a
	// directory the whole run is searched.
	template <class KeyAt>
	unsigned find(uint32_t key, unsigned n, KeyAt key_at) const
	{
		unsigned lo = 0, hi = n;
		if (!_first.empty()) {
			const unsigned top = static_cast<unsigned>(uint64_t(key) >> _shift);
			lo = _first.begin()[top];
			hi = _first.begin()[top + 1];
		}
		if (hi - lo <= SCAN) {
			for (; lo < hi; ++lo)
				if (static_cast<uint32_t>(key_at(lo)) == key)
					return lo;
			return n;
		}
		// Halving without a branch on the comparison, which a hash would
		// mispredict half the time.
		unsigned count = hi - lo;
		while (count > 1) {
			const unsigned half = count / 2;
			lo = static_cast<uint32_t>(key_at(lo + half)) <= key ? lo + half : lo;
			count -= half;
		}
		return static_cast<uint32_t>(key_at(lo)) == key ? lo : n;
	}

private:
	static constexpr unsigned MAX_BITS = 13;
	// Ranges this short are read in order.
	static constexpr unsigned SCAN = 4;

	// _first[b]: the first position whose key's top bits are b or more.
	Array<unsigned> _first;
	unsigned _shift;
};

}  // namespace kelvaron
