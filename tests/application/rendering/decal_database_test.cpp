// "surface_properties" resources: the decal kinds a world can project.

#include "application/rendering/decal_database.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/decal_database_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace kelvaron;

namespace decal_database_test {

// Hands the database back to the default allocator, the same one load() gives to the loader, so it
// is released however a test returns.
struct Unload {
	void operator()(DecalDatabase* db) const
	{
		decals_resource::destroy(nullptr, db, memory_globals::default_allocator(), nullptr);
	}
};
using LoadedDatabase = std::unique_ptr<DecalDatabase, Unload>;

LoadedDatabase load(datagen::Bytes bytes)
{
	// The bytes are a by-value parameter, so the storage the buffer is built over lives until the
	// load has finished.
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return LoadedDatabase(
	    static_cast<DecalDatabase*>(decals_resource::load(nullptr, IdString64("decals/test"), archive, a, nullptr)));
}

// Under reports that return, a count larger than the records that follow reads
// no kinds at all instead of kinds made of zeros.
void load_an_overlong_count()
{
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	datagen::Bytes b = datagen::decal_database_file({{1, 2, 3, 4, 5}}, 9);
	// Byte 4 is the low byte of the kind count, behind the 4-byte version. Raised from 1 to 2 it
	// asks for 40 bytes of records where 28 are left: one 20-byte record and the 8-byte material
	// id.
	b[4] = 2;
	LoadedDatabase db = load(b);
	fprintf(stderr, "kinds=%u\n", db->decals.size());
	fflush(stderr);
	// Ends the child without running destructors or exit handlers. Code 0 tells this run apart
	// from a report that stops with code 1.
	_exit(0);
}

}  // namespace decal_database_test

using namespace decal_database_test;

TEST(DecalDatabase, kinds_are_read_in_file_order_then_the_material_resource)
{
	using datagen::id32;
	LoadedDatabase db = load(datagen::decal_database_file(
	    {{id32("scorch"), id32("scorch_mat"), 4400, 2.0f, 0.5f}, {id32("blood"), id32("blood_mat"), 44, 0.0f, 1.0f}},
	    datagen::id64("decals/materials")));
	ASSERT_EQ(2u, db->decals.size());
	const DecalDatabase::Decal& first = db->decals[0];
	EXPECT_EQ(IdString32("scorch"), first.name);
	EXPECT_EQ(IdString32("scorch_mat"), first.material_name);
	EXPECT_EQ(4400u, first.pool_size);
	EXPECT_EQ(2.0f, first.sustain);
	EXPECT_EQ(0.5f, first.release);
	EXPECT_EQ(IdString32("blood"), db->decals[1].name);
	EXPECT_EQ(1.0f, db->decals[1].release);
	EXPECT_EQ(IdString64("decals/materials"), db->materials);

	// With no kinds the material id follows the zero count directly and is still read.
	LoadedDatabase none = load(datagen::decal_database_file({}, datagen::id64("decals/materials")));
	EXPECT_EQ(0u, none->decals.size());
	EXPECT_EQ(IdString64("decals/materials"), none->materials);
}

TEST(DecalDatabaseDeathTest, other_versions_and_counts_past_the_data_are_reported)
{
	// The third argument is the version written into the file.
	EXPECT_EXIT(load(datagen::decal_database_file({}, 0, 2)), testing::ExitedWithCode(1),
	            "expected resource version 1, but found 2");
	datagen::Bytes b = datagen::decal_database_file({{1, 2, 3, 4, 5}}, 9);
	b[4] = 2;
	EXPECT_EXIT(load(b), testing::ExitedWithCode(1), "Element count 2 larger than the 28 bytes left in the archive");
	// Runs in the death test's child process, so the changed report handling and wait time never
	// reach other tests.
	EXPECT_EXIT(load_an_overlong_count(), testing::ExitedWithCode(0), "kinds=0\n");
}
