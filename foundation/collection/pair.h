#pragma once
// Pair, the element type of the keyed containers, with allocator-aware members.

#include "foundation/collection/allocator_aware.h"

namespace kelvaron {

template <class FIRST, class SECOND, bool firstaware = is_allocator_aware_v<FIRST>,
          bool secondaware = is_allocator_aware_v<SECOND>>
struct Pair {
	FIRST first;
	SECOND second;

	Pair() : first(), second() {}
	explicit Pair(Allocator& a) : first(make<FIRST, firstaware>(a)), second(make<SECOND, secondaware>(a)) {}
	Pair(const FIRST& f, const SECOND& s) : first(f), second(s) {}
	Pair(const Pair&) = default;
	Pair(Pair&&) = default;
	Pair& operator=(const Pair&) = default;
	Pair& operator=(Pair&&) = default;

private:
	template <class T, bool aware>
	static T make(Allocator& a)
	{
		if constexpr (aware)
			return T(a);
		else
			return T();
	}
};

// A pair with no allocator-aware member is built by zero-filling, not from an
// allocator: it takes one only to be made the way every pair is.
template <class FIRST, class SECOND>
struct allocator_aware<Pair<FIRST, SECOND, false, false>> : std::false_type {};

template <class FIRST, class SECOND>
struct Pair<FIRST, SECOND, false, false> {
	FIRST first;
	SECOND second;

	constexpr Pair() : first(), second() {}
	explicit Pair(Allocator&) : first(), second() {}
	Pair(const FIRST& f, const SECOND& s) : first(f), second(s) {}
};

template <class F, class S>
Pair<F, S> make_pair(const F& f, const S& s)
{
	return Pair<F, S>(f, s);
}

}  // namespace kelvaron
