#pragma once
// The formatting of a HUD table's value column and of its graphs' labels: vsnprintf's result, written
// without the C library for the conversions the pages use (%d, %i, %u and %x,
// with ll, a width and a 0 flag; %s with a width; %f with a width and a
// precision up to 9; %%). A format holding anything else goes to vsnprintf
// whole. Pages format dozens of values a frame, and the library's set-up and
// its arbitrary-precision %f cost more than the rest of a row.

#include <cstdarg>

namespace kelvaron::hud {

// As vsnprintf(out, size, format, args): the characters it writes, cut to
// size - 1 and ended by a 0 (size > 0), and the length it returns.
int format_row_value(char* out, unsigned size, const char* format, va_list args);
// As snprintf.
int format_row_value(char* out, unsigned size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace kelvaron::hud
