/*
 * Pins the lookups between engine formats and GPU data formats to literal words, so a changed or
 * reordered table entry fails here. The golden tables are indexed by the enum's numeric value, and
 * the forward tests walk them and compare the raw values. The reverse lookup is checked with
 * chosen cases because it is not one-to-one. Inputs without an entry end the process, so they run
 * as death tests in a child process.
 */
#include "ps4/gnm_render_device/gnm_format.h"

#include "platform/gnm/data_format.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using platform::gnm::DataFormat;

namespace {

// The data formats as texture files store them: linear, then sRGB, per pixel
// format 0 to 19; 0 where the pixel format has no colour format.
const uint32_t pixel_format_golden[20][2] = {
    {0x00f2e00a, 0x00f2e90a}, {0x00204704, 0x00204704}, {0x00204502, 0x00204502}, {0x00000000, 0x00000000},
    {0x00fac023, 0x00fac923}, {0x00fac024, 0x00fac924}, {0x00fac025, 0x00fac925}, {0x00204026, 0x00204026},
    {0x0022c027, 0x0022c027}, {0x00fac70e, 0x00fac70e}, {0x00000000, 0x00000000}, {0x00fac70c, 0x00fac70c},
    {0x00000000, 0x00000000}, {0x00204702, 0x00204702}, {0x00fac70c, 0x00fac70c}, {0x00204002, 0x00204002},
    {0x0022c003, 0x0022c003}, {0x0022c005, 0x0022c005}, {0x0022c705, 0x0022c705}, {0x00204001, 0x00204001},
};

// Indexed by ChannelType, with one column because this lookup takes no sRGB flag; 0 marks types 7
// and 16, which have no data format.
const uint32_t channel_type_golden[18] = {
    0x00204704, 0x0022c70b, 0x003ac70d, 0x00fac70e, 0x00fac00a, 0x00204502, 0x0022c505, 0x00000000, 0x00fac50c,
    0x00204504, 0x0022c50b, 0x003ac50d, 0x00fac50e, 0x003ac006, 0x00204702, 0x0022c705, 0x00000000, 0x00fac70c,
};

}  // namespace

TEST(GnmFormat, the_pixel_format_table)
{
	for (uint32_t pf = 0; pf < 20; ++pf) {
		// A lookup without a valid format asserts and exits, which would end the whole test run,
		// so formats 3, 10 and 12 are skipped.
		if (pixel_format_golden[pf][0] == 0)
			continue;
		EXPECT_EQ(pixel_format_golden[pf][0], gnm_format::gnm_pixel_format(pf, false).value) << pf;
		EXPECT_EQ(pixel_format_golden[pf][1], gnm_format::gnm_pixel_format(pf, true).value) << pf;
	}
	EXPECT_EQ(platform::gnm::DATA_FORMAT_B8G8R8A8_UNORM_SRGB, gnm_format::gnm_pixel_format(ImageFormat::PF_R8G8B8A8, true));
	// With no sRGB variant, asking for one gives the linear format, as in the rows whose two
	// columns are equal.
	EXPECT_EQ(platform::gnm::DATA_FORMAT_BC4_UNORM, gnm_format::gnm_pixel_format(ImageFormat::PF_BC4, true));
}

// The sRGB flag is lost on the way back, and formats can share a word: 0x00fac70c stands at 11 and
// 14, so the lower one must win. An invalid format still gets an answer here instead of an
// assertion.
TEST(GnmFormat, back_to_the_lowest_pixel_format_that_holds_it)
{
	struct Case {
		DataFormat format;
		uint32_t pixel_format;
	};
	using namespace platform::gnm;
	const Case cases[] = {
	    {DATA_FORMAT_R32G32B32A32_FLOAT, ImageFormat::PF_R32G32B32A32F},
	    {DATA_FORMAT_R16G16B16A16_FLOAT, ImageFormat::PF_HDR_ACCUMULATION},
	    {DATA_FORMAT_R16_FLOAT, ImageFormat::PF_R16F},
	    {DATA_FORMAT_B8G8R8A8_UNORM, ImageFormat::PF_R8G8B8A8},
	    {DATA_FORMAT_B8G8R8A8_UNORM_SRGB, ImageFormat::PF_R8G8B8A8},
	    {DATA_FORMAT_BC1_UNORM_SRGB, ImageFormat::PF_BC1},
	    {DATA_FORMAT_BC3_UNORM_SRGB, ImageFormat::PF_BC3},
	    {DATA_FORMAT_R8_UNORM, ImageFormat::PF_R8},
	    {DATA_FORMAT_INVALID, ImageFormat::PF_DEPTH_STENCIL},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.pixel_format, gnm_format::pixel_format(c.format)) << c.format.value;
}

TEST(GnmFormat, the_channel_type_table)
{
	for (uint32_t t = 0; t < 18; ++t) {
		if (channel_type_golden[t] == 0)
			continue;
		EXPECT_EQ(channel_type_golden[t], gnm_resources::channel_type(static_cast<geometry::ChannelType>(t)).value) << t;
	}
	EXPECT_EQ(platform::gnm::DATA_FORMAT_R11G11B10_UNORM, gnm_resources::channel_type(geometry::CT_FLOAT3_CMP_11_11_10));
	// Vertex colours keep red-green-blue-alpha order.
	EXPECT_EQ(platform::gnm::DATA_FORMAT_R8G8B8A8_UNORM, gnm_resources::channel_type(geometry::CT_UBYTE4));
}

TEST(GnmFormatDeathTest, formats_without_an_entry)
{
	// Two different checks: this format lies past the end of the table, which holds two entries
	// per pixel format, while PF_SHADOW_MAP is within it but its entry is invalid.
	EXPECT_EXIT(gnm_format::gnm_pixel_format(ImageFormat::PF_DEPTH16, false), testing::ExitedWithCode(1),
	            "Assertion failed: pixel_format\\*2 < \\(sizeof\\(gnm_types\\)/sizeof\\(sce::Gnm::DataFormat\\)\\)\n\n");
	EXPECT_EXIT(gnm_format::gnm_pixel_format(ImageFormat::PF_SHADOW_MAP, false), testing::ExitedWithCode(1),
	            "Assertion failed: format.isValid\\(\\)\n\n");
	EXPECT_EXIT(gnm_resources::channel_type(geometry::CT_HALF3), testing::ExitedWithCode(1),
	            "Assertion failed: format.isValid\\(\\)\n\n");
	// The bound is the type itself, not doubled, as each type has one entry.
	EXPECT_EXIT(gnm_resources::channel_type(geometry::CT_UNKNOWN), testing::ExitedWithCode(1),
	            "Assertion failed: type < \\(sizeof\\(gnm_types\\)/sizeof\\(sce::Gnm::DataFormat\\)\\)\n\n");
}

// A report under a returning strategy gives the console two seconds.
TEST(GnmFormatDeathTest, slow_an_unknown_format_is_reported_and_answers_the_first_pixel_format)
{
	auto unknown = [] {
		test::ScopedReturningReports reports;
		// The exit code carries the answer out of the child process, so code 0 below means pixel
		// format 0.
		exit(static_cast<int>(gnm_format::pixel_format(DataFormat{0x12345})));
	};
	EXPECT_EXIT(unknown(), testing::ExitedWithCode(0), "Unknown pixel format");
}
