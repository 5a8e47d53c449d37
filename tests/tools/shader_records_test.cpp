#include "tools/datagen/shader_records.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(ShaderRecords, golden_shader_data_record)
{
	ShaderDataRecord s;
	s.name = 0x11223344u;
	s.resources = {{0x0A, SHADER_TEXTURE, 0}, {0x0B, SHADER_CONSTANT_BUFFER, 0}};
	s.cbuffers = {{{{SHADER_SCALAR, 0, 0x0C, 0}}, 0, 0}};
	s.passes = {{0x0D, true, 0}};
	s.passes_sort_mode = 1;
	lay_out(s);
	// Texture slot at 0, buffer slot at 8 (24 bytes), the buffer's 4 bytes at 32.
	EXPECT_EQ(36u, s.block_size);
	EXPECT_EQ("44332211" "24000000"                           // name, block size
	          "02000000"                                      // two resources
	          "0a000000" "02000000" "00000000"                // texture slot
	          "0b000000" "00000000" "08000000"                // constant buffer slot
	          "01000000"                                      // one constant buffer
	          "01000000" "00000000" "00000000" "0c000000" "00000000"  // one scalar at 0
	          "04000000" "20000000"                           // size 4, at 32
	          "01000000" "0d000000" "01" "00000000"           // one instanced pass, no branch key
	          "01000000",                                     // deferred
	          hex(shader_data_record(s)));
}

TEST(ShaderRecords, layout_matches_the_documented_example)
{
	ShaderDataRecord s;
	s.resources = {{1, SHADER_TEXTURE, 0}, {2, SHADER_CONSTANT_BUFFER, 0}, {3, SHADER_GLOBAL_CONSTANT_BUFFER, 0}};
	ShaderConstantBufferRecord twenty;
	twenty.variables = {{SHADER_VECTOR4, 0, 4, 0}, {SHADER_SCALAR, 0, 5, 0}};
	ShaderConstantBufferRecord global;
	global.variables = {{SHADER_SCALAR, 0, 6, 0}, {SHADER_VECTOR3, 0, 7, 0}, {SHADER_MATRIX4X4, 0, 8, 0}};
	s.cbuffers = {twenty, global};
	lay_out(s);
	EXPECT_EQ(0u, s.resources[0].offset);
	EXPECT_EQ(8u, s.resources[1].offset);
	EXPECT_EQ(32u, s.resources[2].offset);
	EXPECT_EQ(20u, s.cbuffers[0].size);
	EXPECT_EQ(64u, s.cbuffers[0].offset);
	EXPECT_EQ(0u, s.cbuffers[1].offset);
	EXPECT_EQ(16u, s.cbuffers[1].variables[2].offset);
	EXPECT_EQ(80u, s.cbuffers[1].size);
	EXPECT_EQ(96u, s.block_size);
}

TEST(ShaderRecords, golden_shader_template_record)
{
	ShaderTemplateRecord t;
	t.name = 0x55;
	t.contexts = {{0x66, {{0x77, ""}, {0x88, "a"}}}};
	EXPECT_EQ("55000000" "01000000"                     // name, one context
	          "66000000" "02000000"                     // its name, two shaders
	          "77000000" "00000000"                     // always
	          "88000000" "01000000" "61",               // condition "a"
	          hex(shader_template_record(t)));
}

TEST(ShaderRecords, golden_default_data_block)
{
	EXPECT_EQ("01000000" "01000000"                                // one resource, one constant
	          "00000000" "00000000" "00000000" "00000000"          // the resource entry
	          "99000000" "02000000" "24000000"                     // name, two floats, at 36
	          "0000803f" "00000040",                               // 1.0, 2.0
	          hex(default_data_block({{0x99, {1.0f, 2.0f}}}, 1)));
	EXPECT_EQ("00000000" "01000000" "01000000" "07000000" "14000000" "00004040",
	          hex(default_data_block({{0x01, {3.0f}, 7}})));
}
