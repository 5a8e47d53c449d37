#pragma once
// Colours given as text in console commands: a name or hexadecimal digits,
// packed as 0xAARRGGBB.

namespace kelvaron {

// A known name, or 3 or 6 hex digits as RGB, fully opaque; 0 for anything else.
unsigned string_to_color8(const char* s);
// The value of one hexadecimal digit; any other character reads as 0.
int dehex(char c);

}  // namespace kelvaron
