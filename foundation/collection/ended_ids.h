#pragma once
// Which of the ids an owner hands out, counting up, it has ended: a script's
// id is checked against them, so that one never handed out, or whose object
// was destroyed, names nothing instead of passing silently. One bit per id up
// to the last one ended.

#include "foundation/collection/bit_mask.h"

namespace kelvaron {

class EndedIds {
public:
	explicit EndedIds(Allocator& a) : _bits(a), _size(0) {}

	void end(unsigned id)
	{
		if (id >= _size) {
			// Room for twice the ids, so that ending ids in order grows the mask
			// a logarithmic number of times.
			const unsigned size = id < 0x7FFFFFFFu ? (id + 1u) * 2u : 0xFFFFFFFFu;
			_bits.resize(size);
			_size = size;
		}
		_bits.set(id);
	}
	bool ended(unsigned id) const { return id < _size && _bits[id]; }

	// How an id stands among those handed out from `first` up to the one
	// before `next`.
	enum State { NEVER_HANDED_OUT, ENDED, HANDED_OUT };
	State state(unsigned id, unsigned first, unsigned next) const
	{
		if (id < first || id >= next)
			return NEVER_HANDED_OUT;
		return ended(id) ? ENDED : HANDED_OUT;
	}

private:
	BitMask _bits;
	unsigned _size;
};

}  // namespace kelvaron
