/*
 * Writes bundles with the datagen tools and reads them back through Bundle. Opening a bundle lists
 * its resources; after that open_next walks the records forward, picks the variant that suits the
 * preference order best and tells where its stream data lies in the companion file. One fixture
 * covers bundles that read well, and stream ranges that are refused with an error value. The other
 * feeds damaged files to a child process and matches the message it dies with.
 */
#include "foundation/error/error_context.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/bundle.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/raw_resource.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvaron;
using datagen::Bytes;

namespace {

// The writer takes plain 64-bit hashes while the lookups use IdString64, so both must hash the
// same text to the same number.
const uint64_t RAW_ID = datagen::id64("raw_test");

// Properties [X, 0 (empty slot), Y, Z]: X is bit 0, Y bit 1, Z bit 2.
datagen::BundleContents sample()
{
	datagen::BundleContents c;
	c.property_slots = {datagen::id64("X"), 0, datagen::id64("Y"), datagen::id64("Z")};
	// The number that opens each variant is its property mask, so 3 means X and Y together. The
	// stream parts have lengths 2, 3, 0, 2 and 2; the uneven ones make a wrong stream offset show
	// up.
	c.records.push_back({RAW_ID, datagen::id64("first"),
	                     {{0, Bytes{'n', 'o', 'n', 'e'}, Bytes{'s', '0'}},
	                      {1, Bytes{'x'}, Bytes{'s', '1', '1'}},
	                      {2, Bytes{'y'}, {}},
	                      {3, Bytes{'x', 'y'}, Bytes{'s', '3'}},
	                      {4, Bytes{'z'}, Bytes{'s', '4'}}}});
	// A record without variants marks a resource as deleted.
	c.records.push_back({RAW_ID, datagen::id64("deleted"), {}});
	// Puts 200,000 bytes between the early records and the last one, so reaching "last" means
	// passing over a long stretch of data.
	c.records.push_back({RAW_ID, datagen::id64("big"), {{0, datagen::pattern(200000, 4), {}}}});
	c.records.push_back({RAW_ID, datagen::id64("last"), {{0, Bytes{'L'}, {}}}});
	return c;
}

// A bundle written to disk for each test.
class BundleOnDisk : public testing::Test {
protected:
	// A failed ASSERT returns only from this helper; the calling test records the failure but
	// carries on.
	void write(const datagen::BundleContents& contents, datagen::SegmentMode mode = datagen::SegmentMode::AUTOMATIC,
	           const datagen::BundleFaults& faults = {})
	{
		datagen::BundleFiles files = datagen::write_bundle(contents, mode, faults);
		ASSERT_TRUE(datagen::write_file(dir / "b", files.bundle));
		ASSERT_TRUE(datagen::write_file(dir / "b.stream", files.stream));
	}

	// Takes the full size of the archive and reads it in one go, so the archive must still be at
	// its start. An empty archive is not read at all.
	static std::string read(InputArchive& a)
	{
		std::string s(static_cast<size_t>(a.size()), '\0');
		if (!s.empty())
			a.read(s.data(), static_cast<unsigned>(s.size()));
		return s;
	}

	// Fills the array from the front: the first name is the most preferred. There is no bounds
	// check here, so the callers keep their lists short.
	static PropertyArray prefer(std::initializer_list<const char*> names)
	{
		PropertyArray p;
		for (const char* n : names)
			p[p.n++] = IdString64(n);
		return p;
	}

	resource_test::ResourceWorld world;
	// Refers into world, so world has to be declared before it.
	const io_test::TempDirectory& dir = world.dir;
	Allocator& a = memory_globals::default_allocator();
};

}  // namespace

TEST_F(BundleOnDisk, table_of_contents_variants_and_streams)
{
	write(sample());
	FileSystem fs(dir.c_str(), FileSystem::FORCE_LOCAL);
	Bundle bundle(fs, "b", "b.stream");
	Array<ResourceLocator> resources(a);
	// An entry that is already in the array must survive: open appends to the array and doesn't
	// clear it.
	resources.push_back(ResourceLocator(IdString64("already"), IdString64("there")));
	bundle.open(resources);
	// One entry from before plus four records. The deleted resource is listed like the others; its
	// state shows only in open_next.
	ASSERT_EQ(5u, resources.size());
	EXPECT_EQ(IdString64("already"), resources[0].type);
	EXPECT_EQ(ResourceLocator(IdString64("raw_test"), IdString64("first")), resources[1]);
	EXPECT_EQ(IdString64("last"), resources[4].name);

	// Preference (X, Y): X weighs 2, Y weighs 1; the variant with both wins,
	// and the one with Z (not preferred) is never chosen.
	bundle.set_property_preference_order(prefer({"X", "Y", "W"}));
	Bundle::OpenResult first = bundle.open_next(IdString64("raw_test"), IdString64("first"));
	EXPECT_FALSE(first.deleted);
	EXPECT_EQ("xy", read(first.archive));
	EXPECT_EQ(2u, first.stream_size);
	// The stream parts lie in variant order, so "s3" starts after "s0" (2 bytes) and "s11" (3
	// bytes). The variant between them has none.
	EXPECT_EQ(2u + 3u, first.stream_offset);

	// The records are asked for in the order they were written, because the walk only goes
	// forward.
	Bundle::OpenResult deleted = bundle.open_next(IdString64("raw_test"), IdString64("deleted"));
	EXPECT_TRUE(deleted.deleted);

	// Skipping "big" decompresses forward without reading it.
	Bundle::OpenResult last = bundle.open_next(IdString64("raw_test"), IdString64("last"));
	EXPECT_EQ("L", read(last.archive));
	bundle.close();

	// Streams come from the companion file, so this works after the bundle is closed; the offset
	// and size kept from open_next are enough.
	FutureInputArchive stream = bundle.open_stream(first.stream_offset, first.stream_size);
	Error<InputArchive> opened = stream.archive();
	// Failure is carried in the result, so it has to be checked before the value is taken.
	ASSERT_TRUE(opened.is_some());
	InputArchive sa = opened.value();
	EXPECT_EQ("s3", read(sa));
}

TEST_F(BundleOnDisk, preference_table)
{
	struct Case {
		std::initializer_list<const char*> order;
		const char* chosen;
	};
	// A variant with a property that isn't preferred is out, whatever else it has: under {X} the
	// "xy" variant loses to "x" because of Y. Under {Y, X} both count and "xy" wins. W is in no
	// slot of this bundle, so only the variant without properties is left.
	const Case cases[] = {
	    {{}, "none"}, {{"X"}, "x"}, {{"Y"}, "y"}, {{"Y", "X"}, "xy"}, {{"W"}, "none"},
	};
	for (const Case& c : cases) {
		write(sample());
		FileSystem fs(dir.c_str(), FileSystem::FORCE_LOCAL);
		// The walk can't go back to a record, so each case opens a new Bundle.
		Bundle bundle(fs, "b", "b.stream");
		Array<ResourceLocator> resources(a);
		bundle.open(resources);
		bundle.set_property_preference_order(prefer(c.order));
		Bundle::OpenResult r = bundle.open_next(IdString64("raw_test"), IdString64("first"));
		EXPECT_EQ(c.chosen, read(r.archive));
		// Assigning an empty result lets go of the archive before the bundle is closed.
		r = Bundle::OpenResult();
		bundle.close();
	}
}

// With 32 preferred properties only 31 weights fit the signed score: the least
// preferred one is the one that counts for nothing.
TEST_F(BundleOnDisk, thirty_two_preferred_properties_keep_the_most_preferred_first)
{
	datagen::BundleContents c;
	PropertyArray order;
	// Property j gets slot j and preference j, so bit j of a mask stands for the property at place
	// j in the order.
	for (int j = 0; j < 32; ++j) {
		std::string name = "P" + std::to_string(j);
		c.property_slots.push_back(datagen::id64(name));
		order[order.n++] = IdString64(name.c_str());
	}
	// P0 is the most preferred property and bit 0; the others together lose to it.
	c.records.push_back({RAW_ID, datagen::id64("r"), {{0xFFFFFFFEu, Bytes{'o', 't', 'h', 'e', 'r', 's'}, {}},
	                                               {1u, Bytes{'m', 'o', 's', 't'}, {}},
	                                               {0x80000000u, Bytes{'l', 'e', 'a', 's', 't'}, {}},
	                                               {0x40000000u, Bytes{'n', 'e', 'x', 't'}, {}}}});
	// Bit 31 is P31 and bit 30 is P30. The weightless variant is listed first, so a choice that
	// kept the first of equal scores would take it if P30 weighed nothing too.
	c.records.push_back({RAW_ID, datagen::id64("s"), {{0x80000000u, Bytes{'l', 'e', 'a', 's', 't'}, {}},
	                                               {0x40000000u, Bytes{'n', 'e', 'x', 't'}, {}}}});
	write(c);
	FileSystem fs(dir.c_str(), FileSystem::FORCE_LOCAL);
	Bundle bundle(fs, "b", "b.stream");
	Array<ResourceLocator> resources(a);
	bundle.open(resources);
	bundle.set_property_preference_order(order);
	Bundle::OpenResult r = bundle.open_next(IdString64("raw_test"), IdString64("r"));
	EXPECT_EQ("most", read(r.archive));
	// The 31st property still outweighs the 32nd, which weighs nothing.
	Bundle::OpenResult s = bundle.open_next(IdString64("raw_test"), IdString64("s"));
	EXPECT_EQ("next", read(s.archive));
	r = Bundle::OpenResult();
	s = Bundle::OpenResult();
	bundle.close();
}

// Stream locations point into the companion file: one that lies past its end
// is refused when the stream is opened, with the file and the range named.
TEST_F(BundleOnDisk, stream_data_past_the_end_of_the_companion_is_refused)
{
	datagen::BundleContents one;
	one.records.push_back({RAW_ID, datagen::id64("first"), {{0, Bytes{'1'}, Bytes{'s', '0'}}}});
	Bytes stream = datagen::bundle_stream(one);
	// Byte 296 of the decompressed stream. These offsets hold only for a bundle with a single
	// record, because the table of contents in front grows with the number of records.
	const size_t stream_offset_word = 4 + 256 + 16 + 16 + 4;
	// The word is little-endian and was 0 for the first stream, so changing its lowest byte makes
	// the offset exactly 100.
	stream[stream_offset_word] = 100;
	// The version word 0xF0000004 in little-endian order. It stands in front of the compressed
	// segments and is not compressed itself.
	Bytes file{0x04, 0x00, 0x00, 0xf0};
	datagen::put_bytes(file, datagen::compress_segments(stream, datagen::SegmentMode::AUTOMATIC));
	ASSERT_TRUE(datagen::write_file(dir / "b", file));
	ASSERT_TRUE(datagen::write_file(dir / "b.stream", Bytes{'s', '0'}));

	FileSystem fs(dir.c_str(), FileSystem::FORCE_LOCAL);
	Bundle bundle(fs, "b", "b.stream");
	Array<ResourceLocator> resources(a);
	bundle.open(resources);
	// open_next passes the offset on without looking at the companion file, so nothing fails here
	// yet.
	Bundle::OpenResult r = bundle.open_next(IdString64("raw_test"), IdString64("first"));
	EXPECT_EQ(100u, r.stream_offset);
	bundle.close();
	Error<InputArchive> opened = bundle.open_stream(r.stream_offset, r.stream_size).archive();
	// Unlike damage in the bundle itself, a bad stream range comes back as an error value and the
	// process goes on.
	ASSERT_TRUE(opened.is_error());
	EXPECT_STREQ("Stream data of 2 bytes at 100 runs past the end of b.stream (2 bytes)", opened.error());
	// The last byte of the file is still in range.
	Error<InputArchive> last = bundle.open_stream(1, 1).archive();
	ASSERT_TRUE(last.is_some());
}

// The file queue starts inside each dying statement: a forked child has none
// of its parent's threads.
class BundleBadData : public testing::Test {
protected:
	// Passing false keeps the world from starting the file queue; the dying statements start it
	// themselves.
	BundleBadData() : world(false) {}

	// Writes no companion file, since none of these tests opens a stream.
	void write(const datagen::BundleContents& contents, datagen::SegmentMode mode = datagen::SegmentMode::AUTOMATIC,
	           const datagen::BundleFaults& faults = {})
	{
		datagen::BundleFiles files = datagen::write_bundle(contents, mode, faults);
		ASSERT_TRUE(datagen::write_file(world.dir / "b", files.bundle));
	}
	// Takes a decompressed stream that a test has altered and wraps it in a valid version word and
	// valid segments. The reader then gets past the outer layer and meets the damage where the
	// test put it.
	void write_stream(const Bytes& stream)
	{
		Bytes file{0x04, 0x00, 0x00, 0xf0};
		Bytes segments = datagen::compress_segments(stream, datagen::SegmentMode::AUTOMATIC);
		file.insert(file.end(), segments.begin(), segments.end());
		ASSERT_TRUE(datagen::write_file(world.dir / "b", file));
	}
	// The body of the dying statements. The file queue must run before the bundle is opened. If
	// nothing fails it returns normally, which EXPECT_EXIT counts as a failure of the test.
	void open_and_find(const char* wanted)
	{
		world.start_file_queue();
		FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
		Bundle bundle(fs, "b", "b.stream");
		Array<ResourceLocator> resources(memory_globals::default_allocator());
		bundle.open(resources);
		bundle.open_next(IdString64("raw_test"), IdString64(wanted));
	}

	resource_test::ResourceWorld world;
};

TEST_F(BundleBadData, header_and_lookup_faults)
{
	datagen::BundleFaults version;
	// One below the version the reader accepts: 0xF0000003 is the 4026531843 in the message.
	version.version = 0xF0000003u;
	write(sample(), datagen::SegmentMode::AUTOMATIC, version);
	EXPECT_EXIT(open_and_find("first"), testing::ExitedWithCode(1),
	            "\\[Context\\] Loading b\n.*Assertion failed: version == VERSION\n\nVersion mismatch in bundle b expected "
	            "4026531844 found 4026531843");

	write(sample());
	// Messages give resources as hashes, so the pattern takes whatever sixteen hex digits stand
	// there.
	EXPECT_EXIT(open_and_find("absent"), testing::ExitedWithCode(1),
	            "Failed finding resource #ID\\[[0-9a-f]{16}\\] #ID\\[[0-9a-f]{16}\\] in bundle");
	// Without a preference order only variants without properties qualify.
	datagen::BundleContents only_x;
	only_x.property_slots = {datagen::id64("X")};
	only_x.records.push_back({RAW_ID, datagen::id64("first"), {{1, Bytes{'x'}, {}}}});
	write(only_x);
	EXPECT_EXIT(open_and_find("first"), testing::ExitedWithCode(1), "Assertion failed: best_score >= 0\n\nNo property match for");

	FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
	// The length is checked in the constructor, before a file is touched, so this needs neither a
	// file queue nor a bundle on disk.
	EXPECT_EXIT(Bundle(fs, "0123456789012345678901234567890123456789012345678", "s"), testing::ExitedWithCode(1),
	            "Assertion failed: strlen\\(name\\)\\+1 <= MAX_BUNDLE_NAME_LENGTH");
}

// A bundle name holds 31 characters; its stream name the same and ".stream".
TEST_F(BundleBadData, names_fit_their_fields)
{
	FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
	// The longest names that fit: with their terminators they take 32 and 39 bytes. One more
	// character in either must trip its own assertion.
	const std::string name31(31, 'n');
	const std::string stream38 = name31 + ".stream";
	{
		Bundle fits(fs, name31.c_str(), stream38.c_str());
		EXPECT_STREQ(name31.c_str(), fits.name());
	}
	EXPECT_EXIT(Bundle(fs, (name31 + "n").c_str(), "s"), testing::ExitedWithCode(1),
	            "Assertion failed: strlen\\(name\\)\\+1 <= MAX_BUNDLE_NAME_LENGTH");
	EXPECT_EXIT(Bundle(fs, "b", (stream38 + "s").c_str()), testing::ExitedWithCode(1),
	            "Assertion failed: strlen\\(stream_name\\)\\+1 <= MAX_STREAM_NAME_LENGTH");
}

TEST_F(BundleBadData, sizes_are_checked_before_use)
{
	datagen::BundleFaults cut;
	// The cut comes well after the four bytes of the version, so the version check passes and it
	// is the segment data that runs out.
	cut.truncate_at = 40;
	write(sample(), datagen::SegmentMode::ZLIB, cut);
	EXPECT_EXIT(open_and_find("first"), testing::ExitedWithCode(1), "File truncated");

	datagen::BundleFaults segment_size;
	// More than the decompression buffer holds, so the size has to be refused before data is read
	// into the buffer.
	segment_size.segment_size_of_first = 70000;
	write(sample(), datagen::SegmentMode::AUTOMATIC, segment_size);
	EXPECT_EXIT(open_and_find("first"), testing::ExitedWithCode(1),
	            "Assertion failed: size <= COMPRESS_BUFFER_SIZE\n\nInvalid decompression size");

	// Counts and sizes inside the stream are checked against what it holds.
	datagen::BundleContents one;
	one.records.push_back({RAW_ID, datagen::id64("first"), {{0, Bytes{'1'}, {}}}});
	Bytes many_entries = datagen::bundle_stream(one);
	// The stream starts with the entry count, lowest byte first. Changing the fourth byte turns 1
	// into 0x7f000001, the 2130706433 of the message.
	many_entries[3] = 0x7f;
	write_stream(many_entries);
	EXPECT_EXIT(open_and_find("first"), testing::ExitedWithCode(1),
	            "Element count 2130706433 larger than the [0-9]+ bytes left in the archive");
	Bytes huge_variant = datagen::bundle_stream(one);
	const size_t size_word = 4 + 256 + 16 + 16 + 8 + 4;
	// Sets the top byte of the variant's size, so 1 becomes 0xff000001, almost 4 GiB in a stream
	// of a few hundred bytes.
	huge_variant[size_word + 3] = 0xff;
	write_stream(huge_variant);
	EXPECT_EXIT(open_and_find("first"), testing::ExitedWithCode(1),
	            "Variant sizes of #ID\\[[0-9a-f]{16}\\] #ID\\[[0-9a-f]{16}\\] run past the end of the bundle");
}

TEST_F(BundleBadData, stream_data_past_4_gib_is_refused)
{
	// The offsets add up in 64 bits; kept in 32 they would wrap to the file's start.
	datagen::BundleContents one;
	one.records.push_back({RAW_ID, datagen::id64("first"), {{0, Bytes{'1'}, Bytes{'s', '0'}}}});
	Bytes stream = datagen::bundle_stream(one);
	const size_t stream_offset_word = 4 + 256 + 16 + 16 + 4;
	// Gives the offset 4294967295. With the 2 bytes of stream data the end is 4294967297, one past
	// 4 GiB; in 32 bits it would wrap to 1 and pass for a valid range.
	for (int i = 0; i < 4; ++i)
		stream[stream_offset_word + i] = 0xff;
	write_stream(stream);
	EXPECT_EXIT(open_and_find("first"), testing::ExitedWithCode(1),
	            "Assertion failed: stream_offset \\+ stream_size <= 4 GiB\n\nStream data of #ID\\[[0-9a-f]{16}\\] "
	            "#ID\\[[0-9a-f]{16}\\] \\(2 bytes at 4294967295\\) runs past 4 GiB");
}

TEST_F(BundleBadData, folder_in_place_of_the_bundle_is_named)
{
	// On POSIX systems a folder can be opened for reading and only the read fails, so a successful
	// open doesn't prove that the bundle is a file.
	ASSERT_EQ(0, mkdir((world.dir / "b").c_str(), 0700));
	EXPECT_EXIT(open_and_find("first"), testing::ExitedWithCode(1),
	            "\\[Context\\] Loading b\n.*Cannot obtain value from Error<T> with error state: 'Cannot open input "
	            "'[^']*/b': it is a folder'");
}

// A bundle fuzzer input that hung the walk: with a few bytes left, the record
// reads are refused without moving on, and open_next and skip_at_position read
// the same bytes for ever wherever assertions return. Its first byte is even:
// the rest is the decompressed stream, wrapped in stored segments.
TEST_F(BundleBadData, a_record_cut_short_ends_the_walk_where_assertions_return)
{
	const Bytes input = datagen::from_hex(
	    "0a040000000000000000020002020000001c000000000000000000000000000000000000000000000000001000000000"
	    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
	    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
	    "000000000000000000000000000000000000000000000000000000100000000000000000000000000000000000000000"
	    "000000000000000000000000000000000000000500000000000000000000000000000000000000000000000000000000"
	    "00000000000000007f00000000000000000000ffffffffffffffff000000000000000000000000001c00000000000000"
	    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
	    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000202000000");
	write_stream(Bytes(input.begin() + 1, input.end()));
	// REPORT makes assertions print and return, so the walk has to end by itself. A child stopped
	// by the alarm dies of a signal and has no exit code, which fails the check for code 0. The
	// loop is capped at 64 entries in case the damaged table lists many. _exit leaves without
	// running destructors, and the pattern wants the report of the refused read to come before the
	// closing "walked 4".
	EXPECT_EXIT(
	    {
		    // A walk that never ends is stopped by the alarm and fails the test.
		    alarm(30);
		    test::ScopedConsole console;
		    error_internal::set_error_strategy(error_internal::REPORT);
		    world.start_file_queue();
		    FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
		    Bundle bundle(fs, "b", "b.stream");
		    Array<ResourceLocator> resources(memory_globals::default_allocator());
		    bundle.open(resources);
		    for (unsigned i = 0; i < resources.size() && i < 64; ++i)
			    bundle.open_next(resources[i].type, resources[i].name);
		    bundle.close();
		    fprintf(stderr, "walked %u\n", resources.size());
		    fflush(stderr);
		    _exit(0);
	    },
	    testing::ExitedWithCode(0), "Reading past end of archive: [0-9]+ bytes at [0-9]+ of [0-9]+.*walked 4\n$");
}

TEST_F(BundleOnDisk, empty_bundle_has_no_entries)
{
	// No records at all is a valid bundle: it opens, adds nothing to the array and can be closed
	// without a single open_next.
	write(datagen::BundleContents{});
	FileSystem fs(dir.c_str(), FileSystem::FORCE_LOCAL);
	Bundle bundle(fs, "b", "b.stream");
	Array<ResourceLocator> resources(a);
	bundle.open(resources);
	EXPECT_EQ(0u, resources.size());
	bundle.close();
}
