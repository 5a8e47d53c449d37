// Resources from a writer-made bundle and from loose data, through the loader
// thread and the manager, with variants, a deleted record and stream data.

#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/resource_manager.h"
#include "tests/foundation/resource/resource_world.h"
#include "tests/support/profiled_scopes.h"
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/raw_resource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

using namespace kelvaron;
using datagen::Bytes;
using resource_test::RAW;

namespace {

const IdString32 PKG("pkg");

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

// "first" has five variants over properties [X, Y, Z] with stream data; the
// preference (X, Y) picks the one with both.
std::vector<datagen::ResourceRecord> records(const char* stream_prefix)
{
	// The number that opens a variant is a property mask: bit 0 stands for X, bit 1 for Y, bit 2
	// for Z, so 3 is X with Y. The prefix goes into the stream data only, so two bundles made from
	// this hold equal objects but streams that tell them apart, "b1-xy" against "b2-xy".
	std::string p = stream_prefix;
	return {
	    {datagen::id64("raw_test"), datagen::id64("first"),
	     {{0, text("none"), text((p + "-none").c_str())},
	      {1, text("x"), text((p + "-x").c_str())},
	      {2, text("y"), {}},
	      {3, text("xy"), text((p + "-xy").c_str())},
	      {4, text("z"), text((p + "-z").c_str())}}},
	    {datagen::id64("raw_test"), datagen::id64("big"), {{0, datagen::pattern(150000, 9), {}}}},
	    {datagen::id64("raw_test"), datagen::id64("last"), {{0, text("L"), {}}}},
	};
}

PropertyArray prefer_x_y()
{
	PropertyArray p;
	// The count n doubles as the next free index, so the order of these two lines is the order of
	// preference.
	p[p.n++] = IdString64("X");
	p[p.n++] = IdString64("Y");
	return p;
}

std::string read_stream(FutureInputArchive future)
{
	// An error comes back as text with a prefix that none of the expected streams has, so a failed
	// open shows as a readable mismatch.
	Error<InputArchive> opened = future.archive();
	if (opened.is_error())
		return std::string("error: ") + opened.error();
	InputArchive a = opened.value();
	std::string s(static_cast<size_t>(a.size()), '\0');
	if (!s.empty())
		a.read(s.data(), static_cast<unsigned>(s.size()));
	return s;
}

std::string object_text(ResourceManager& rm, const char* name, size_t size)
{
	return std::string(static_cast<const char*>(rm.get_raw(RAW, IdString64(name))), size);
}

class ResourceDataThreaded : public testing::Test {
protected:
	// One package's worth of loading, as a package does it: the table of
	// contents first, then the resources in bundle order behind a sentinel,
	// brought in frame by frame.
	void load_bundle(Bundle& bundle, Array<ResourceLocator>& toc)
	{
		rm->load_bundle(PKG, bundle, toc);
		// The table of contents is filled through the loader, so it may be read only after this
		// flush; the loop below walks it.
		rm->flush(rm->load_sentinel());
		// Set before the loads are queued, since the choice of variant depends on it: with X and Y
		// preferred, "first" comes from mask 3.
		bundle.set_property_preference_order(prefer_x_y());
		for (const ResourceLocator& r : toc)
			rm->load(PKG, r.type, r.name, &bundle);
		// Queued behind the last load, so once it is reported loaded the resources before it are
		// done too.
		Sentinel s = rm->load_sentinel();
		for (int i = 0; i < 5000 && !rm->loaded_sentinel(s); ++i) {
			rm->bring_in();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		ASSERT_TRUE(rm->loaded_sentinel(s));
		// By now nothing is left to read from the bundle file. The tests still open stream data
		// and unload with this bundle after the close.
		bundle.close();
	}

	void write_bundle(const std::string& name, const std::vector<datagen::ResourceRecord>& recs,
	                  datagen::SegmentMode mode = datagen::SegmentMode::AUTOMATIC)
	{
		datagen::BundleContents c;
		// The position in this list is the bit number in the variants' masks, so reordering it
		// would change which variant the preference picks.
		c.property_slots = {datagen::id64("X"), datagen::id64("Y"), datagen::id64("Z")};
		c.records = recs;
		datagen::BundleFiles files = datagen::write_bundle(c, mode);
		ASSERT_TRUE(datagen::write_file(world.dir / name, files.bundle));
		// The companion's name has to match the names, such as "b1.stream", that the tests pass to
		// Bundle.
		ASSERT_TRUE(datagen::write_file(world.dir / datagen::stream_name(name), files.stream));
	}

	void start(IExplodedDatabase* db)
	{
		// Takes ownership: TearDown deletes the database. Null means that loads come from bundles
		// alone.
		database = db;
		loader = a.make_new<ResourceLoader>(world.thread_manager(), database);
		rm = a.make_new<ResourceManager>(*loader);
		rm->register_type(RAW);
	}
	// Deletes in reverse order of building, as the manager refers to the loader and the loader to
	// the database. Tests that loop call it themselves and then null the pointers, so the
	// framework's own call afterwards meets null pointers instead of deleting twice.
	void TearDown() override
	{
		a.make_delete(rm);
		a.make_delete(loader);
		a.make_delete(database);
	}

	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	IExplodedDatabase* database = nullptr;
	ResourceLoader* loader = nullptr;
	ResourceManager* rm = nullptr;
};

}  // namespace

TEST_F(ResourceDataThreaded, bundle_loads_variants_deleted_records_and_streams)
{
	std::vector<datagen::ResourceRecord> recs = records("b1");
	// Having no variants makes this a deleted record. It sits between "first" and "big", so the
	// records after it must still be read correctly, and it is listed in the table of contents,
	// hence the 4 entries below.
	recs.insert(recs.begin() + 1, datagen::ResourceRecord{datagen::id64("raw_test"), datagen::id64("deleted"), {}});
	for (datagen::SegmentMode mode : {datagen::SegmentMode::STORED, datagen::SegmentMode::AUTOMATIC}) {
		write_bundle("b1", recs, mode);
		start(nullptr);
		FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
		Bundle bundle(fs, "b1", "b1.stream");
		Array<ResourceLocator> toc(a);
		load_bundle(bundle, toc);
		ASSERT_EQ(4u, toc.size());

		EXPECT_EQ("xy", object_text(*rm, "first", 2));
		EXPECT_EQ("L", object_text(*rm, "last", 1));
		Bytes big = datagen::pattern(150000, 9);
		EXPECT_EQ(0, memcmp(big.data(), rm->get_raw(RAW, IdString64("big")), big.size()));

		// A deleted record: known, never online, and its marker is no object.
		EXPECT_FALSE(rm->is_online(RAW, IdString64("deleted")));
		// A name the manager has no entry for gives null instead, so the two cases can be told
		// apart.
		EXPECT_EQ(not_loaded_marker(), rm->get_raw(RAW, IdString64("deleted")));
		if (mode == datagen::SegmentMode::STORED) {
			EXPECT_EXIT(rm->get_void_ptr(RAW, IdString64("deleted")), testing::ExitedWithCode(1),
			            "Assertion failed: p\n\nResource not loaded");
		}

		// Stream data lies in the companion, after the streams of the variants before it.
		EXPECT_EQ("b1-xy", read_stream(rm->open_stream(RAW, IdString64("first"))));
		// Offset 1 and size 3 within "b1-xy" give "1-x". Offset 0 and size 5 reach exactly to the
		// end and are still allowed, while 1 + 5 = 6 below is not.
		EXPECT_EQ("1-x", read_stream(rm->open_sub_stream(RAW, IdString64("first"), 1, 3)));
		EXPECT_EQ("b1-xy", read_stream(rm->open_sub_stream(RAW, IdString64("first"), 0, 5)));
		// In the second case 0xFFFFFFFF + 2 wraps to 1 in 32 bits, which would pass a plain
		// comparison with the size of 5.
		if (mode == datagen::SegmentMode::STORED) {
			EXPECT_EXIT(rm->open_sub_stream(RAW, IdString64("first"), 1, 5), testing::ExitedWithCode(1),
			            "Assertion failed: offset \\+ size <= loc.size");
			// An offset that wraps the 32-bit sum around is past the end too.
			EXPECT_EXIT(rm->open_sub_stream(RAW, IdString64("first"), 0xFFFFFFFFu, 2), testing::ExitedWithCode(1),
			            "Assertion failed: offset \\+ size <= loc.size");
		}

		// The deleted record is not online, and unloading something that is not online is fatal.
		for (const ResourceLocator& r : toc)
			if (rm->is_online(r.type, r.name))
				rm->unload(r.type, r.name, &bundle);
		EXPECT_FALSE(rm->is_online(RAW, IdString64("first")));
		TearDown();
		rm = nullptr;
		loader = nullptr;
		database = nullptr;
	}
}

TEST_F(ResourceDataThreaded, stream_locations_follow_the_bundles_that_delivered_them)
{
	write_bundle("b1", records("b1"));
	write_bundle("b2", records("b2"));
	start(nullptr);
	FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
	Bundle b1(fs, "b1", "b1.stream");
	Bundle b2(fs, "b2", "b2.stream");
	Array<ResourceLocator> toc1(a), toc2(a);
	load_bundle(b1, toc1);
	load_bundle(b2, toc2);
	// "first" has stream data: read again from b2 and its copy destroyed; the
	// others were skipped.
	EXPECT_EQ("b1-xy", read_stream(rm->open_stream(RAW, IdString64("first"))));
	Bundle other(fs, "b3", "b3.stream");
	EXPECT_EXIT(rm->unload(RAW, IdString64("first"), &other), testing::ExitedWithCode(1),
	            "Assertion failed: false\n\nBundle not found when unloading stream resource.");
	// This drops the references that came with b1. Those of b2 keep "first" online, and its stream
	// must now come from b2, as the location in b1 went with the unload.
	for (const ResourceLocator& r : toc1)
		rm->unload(r.type, r.name, &b1);
	EXPECT_TRUE(rm->is_online(RAW, IdString64("first")));
	EXPECT_EQ("b2-xy", read_stream(rm->open_stream(RAW, IdString64("first"))));
	for (const ResourceLocator& r : toc2)
		rm->unload(r.type, r.name, &b2);
	EXPECT_FALSE(rm->is_online(RAW, IdString64("first")));
}

TEST_F(ResourceDataThreaded, loose_data_serves_the_same_content_with_either_index_version)
{
	for (uint32_t version : {4u, 5u}) {
		SCOPED_TRACE(version);
		datagen::LooseDatabase db;
		db.version = version;
		db.refresh_version = 3;
		db.properties = {datagen::id64("X"), datagen::id64("Y"), datagen::id64("Z")};
		for (const datagen::ResourceRecord& r : records("loose")) {
			datagen::LooseResource lr{r.type, r.name, {}};
			// An empty stream becomes no stream at all here, as for the "y" variant, "big" and
			// "last".
			for (const datagen::Variant& v : r.variants)
				lr.variants.push_back({v.property_mask, v.data,
				                       v.stream.empty() ? std::optional<Bytes>() : std::optional<Bytes>(v.stream)});
			db.resources.push_back(lr);
		}
		// Each round gets its own directory, so the index of one version cannot be picked up in
		// the round for the other. The directory outlives the TearDown call at the end of the
		// round.
		io_test::TempDirectory root;
		start(resource_test::open_loose(root.c_str(), db));
		ASSERT_NE(nullptr, database);
		// With no bundle in play, the preference is set on the database, again before the loads
		// are queued.
		database->set_property_preference_order(prefer_x_y());
		for (const char* n : {"first", "big", "last"})
			rm->load(PKG, RAW, IdString64(n), nullptr);
		rm->flush(rm->load_sentinel());
		EXPECT_EQ("xy", object_text(*rm, "first", 2));
		EXPECT_EQ("L", object_text(*rm, "last", 1));
		Bytes big = datagen::pattern(150000, 9);
		EXPECT_EQ(0, memcmp(big.data(), rm->get_raw(RAW, IdString64("big")), big.size()));
		// No bundle delivered them: streams come from the loose stream files.
		EXPECT_EQ("loose-xy", read_stream(rm->open_stream(RAW, IdString64("first"))));
		// Three bytes from offset 4 of "loose-xy".
		EXPECT_EQ("e-x", read_stream(rm->open_sub_stream(RAW, IdString64("first"), 4, 3)));
		for (const char* n : {"first", "big", "last"})
			rm->unload(RAW, IdString64(n), nullptr);
		TearDown();
		rm = nullptr;
		loader = nullptr;
		database = nullptr;
	}
}

// Opening stream data is a profiler scope of its own, from a bundle's companion
// and from the loose stream files alike.
TEST_F(ResourceDataThreaded, opening_stream_data_is_a_profiler_scope)
{
	datagen::LooseDatabase db;
	db.properties = {datagen::id64("X"), datagen::id64("Y"), datagen::id64("Z")};
	db.resources.push_back({datagen::id64("raw_test"), datagen::id64("loose"), {{0, text("l"), text("loose-stream")}}});
	io_test::TempDirectory root;
	start(resource_test::open_loose(root.c_str(), db));
	ASSERT_NE(nullptr, database);
	rm->load(PKG, RAW, IdString64("loose"), nullptr);
	rm->flush(rm->load_sentinel());
	write_bundle("b1", records("b1"));
	FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
	Bundle bundle(fs, "b1", "b1.stream");
	Array<ResourceLocator> toc(a);
	load_bundle(bundle, toc);

	struct Case {
		const char* name;
		bool sub;
		const char* scope;
		const char* data;
	} cases[] = {
	    {"first", false, "ResourceManager::open_stream", "b1-xy"},
	    {"first", true, "ResourceManager::open_sub_stream", "1-x"},
	    {"loose", false, "ResourceManager::open_stream", "loose-stream"},
	    {"loose", true, "ResourceManager::open_sub_stream", "oos"},
	};
	// Sub streams are opened with offset 1 and size 3: "b1-xy" gives "1-x" and "loose-stream"
	// gives "oos".
	for (const Case& c : cases) {
		SCOPED_TRACE(c.scope);
		SCOPED_TRACE(c.name);
		// Filled inside the measured call and read outside it, so the scope list covers the
		// opening and not the reading.
		std::optional<FutureInputArchive> future;
		std::vector<std::string> scopes = test::profiled_scopes(world.thread_manager(), [&] {
			future.emplace(c.sub ? rm->open_sub_stream(RAW, IdString64(c.name), 1, 3)
			                     : rm->open_stream(RAW, IdString64(c.name)));
		});
		// The list is compared whole, so an extra scope on either path fails too.
		EXPECT_EQ((std::vector<std::string>{c.scope, "profiled_scopes"}), scopes);
		EXPECT_EQ(c.data, read_stream(*future));
	}
	for (const ResourceLocator& r : toc)
		rm->unload(r.type, r.name, &bundle);
	rm->unload(RAW, IdString64("loose"), nullptr);
}
