#pragma once
// A growable set of bits in 32-bit words; bit i is bit i % 32 of word i / 32.

#include "foundation/collection/vector.h"

namespace kelvaron {

class BitMask {
public:
	static constexpr unsigned ITEM_SIZE = 32;

	explicit BitMask(Allocator& a) : _data(a) {}
	~BitMask() {}

	// New words start clear.
	void resize(unsigned bits)
	{
		unsigned old = _data.size();
		unsigned words = (bits + ITEM_SIZE - 1) / ITEM_SIZE;
		_data.resize(words);
		for (unsigned i = old; i < words; ++i)
			_data[i] = 0;
	}

	// Bit i must lie within the size.
	void set(unsigned i) { _data[i / ITEM_SIZE] |= 1u << (i % ITEM_SIZE); }
	void clear(unsigned i) { _data[i / ITEM_SIZE] &= ~(1u << (i % ITEM_SIZE)); }
	void set(unsigned i, bool value)
	{
		if (value)
			set(i);
		else
			clear(i);
	}
	bool operator[](unsigned i) const { return (_data[i / ITEM_SIZE] >> (i % ITEM_SIZE)) & 1u; }

	// Clears every bit; the size stays.
	void clear()
	{
		for (unsigned& w : _data)
			w = 0;
	}

	// Whether any bit is set.
	bool any() const
	{
		unsigned acc = 0;
		for (unsigned w : _data)
			acc |= w;
		return acc != 0;
	}

	// The lowest set bit, or 0xFFFFFFFF when none is set.
	unsigned first_set() const
	{
		for (unsigned i = 0; i < _data.size(); ++i)
			if (_data[i])
				return i * ITEM_SIZE + static_cast<unsigned>(__builtin_ctz(_data[i]));
		return 0xFFFFFFFFu;
	}

private:
	Vector<unsigned> _data;
};

}  // namespace kelvaron
