#include "tools/datagen/shader_resource_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(ShaderResourceWriter, golden_shader_resource)
{
	ShaderFileRecord r;
	r.shader_template.name = 0x7A;
	r.shader_template.contexts = {{0xC0, {{0x51, "a"}, {0x52, ""}}}};
	r.render_configs = {0x0102030405060708ull};
	EXPECT_EQ("01000000" "7a000000"              // version, name
	          "30000000" "01000000"              // contexts at 48, one
	          "48000000"                         // conditions at 72
	          "4c000000"                         // default block at 76
	          "58000000" "01000000"              // render configurations at 88, one
	          "60000000" "04000000"              // shader stream at 96, 4 bytes
	          "64000000" "10000000"              // GPU stream at 100, 16 bytes
	          "c0000000" "02000000"              // context 0xC0, two permutations
	          "51000000" "00000000"              //   0x51 when "a"
	          "52000000" "ffffffff"              //   0x52 always
	          "6100" "0000"                      // "a", padding to 4
	          "00000000" "00000000"              // default block: no resources, no constants
	          "00000000"                         // padding to 8
	          "0807060504030201"                 // the render configuration
	          "00000000"                         // no shader records
	          "00000000" "00000000" "00000000"   // no binaries, headers, state blocks
	          "00000000",                        // no GPU records
	          hex(shader_resource_file(r)));
}
