#pragma once
// Hex goldens with don't-care bytes: "1c00000008..." where ".." stands for a
// byte the format leaves unwritten (reserved fields, alignment fill).

#include <cstddef>
#include <cstdio>
#include <string>

namespace kelvaron::test {

// The bytes as lower-case hex, with ".." wherever `pattern` has "..", so that
// EXPECT_EQ(pattern, masked_hex(p, pattern)) shows the difference readably.
// Spaces in the pattern are ignored.
inline std::string masked_hex(const void* data, std::string pattern)
{
	std::string compact;
	for (char c : pattern)
		if (c != ' ')
			compact += c;
	const unsigned char* bytes = static_cast<const unsigned char*>(data);
	std::string out;
	for (size_t i = 0; i + 1 < compact.size(); i += 2) {
		if (compact[i] == '.' && compact[i + 1] == '.') {
			out += "..";
			continue;
		}
		char b[3];
		snprintf(b, sizeof(b), "%02x", bytes[i / 2]);
		out += b;
	}
	return out;
}

inline std::string compact_hex(const std::string& pattern)
{
	std::string compact;
	for (char c : pattern)
		if (c != ' ')
			compact += c;
	return compact;
}

}  // namespace kelvaron::test

// Compares the bytes at `data` with a hex pattern (spaces ignored, ".." any byte).
#define EXPECT_GOLDEN_BYTES(pattern, data) \
	EXPECT_EQ(::kelvaron::test::compact_hex(pattern), ::kelvaron::test::masked_hex((data), (pattern)))
