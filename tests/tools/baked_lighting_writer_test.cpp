#include "tools/datagen/baked_lighting_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(BakedLightingWriter, golden_baked_lighting_resource)
{
	BakedMeshRecord texture;
	texture.name = 0xA1;
	texture.type = BAKED_TEXTURE_MESH;
	texture.textures = {{0xB1, 0x1122334455667788ull}};
	texture.variables = {{0xC1, 1.0f, 0.5f}};
	BakedLightingRecord r;
	r.units = {{0x0102030405060708ull, {texture, baked_vertex_mesh(0xA2, 2, 2)}}};
	EXPECT_EQ("0830" "0000"                                   // 8, 48; padding to 4
	          "01000000"                                      // one unit
	          "0807060504030201" "02000000" "00000000"        // uid, two meshes
	          "a1000000" "01000000"                           // texture mesh 0xA1
	          "01000000" "01000000"                           //   one slot, one variable
	          "b1000000" "00000000" "8877665544332211"        //   slot 0xB1: the texture
	          "c1000000" "0000803f" "0000003f"                //   variable 0xC1 (1, 0.5)
	          "a2000000" "00000000"                           // vertex mesh 0xA2
	          "00000000"                                      //   padding to 8
	          "05000000" "00000000" "00000000" "00000000"     //   vertex stream, no handle, static
	          "02000000" "02000000" "01000000" "00000000"     //   2 vertices of 2 bytes, raw
	          "0000000000000000" "00000000" "00000000"        //   no data pointer yet
	          "00010203",                                     //   the vertex bytes
	          hex(baked_lighting_file(r)));
}
