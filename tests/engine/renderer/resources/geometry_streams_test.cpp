/*
 * Checks how vertex streams, index streams and vertex declarations are read from an archive, and
 * how vertex and index bytes are endian-swapped in place. For the reading tests, datagen builds a
 * record as bytes, Reader appends a marker and opens an archive over them, and the object is read
 * before the marker. The swap tests fill a byte array or raw buffer, describe it with a stream and
 * compare the bytes afterwards. Broken input is run in child processes, once with assertions that
 * end the process and once with reports that return.
 */
#include "engine/renderer/resources/index_stream.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/geometry_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace kelvaron;

namespace {

using datagen::Bytes;
using datagen::VertexChannel;

// An archive over the bytes followed by a marker word, so that a test can
// check where reading stopped.
struct Reader {
	explicit Reader(Bytes bytes) : data(std::move(bytes))
	{
		// The marker must be appended before data() and size() are taken below, because growing
		// the vector can move its bytes and changes its length.
		datagen::put_u32(data, 0xFEEDu);
		Allocator& a = memory_globals::default_allocator();
		SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(data.data(), static_cast<unsigned>(data.size())),
		                              a);
		archive = InputArchive(buffer);
	}
	// Reads the next four bytes, so it belongs after the record has been read. It yields 0xFEED
	// only if that read consumed exactly its own bytes.
	unsigned marker()
	{
		unsigned m = 0;
		archive & m;
		return m;
	}
	// Declared before the archive, so the bytes are destroyed after it.
	Bytes data;
	InputArchive archive;
};

VertexDeclaration read_declaration(const Bytes& bytes, unsigned* marker = nullptr)
{
	Reader r(bytes);
	VertexDeclaration vd;
	// Set before the read so that a test can tell whether reading a record leaves the handle
	// alone.
	vd.render_resource_handle = 0x09000004;
	r.archive & vd;
	if (marker)
		*marker = r.marker();
	return vd;
}

}  // namespace

TEST(GeometryStreams, stream_records_fill_only_their_fields)
{
	// The four values come back as validity UPDATABLE, stream type ARRAY, 16 vertices and a stride
	// of 32.
	Reader r(datagen::vertex_stream_record(1, 0, 16, 32));
	Array<char> data(memory_globals::default_allocator());
	VertexStream vs;
	// The data pointer and the version are not part of the record; they are set first because the
	// read must leave both as they were.
	vs.vertex_data = &data;
	vs.version = 3;
	r.archive & vs;
	EXPECT_EQ(geometry::UPDATABLE, vs.validity);
	EXPECT_EQ(geometry::ARRAY, vs.stream_type);
	EXPECT_EQ(16u, vs.vertices);
	EXPECT_EQ(32u, vs.stride);
	EXPECT_EQ(3u, vs.version);
	EXPECT_EQ(&data, vs.vertex_data);
	EXPECT_EQ(RenderResource::VERTEX_STREAM, vs.type);
	EXPECT_EQ(RenderResource::NOT_INITIALIZED, vs.render_resource_handle);
	EXPECT_EQ(0xFEEDu, r.marker());

	// Here 2, 1, 1, 6 come back as DYNAMIC, RAW, INDEX32 and six indices.
	Reader ri(datagen::index_stream_record(2, 1, 1, 6));
	IndexStream is;
	ri.archive & is;
	EXPECT_EQ(geometry::DYNAMIC, is.validity);
	EXPECT_EQ(geometry::RAW, is.stream_type);
	EXPECT_EQ(IndexStream::INDEX32, is.format);
	EXPECT_EQ(6u, is.indices);
	EXPECT_EQ(0xFEEDu, ri.marker());
}

TEST(GeometryStreams, a_declaration_record_lists_its_channels)
{
	unsigned marker = 0;
	VertexDeclaration vd = read_declaration(
	    datagen::vertex_declaration_record({{geometry::VC_POSITION, geometry::CT_FLOAT3, 0, 0, 0},
	                                        {geometry::VC_TEXCOORD, geometry::CT_HALF2, 1, 2, 1}}),
	    &marker);
	// This has to be an ASSERT: the lines below index channels[1], which means nothing if fewer
	// channels were read.
	ASSERT_EQ(2u, vd.n_channels);
	EXPECT_EQ(geometry::VC_TEXCOORD, vd.channels[1].component);
	EXPECT_EQ(geometry::CT_HALF2, vd.channels[1].type);
	EXPECT_EQ(1u, vd.channels[1].set);
	EXPECT_EQ(2u, vd.channels[1].stream);
	EXPECT_TRUE(vd.channels[1].instance);
	EXPECT_FALSE(vd.channels[0].instance);
	EXPECT_EQ(0x09000004u, vd.render_resource_handle);
	EXPECT_EQ(0xFEEDu, marker);

	// Building from a count and a channel array must also set the resource type, without any
	// archive involved.
	VertexDeclaration copy(2, vd.channels);
	EXPECT_EQ(2u, copy.n_channels);
	EXPECT_EQ(RenderResource::VERTEX_DECLARATION, copy.type);
	EXPECT_EQ(geometry::CT_FLOAT3, copy.channels[0].type);
}

TEST(GeometryStreams, channel_tables)
{
	using namespace geometry;
	struct Case {
		ChannelType type;
		unsigned size;
		unsigned elements;
	};
	// Size is in bytes for the whole channel, so CT_SHORT3 is 3 * 2 = 6. The packed
	// CT_FLOAT3_CMP_11_11_10 fits in 4 bytes and is expected to report 4 elements.
	const Case cases[] = {{CT_FLOAT1, 4, 1}, {CT_FLOAT3, 12, 3},  {CT_FLOAT4, 16, 4},
	                      {CT_UBYTE4, 4, 4}, {CT_SHORT3, 6, 3},   {CT_INT4, 16, 4},
	                      {CT_FLOAT3_CMP_11_11_10, 4, 4},         {CT_HALF1, 2, 1}, {CT_HALF4, 8, 4}};
	for (const Case& c : cases) {
		EXPECT_EQ(c.size, channel_size(c.type)) << c.type;
		EXPECT_EQ(c.elements, channel_elements(c.type)) << c.type;
	}
	// CT_UNKNOWN is not below CT_COUNT, so asking for its size ends the process; hence the child
	// process of EXPECT_EXIT.
	EXPECT_EXIT(channel_size(CT_UNKNOWN), testing::ExitedWithCode(1),
	            "Assertion failed: type < CT_COUNT\n\nUnknown vertex channel type 18");
}

TEST(GeometryStreams, vertex_data_is_swapped_channel_by_channel)
{
	// The three channels lie one after another in stream 0, at byte offsets 0, 12 and 16 of each
	// vertex.
	VertexDeclaration::Channel channels[3] = {{geometry::VC_POSITION, geometry::CT_FLOAT3, 0, 0, false},
	                                          {geometry::VC_COLOR, geometry::CT_UBYTE4, 0, 0, false},
	                                          {geometry::VC_TEXCOORD, geometry::CT_HALF2, 0, 0, false}};
	VertexDeclaration vd(3, channels);
	Array<char> data(memory_globals::default_allocator());
	data.resize(40);  // two vertices of 12 + 4 + 4 bytes
	for (unsigned i = 0; i < 40; ++i)
		data[i] = static_cast<char>(i);
	VertexStream vs(geometry::STATIC, 2, 20, &data);
	endian_swap_vertex_data(vs, vd);
	// The swap unit depends on the channel type: each float is reversed over 4 bytes, the four
	// UBYTE4 bytes as a single word (12..15 become 15..12), and each half over 2 bytes. The second
	// vertex starts at 20, so its values are these plus 20.
	const unsigned char expected[20] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 17, 16, 19, 18};
	for (unsigned v = 0; v < 2; ++v)
		for (unsigned i = 0; i < 20; ++i)
			EXPECT_EQ(expected[i] + 20 * v, static_cast<unsigned char>(data[20 * v + i])) << v << " " << i;

	// A raw stream is swapped at its pointer.
	unsigned char raw[4] = {1, 2, 3, 4};
	VertexDeclaration::Channel one = {geometry::VC_POSITION, geometry::CT_SHORT2, 0, 0, false};
	VertexStream rs;
	// The stream type decides which pointer is used, so it has to be set together with raw_data.
	rs.stream_type = geometry::RAW;
	rs.raw_data = raw;
	rs.vertices = 1;
	endian_swap_vertex_data(rs, VertexDeclaration(1, &one));
	EXPECT_EQ((std::vector<unsigned char>{2, 1, 4, 3}), std::vector<unsigned char>(raw, raw + 4));
}

TEST(GeometryStreams, index_data_is_swapped_index_by_index)
{
	Array<char> data(memory_globals::default_allocator());
	data.resize(8);
	for (unsigned i = 0; i < 8; ++i)
		data[i] = static_cast<char>(i);
	IndexStream is;
	is.stream_type = geometry::ARRAY;
	is.index_data = &data;
	is.format = IndexStream::INDEX16;
	// Three 16-bit indices cover 6 of the 8 bytes, so the last two, 6 and 7, must stay in place.
	is.indices = 3;
	endian_swap_index_data(is);
	EXPECT_EQ((std::vector<char>{1, 0, 3, 2, 5, 4, 6, 7}), std::vector<char>(data.begin(), data.end()));
	// This swap works on the result of the previous one: 1 0 3 2 becomes 2 3 0 1, and 5 4 6 7
	// becomes 7 6 4 5.
	is.format = IndexStream::INDEX32;
	is.indices = 2;
	endian_swap_index_data(is);
	EXPECT_EQ((std::vector<char>{2, 3, 0, 1, 7, 6, 4, 5}), std::vector<char>(data.begin(), data.end()));
}

TEST(GeometryStreamsDeathTest, broken_records_and_short_data_are_reported)
{
	std::vector<VertexChannel> seventeen(17, VertexChannel{0, 0, 0, 0, 0});
	EXPECT_EXIT(read_declaration(datagen::vertex_declaration_record(seventeen)), testing::ExitedWithCode(1),
	            "Assertion failed: n <= MAX_CHANNELS\n\nVertex declaration with 17 channels, at most 16 are supported");
	// Channel 0 has a known type and passes, so the message has to name channel 1. The brackets
	// are escaped because the expected text is a regular expression.
	EXPECT_EXIT(read_declaration(datagen::vertex_declaration_record({{0, 2, 0, 0, 0}, {0, 18, 0, 0, 0}})),
	            testing::ExitedWithCode(1),
	            "Assertion failed: channels\\[i\\].type < geometry::CT_COUNT\n\n"
	            "Vertex declaration channel 1 has unknown type 18");

	VertexDeclaration::Channel wide = {geometry::VC_POSITION, geometry::CT_FLOAT4, 0, 0, false};
	Array<char> data(memory_globals::default_allocator());
	// The 20 bytes serve both cases below: two vertices need 2 * 16 = 32 bytes, and six indices
	// need 6 * 4 = 24.
	data.resize(20);
	VertexStream vs(geometry::STATIC, 2, 16, &data);
	EXPECT_EXIT(endian_swap_vertex_data(vs, VertexDeclaration(1, &wide)), testing::ExitedWithCode(1),
	            "Assertion failed: vertices \\* vertex size <= data size\n\n"
	            "Vertex data of 20 bytes is too short for 2 vertices of 16 bytes");
	IndexStream is;
	is.stream_type = geometry::ARRAY;
	is.index_data = &data;
	is.format = IndexStream::INDEX32;
	is.indices = 6;
	EXPECT_EXIT(endian_swap_index_data(is), testing::ExitedWithCode(1),
	            "Assertion failed: indices \\* index size <= data size\n\n"
	            "Index data of 20 bytes is too short for 6 indices of 4 bytes");
}

// Each returning report gives a console two seconds: one process for all.
TEST(GeometryStreamsDeathTest, slow_refused_records_leave_no_channels_and_read_on)
{
	// Runs in the child process of EXPECT_EXIT, where a failed EXPECT would not reach the parent.
	// The outcome is therefore printed to stderr, which the parent matches.
	auto check = [] {
		// While this is in scope a failed assertion returns to its caller, so the code that
		// follows a refusal is exercised too.
		test::ScopedReturningReports reports;
		std::vector<VertexChannel> seventeen(17, VertexChannel{0, 0, 0, 0, 0});
		unsigned after_many = 0, after_unknown = 0, after_huge = 1;
		VertexDeclaration many = read_declaration(datagen::vertex_declaration_record(seventeen), &after_many);
		VertexDeclaration unknown =
		    read_declaration(datagen::vertex_declaration_record({{0, 2, 0, 0, 0}, {0, 99, 0, 0, 0}}), &after_unknown);
		// A count far past the data: nothing is skipped beyond the end.
		VertexDeclaration huge = read_declaration(datagen::vertex_declaration_record({}, 0x10000000u), &after_huge);
		// The unknown case has a valid channel before the bad one, yet the declaration must end up
		// with none rather than with the first.
		bool refused = many.n_channels == 0 && unknown.n_channels == 0 && huge.n_channels == 0;
		// Refused channels still have to be skipped in the archive, otherwise the marker would be
		// read from the middle of them.
		bool placed = after_many == 0xFEEDu && after_unknown == 0xFEEDu && after_huge == 0xFEEDu;
		// Short data is left unswapped.
		Array<char> data(memory_globals::default_allocator());
		// One vertex needs 16 bytes and only 4 exist. Swapping even the first float would move the
		// 1 from index 0 to index 3.
		data.resize(4);
		data[0] = 1;
		VertexDeclaration::Channel wide = {geometry::VC_POSITION, geometry::CT_FLOAT4, 0, 0, false};
		VertexStream vs(geometry::STATIC, 1, 16, &data);
		endian_swap_vertex_data(vs, VertexDeclaration(1, &wide));
		fprintf(stderr, "refused=%d placed=%d untouched=%d\n", refused, placed, data[0] == 1);
		fflush(stderr);
		// Leaves at once without running destructors or exit handlers; _exit does not flush stdio,
		// hence the flush before it.
		_exit(0);
	};
	EXPECT_EXIT(check(), testing::ExitedWithCode(0), "refused=1 placed=1 untouched=1\n");
}
