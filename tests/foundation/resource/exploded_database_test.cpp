/*
 * Tests the loose-file database, where each variant of a resource is a file of its own and an
 * index lists them. The fixture writes such a database to a temporary folder, and the tests look
 * resources up under different preference orders, load old and damaged indexes, and collect the
 * resources changed between two refresh versions. The preference order is state of the database:
 * it has to be set before a lookup and stays until it is replaced.
 */
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/exploded_database.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/loose_database_writer.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using datagen::Bytes;

namespace {

class LooseData : public testing::Test {
protected:
	// The error context stack belongs to the thread and outlives the test, so it is made only if
	// an earlier test hasn't done so. The death tests need it for the "Loading ..." part of their
	// messages.
	void SetUp() override
	{
		if (!error_context::has_thread_error_context_stack())
			error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	}

	// Variants {A}, {B}, {A, B} and none of "unit/a"; properties [A, B, C].
	void write(uint32_t version = 5)
	{
		datagen::LooseDatabase db;
		db.version = version;
		db.refresh_version = 9;
		db.properties = {datagen::id64("A"), datagen::id64("B"), datagen::id64("C")};
		datagen::LooseResource r;
		r.type = datagen::id64("unit");
		r.name = datagen::id64("a");
		// The leading number is the property mask: 1 is A, 2 is B, 3 both and 4 is C. The variant
		// without properties is not written first, although find_all is expected to return it
		// first. Only the A variant has stream data.
		r.variants = {{1, Bytes{'A'}, Bytes{'s', 'A'}}, {2, Bytes{'B'}, {}}, {3, Bytes{'A', 'B'}, {}}, {0, Bytes{'-'}, {}},
		              {4, Bytes{'C'}, {}}};
		db.resources.push_back(r);
		// Exists only with property A, so without a preference the resource is known but has no
		// variant that fits.
		datagen::LooseResource only_a{datagen::id64("unit"), datagen::id64("only_a"), {{1, Bytes{'a'}, {}}}};
		db.resources.push_back(only_a);
		ASSERT_TRUE(datagen::write_loose_database(dir.c_str(), db));
	}

	// Reads byte by byte: ensure makes the next byte available at ptr, and consume moves past it.
	static std::string read(SharedPtr<InputBuffer> b)
	{
		std::string s;
		while (b->position() < b->size()) {
			b->ensure(1);
			s.push_back(*b->ptr());
			b->consume(1);
		}
		return s;
	}

	static PropertyArray prefer(std::initializer_list<const char*> names)
	{
		PropertyArray p;
		for (const char* n : names)
			p[p.n++] = IdString64(n);
		return p;
	}

	io_test::TempDirectory dir;
	Allocator& a = memory_globals::default_allocator();
};

}  // namespace

TEST_F(LooseData, variant_choice_follows_the_preference_order)
{
	write();
	ExplodedDatabase db(dir.c_str(), a);
	EXPECT_EQ(9u, db.refresh_version());
	EXPECT_EQ(3u, db.properties().size());
	struct Case {
		std::initializer_list<const char*> order;
		const char* chosen;
	};
	// Where A and B are both preferred, the variant with both wins in either order. D is unknown
	// to the database and changes nothing, so the plain variant is chosen.
	const Case cases[] = {{{}, "-"}, {{"A"}, "A"}, {{"B"}, "B"}, {{"A", "B"}, "AB"}, {{"B", "A"}, "AB"}, {{"D"}, "-"}};
	for (const Case& c : cases) {
		// Sets another order first, so each case also shows that a new order replaces the old one
		// and adds nothing to it. With the empty order, a C left behind would have selected the C
		// variant.
		db.set_property_preference_order(prefer({"C"}));
		db.set_property_preference_order(prefer(c.order));
		EXPECT_EQ(c.chosen, read(db.open(IdString64("unit"), IdString64("a"), a)));
	}
	db.set_property_preference_order(prefer({}));
	EXPECT_FALSE(db.has(IdString64("unit"), IdString64("only_a")));
	EXPECT_FALSE(db.has(IdString64("unit"), IdString64("missing")));
	// The two failures have messages of their own: here the resource is listed but no variant
	// fits, below it isn't listed at all.
	EXPECT_EXIT(db.find(IdString64("unit"), IdString64("only_a")), testing::ExitedWithCode(1),
	            "Assertion failed: best_score >= 0\n\nNo compiled file for resource '#ID\\[[0-9a-f]+\\].#ID\\[[0-9a-f]+\\]' "
	            "matches property settings");
	EXPECT_EXIT(db.find(IdString64("unit"), IdString64("missing")), testing::ExitedWithCode(1),
	            "Assertion failed: file_exists\n\nNo compiled file found for resource");

	Vector<IExplodedDatabase::OpaqueEntry*> all(a);
	// Returns all five variants, whatever the preference order is.
	db.find_all(IdString64("unit"), IdString64("a"), all);
	ASSERT_EQ(5u, all.size());
	EXPECT_EQ(0u, db.property_mask(all[0]));
	EXPECT_TRUE(db.has_stream(all[1]));
	EXPECT_EQ("sA", read(db.open_stream(all[1], a)));
	// The order is still empty, so this is the size of the plain variant, one byte.
	EXPECT_EQ(1, db.size(IdString64("unit"), IdString64("a")));
}

TEST_F(LooseData, index_versions_and_bad_indexes)
{
	write(4);
	{
		ExplodedDatabase db(dir.c_str(), a);
		// An index of version 4 still loads, but the 9 given to the writer doesn't come back. The
		// result is 0xFFFFFFFF, a number for which the search for changed files returns an empty
		// list.
		EXPECT_EQ(0xFFFFFFFFu, db.refresh_version());
	}
	datagen::LooseIndex bad;
	// One above the newest version the reader knows.
	bad.version = 6;
	datagen::write_file(dir / "exploded_database.db", datagen::write_index(bad));
	EXPECT_EXIT(ExplodedDatabase(dir.c_str(), a), testing::ExitedWithCode(1),
	            "Loading exploded_database.db.*expected resource version 5, but found 6. Try update the executable for this "
	            "platform.");

	datagen::LooseIndex unsorted;
	// Keeps the writer from sorting, so the wrong order reaches the file. The entry starting with
	// 2 stands before the one starting with 1, and entry 1 is reported.
	unsorted.keep_order = true;
	unsorted.entries = {{2, 1, 0, 5, 0}, {1, 1, 0, 6, 0}};
	datagen::write_file(dir / "exploded_database.db", datagen::write_index(unsorted));
	EXPECT_EXIT(ExplodedDatabase(dir.c_str(), a), testing::ExitedWithCode(1), "Loose database index is not sorted at entry 1");

	datagen::LooseIndex many;
	// One more property than a 32-bit mask has room for.
	for (int i = 0; i < 33; ++i)
		many.properties.push_back(1000 + i);
	datagen::write_file(dir / "exploded_database.db", datagen::write_index(many));
	EXPECT_EXIT(ExplodedDatabase(dir.c_str(), a), testing::ExitedWithCode(1), "lists 33 properties");

	datagen::LooseIndex truncated;
	truncated.entries = {{2, 1, 0, 5, 0}};
	truncated.truncate_at = 20;
	datagen::write_file(dir / "exploded_database.db", datagen::write_index(truncated));
	EXPECT_EXIT(ExplodedDatabase(dir.c_str(), a), testing::ExitedWithCode(1), "");
}

TEST_F(LooseData, modified_files_between_refresh_versions)
{
	datagen::write_file(dir / "modified_files/4", datagen::write_modified_files({"levels/intro.level", "a/b.c.UNIT"}));
	datagen::write_file(dir / "modified_files/5", datagen::write_modified_files({"noext"}));
	datagen::write_file(dir / "modified_files/3", datagen::write_modified_files({"old.unit"}));
	// The start is left out and the end included: from 3 to 5 the files 4 and 5 are read, with two
	// names and one, and "old.unit" in file 3 is not.
	StringList list = get_resources_changed_between_versions(dir.c_str(), 3, 5, a);
	ASSERT_EQ(3u, list.size);
	EXPECT_STREQ("levels/intro.level", list.strings[0]);
	Array<ResourceLocator> locators(a);
	string_list_to_resource_locators(list, locators);
	ASSERT_EQ(3u, locators.size());
	EXPECT_EQ(ResourceLocator(IdString64("level"), IdString64("levels/intro")), locators[0]);
	// From "a/b.c.UNIT" the type is the part after the last dot, in lower case, and the name stops
	// at the first dot.
	EXPECT_EQ(ResourceLocator(IdString64("unit"), IdString64("a/b")), locators[1]);
	// Without an extension the whole text is the name and the type stays empty.
	EXPECT_EQ(ResourceLocator(IdString64(), IdString64("noext")), locators[2]);
	// The caller owns the list: each string is freed and then the array that held them, with the
	// allocator passed in above.
	for (unsigned i = 0; i < list.size; ++i)
		a.deallocate(const_cast<char*>(list.strings[i]));
	a.deallocate(list.strings);

	EXPECT_EQ(0u, get_resources_changed_between_versions(dir.c_str(), 5, 5, a).size);
	EXPECT_EQ(0u, get_resources_changed_between_versions(dir.c_str(), 0xFFFFFFFFu, 5, a).size);
	// This range takes in the files 3 to 5 that are on disk, and the result must still be empty.
	EXPECT_EQ(0u, get_resources_changed_between_versions(dir.c_str(), 0, 0xFFFFFFFEu, a).size);

	DynamicString path(a);
	// The folder is named after the top byte of the hash, here ff, and the file after all sixteen
	// digits.
	make_path(FileName(0xff00000000000001ull), path);
	EXPECT_STREQ("data/ff/ff00000000000001", path.c_str());
}
