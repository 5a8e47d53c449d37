#include "foundation/compression/compression.h"
#include "foundation/compression/segment_compressed_file_input_buffer.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/raw_resource.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace kelvaron;

namespace {

// Reads a segment container from memory through the segment buffer.
class Segments {
public:
	explicit Segments(const datagen::Bytes& container) : _bytes(container)
	{
		Allocator& a = memory_globals::default_allocator();
		_file = InputArchive(SharedPtr<InputBuffer>(a.make_new<MemoryInputBuffer>(_bytes.data(), unsigned(_bytes.size())), a));
		_stream = a.make_new<SegmentCompressedFileInputBuffer>(_file, a);
		_archive = InputArchive(SharedPtr<InputBuffer>(_stream, a));
	}
	InputArchive& archive() { return _archive; }
	SegmentCompressedFileInputBuffer& stream() { return *_stream; }

private:
	datagen::Bytes _bytes;
	InputArchive _file;
	SegmentCompressedFileInputBuffer* _stream;
	InputArchive _archive;
};

datagen::Bytes read_all(InputArchive& a)
{
	datagen::Bytes out(static_cast<size_t>(a.size()));
	unsigned at = 0;
	while (at < out.size()) {
		unsigned n = out.size() - at < 1000 ? unsigned(out.size() - at) : 1000u;
		a.read(out.data() + at, n);
		at += n;
	}
	return out;
}

uint32_t segment_size_at(const datagen::Bytes& container, size_t at)
{
	return container[at] | container[at + 1] << 8 | container[at + 2] << 16 | uint32_t(container[at + 3]) << 24;
}

void set_segment_size_at(datagen::Bytes& container, size_t at, uint32_t size)
{
	for (int i = 0; i < 4; ++i)
		container[at + i] = static_cast<uint8_t>(size >> (8 * i));
}

datagen::Bytes zlib_of(const datagen::Bytes& raw)
{
	uLongf n = compressBound(static_cast<uLong>(raw.size()));
	datagen::Bytes out(n);
	compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6);
	out.resize(n);
	return out;
}

// The text of the corrupt-data box as a pattern.
std::string corrupt_block(int block, uint32_t size, int code)
{
	return "Corrupt game data in block: " + std::to_string(block) + ", size: " + std::to_string(size) +
	       ".\nError: " + std::to_string(code) + ".\nTry reinstalling the game.";
}

}  // namespace

TEST(SegmentCompressed, reads_every_layout_back)
{
	struct Case {
		const char* name;
		size_t size;
		datagen::SegmentMode mode;
		bool compressible;
	};
	const Case cases[] = {
	    {"one stored segment", 65536, datagen::SegmentMode::STORED, false},
	    {"two stored segments", 131072, datagen::SegmentMode::STORED, false},
	    {"stored then zlib", 70000, datagen::SegmentMode::AUTOMATIC, false},
	    {"short stored last block", 65636, datagen::SegmentMode::STORED, false},
	    {"zlib only", 300000, datagen::SegmentMode::ZLIB, true},
	    {"tiny", 300, datagen::SegmentMode::ZLIB, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		datagen::Bytes raw = datagen::pattern(c.size, 7);
		if (c.compressible)
			for (size_t i = 0; i < raw.size(); ++i)
				raw[i] = static_cast<uint8_t>((i / 100) & 0x3f);
		Segments s(datagen::compress_segments(raw, c.mode));
		EXPECT_EQ(int64_t(c.size), s.archive().size());
		EXPECT_EQ(raw, read_all(s.archive()));
	}
}

// Every 64 KiB block either compresses well or not at all, so the segments
// alternate between zlib and stored and one inflate state serves many streams.
TEST(SegmentCompressed, alternating_zlib_and_stored_segments_read_back)
{
	datagen::Bytes raw = datagen::pattern(7 * 65536 + 500, 11);
	for (size_t i = 0; i < raw.size(); ++i)
		if ((i / 65536) % 2 == 0)
			raw[i] = static_cast<uint8_t>((i / 37) & 0x1f);
	datagen::Bytes container = datagen::compress_segments(raw, datagen::SegmentMode::AUTOMATIC);
	// Segment sizes in file order: zlib ones are short, stored ones 65536; the
	// short last block is always a zlib stream.
	std::vector<uint32_t> sizes;
	for (size_t at = 8; at + 4 <= container.size();) {
		uint32_t n = segment_size_at(container, at);
		sizes.push_back(n);
		at += 4 + n;
	}
	ASSERT_EQ(8u, sizes.size());
	for (size_t i = 0; i < sizes.size(); ++i)
		EXPECT_EQ(i % 2 == 1 && i + 1 < sizes.size(), sizes[i] == 65536) << "segment " << i;

	// Two readers at once, reading in turns, each keep their own state.
	Segments first(container), second(container);
	datagen::Bytes a(raw.size()), b(raw.size());
	for (size_t at = 0; at < raw.size();) {
		unsigned n = raw.size() - at < 5000 ? unsigned(raw.size() - at) : 5000u;
		first.archive().read(a.data() + at, n);
		second.archive().read(b.data() + at, n);
		at += n;
	}
	EXPECT_EQ(raw, a);
	EXPECT_EQ(raw, b);
}

TEST(SegmentCompressed, skipping_forward_and_refusing_to_rewind)
{
	datagen::Bytes raw = datagen::pattern(200000, 3);
	Segments s(datagen::compress_segments(raw, datagen::SegmentMode::AUTOMATIC));
	InputArchive& a = s.archive();
	a.set_position(150000);
	uint8_t b[4];
	a.read(b, 4);
	EXPECT_EQ(raw[150000], b[0]);
	EXPECT_EQ(raw[150003], b[3]);
	EXPECT_EXIT(
	    {
		    s.stream().set_position(10);
	    },
	    testing::ExitedWithCode(1), "Cannot rewind compressed archive");
}

TEST(SegmentCompressed, reading_past_the_end_is_reported)
{
	datagen::Bytes raw = datagen::pattern(65536, 1);
	Segments s(datagen::compress_segments(raw, datagen::SegmentMode::STORED));
	read_all(s.archive());
	EXPECT_EXIT(s.stream().flush(1), testing::ExitedWithCode(1), "Reading past end of file");
}

TEST(SegmentCompressed, broken_containers)
{
	datagen::Bytes raw = datagen::pattern(100000, 5);
	auto open = [](datagen::Bytes bytes) { Segments s(bytes); read_all(s.archive()); };

	datagen::Bytes big_size = datagen::compress_segments(raw, datagen::SegmentMode::AUTOMATIC);
	big_size[8] = 0x01;
	big_size[9] = 0x00;
	big_size[10] = 0x01;  // 65537
	EXPECT_EXIT(open(big_size), testing::ExitedWithCode(1), "Assertion failed: size <= COMPRESS_BUFFER_SIZE\n\nInvalid decompression size");

	datagen::Bytes truncated = datagen::compress_segments(raw, datagen::SegmentMode::AUTOMATIC);
	truncated.resize(truncated.size() - 10);
	EXPECT_EXIT(open(truncated), testing::ExitedWithCode(1), "File truncated, could not read [0-9]+ bytes at [0-9]+, total: [0-9]+ ");

	datagen::Bytes stub = datagen::compress_segments(raw, datagen::SegmentMode::AUTOMATIC);
	stub.resize(12 + 65536 + 3);
	EXPECT_EXIT(open(stub), testing::ExitedWithCode(1), "File truncated\n");

	// Corrupt data ends the program through the message box, whose text names
	// the buffer, the segment's size and zlib's code, without a report line.
	datagen::Bytes compressible(100000);
	for (size_t i = 0; i < compressible.size(); ++i)
		compressible[i] = static_cast<uint8_t>(i % 7);
	datagen::Bytes flipped = datagen::compress_segments(compressible, datagen::SegmentMode::ZLIB);
	flipped[30] ^= 0xff;
	EXPECT_EXIT(open(flipped), testing::ExitedWithCode(1),
	            "^Error\n\n" + corrupt_block(0, segment_size_at(flipped, 8), -3) + "\n$");

	// A segment that inflates short is corrupt, never stale bytes served as data.
	datagen::BundleFaults faults;
	faults.short_first_segment = true;
	datagen::Bytes short_first = datagen::compress_segments(compressible, datagen::SegmentMode::ZLIB, 6, faults);
	EXPECT_EXIT(open(short_first), testing::ExitedWithCode(1),
	            "^Error\n\n" + corrupt_block(0, segment_size_at(short_first, 8), -3) + "\n$");
}

// One rule for stored and zlib segments: a segment is needed only while the
// stream is not complete, and gives exactly the bytes expected of it with
// nothing after its zlib stream's end.
TEST(SegmentCompressed, one_rule_for_stored_and_zlib_segments)
{
	datagen::Bytes compressible(300);
	for (size_t i = 0; i < compressible.size(); ++i)
		compressible[i] = static_cast<uint8_t>(i % 5);
	const datagen::Bytes one_zlib = datagen::compress_segments(compressible, datagen::SegmentMode::ZLIB);
	const uint32_t zlib_size = segment_size_at(one_zlib, 8);
	auto open = [](datagen::Bytes bytes) { Segments s(bytes); read_all(s.archive()); };

	struct Case {
		const char* name;
		datagen::Bytes container;
		std::string message;
	};
	std::vector<Case> cases;

	// Loaded at once as the read-ahead segment, in buffer 1.
	datagen::Bytes extra_stored = one_zlib;
	datagen::put_u32(extra_stored, 65536);
	datagen::put_bytes(extra_stored, datagen::pattern(65536, 2));
	cases.push_back({"extra stored segment", extra_stored, corrupt_block(1, 65536, -3)});

	datagen::Bytes extra_zlib = one_zlib;
	datagen::put_bytes(extra_zlib, one_zlib.data() + 8, one_zlib.size() - 8);
	cases.push_back({"extra zlib segment", extra_zlib, corrupt_block(1, zlib_size, -3)});

	// A zlib stream of nothing still is a segment the stream does not need.
	datagen::Bytes extra_empty = one_zlib;
	datagen::Bytes empty = zlib_of({});
	datagen::put_u32(extra_empty, static_cast<uint32_t>(empty.size()));
	datagen::put_bytes(extra_empty, empty);
	cases.push_back({"extra empty zlib segment", extra_empty, corrupt_block(1, uint32_t(empty.size()), -3)});

	datagen::Bytes trailing = datagen::compress_segments(compressible, datagen::SegmentMode::ZLIB);
	trailing.push_back(0x00);
	trailing.push_back(0x00);
	set_segment_size_at(trailing, 8, zlib_size + 2);
	cases.push_back({"bytes after the zlib stream", trailing, corrupt_block(0, zlib_size + 2, -3)});

	// A stream cut short keeps zlib's own code for it in the message.
	datagen::Bytes cut = one_zlib;
	cut.resize(cut.size() - 6);
	set_segment_size_at(cut, 8, zlib_size - 6);
	cases.push_back({"zlib stream cut short", cut, corrupt_block(0, zlib_size - 6, -5)});

	// The first segment is stored with the whole 64 KiB, the second ends the
	// stream at 65636 bytes; a third after it is one too many.
	datagen::Bytes two = datagen::compress_segments(datagen::pattern(65636, 4), datagen::SegmentMode::STORED);
	datagen::put_u32(two, 65536);
	datagen::put_bytes(two, datagen::pattern(65536, 5));
	cases.push_back({"stored segment after a padded stored last block", two, corrupt_block(0, 65536, -3)});

	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EXIT(open(c.container), testing::ExitedWithCode(1), "^Error\n\n" + c.message + "\n$");
	}

	// The same stream without the extra segment reads back, a padded stored
	// last block included.
	Segments whole(one_zlib);
	EXPECT_EQ(compressible, read_all(whole.archive()));
}

// Where reports return (a fuzzer's strategy), the box returns too: the segment
// is marked failed and every read of it is refused, without ending the run.
TEST(SegmentCompressed, corrupt_segment_is_refused_and_reading_goes_on_where_reports_return)
{
	datagen::Bytes compressible(100000);
	for (size_t i = 0; i < compressible.size(); ++i)
		compressible[i] = static_cast<uint8_t>(i % 7);
	datagen::Bytes flipped = datagen::compress_segments(compressible, datagen::SegmentMode::ZLIB);
	flipped[30] ^= 0xff;
	EXPECT_EXIT(
	    {
		    test::ScopedConsole console;
		    error_internal::set_error_strategy(error_internal::REPORT);
		    Segments s(flipped);
		    uint8_t b[16];
		    s.archive().read(b, sizeof(b));
		    fprintf(stderr, "read returned\n");
		    fflush(stderr);
		    _exit(0);
	    },
	    testing::ExitedWithCode(0),
	    "Corrupt game data in block: 0, .*Assertion failed: result == Z_OK\n\nFailed to decompress zlib stream. "
	    "Result: -3.*Failed to decompress segment.*read returned\n$");
}

TEST(Compression, memory_block_round_trip)
{
	char src[5000];
	for (int i = 0; i < 5000; ++i)
		src[i] = static_cast<char>(i % 13);
	char packed[6000];
	unsigned n = compression::compress(packed, sizeof(packed), src, sizeof(src));
	EXPECT_GT(n, 0u);
	EXPECT_LT(n, 5000u);
	char back[5000];
	compression::uncompress(back, sizeof(back), packed, n);
	EXPECT_EQ(0, memcmp(src, back, sizeof(src)));
	char tiny[4];
	EXPECT_EXIT(compression::compress(tiny, sizeof(tiny), src, sizeof(src)), testing::ExitedWithCode(1),
	            "Assertion failed: err == Z_STREAM_END");
}
