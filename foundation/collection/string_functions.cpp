#include "foundation/collection/string_functions.h"

#include <cstring>

namespace kelvaron {

unsigned strlen32(const char* s) { return static_cast<unsigned>(strlen(s)); }

}  // namespace kelvaron
