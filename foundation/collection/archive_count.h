#pragma once
// Element counts read from an archive come from outside data: a count that
// cannot fit in the bytes the archive still holds is refused before anything
// is allocated for it.

#include "foundation/error/error.h"

#include <cstdint>
#include <type_traits>

namespace kelvaron {

// The fewest bytes one element of T can take in an archive.
template <class T>
constexpr unsigned archive_min_bytes()
{
	if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>)
		return sizeof(T);
	else
		return 1;
}

template <class Archive>
bool archive_count_fits(Archive& a, unsigned long long count, unsigned min_bytes)
{
	if constexpr (requires { a.size() - a.position(); }) {
		long long remaining = static_cast<long long>(a.size()) - static_cast<long long>(a.position());
		if (remaining < 0)
			remaining = 0;
		bool fits = count * min_bytes <= static_cast<unsigned long long>(remaining);
		KV_ASSERT(fits, "Archive holds a count of %llu elements but only %lld bytes remain", count, remaining);
		return fits;
	} else {
		return true;
	}
}

}  // namespace kelvaron
