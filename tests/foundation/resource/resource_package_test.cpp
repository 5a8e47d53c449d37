/*
 * Drives a resource package through its life from creation to unload, once with a bundle as the
 * source and otherwise with a loose database, while a real loader thread does the loading. The
 * fixture writes both sources to a temporary directory and builds a loader and a manager over
 * them; tests then watch package state and what the manager reports online. Loads finish on
 * another thread, so a test must pump or flush before it expects a resource. A last test needs no
 * fixture and reads a stored package list straight from memory.
 */
#include "foundation/resource/resource_package.h"

#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/resource_package_resource.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/bundle_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kelvaron;
using datagen::Bytes;
using resource_test::RAW;

namespace {

// The loader thread waits inside loads of the "gated" type until opened.
struct LoadGate {
	std::mutex m;
	std::condition_variable cv;
	bool open = false;
	bool entered = false;
	static void* load(void* ud, const ResourceID&, InputArchive&, Allocator& a, RenderResourceContext*)
	{
		LoadGate& g = *static_cast<LoadGate*>(ud);
		std::unique_lock<std::mutex> l(g.m);
		g.entered = true;
		g.cv.notify_all();
		// Waiting gives up the mutex, so release() can take it while a load is held here. The flag
		// stays set once opened, so later gated loads pass straight through.
		g.cv.wait(l, [&g] { return g.open; });
		return a.allocate(4, 4);
	}
	// Returns at once if a load has already arrived, because entered is never reset; the
	// notification may therefore come before the wait.
	void wait_entered()
	{
		std::unique_lock<std::mutex> l(m);
		cv.wait(l, [this] { return entered; });
	}
	void release()
	{
		std::lock_guard<std::mutex> l(m);
		open = true;
		cv.notify_all();
	}
};

class ResourcePackageThreaded : public testing::Test {
protected:
	void SetUp() override
	{
		datagen::LooseDatabase db;
		for (const char* n : {"a", "b", "c"}) {
			// Bytes(n, n + 1) stores the one letter without its terminator, so resource "a" holds
			// a single byte.
			db.resources.push_back({datagen::id64("raw_test"), datagen::id64(n), {{0, Bytes(n, n + 1), {}}}});
			db.resources.push_back({datagen::id64("gated"), datagen::id64(n), {{0, Bytes(n, n + 1), {}}}});
		}
		database = resource_test::open_loose(world.dir / "loose", db);
		ASSERT_NE(nullptr, database);
		datagen::BundleContents c;
		// These names exist in the bundle but not in the loose database, so finding "x" online
		// proves that it came from the bundle.
		for (const char* n : {"x", "y", "z"})
			c.records.push_back({datagen::id64("raw_test"), datagen::id64(n), {{0, Bytes(n, n + 1), {}}}});
		datagen::BundleFiles files = datagen::write_bundle(c);
		ASSERT_TRUE(datagen::write_file(world.dir / "bundle", files.bundle));
		ASSERT_TRUE(datagen::write_file(world.dir / "bundle.stream", files.stream));
		loader = a.make_new<ResourceLoader>(world.thread_manager(), database);
		rm = a.make_new<ResourceManager>(*loader);
		rm->register_type(RAW);
		rm->register_type(IdString64("gated")).user_data(&gate).load(&LoadGate::load, nullptr);
	}
	void TearDown() override
	{
		// Reverse order of creation: the manager refers to the loader, and the loader to the
		// database.
		a.make_delete(rm);
		a.make_delete(loader);
		a.make_delete(database);
	}
	bool online(const char* n) { return rm->is_online(RAW, IdString64(n)); }

	// Declared first, so it is destroyed last; the thread manager and the directory outlast the
	// other members.
	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	IExplodedDatabase* database = nullptr;
	ResourceLoader* loader = nullptr;
	ResourceManager* rm = nullptr;
	LoadGate gate;
};

}  // namespace

TEST_F(ResourcePackageThreaded, bundle_package_walks_its_states)
{
	FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
	{
		ResourcePackage p(a, *rm, IdString32("boot"));
		p.set_bundle(fs, "bundle", "bundle.stream", PropertyArray());
		// A bundle package takes its list from the bundle: this extra name neither stops the load
		// nor shows up among the three resources listed below.
		p.add(RAW, IdString64("not in the bundle"));
		EXPECT_EQ(ResourcePackage::CREATED, p.state());
		p.load();
		EXPECT_EQ(ResourcePackage::LOADING_BUNDLE_RESOURCES, p.state());
		// The call that sees the table of contents only queues the loads.
		rm->flush();
		// has_loaded() does more than ask: this call moves the package from
		// LOADING_BUNDLE_RESOURCES to QUEUED, and still answers false.
		EXPECT_FALSE(p.has_loaded());
		EXPECT_EQ(ResourcePackage::QUEUED, p.state());
		// Bounded polling: bring_in() lets finished loads come online and has_loaded() then
		// notices them. After 5000 rounds of at least 1 ms the loop gives up and the state check
		// fails instead of hanging.
		for (int i = 0; i < 5000 && !p.has_loaded(); ++i) {
			rm->bring_in();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		EXPECT_EQ(ResourcePackage::LOADED, p.state());
		p.flush();
		EXPECT_EQ(ResourcePackage::FLUSHED, p.state());
		EXPECT_FALSE(p.bundle()->is_open());
		Vector<ResourceLocator> listed(a);
		p.loaded_resources(listed);
		ASSERT_EQ(3u, listed.size());
		EXPECT_EQ(IdString64("x"), listed[0].name);
		EXPECT_TRUE(online("x") && online("y") && online("z"));
		p.unload();
		EXPECT_EQ(ResourcePackage::UNLOADED, p.state());
		EXPECT_FALSE(online("x") || online("y") || online("z"));
	}
	{
		// Flushed at once, then destroyed while flushed: destruction unloads.
		ResourcePackage p(a, *rm, IdString32("boot"));
		p.set_bundle(fs, "bundle", "bundle.stream", PropertyArray());
		p.load();
		// No polling is needed here: flush() itself takes the package through the remaining
		// states.
		p.flush();
		EXPECT_TRUE(online("y"));
		// The package is FLUSHED by now, and resources may be added only while it is CREATED. The
		// statement runs in a child process, so this p stays usable.
		EXPECT_EXIT(p.add(RAW, IdString64("a")), testing::ExitedWithCode(1), "Assertion failed: _state == CREATED");
	}
	EXPECT_FALSE(online("y"));
	{
		// Leaving the scope is the check: a package that was given a bundle but never loaded must
		// still be destroyable.
		ResourcePackage never(a, *rm, IdString32("never"));
		never.set_bundle(fs, "bundle", "bundle.stream", PropertyArray());
	}
}

TEST_F(ResourcePackageThreaded, loose_packages_skip_what_the_database_lacks)
{
	ResourcePackage empty(a, *rm, IdString32("empty"));
	empty.load();
	EXPECT_EQ(ResourcePackage::QUEUED, empty.state());
	rm->flush();
	EXPECT_TRUE(empty.has_loaded());

	ResourcePackage p(a, *rm, IdString32("level"));
	p.add(RAW, IdString64("a"));
	// Placed between two existing names, so "b" coming online shows that loading carries on past
	// the failure.
	p.add(RAW, IdString64("missing"));
	p.add(RAW, IdString64("b"));
	testing::internal::CaptureStdout();
	p.load();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find(std::string("[ResourcePackage] Failed loading ") + RAW.to_id_hex() +
	                                      " named " + IdString64("missing").to_id_hex()))
	    << out;
	p.flush();
	EXPECT_TRUE(online("a") && online("b"));
	EXPECT_FALSE(online("missing"));
	p.unload();
	EXPECT_FALSE(online("a") || online("b"));
	empty.flush();
	empty.unload();
}

TEST_F(ResourcePackageThreaded, unload_right_after_load_withdraws_the_queued_loads)
{
	// The loader thread holds the gated load; the raw one waits in its input.
	ResourcePackage p(a, *rm, IdString32("level"));
	// Added first so that it occupies the loader thread while "a" is still queued behind it.
	p.add(IdString64("gated"), IdString64("b"));
	p.add(RAW, IdString64("a"));
	p.load();
	gate.wait_entered();
	// unload() blocks until the gated load finishes, so another thread has to open the gate. The
	// 200 ms delay gives unload() time to withdraw "a" first.
	std::thread opener([this] {
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		gate.release();
	});
	p.unload();
	opener.join();
	EXPECT_EQ(ResourcePackage::UNLOADED, p.state());
	// The gated load could not be withdrawn: it came online and was released.
	EXPECT_FALSE(rm->is_online(IdString64("gated"), IdString64("b")));
	EXPECT_FALSE(online("a"));
	// Zero means "a" never came online at all, which the offline check alone could not tell; the
	// gated type counts 2, for coming online and being released.
	EXPECT_EQ(0u, rm->version(RAW));
	EXPECT_EQ(2u, rm->version(IdString64("gated")));
}

TEST_F(ResourcePackageThreaded, reload_and_patch_reload_within_a_package)
{
	ResourcePackage p(a, *rm, IdString32("level"));
	p.add(RAW, IdString64("a"));
	p.add(RAW, IdString64("b"));
	p.load();
	p.flush();
	Array<ResourcesReloadedItem> reloaded(a);
	// A default-constructed name selects every resource of the type in the package, here "a" and
	// "b".
	p.reload(RAW, IdString64(), reloaded);
	ASSERT_EQ(2u, reloaded.size());
	EXPECT_EQ(&p, reloaded[0].package);
	EXPECT_TRUE(online("a") && online("b"));
	EXPECT_NE(reloaded[0].old, rm->get_raw(RAW, IdString64("a")));
	// A type the package does not hold adds nothing, and the two earlier items stay in the array.
	p.reload(IdString64("other"), IdString64(), reloaded);
	EXPECT_EQ(2u, reloaded.size());

	ResourcesReloadedItem item;
	char data[] = "B!";
	p.patch_reload(RAW, IdString64("missing"), data, 2, item);
	EXPECT_EQ(nullptr, item.old);
	p.patch_reload(RAW, IdString64("b"), data, 2, item);
	EXPECT_EQ(&p, item.package);
	EXPECT_EQ(0, memcmp("B!", rm->get_raw(RAW, IdString64("b")), 2));
	reloaded.push_back(item);
	// A made-up entry with no package; the address of item merely serves as a recognisable
	// non-null pointer.
	reloaded.push_back(ResourcesReloadedItem(RAW, IdString64("b"), &item, nullptr));
	// Releases the replaced data of this package's items and clears their old pointers; the
	// current versions stay online until the plain unload().
	p.unload(reloaded);
	EXPECT_EQ(nullptr, reloaded[0].old);
	EXPECT_EQ(nullptr, reloaded[2].old);
	EXPECT_EQ(static_cast<void*>(&item), reloaded[3].old);  // not this package's
	p.unload();
	EXPECT_FALSE(online("a") || online("b"));
}

TEST(ResourcePackageResourceFormat, reads_the_stored_list)
{
	Bytes bytes = datagen::from_hex("02000000"
	                                "0100000000000000" "0200000000000000"
	                                "0300000000000000" "0400000000000000"
	                                "00");
	Allocator& a = memory_globals::default_allocator();
	InputArchive archive(SharedPtr<InputBuffer>(a.make_new<MemoryInputBuffer>(bytes.data(), unsigned(bytes.size())), a));
	auto* p = static_cast<ResourcePackageResource*>(
	    resource_package_resource::load(nullptr, IdString64("boot"), archive, a, nullptr));
	ASSERT_EQ(2u, p->resources.size());
	EXPECT_EQ(ResourceLocator(IdString64(1ull), IdString64(2ull)), p->resources[0]);
	EXPECT_EQ(ResourceLocator(IdString64(3ull), IdString64(4ull)), p->resources[1]);
	EXPECT_FALSE(p->bundle);
	resource_package_resource::destroy(nullptr, p, a, nullptr);
	resource_package_resource::destroy(nullptr, nullptr, a, nullptr);

	// A count past the resource's end is reported before anything is read.
	bytes[3] = 0x40;
	InputArchive bad(SharedPtr<InputBuffer>(a.make_new<MemoryInputBuffer>(bytes.data(), unsigned(bytes.size())), a));
	EXPECT_EXIT(resource_package_resource::load(nullptr, IdString64("boot"), bad, a, nullptr), testing::ExitedWithCode(1),
	            "Element count 1073741826 larger than the 33 bytes left");
}
