#pragma once
// Reads a block of header lines ("Name: value", one a line) into headers for
// an HTTP request. The value starts after the colon and one space and runs to
// the end of its line. Text after the last colon with no colon of its own is
// ignored; a colon as the block's last byte leaves a header without room for
// its value: the block is broken.

#include "foundation/collection/array.h"
#include "ps4/ps4_psn/psn/http_api.h"

#include <cstddef>

namespace kelvaron {

// The names and values are copied, zero-terminated, into `a`. False for a
// broken block, whose headers before the broken one are in `out`.
bool http_api_format_headers(const char* block, size_t size, Allocator& a, Array<IHttpApi::Header>& out);

}  // namespace kelvaron
