/*
 * Translates between the engine's format numbers and the GPU's data formats through two constant
 * tables. Pixel formats index a table of linear and sRGB pairs, which is searched in the other
 * direction to turn a GPU format back into a pixel format. Vertex channel types index a second
 * table with a single entry per type. Both tables are positional, so their order must follow the
 * engine's numbering, and a number without a GPU counterpart still needs its invalid entry to keep
 * the later ones in place.
 */
#include "ps4/gnm_render_device/gnm_format.h"

#include "foundation/error/error.h"
#include "platform/gnm/data_format.h"

namespace kelvaron {

using platform::gnm::DataFormat;

namespace gnm_format_internal {

using namespace platform::gnm;

// Two entries per pixel format: linear, then sRGB. Textures store R8G8B8A8 in
// blue-green-red-alpha order on this GPU.
const DataFormat gnm_types[40] = {
    DATA_FORMAT_B8G8R8A8_UNORM,       DATA_FORMAT_B8G8R8A8_UNORM_SRGB,  // PF_R8G8B8A8
    DATA_FORMAT_R32_FLOAT,            DATA_FORMAT_R32_FLOAT,            // PF_R32F
    DATA_FORMAT_R16_SINT,             DATA_FORMAT_R16_SINT,             // PF_R16I
    DATA_FORMAT_INVALID,              DATA_FORMAT_INVALID,              // PF_DEPTH_STENCIL
    DATA_FORMAT_BC1_UNORM,            DATA_FORMAT_BC1_UNORM_SRGB,       // PF_BC1
    DATA_FORMAT_BC2_UNORM,            DATA_FORMAT_BC2_UNORM_SRGB,       // PF_BC2
    DATA_FORMAT_BC3_UNORM,            DATA_FORMAT_BC3_UNORM_SRGB,       // PF_BC3
    DATA_FORMAT_BC4_UNORM,            DATA_FORMAT_BC4_UNORM,            // PF_BC4
    DATA_FORMAT_BC5_UNORM,            DATA_FORMAT_BC5_UNORM,            // PF_BC5
    DATA_FORMAT_R32G32B32A32_FLOAT,   DATA_FORMAT_R32G32B32A32_FLOAT,   // PF_R32G32B32A32F
    DATA_FORMAT_INVALID,              DATA_FORMAT_INVALID,              // PF_SHADOW_MAP
    DATA_FORMAT_R16G16B16A16_FLOAT,   DATA_FORMAT_R16G16B16A16_FLOAT,   // PF_HDR_ACCUMULATION
    DATA_FORMAT_INVALID,              DATA_FORMAT_INVALID,              // PF_BUFFER_32F
    DATA_FORMAT_R16_FLOAT,            DATA_FORMAT_R16_FLOAT,            // PF_R16F
    DATA_FORMAT_R16G16B16A16_FLOAT,   DATA_FORMAT_R16G16B16A16_FLOAT,   // PF_R16G16B16A16F
    DATA_FORMAT_R16_UNORM,            DATA_FORMAT_R16_UNORM,            // PF_R16UNORM
    DATA_FORMAT_R8G8_UNORM,           DATA_FORMAT_R8G8_UNORM,           // PF_R8G8
    DATA_FORMAT_R16G16_UNORM,         DATA_FORMAT_R16G16_UNORM,         // PF_R16G16UNORM
    DATA_FORMAT_R16G16_FLOAT,         DATA_FORMAT_R16G16_FLOAT,         // PF_R16G16F
    DATA_FORMAT_R8_UNORM,             DATA_FORMAT_R8_UNORM,             // PF_R8
};

// Vertex colours (CT_UBYTE4) keep red-green-blue-alpha order, unlike textures.
const DataFormat channel_types[18] = {
    DATA_FORMAT_R32_FLOAT,          DATA_FORMAT_R32G32_FLOAT,       DATA_FORMAT_R32G32B32_FLOAT,
    DATA_FORMAT_R32G32B32A32_FLOAT, DATA_FORMAT_R8G8B8A8_UNORM,      DATA_FORMAT_R16_SINT,
    DATA_FORMAT_R16G16_SINT,        DATA_FORMAT_INVALID,            DATA_FORMAT_R16G16B16A16_SINT,
    DATA_FORMAT_R32_SINT,           DATA_FORMAT_R32G32_SINT,        DATA_FORMAT_R32G32B32_SINT,
    DATA_FORMAT_R32G32B32A32_SINT,  DATA_FORMAT_R11G11B10_UNORM,    DATA_FORMAT_R16_FLOAT,
    DATA_FORMAT_R16G16_FLOAT,       DATA_FORMAT_INVALID,            DATA_FORMAT_R16G16B16A16_FLOAT,
};

}  // namespace gnm_format_internal

DataFormat gnm_format::gnm_pixel_format(uint32_t pixel_format, bool srgb)
{
	using gnm_format_internal::gnm_types;
	// The table has 40 entries for 20 formats: 19 gives 38 and passes, 20 gives 40 and is stopped.
	KV_ASSERT_TEXT(pixel_format * 2 < (sizeof(gnm_types) / sizeof(DataFormat)),
	               "pixel_format*2 < (sizeof(gnm_types)/sizeof(sce::Gnm::DataFormat))", "");
	// Repeats the test as plain code, so the table is not read past its end even if execution
	// continues after the assertion.
	if (pixel_format * 2 >= sizeof(gnm_types) / sizeof(DataFormat))
		return platform::gnm::DATA_FORMAT_INVALID;
	// Format 4, PF_BC1, reads entry 8 for linear and entry 9 for sRGB.
	DataFormat format = gnm_types[2 * pixel_format + (srgb ? 1 : 0)];
	// Formats 3, 10 and 12 pass the range test but hold the invalid entry, so they are caught
	// here.
	KV_ASSERT_TEXT(format.is_valid(), "format.isValid()", "");
	return format;
}

uint32_t gnm_format::pixel_format(DataFormat gnm_format)
{
	using gnm_format_internal::gnm_types;
	// Halving the index drops the linear or sRGB choice: entries 8 and 9 both answer 4. The first
	// match wins, so a format listed twice does not always survive a round trip: pixel format 14
	// maps to R16G16B16A16_FLOAT, which is found first at entry 22 and comes back as 11.
	for (uint32_t i = 0; i < sizeof(gnm_types) / sizeof(DataFormat); ++i)
		if (gnm_types[i].value == gnm_format.value)
			return i / 2;
	KV_ERROR("Unknown pixel format");
	return ImageFormat::PF_R8G8B8A8;
}

DataFormat gnm_resources::channel_type(geometry::ChannelType type)
{
	using gnm_format_internal::channel_types;
	KV_ASSERT_TEXT(type < (sizeof(channel_types) / sizeof(DataFormat)),
	               "type < (sizeof(gnm_types)/sizeof(sce::Gnm::DataFormat))", "");
	if (type >= sizeof(channel_types) / sizeof(DataFormat))
		return platform::gnm::DATA_FORMAT_INVALID;
	// No doubling here, as channel types have no sRGB form: type 4 reads the fifth entry,
	// R8G8B8A8_UNORM.
	DataFormat format = channel_types[type];
	// Types 7 and 16 are inside the table but hold the invalid entry.
	KV_ASSERT_TEXT(format.is_valid(), "format.isValid()", "");
	return format;
}

}  // namespace kelvaron
