#pragma once
// Freezes a DynamicConfigValue into a ConstConfig blob.

#include "foundation/collection/buffer.h"

namespace kelvaron {

class Allocator;
class DynamicConfigValue;

namespace make_const_config {

// The blob is allocated from a with 4-byte alignment; the caller frees it there.
Buffer make_const_config(Allocator& a, DynamicConfigValue const& v, bool endian_swap);

}  // namespace make_const_config

}  // namespace kelvaron
