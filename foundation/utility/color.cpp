#include "foundation/utility/color.h"

#include <cstring>

namespace kelvaron {

namespace color_internal {

struct NamedColor {
	const char* name;
	unsigned color;
};

const NamedColor named_colors[] = {
	{"white", 0xFFFFFFFFu}, {"yellow", 0xFFFFFF00u}, {"purple", 0xFFFF00FFu}, {"cyan", 0xFF00FFFFu},
	{"red", 0xFFFF0000u},   {"green", 0xFF00FF00u},  {"blue", 0xFF0000FFu},   {"black", 0x00000000u},
};

inline unsigned byte_from_digits(char high, char low) { return static_cast<unsigned>(dehex(high) * 16 + dehex(low)); }

}  // namespace color_internal

using namespace color_internal;

int dehex(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return 0;
}

unsigned string_to_color8(const char* s)
{
	for (const NamedColor& named : named_colors)
		if (strcmp(s, named.name) == 0)
			return named.color;
	size_t n = strlen(s);
	if (n == 3)
		return 0xFF000000u | (byte_from_digits(s[0], s[0]) << 16) | (byte_from_digits(s[1], s[1]) << 8) |
		       byte_from_digits(s[2], s[2]);
	if (n == 6)
		return 0xFF000000u | (byte_from_digits(s[0], s[1]) << 16) | (byte_from_digits(s[2], s[3]) << 8) |
		       byte_from_digits(s[4], s[5]);
	return 0;
}

}  // namespace kelvaron
