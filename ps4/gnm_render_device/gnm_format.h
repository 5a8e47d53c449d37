#pragma once
// Engine pixel formats and vertex channel types as the GPU's data formats, and
// GPU texture formats back to pixel formats.

#include "engine/image/image_format.h"
#include "engine/renderer/resources/vertex_declaration.h"

#include <cstdint>

namespace platform::gnm {
struct DataFormat;
}

namespace kelvaron {

namespace gnm_format {

// Pixel formats 0 to 19 have an entry; srgb picks the sRGB form (the linear
// one where the format has none). A pixel format past the table, or one without
// a colour format (the depth formats, PF_BUFFER_32F), fails an assertion.
platform::gnm::DataFormat gnm_pixel_format(uint32_t pixel_format, bool srgb);
// The lowest pixel format whose entry (either form) is `gnm_format`; an
// unknown format is reported and answers PF_R8G8B8A8.
uint32_t pixel_format(platform::gnm::DataFormat gnm_format);

}  // namespace gnm_format

namespace gnm_resources {

// Channel types CT_FLOAT1 to CT_HALF4; a type past the table, or CT_SHORT3 and
// CT_HALF3 (no GPU format), fails an assertion.
platform::gnm::DataFormat channel_type(geometry::ChannelType type);

}  // namespace gnm_resources

}  // namespace kelvaron
