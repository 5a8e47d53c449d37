#pragma once
// The simple case mappings of the Utf8 module, generated from the Unicode
// character database by tools/unicode_case: each "from" array is sorted, and
// its entry k maps to entry k of its "to" array.

namespace kelvaron::if_utility_internal::utf8 {

extern const unsigned num_to_upper;
extern const unsigned num_to_lower;
extern const unsigned from_lower[];
extern const unsigned to_upper[];
extern const unsigned from_upper[];
extern const unsigned to_lower[];

}  // namespace kelvaron::if_utility_internal::utf8
