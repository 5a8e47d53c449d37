/*
 * Pins the bytes that the package writers put into a RenderPackageStream and the bytes of the
 * particle count table. The package tests write at a known position; read_package then decodes the
 * header there and turns the payload into hex, which is compared with text written by hand. The
 * count table is built from small arrays and queried, also when it is empty or cut short. The last
 * test checks the assertion on holding two queue locks of one RenderOwned.
 */
#include "application/particle/particle_world_packages.h"
#include "application/particle/render_owned.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kelvaron;
namespace pwp = particle_world_packages;

namespace {

// Both words differ from zero and from one another, so a swapped or dropped prefix shows in the
// payload. PREFIX_HEX below spells the same values and has to change with them.
const RenderStatePackageHeader PREFIX{0x0000002Bu, 0x00000005u};

Matrix4x4 counting_matrix(float first)
{
	Matrix4x4 m;
	for (unsigned i = 0; i < 16; ++i)
		m.v[i] = first + i;
	return m;
}

// The address is made up and must not be read through; the tests look for its bits in the payload.
template <class T>
T* fake_pointer(uintptr_t v)
{
	return reinterpret_cast<T*>(v);
}

struct Package {
	unsigned type;
	// Counts from the package's first byte to the end of the payload, so it includes the header
	// and any alignment gap, but not the rounding of the write head that follows.
	unsigned size;
	unsigned data_offset;
	// Where the payload starts, from the buffer's start.
	unsigned payload_at;
	std::string payload;
};

// The package written at `at`, its header read field by field (the unused
// word is never written) and its payload as hex.
Package read_package(const RenderPackageStream& rps, unsigned at)
{
	Package p;
	memcpy(&p.type, rps.data() + at, 4);
	memcpy(&p.size, rps.data() + at + 4, 4);
	memcpy(&p.data_offset, rps.data() + at + 8, 4);
	p.payload_at = at + p.data_offset;
	const char* b = rps.data() + p.payload_at;
	p.payload = datagen::hex(datagen::Bytes(b, b + (p.size - p.data_offset)));
	return p;
}

// The 36 hex digits of a counting matrix from 1: 16 floats 1 .. 16.
const std::string MATRIX_1_TO_16 =
    "0000803f" "00000040" "00004040" "00008040" "0000a040" "0000c040" "0000e040" "00000041"
    "00001041" "00002041" "00003041" "00004041" "00005041" "00006041" "00007041" "00008041";
const std::string PREFIX_HEX = "2b000000" "05000000";

}  // namespace

TEST(ParticleWorldPackages, every_package_has_its_golden_bytes_stream_and_alignment)
{
	RenderPackageStream rps(memory_globals::default_allocator());
	const Matrix4x4 m = counting_matrix(1);
	const IdString64 name(0x0102030405060708ull);
	const Vector4I values[1] = {vector4i(1.0f, 2.0f, 3.0f, 4.0f)};
	const pwp::ClonedMaterial pairs[2] = {{0x10u, 7u}, {0x20u, 9u}};
	const unsigned handles[2] = {3u, 4u};

	struct Case {
		pwp::Type type;
		pwp::Stream stream;
		unsigned align;
		std::string payload;
	};
	// Adjacent literals join before the + is applied, so a run of quoted words is one string.
	// CREATE adds up to 96 bytes: prefix 8, pointer 8, matrix 64, id 4, filler 4 and name 8; the
	// filler moves the name from byte 84 to 88, a multiple of 8.
	const Case cases[] = {
	    {pwp::CREATE, pwp::Stream::CREATE, 8,
	     PREFIX_HEX + "8877665544332211" + MATRIX_1_TO_16 + "0b000000" "00000000" "0807060504030201"},
	    {pwp::RELOAD, pwp::Stream::DESTROY, 8,
	     PREFIX_HEX + "1111111111111111" "2222222222222222" "0807060504030201"},
	    {pwp::DESTROY, pwp::Stream::DESTROY, 4, PREFIX_HEX + "0b000000"},
	    {pwp::MOVE, pwp::Stream::CREATE, 4, PREFIX_HEX + "0b000000" + MATRIX_1_TO_16},
	    // node 3 of the graph of render handle 6; the graph pointer is the render world's to fill
	    {pwp::LINK, pwp::Stream::UPDATE_0, 8,
	     PREFIX_HEX + "0b000000" "00000000" "03000000" "06000000" "0000000000000000" + MATRIX_1_TO_16 +
	         "01000000" "00000000"},
	    {pwp::CLONE_MATERIALS, pwp::Stream::CREATE, 4,
	     PREFIX_HEX + "0b000000" "02000000" "10000000" "07000000" "20000000" "09000000"},
	    {pwp::STOP_SPAWNING, pwp::Stream::CREATE, 4, PREFIX_HEX + "0b000000"},
	    {pwp::SET_VARIABLE, pwp::Stream::UPDATE_0, 4,
	     PREFIX_HEX + "0b000000" "02000000" "0000803f" "00000040" "00004040"},
	    {pwp::ADVANCE_TIME, pwp::Stream::UPDATE_0, 4, PREFIX_HEX + "0b000000" "0000c03f"},
	    // hit, 3 zero bytes, normal (0, 0, 1), offset -2
	    {pwp::SET_COLLISION_PLANE, pwp::Stream::UPDATE_0, 4,
	     PREFIX_HEX + "0b000000" "01000000" "07000000" "00000000" "0000803f" "00000040" "00004040" "00000000"
	                  "00000000" "000080bf" "01000000" "00000000" "00000000" "0000803f" "000000c0"},
	    // id, cloud 1, n 1, channel 4, 8 filler bytes, the value, 16 bytes that carry nothing
	    {pwp::SET_CHANNEL, pwp::Stream::UPDATE_0, 16,
	     PREFIX_HEX + "0b000000" "01000000" "01000000" "04000000" "0000000000000000" "0000803f" "00000040"
	                  "00004040" "00008040" "00000000000000000000000000000000"},
	    {pwp::SET_MESH_DATABASE, pwp::Stream::CREATE, 8,
	     PREFIX_HEX + "0807060504030201" "44332211" "00000000" "1817161514131211" "3333333333333333" "02000000"
	                  "03000000" "04000000"},
	};

	for (const Case& c : cases) {
		SCOPED_TRACE(c.type);
		// Over bytes that are not 0, so that a filler left unwritten shows.
		memset(rps.data(), 0xA5, rps.size());
		// A 4-byte step before each package shows the gap its alignment takes.
		rps.reset_write_head();
		void* pad;
		rps.alloc_message(99, &pad, 4, 4, 4);
		const unsigned at = rps.write_head();
		switch (c.type) {
		case pwp::CREATE: pwp::create(rps, PREFIX, fake_pointer<ParticleSystemResource>(0x1122334455667788), m, 11, name); break;
		case pwp::RELOAD:
			pwp::reload(rps, PREFIX, fake_pointer<ParticleSystemResource>(0x1111111111111111),
			            fake_pointer<ParticleSystemResource>(0x2222222222222222), name);
			break;
		case pwp::DESTROY: pwp::destroy(rps, PREFIX, 11); break;
		case pwp::MOVE: pwp::move(rps, PREFIX, 11, m); break;
		case pwp::LINK: pwp::link(rps, PREFIX, 11, 3, 6, m, pwp::STOP_SPAWNING_ORPHAN); break;
		case pwp::CLONE_MATERIALS: pwp::clone_materials(rps, PREFIX, 11, 2, pairs); break;
		case pwp::STOP_SPAWNING: pwp::stop_spawning(rps, PREFIX, 11); break;
		case pwp::SET_VARIABLE: pwp::set_variable(rps, PREFIX, 11, 2, Vector3{1, 2, 3}); break;
		case pwp::ADVANCE_TIME: pwp::advance_time(rps, PREFIX, 11, 1.5f); break;
		case pwp::SET_COLLISION_PLANE:
			pwp::set_collision_plane(rps, PREFIX, 11, 1, 7, 0, Vector3{1, 2, 3}, Vector3{0, 0, -1},
			                         QueryResult{true, Vector3{0, 0, 1}, -2.0f});
			break;
		// The call takes channel 4 before the count 1, while the payload holds the count first.
		case pwp::SET_CHANNEL: pwp::set_channel(rps, PREFIX, 11, 1, 4, 1, values); break;
		case pwp::SET_MESH_DATABASE:
			pwp::set_mesh_database(rps, PREFIX, name, IdString32(0x11223344u), IdString64(0x1112131415161718ull),
			                       fake_pointer<MeshObject>(0x3333333333333333), 2, handles);
			break;
		default: FAIL();
		}
		const Package p = read_package(rps, at);
		EXPECT_EQ(unsigned(c.type), p.type);
		EXPECT_EQ(c.payload, p.payload);
		EXPECT_EQ(0u, p.payload_at % c.align);
		// The header is 16 bytes, so this is the alignment gap, which has to be smaller than the
		// alignment itself. A data_offset below 16 would wrap to a large unsigned number and fail
		// too.
		EXPECT_LT(p.payload_at - at - 16, c.align);
		EXPECT_EQ(p.size, p.data_offset + p.payload.size() / 2);
		// The write head ends on the next multiple of 4: a package ending at byte 61 would leave
		// it at 64.
		EXPECT_EQ((at + p.size + 3) & ~3u, rps.write_head());
		EXPECT_EQ(c.align, pwp::alignment_of(c.type));
		EXPECT_EQ(c.stream, pwp::stream_of(c.type));
	}
}

TEST(ParticleWorldPackages, variable_packages_take_their_fixed_part_plus_their_entries)
{
	RenderPackageStream rps(memory_globals::default_allocator());
	// Empty material copies and a mesh without batch ranges.
	pwp::clone_materials(rps, PREFIX, 3, 0, nullptr);
	Package p = read_package(rps, 0);
	EXPECT_EQ(PREFIX_HEX + "03000000" "00000000", p.payload);
	EXPECT_EQ(16u, p.payload.size() / 2);

	rps.reset_write_head();
	pwp::set_mesh_database(rps, PREFIX, IdString64(1ull), IdString32(2u), IdString64(3ull), nullptr, 0, nullptr);
	p = read_package(rps, 0);
	// Prefix 8, name 8, 32-bit id 4, filler 4, 64-bit id 8, pointer 8 and count 4 make 44. The
	// size is not rounded up to the 8-byte alignment, as handles would follow directly.
	EXPECT_EQ(44u, p.payload.size() / 2);
	EXPECT_EQ(PREFIX_HEX + "0100000000000000" "02000000" "00000000" "0300000000000000" "0000000000000000" "00000000",
	          p.payload);

	// SET_CHANNEL of n values: 48 + 16 n bytes on a 16-byte boundary, however
	// far the write position is from one.
	const Vector4I values[3] = {vector4i_splat(1.0f), vector4i_splat(2.0f), vector4i_splat(3.0f)};
	for (unsigned n : {0u, 3u}) {
		// The leads step by 4, the granularity of the write head, so the package starts at
		// different distances from a 16-byte boundary. Lead 0 writes no pad at all and starts at
		// byte 0.
		for (unsigned lead : {0u, 4u, 8u, 12u}) {
			SCOPED_TRACE(testing::Message() << "n " << n << ", lead " << lead);
			rps.reset_write_head();
			if (lead) {
				void* pad;
				rps.alloc_message(99, &pad, lead, lead, 4);
			}
			const unsigned at = rps.write_head();
			pwp::set_channel(rps, PREFIX, 3, 0, 2, n, values);
			p = read_package(rps, at);
			EXPECT_EQ(48u + 16u * n, p.payload.size() / 2);
			EXPECT_EQ(0u, p.payload_at % 16);
			const pwp::SetChannelPackage* sc =
			    reinterpret_cast<const pwp::SetChannelPackage*>(rps.data() + p.payload_at);
			EXPECT_EQ(n, sc->n);
			for (unsigned i = 0; i < n; ++i)
				EXPECT_EQ(float(i + 1), get_x(pwp::channel_values(sc)[i]));
		}
	}
}

TEST(ParticleWorldPackages, grid_heights_follow_the_grid_and_its_size)
{
	RenderPackageStream rps(memory_globals::default_allocator());
	const float heights[4] = {1.0f, 2.0f, 3.0f, 4.0f};
	// The size 2 counts points along one side, so 2 * 2 = 4 heights are copied behind the 24 bytes
	// of prefix, pointer, size and filler.
	pwp::collision_grid(rps, PREFIX, fake_pointer<const CollisionGrid>(0x4444444444444444), 2, heights);
	const Package p = read_package(rps, 0);
	EXPECT_EQ(unsigned(pwp::SET_COLLISION_GRID), p.type);
	EXPECT_EQ(PREFIX_HEX + "4444444444444444" "02000000" "00000000" "0000803f" "00000040" "00004040" "00008040",
	          p.payload);
	EXPECT_EQ(0u, p.payload_at % 8);
	EXPECT_EQ(pwp::Stream::UPDATE_0, pwp::stream_of(pwp::SET_COLLISION_GRID));
}

TEST(ParticleCountTable, counts_are_read_by_system_and_cloud_and_nothing_is_read_past_the_table)
{
	Array<char> table(memory_globals::default_allocator());
	EXPECT_EQ(0u, particle_counts::total(table));
	EXPECT_EQ(0u, particle_counts::of_system(table, 1));

	particle_counts::build(table, 0, nullptr, nullptr, nullptr);
	EXPECT_EQ("000000000000000000000000", datagen::hex(datagen::Bytes(table.begin(), table.end())));

	// Id 4 appears twice and id 2 has no clouds. The cloud counts form one flat list: 5 and 6
	// belong to the first system, 9 to the third.
	const unsigned ids[3] = {4, 2, 4};
	const unsigned ncs[3] = {2, 0, 1};
	const unsigned clouds[3] = {5, 6, 9};
	particle_counts::build(table, 3, ids, ncs, clouds);
	EXPECT_EQ(12u + 12u * 3 + 4u * 3, table.size());
	// The header holds 3 systems, 3 clouds and the total 0x14 = 20. Each 12-byte record holds an
	// id, its number of clouds and their sum, 5 + 6 = 0x0b for the first; the flat cloud counts
	// come last.
	EXPECT_EQ("03000000" "03000000" "14000000"
	          "04000000" "02000000" "0b000000"
	          "02000000" "00000000" "00000000"
	          "04000000" "01000000" "09000000"
	          "05000000" "06000000" "09000000",
	          datagen::hex(datagen::Bytes(table.begin(), table.end())));
	EXPECT_EQ(20u, particle_counts::total(table));
	// The first record of an id is the one read.
	EXPECT_EQ(11u, particle_counts::of_system(table, 4));
	EXPECT_EQ(6u, particle_counts::of_cloud(table, 4, 1));
	// Past the two clouds of this record the answer is 0, not the 9 that follows in the flat list
	// and belongs to another system.
	EXPECT_EQ(0u, particle_counts::of_cloud(table, 4, 2));
	EXPECT_EQ(0u, particle_counts::of_system(table, 2));
	EXPECT_EQ(0u, particle_counts::of_cloud(table, 2, 0));
	EXPECT_EQ(0u, particle_counts::of_system(table, 7));

	// A table cut short reads as zeros where it ends.
	table.resize(20);
	// 20 bytes keep the header and 8 bytes of the first record, while the cloud counts began at
	// byte 48.
	EXPECT_EQ(0u, particle_counts::of_cloud(table, 4, 0));
}

TEST(RenderOwnedDeathTest, a_second_queue_lock_on_one_thread_is_an_assertion)
{
	RenderOwned* ro = RenderOwned::make();
	{
		RenderOwned::Lock a(ro->destroyed_cs);
	}
	{
		RenderOwned::Lock b(ro->respawn_cs);
	}
	// The statement runs in a child process, so the locks it holds when it dies do not touch this
	// process, which can still destroy ro.
	EXPECT_DEATH(
	    {
		    RenderOwned::Lock a(ro->destroyed_cs);
		    RenderOwned::Lock b(ro->respawn_cs);
	    },
	    "another one was held");
	RenderOwned::destroy(ro);
}
