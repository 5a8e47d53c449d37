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
	// With first_guesses, the directory also keeps, for each range that find
	// reads in order, the range's first position (see first_guess).
	explicit KeyDirectory(Allocator& a, bool first_guesses = false)
	    : _first(a), _guess(a), _shift(32), _first_guesses(first_guesses)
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
		_guess.resize(1u << bits);
		for (unsigned b = 0; b < (1u << bits); ++b) {
			const unsigned keys = _first[b + 1] - _first[b];
			_guess[b] = keys >= 1 && keys <= SCAN ? _first[b] : NO_GUESS;
		}
	}
	void clear()
	{
		_first.clear();
		_guess.clear();
		_shift = 32;
	}

	// Where find would look first for the key, NO_GUESS when it would not read
	// a range in order (or the directory keeps no guesses): the first key of a
	// short range, which most keys are, the range holding them alone. A key
	// found there is what find answers, so a caller can test it inline and
	// call find only past it.
	unsigned first_guess(uint32_t key) const
	{
		return _guess.empty() ? NO_GUESS : _guess.begin()[static_cast<unsigned>(uint64_t(key) >> _shift)];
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

	// _first[b]: the first position whose key's top bits are b or more.
	Array<unsigned> _first;
	// _guess[b]: _first[b] for a range find reads in order, NO_GUESS for an
	// empty or bisected one; empty without first guesses.
	Array<unsigned> _guess;
	unsigned _shift;
	bool _first_guesses;
};

}  // namespace kelvaron
