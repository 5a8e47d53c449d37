/*
 * Checks the bytes of the vertex stream, index stream and vertex declaration records.
 */
#include "tools/datagen/geometry_records.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(GeometryRecords, golden_stream_records)
{
	EXPECT_EQ("01000000" "00000000" "10000000" "20000000", hex(vertex_stream_record(1, 0, 16, 32)));
	EXPECT_EQ("00000000" "01000000" "01000000" "06000000", hex(index_stream_record(0, 1, 1, 6)));
}

TEST(GeometryRecords, golden_declaration_record)
{
	// Position as three floats, then per-instance colour as four bytes in set 1 of stream 2.
	Bytes b = vertex_declaration_record({{0, 2, 0, 0, 0}, {5, 4, 1, 2, 1}});
	// A 4-byte count and two unpadded 17-byte elements, each four words and a byte.
	EXPECT_EQ(38u, b.size());
	EXPECT_EQ("02000000"
	          "00000000" "02000000" "00000000" "00000000" "00"
	          "05000000" "04000000" "01000000" "02000000" "01",
	          hex(b));
	// The second argument overrides the count: 17 is written although no element follows.
	EXPECT_EQ("11000000", hex(vertex_declaration_record({}, 17)));
}
