#pragma once
// Functions over zero-terminated byte strings and wide strings.

namespace kelvaron {

unsigned strlen32(const char* s);

}  // namespace kelvaron
