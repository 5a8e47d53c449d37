/*
 * These tests pin the exact bytes that the bundle and loose database writers produce. A
 * BundleContents is flattened by bundle_stream, cut into segments by compress_segments and put
 * behind a version word by write_bundle, and each stage is checked against hand-laid hex, fixed
 * offsets or the output of the stage before. The loose index, data paths and modified-file list
 * are checked directly.
 */
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/raw_resource.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace datagen;

namespace {

// Reads a little-endian word, so 3a 01 00 00 gives 314. The top byte is widened to unsigned first
// because shifting an int into its sign bit would be wrong for values such as 0xF0000004. There is
// no bounds check: four bytes must exist at `at`.
uint32_t u32_at(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

// Inflates one zlib stream. The 16 spare bytes let a stream slightly longer than expected finish
// and show its real size, instead of failing for want of room. The result has the size actually
// produced, which callers can compare.
Bytes inflate_all(const uint8_t* data, size_t size, size_t expected)
{
	Bytes out(expected + 16);
	uLongf out_size = static_cast<uLongf>(out.size());
	EXPECT_EQ(Z_OK, uncompress(out.data(), &out_size, data, static_cast<uLong>(size)));
	out.resize(out_size);
	return out;
}

}  // namespace

TEST(Datagen, id64_matches_murmur_hash_64a)
{
	// MurmurHash64A of the empty string with seed 0 is 0 (length 0, no blocks).
	EXPECT_EQ(0u, id64(""));
	// The short id is the upper half of the long one, not a separate hash.
	EXPECT_EQ(id64("unit") >> 32, id32("unit"));
	EXPECT_NE(id64("unit"), id64("unit "));
}

TEST(Datagen, golden_single_segment_bundle)
{
	// One record, one variant "hi", no properties, written with zlib level 0 so
	// that the deflate data is a stored block that can be read by eye.
	BundleContents contents;
	contents.records.push_back(ResourceRecord{1, 2, {Variant{0, {'h', 'i'}, {}}}});
	Bytes stream = bundle_stream(contents);
	// 4 for the count, 256 reserved, 16 for the table entry, 16 for type and name, 8 + 12 for the
	// variant headers and 2 of data make 314.
	ASSERT_EQ(314u, stream.size());
	Bytes container = compress_segments(stream, SegmentMode::ZLIB, 0);
	Bytes expected_head = from_hex(
	    "3a01000000000000"  // uncompressed size 314
	    "45010000"          // segment size 325: zlib header 2, stored block header 5, data 314, adler 4
	    "7801"              // zlib header, no compression
	    "013a01c5fe");      // final stored block, LEN 314, NLEN
	// Must be an assertion: the iterator ranges below would run past the end of a shorter
	// container.
	ASSERT_GE(container.size(), expected_head.size());
	EXPECT_EQ(hex(expected_head), hex(Bytes(container.begin(), container.begin() + expected_head.size())));
	Bytes stored(container.begin() + expected_head.size(), container.begin() + expected_head.size() + 314);
	EXPECT_EQ(stream, stored);
	uint32_t adler = static_cast<uint32_t>(adler32(1, stream.data(), 314));
	Bytes trailer(container.end() - 4, container.end());
	// zlib stores its checksum most significant byte first, unlike the little-endian words around
	// it.
	EXPECT_EQ(hex(Bytes{uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)}), hex(trailer));

	// The decompressed stream itself.
	Bytes expected_stream = from_hex("01000000");
	expected_stream.resize(4 + 256, 0);
	Bytes rest = from_hex(
	    "0100000000000000" "0200000000000000"  // table of contents
	    "0100000000000000" "0200000000000000"  // record type, name
	    "01000000" "00000000"                  // one variant, stream offset 0
	    "00000000" "02000000" "00000000"       // mask 0, size 2, stream size 0
	    "6869");                               // "hi"
	expected_stream.insert(expected_stream.end(), rest.begin(), rest.end());
	EXPECT_EQ(hex(expected_stream), hex(stream));

	// The version word comes before the container, so every container offset moves up by 4 in a
	// bundle: the total size is at 4 and the first segment's size at 12.
	BundleFiles files = write_bundle(contents, SegmentMode::ZLIB);
	EXPECT_EQ("040000f0", hex(Bytes(files.bundle.begin(), files.bundle.begin() + 4)));
}

TEST(Datagen, stored_and_zlib_segments)
{
	// 70000 bytes of incompressible pattern: the first 64 KiB are stored, the
	// rest is one zlib stream.
	BundleContents contents;
	contents.property_slots = {id64("x"), 0, id64("y")};
	contents.records.push_back(ResourceRecord{id64("raw_test"), id64("big"),
	                                          {Variant{0, raw_resource(pattern(70000, 3)), pattern(10, 1)},
	                                           Variant{2, raw_resource(pattern(5, 4)), pattern(7, 2)}}});
	// A record without variants must also be accepted by the writer.
	contents.records.push_back(ResourceRecord{id64("raw_test"), id64("gone"), {}});
	Bytes stream = bundle_stream(contents);
	BundleFiles files = write_bundle(contents);
	EXPECT_EQ(BUNDLE_VERSION, u32_at(files.bundle, 0));
	EXPECT_EQ(stream.size(), u32_at(files.bundle, 4));

	Bytes raw = pattern(70000, 3);
	Bytes container = compress_segments(raw, SegmentMode::AUTOMATIC);
	EXPECT_EQ(70000u, u32_at(container, 0));
	// A size word equal to SEGMENT_SIZE marks a stored segment, and a smaller one a zlib stream.
	// The first segment's data starts at 12, after the 8-byte total and its own 4-byte size.
	EXPECT_EQ(SEGMENT_SIZE, u32_at(container, 8));
	EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + SEGMENT_SIZE, container.begin() + 12));
	size_t second = 12 + SEGMENT_SIZE;
	uint32_t zsize = u32_at(container, second);
	ASSERT_LT(zsize, SEGMENT_SIZE);
	// Nothing follows the last segment. It holds the remaining 70000 - 65536 = 4464 bytes,
	// compressed.
	EXPECT_EQ(second + 4 + zsize, container.size());
	Bytes tail = inflate_all(container.data() + second + 4, zsize, raw.size() - SEGMENT_SIZE);
	EXPECT_TRUE(std::equal(tail.begin(), tail.end(), raw.begin() + SEGMENT_SIZE));

	// Stored mode pads the short last block to a whole segment.
	Bytes stored = compress_segments(pattern(100, 1), SegmentMode::STORED);
	EXPECT_EQ(8u + 4 + SEGMENT_SIZE, stored.size());
	// Stream companions of all variants follow one another.
	EXPECT_EQ(17u, files.stream.size());

	// The bundle number is written as 16 hex digits, the patch number in decimal.
	EXPECT_EQ("00000000000000ff", bundle_name(0xff));
	EXPECT_EQ("00000000000000ff.stream", stream_name(bundle_name(0xff)));
	EXPECT_EQ("00000000000000ff.patch_10", patch_name(bundle_name(0xff), 10));
}

TEST(Datagen, bundle_fault_knobs)
{
	// The record is larger than one segment, so the first segment is a full one and each fault can
	// be seen in it. Each BundleFaults starts from its defaults and changes a single thing.
	BundleContents contents;
	contents.records.push_back(ResourceRecord{1, 2, {Variant{0, pattern(100000, 9), {}}}});
	BundleFaults version;
	version.version = 0xF0000003u;
	EXPECT_EQ(0xF0000003u, u32_at(write_bundle(contents, SegmentMode::AUTOMATIC, version).bundle, 0));
	BundleFaults cut;
	cut.truncate_at = 100;
	EXPECT_EQ(100u, write_bundle(contents, SegmentMode::AUTOMATIC, cut).bundle.size());
	BundleFaults size_word;
	// Only the size word is false here; 70000 is more than a segment can hold.
	size_word.segment_size_of_first = 70000;
	EXPECT_EQ(70000u, u32_at(write_bundle(contents, SegmentMode::AUTOMATIC, size_word).bundle, 12));
	BundleFaults short_segment;
	short_segment.short_first_segment = true;
	BundleFiles s = write_bundle(contents, SegmentMode::ZLIB, short_segment);
	uint32_t zsize = u32_at(s.bundle, 12);
	// The stream itself is valid zlib but inflates to 16 bytes less than a full segment. Its data
	// begins at 16, after the version, total and size words.
	EXPECT_EQ(SEGMENT_SIZE - 16, inflate_all(s.bundle.data() + 16, zsize, SEGMENT_SIZE).size());
}

TEST(Datagen, golden_loose_index)
{
	LooseIndex index;
	index.version = 5;
	index.refresh_version = 7;
	index.properties = {0x1122334455667788ull};
	// Given in descending order on purpose: the expected bytes hold entry 1 before entry 2, so the
	// writer has to sort.
	index.entries = {LooseEntry{2, 1, 1, 0x0123456789abcdefull, 0}, LooseEntry{1, 9, 0, 5, 6}};
	Bytes expected = from_hex(
	    "05000000" "02000000"
	    "0100000000000000" "0900000000000000" "00000000" "0500000000000000" "0600000000000000"
	    "0200000000000000" "0100000000000000" "01000000" "efcdab8967452301" "0000000000000000"
	    "01000000" "8877665544332211"
	    "07000000");
	EXPECT_EQ(hex(expected), hex(write_index(index)));
	// The refresh version is the final word and is written for version 5 but not for version 4,
	// hence 4 bytes less.
	index.version = 4;
	EXPECT_EQ(expected.size() - 4, write_index(index).size());
	// The directory is the top byte of the number, and both parts keep their leading zeros.
	EXPECT_EQ("data/01/0123456789abcdef", data_path(0x0123456789abcdefull));
	EXPECT_EQ("data/ff/ff00000000000001", data_path(0xff00000000000001ull));
	// The path is preceded by its length, 14, and has no terminating zero.
	EXPECT_EQ(hex(from_hex("00000000" "01000000" "0e000000") ) + hex(Bytes{'l','e','v','e','l','s','/','a','.','l','e','v','e','l'}),
	          hex(write_modified_files({"levels/a.level"})));
}
