#pragma once
// Mip chains filled in memory: every level after the first of a colour
// surface becomes the 2 x 2 box average of the level above, for the viewed
// slices. The GPU thread does this for a GENERATE_MIPS packet once every
// earlier draw has reached memory.

#include "platform/gnm/descriptors.h"

namespace platform::gnm {

// False, with nothing written, for a surface whose format has no box filter
// here (block-compressed, packed, 16-bit float and integer formats of other
// widths); 8-bit normalised channels and 32-bit float channels have one.
bool generate_mips(const RenderTarget& target);

}  // namespace platform::gnm
