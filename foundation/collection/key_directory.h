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
	// With first_guesses, the directory also keeps, for each of eight finer
	// ranges in each range that find reads in order, the finer range's first
	// position (see first_guess).
	explicit KeyDirectory(Allocator& a, bool first_guesses = false)
	    : _first(a), _guess(a), _shift(32), _guess_shift(32), _first_guesses(first_guesses)
	{
	}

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
		if (!_first_guesses)
			return;
		// Guesses cut the key range finer than the directory does: a guess
		// misses, and its caller takes the branch to find, only for a key that
		// shares its finer range with a smaller one, which with eight finer
		// ranges for each range of the directory few keys do.
		const unsigned guess_bits = bits + GUESS_BITS > MAX_GUESS_BITS ? MAX_GUESS_BITS : bits + GUESS_BITS;
		_guess_shift = 32 - guess_bits;
		_guess.resize(1u << guess_bits);
		i = 0;
		for (unsigned g = 0; g < (1u << guess_bits); ++g) {
			while (i < n && (static_cast<uint32_t>(key_at(i)) >> _guess_shift) < g)
				++i;
			const bool holds_key = i < n && (static_cast<uint32_t>(key_at(i)) >> _guess_shift) == g;
			// Only where find reads its range in order is a range's first key the
			// position find gives among equal keys.
			const unsigned b = g >> (guess_bits - bits);
			const unsigned keys = _first[b + 1] - _first[b];
			_guess[g] = holds_key && keys <= SCAN ? i : NO_GUESS;
		}
	}
	void clear()
	{
		_first.clear();
		_guess.clear();
		_shift = 32;
		_guess_shift = 32;
	}

	// Where find would look first for the key, NO_GUESS when it would not read
	// a range in order (or the directory keeps no guesses): the first key of
	// the key's finer range, which most keys are, the range holding them alone. A key
	// found there is what find answers, so a caller can test it inline and
	// call find only past it.
	unsigned first_guess(uint32_t key) const
	{
		return _guess.empty() ? NO_GUESS : _guess.begin()[static_cast<unsigned>(uint64_t(key) >> _guess_shift)];
	}
	static constexpr unsigned NO_GUESS = 0xffffffffu;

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
	// Guesses: eight finer ranges for each of the directory's, at most 16384.
	static constexpr unsigned GUESS_BITS = 3;
	static constexpr unsigned MAX_GUESS_BITS = 14;

	// _first[b]: the first position whose key's top bits are b or more.
	Array<unsigned> _first;
	// _guess[g]: the first position whose key's top bits (_guess_shift) are g
	// when such a key exists and find reads its range in order, else
	// NO_GUESS; empty without first guesses.
	Array<unsigned> _guess;
	unsigned _shift;
	unsigned _guess_shift;
	bool _first_guesses;
};

}  // namespace kelvaron
