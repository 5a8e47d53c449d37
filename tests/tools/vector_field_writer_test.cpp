#include "tools/datagen/vector_field_writer.h"

#include "tools/datagen/bytes.h"

#include <cstring>

#include <gtest/gtest.h>

using namespace datagen;

TEST(VectorFieldWriter, golden_constant_and_growing_programs)
{
	EXPECT_EQ("02000000" "02000000" "20000000" "00000000"  // version 2, 2 registers, 32 bytes of code, no patches
	          "01000000" "01000000" "01000000"              // add r1, r1, constant
	          "0000803f" "00000040" "00004040" "00000000"  // (1, 2, 3, 0)
	          "23000000",                                  // end
	          hex(constant_vector_field(1, 2, 3)));
	const Bytes growing = growing_vector_field(0, 0, 1);
	EXPECT_EQ("02000000" "03000000" "3c000000" "01000000"  // 3 registers, 60 bytes of code, one patch
	          "0b000000" "02000000"                        // multiply r2, constant, constant
	          "00000000" "00000000" "00000000" "00000000"  // $time
	          "00000000" "00000000" "0000803f" "00000000"  // (0, 0, 1, 0)
	          "00000000" "01000000" "01000000" "02000000"  // add r1, r1, r2
	          "23000000",                                  // end
	          hex(Bytes(growing.begin(), growing.end() - 8)));
	// "time" patches the constant 8 bytes into the code.
	const uint32_t patch[2] = {id32("time"), 8};
	EXPECT_EQ(0, memcmp(patch, growing.data() + growing.size() - 8, 8));
}
