#pragma once
// A set of byte values, tested with one load and a mask: the character classes of
// the condition-language parser.

#include <cstdint>

namespace kelvaron {

class CharacterClass {
public:
	explicit CharacterClass(const char* s);

	// Adds every byte of the NUL-terminated text; no ranges, no escapes.
	void set(const char* s);

	// Non-zero exactly when c is a member.
	uint64_t contains(unsigned char c) const { return data[c / 64] & (uint64_t(1) << (c % 64)); }

	uint64_t data[4];
};

}  // namespace kelvaron
