// Hand-checked bytes read by the engine's readers: a bundle with one stored
// and one zlib segment, and a loose index in both versions.

#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/exploded_database.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/bytes.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using datagen::Bytes;
using datagen::from_hex;

namespace {

std::string read_all(InputArchive& a)
{
	std::string s(static_cast<size_t>(a.size()), '\0');
	if (!s.empty())
		a.read(s.data(), static_cast<unsigned>(s.size()));
	return s;
}

std::string read_all(SharedPtr<InputBuffer> b)
{
	InputArchive a(b);
	return read_all(a);
}

// The decompressed stream of the golden bundle: one resource (type
// 0x2222222222222222, name 0x3333333333333333) of 65264 bytes, 65224 'Z' then
// 40 'A', so that the stream is 65576 bytes: one whole stored segment and a
// 40-byte remainder.
Bytes golden_stream_head()
{
	Bytes head = from_hex("01000000"           // one entry
	                      "1111111111111111");  // property slot 0
	head.resize(4 + 32 * 8, 0);                 // slots 1 to 31 empty
	Bytes rest = from_hex("2222222222222222" "3333333333333333"  // table of contents
	                      "2222222222222222" "3333333333333333"  // the record's type and name
	                      "01000000" "00000000"                  // one variant, stream offset 0
	                      "00000000" "f0fe0000" "00000000");     // mask 0, size 65264, no stream data
	head.insert(head.end(), rest.begin(), rest.end());
	return head;
}

Bytes golden_bundle()
{
	Bytes file = from_hex("040000f0"           // version
	                      "2800010000000000"   // uncompressed size 65576
	                      "00000100");         // first segment 65536 bytes: stored
	Bytes head = golden_stream_head();
	file.insert(file.end(), head.begin(), head.end());
	file.insert(file.end(), 65536 - head.size(), 'Z');
	Bytes last = from_hex("33000000"    // second segment 51 bytes: zlib
	                      "7801"        // zlib header, no compression
	                      "012800d7ff"  // final stored block, LEN 40, NLEN
	);
	file.insert(file.end(), last.begin(), last.end());
	file.insert(file.end(), 40, 'A');
	Bytes adler = from_hex("d05c0a29");  // a = 1 + 40 * 65, b = 40 + 65 * 820
	file.insert(file.end(), adler.begin(), adler.end());
	return file;
}

}  // namespace

TEST(GoldenData, bundle_with_a_stored_and_a_zlib_segment)
{
	resource_test::ResourceWorld world;
	Bytes file = golden_bundle();
	ASSERT_EQ(12u + 4 + 65536 + 4 + 51, file.size());
	ASSERT_TRUE(datagen::write_file(world.dir / "golden", file));
	FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
	Bundle bundle(fs, "golden", "golden.stream");
	Array<ResourceLocator> toc(memory_globals::default_allocator());
	bundle.open(toc);
	ASSERT_EQ(1u, toc.size());
	EXPECT_EQ(0x2222222222222222ull, toc[0].type.id());
	EXPECT_EQ(0x3333333333333333ull, toc[0].name.id());
	Bundle::OpenResult r = bundle.open_next(toc[0].type, toc[0].name);
	EXPECT_FALSE(r.deleted);
	EXPECT_EQ(0u, r.stream_size);
	EXPECT_EQ(std::string(65224, 'Z') + std::string(40, 'A'), read_all(r.archive));
	r = Bundle::OpenResult();
	bundle.close();

	// Our writer lays out the same header and stored segment.
	datagen::BundleContents contents;
	contents.property_slots = {0x1111111111111111ull};
	Bytes data(65224, 'Z');
	data.insert(data.end(), 40, 'A');
	contents.records.push_back({0x2222222222222222ull, 0x3333333333333333ull, {{0, data, {}}}});
	Bytes written = datagen::write_bundle(contents, datagen::SegmentMode::STORED).bundle;
	ASSERT_GT(written.size(), 12u + 4 + 65536);
	EXPECT_TRUE(std::equal(file.begin(), file.begin() + 12 + 4 + 65536, written.begin()));
}

TEST(GoldenData, loose_index_in_both_versions)
{
	resource_test::ResourceWorld world;
	const char* v5 =
	    "05000000" "02000000"  // version 5, two entries sorted by type, then name
	    "0100000000000000" "0900000000000000" "00000000" "0500000000000000" "0600000000000000"
	    "0200000000000000" "0100000000000000" "01000000" "efcdab8967452301" "0000000000000000"
	    "01000000" "8877665544332211"  // one property
	    "07000000";                    // refresh version
	ASSERT_TRUE(datagen::write_file(world.dir / "data/00/0000000000000005", Bytes{'f', '5'}));
	ASSERT_TRUE(datagen::write_file(world.dir / "data/00/0000000000000006", Bytes{'s', '6'}));
	ASSERT_TRUE(datagen::write_file(world.dir / "data/01/0123456789abcdef", Bytes{'p'}));
	for (bool with_refresh : {true, false}) {
		SCOPED_TRACE(with_refresh);
		Bytes index = from_hex(v5);
		if (!with_refresh) {
			index[0] = 4;
			index.resize(index.size() - 4);
		}
		ASSERT_TRUE(datagen::write_file(world.dir / "exploded_database.db", index));
		Allocator& a = memory_globals::default_allocator();
		ExplodedDatabase db(world.dir.c_str(), a);
		EXPECT_EQ(with_refresh ? 7u : 0xFFFFFFFFu, db.refresh_version());
		ASSERT_EQ(1u, db.properties().size());
		EXPECT_EQ(0x1122334455667788ull, db.properties()[0].id());
		EXPECT_TRUE(db.has(IdString64(1ull), IdString64(9ull)));
		EXPECT_FALSE(db.has(IdString64(1ull), IdString64(1ull)));
		EXPECT_EQ("f5", read_all(db.open(IdString64(1ull), IdString64(9ull), a)));
		PropertyArray p;
		p[p.n++] = IdString64(0x1122334455667788ull);
		db.set_property_preference_order(p);
		EXPECT_EQ("p", read_all(db.open(IdString64(2ull), IdString64(1ull), a)));
	}
}
