/*
 * Drives the loader directly, without a manager: the tests queue requests, the loader thread
 * answers them from a small loose database, and the results come back in the order of the
 * requests. A gate inside a load function can hold the loader thread at a known point, which lets
 * a test inspect and cancel requests that are still waiting. Loaded objects belong to the test,
 * which frees them through the allocator it put into the request.
 */
#include "foundation/resource/resource_loader.h"

#include "foundation/io/input_archive.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace kelvaron;
using datagen::Bytes;

namespace {

// Holds the loader thread inside a load function until the test opens it.
struct Gate {
	// Guards entered and open. allocate is set before the request is queued and is read without
	// the lock.
	std::mutex m;
	std::condition_variable cv;
	bool entered = false;
	bool open = false;
	bool allocate = true;

	// Returns once the loader thread is inside the load, so that request has left the queue and
	// later ones stay in it. Blocks for good if no gated load was queued.
	void wait_entered()
	{
		std::unique_lock<std::mutex> l(m);
		cv.wait(l, [this] { return entered; });
	}
	void release()
	{
		std::lock_guard<std::mutex> l(m);
		// Stays set, so a load that arrives after the release passes straight through.
		open = true;
		cv.notify_all();
	}
	static void* load(void* ud, const ResourceID&, InputArchive& a, Allocator& alloc, RenderResourceContext*)
	{
		Gate& g = *static_cast<Gate*>(ud);
		std::unique_lock<std::mutex> l(g.m);
		g.entered = true;
		g.cv.notify_all();
		g.cv.wait(l, [&g] { return g.open; });
		l.unlock();
		if (!g.allocate)
			return nullptr;
		// The object: the bytes as a NUL-terminated text.
		char* s = static_cast<char*>(alloc.allocate(static_cast<size_t>(a.size()) + 1, 4));
		if (a.size())
			a.read(s, static_cast<unsigned>(a.size()));
		s[a.size()] = 0;
		return s;
	}
};

class ResourceLoaderThreaded : public testing::Test {
protected:
	void SetUp() override
	{
		datagen::LooseDatabase db;
		for (const char* n : {"a", "b", "c"})
			db.resources.push_back({datagen::id64("raw"), datagen::id64(n), {{0, Bytes(n, n + 1), {}}}});
		db.resources.push_back(
		    {datagen::id64("raw"), datagen::id64("odd"), {{0, Bytes{1, 2, 3, 4, 5, 6, 7}, {}}}});
		database = resource_test::open_loose(world.dir.c_str(), db);
		ASSERT_NE(nullptr, database);
	}
	// The loaders are locals of the test bodies, so they are gone before the database they read
	// from.
	void TearDown() override { a.make_delete(database); }

	ResourceLoader::Request request(const char* name, uint32_t sentinel = 0, LoadFunction f = nullptr,
	                                void* ud = nullptr, uint32_t align = 4)
	{
		// With no load function the loader hands back the file's bytes as they are. A null bundle
		// sends the request to the database.
		return ResourceLoader::Request(IdString32("pkg"), IdString64("raw"), IdString64(name), nullptr, a, align,
		                               nullptr, sentinel, f, ud);
	}

	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	IExplodedDatabase* database = nullptr;
};

}  // namespace

TEST_F(ResourceLoaderThreaded, records_come_back_in_order_and_unchanged)
{
	ResourceLoader loader(world.thread_manager(), database);
	ResourceLoader::Request none;
	loader.add_request(request("a"));
	// A default request loads nothing but keeps its place in the order, as does the sentinel
	// queued last.
	loader.add_request(none);
	loader.add_request(request("odd", 0, nullptr, nullptr, 16));
	loader.add_request(ResourceLoader::Request(7u));

	ResourceLoader::Request r;
	ASSERT_TRUE(loader.wait_result(r));
	EXPECT_EQ(ResourceLoader::REQUEST, r.request_type);
	EXPECT_EQ(IdString64("a"), r.name);
	EXPECT_EQ('a', *static_cast<char*>(r.result));
	EXPECT_EQ(&a, r.allocator);
	EXPECT_EQ(0xFFFFFFFFu, r.stream_offset);
	a.deallocate(r.result);

	ASSERT_TRUE(loader.wait_result(r));
	EXPECT_EQ(ResourceLoader::NONE, r.request_type);
	EXPECT_EQ(nullptr, r.result);
	EXPECT_EQ(4u, r.align);

	// A raw read is one block of the file's size at the requested alignment.
	ASSERT_TRUE(loader.wait_result(r));
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(r.result) % 16);
	EXPECT_EQ(0, memcmp("\1\2\3\4\5\6\7", r.result, 7));
	a.deallocate(r.result);

	ASSERT_TRUE(loader.wait_result(r));
	EXPECT_EQ(ResourceLoader::SENTINEL, r.request_type);
	EXPECT_EQ(7u, r.sentinel);

	// With nothing outstanding, wait_result returns false instead of blocking.
	EXPECT_FALSE(loader.wait_result(r));
	EXPECT_FALSE(loader.get_result(r));
	EXPECT_EQ(0u, loader.queued_requests());
	EXPECT_EQ(0u, loader.completed_requests());
}

TEST_F(ResourceLoaderThreaded, cancel_reaches_only_requests_still_waiting)
{
	ResourceLoader loader(world.thread_manager(), database);
	Gate gate;
	loader.add_request(request("a", 0, &Gate::load, &gate));
	// Without this wait "a" might still be queued, and both the count of 2 and the refused cancel
	// below would depend on timing.
	gate.wait_entered();
	ResourceLoader::Request skip = request("c", 1);
	skip.skip = true;
	loader.add_request(request("b", 1));
	loader.add_request(skip);
	EXPECT_EQ(2u, loader.queued_requests());

	EXPECT_FALSE(loader.cancel_request(IdString64("raw"), IdString64("a"), 0));  // already taken
	EXPECT_FALSE(loader.cancel_request(IdString64("raw"), IdString64("b"), 0));  // other sentinel
	EXPECT_TRUE(loader.cancel_request(IdString64("raw"), IdString64("b"), 1));
	EXPECT_FALSE(loader.cancel_request(IdString64("raw"), IdString64("c"), 1));  // skip: marked, but no
	EXPECT_EXIT(loader.cancel_request(IdString64("raw"), IdString64("b"), 1), testing::ExitedWithCode(1),
	            "Assertion failed: !r.cancelled");
	ResourceLoader::Request r;
	EXPECT_FALSE(loader.get_result(r));
	gate.release();

	// Cancelled requests are not dropped: they come back in their places with a null result, so
	// three results follow. "c" is marked as well, although its cancel returned false.
	ASSERT_TRUE(loader.wait_result(r));
	EXPECT_STREQ("a", static_cast<char*>(r.result));
	a.deallocate(r.result);
	ASSERT_TRUE(loader.wait_result(r));
	EXPECT_TRUE(r.cancelled);
	EXPECT_EQ(nullptr, r.result);
	ASSERT_TRUE(loader.wait_result(r));
	EXPECT_TRUE(r.cancelled);
	EXPECT_TRUE(r.skip);
	EXPECT_EQ(nullptr, r.result);
	EXPECT_FALSE(loader.wait_result(r));
}

TEST_F(ResourceLoaderThreaded, disabled_type_comes_back_as_the_marker_without_reading)
{
	ResourceLoader loader(world.thread_manager(), database);
	loader.disable_resource_type(IdString64("raw"));
	loader.disable_resource_type(IdString64("raw"));
	EXPECT_TRUE(loader.resource_type_disabled(IdString64("raw")));
	EXPECT_FALSE(loader.resource_type_disabled(IdString64("unit")));
	// "absent" is in no index: opening it would be fatal.
	loader.add_request(request("absent"));
	ResourceLoader::Request r;
	ASSERT_TRUE(loader.wait_result(r));
	EXPECT_EQ(not_loaded_marker(), r.result);
	EXPECT_EQ(reinterpret_cast<void*>(uintptr_t{0xFFFFFFFFu}), r.result);
	// The marker is no allocation of the test's, so it is not freed here. deleted stays false,
	// which sets a disabled type apart from a deleted record.
	EXPECT_NE(&a, r.allocator);
	EXPECT_FALSE(r.deleted);
}

TEST_F(ResourceLoaderThreaded, destruction_drops_what_is_still_queued)
{
	Gate gate;
	// The result of "a" is not collected before the loader goes, so the load returns null and
	// leaves nothing to free.
	gate.allocate = false;
	int loads = 0;
	auto counting = [](void* ud, const ResourceID&, InputArchive&, Allocator&, RenderResourceContext*) -> void* {
		++*static_cast<int*>(ud);
		return nullptr;
	};
	// Declared outside the block: the loader's destructor runs at the closing brace and needs this
	// thread to open the gate, so the join has to come after it.
	std::thread opener;
	{
		ResourceLoader loader(world.thread_manager(), database);
		loader.add_request(request("a", 0, &Gate::load, &gate));
		gate.wait_entered();
		for (int i = 0; i < 50; ++i)
			loader.add_request(request("b", 0, counting, &loads));
		// The gate opens while the destructor waits: the thread finishes "a"
		// and leaves at its next wake-up. Nothing shows that the destructor
		// began, so the opener gives it a time a loaded machine still meets.
		opener = std::thread([&gate] {
			std::this_thread::sleep_for(std::chrono::milliseconds(250));
			gate.release();
		});
	}
	opener.join();
	EXPECT_EQ(0, loads);
}

// Death tests fork, which the thread sanitizer does not follow: this suite stays out of its run.
class ResourceLoaderDeathTest : public ResourceLoaderThreaded {};

TEST_F(ResourceLoaderDeathTest, bad_requests_are_fatal)
{
	EXPECT_EXIT(
	    {
		    ResourceLoader loader(world.thread_manager(), nullptr);
		    loader.can_load(IdString64("raw"), IdString64("a"));
	    },
	    testing::ExitedWithCode(1), "Assertion failed: &_database\n\nAutoload not supported for bundles.");
	// The wait gives the loader thread time to reach the request; destroying the loader at once
	// could drop it from the queue and the check would not be met.
	EXPECT_EXIT(
	    {
		    ResourceLoader loader(world.thread_manager(), nullptr);
		    loader.add_request(request("a"));
		    ResourceLoader::Request r;
		    loader.wait_result(r);
	    },
	    testing::ExitedWithCode(1),
	    "\\[Context\\] package #ID\\[[0-9a-f]{8}\\].*Assertion failed: request.bundle \\|\\| &_database\n\nDatabase "
	    "load attempted in bundled mode");
	// The database is present here, so the missing allocator is the one thing wrong with the
	// request.
	EXPECT_EXIT(
	    {
		    ResourceLoader loader(world.thread_manager(), database);
		    ResourceLoader::Request r = request("a");
		    r.allocator = nullptr;
		    loader.add_request(r);
		    loader.wait_result(r);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: request.allocator\n\nResourceLoader request has no allocator");
	// Created after the three death tests, so no loader of this test is running in the parent
	// while they fork.
	ResourceLoader loader(world.thread_manager(), database);
	EXPECT_TRUE(loader.can_load(IdString64("raw"), IdString64("a")));
	// An unknown name is answered with false and is not fatal, unlike asking without a database.
	EXPECT_FALSE(loader.can_load(IdString64("raw"), IdString64("zzz")));
}
