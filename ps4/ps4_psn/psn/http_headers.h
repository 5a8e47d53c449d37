#pragma once
// Reads a block of header lines ("Name: value", one a line) into headers for
// an HTTP request. The value starts after the colon and one space and runs to
// the end of its line. Text after the last colon with no colon of its own is
// ignored; a colon as the block's last byte gives a header without a value
// and ends the block, reported as an error.

#include "foundation/collection/array.h"
#include "ps4/ps4_psn/psn/http_api.h"

#include <cstddef>

namespace kelvaron {

// The names and values are copied, zero-terminated, into `a`.
void http_api_format_headers(const char* block, size_t size, Allocator& a, Array<IHttpApi::Header>& out);

}  // namespace kelvaron
