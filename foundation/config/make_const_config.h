#pragma once
// Freezes a DynamicConfigValue into a ConstConfig blob.

#include "foundation/collection/buffer.h"

namespace kelvaron {

class Allocator;
class DynamicConfigValue;

namespace make_const_config {

// The blob is allocated from a with 4-byte alignment; the caller frees it there.
// The value must be freezable.
Buffer make_const_config(Allocator& a, DynamicConfigValue const& v, bool endian_swap);

// Whether every array of the value holds elements of one kind (numbers count as
// one kind when any is a float): a frozen array has one element type, so one
// that mixes kinds cannot be frozen. Values from outside are checked first.
bool freezable(const DynamicConfigValue& v);

}  // namespace make_const_config

}  // namespace kelvaron
