/*
 * Writes a base bundle and numbered patches to disk and checks which copy of a resource a patched
 * package serves. The fixture sets up a loader without a loose database, a manager with one raw
 * type and a null DLC manager. Its write helper makes a bundle and a stream companion whose
 * contents spell a tag, so what is read back tells which bundle answered. The tests write the
 * files first, then add the bundles, load, flush, read and unload.
 */
#include "foundation/resource/patched_resource_package.h"

#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/dlc_manager.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/bundle_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace kelvaron;
using datagen::Bytes;
using resource_test::RAW;

namespace {

class PatchedPackageThreaded : public testing::Test {
protected:
	void SetUp() override
	{
		loader = a.make_new<ResourceLoader>(world.thread_manager(), nullptr);
		rm = a.make_new<ResourceManager>(*loader);
		rm->register_type(RAW);
		dlc = make_null_dlc_manager(a);
	}
	void TearDown() override
	{
		destroy_dlc_manager(a, dlc);
		// The manager was built on a reference to the loader, so it is deleted first.
		a.make_delete(rm);
		a.make_delete(loader);
	}

	// A bundle holding each named resource with the text `tag`, and stream data "<tag>-stream".
	void write(const std::string& file, const std::string& tag, std::initializer_list<const char*> names)
	{
		datagen::BundleContents c;
		for (const char* n : names) {
			std::string s = tag + "-stream";
			c.records.push_back({datagen::id64("raw_test"), datagen::id64(n),
			                     {{0, Bytes(tag.begin(), tag.end()), Bytes(s.begin(), s.end())}}});
		}
		datagen::BundleFiles files = datagen::write_bundle(c);
		ASSERT_TRUE(datagen::write_file(world.dir / file, files.bundle));
		ASSERT_TRUE(datagen::write_file(world.dir / datagen::stream_name(file), files.stream));
	}
	std::string text(const char* name, size_t n)
	{
		// The bytes carry no terminator, so the caller gives the length, here that of the tag: 2
		// for "p2", 3 for "p11".
		return std::string(static_cast<const char*>(rm->get_raw(RAW, IdString64(name))), n);
	}
	std::string stream(const char* name)
	{
		// A failed open returns its error text, which then shows in the mismatch against the
		// expected string.
		Error<InputArchive> opened = rm->open_stream(RAW, IdString64(name)).archive();
		if (opened.is_error())
			return opened.error();
		InputArchive ar = opened.value();
		std::string s(static_cast<size_t>(ar.size()), '\0');
		ar.read(s.data(), static_cast<unsigned>(s.size()));
		return s;
	}

	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	ResourceLoader* loader = nullptr;
	ResourceManager* rm = nullptr;
	IDlcManager* dlc = nullptr;
	const std::string base = datagen::bundle_name(datagen::id64("level"));
};

}  // namespace

TEST_F(PatchedPackageThreaded, the_newest_patch_holding_a_resource_serves_it)
{
	write(base, "bs", {"only_base", "all", "p1_and_base"});
	write(datagen::patch_name(base, 0), "p0", {"all"});
	write(datagen::patch_name(base, 1), "p1", {"p1_and_base"});
	write(datagen::patch_name(base, 2), "p2", {"all"});
	write(datagen::patch_name(base, 4), "p4", {"all"});  // after the gap at 3: never used
	FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
	PatchedResourcePackage p(a, *rm, IdString32("level"));
	p.add_bundle_with_patches(fs, IdString64("level"), PropertyArray(), *dlc);
	// Members run newest first: patches 2, 1 and 0, then the base as package(3).
	ASSERT_EQ(4u, p.num_packages());
	EXPECT_STREQ((base + ".patch_2").c_str(), p.package(0).bundle()->name());
	EXPECT_STREQ(base.c_str(), p.package(3).bundle()->name());
	p.load();
	// The first member has not loaded: the others are not asked.
	EXPECT_FALSE(p.has_loaded());
	EXPECT_EQ(ResourcePackage::LOADING_BUNDLE_RESOURCES, p.package(1).state());
	// Gives up after 5000 rounds of at least a millisecond; what is left then falls to the flush
	// below.
	for (int i = 0; i < 5000 && !p.has_loaded(); ++i) {
		rm->bring_in();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	p.flush();
	EXPECT_EQ(ResourcePackage::FLUSHED, p.state());
	EXPECT_EQ("p2", text("all", 2));
	EXPECT_EQ("p1", text("p1_and_base", 2));
	EXPECT_EQ("bs", text("only_base", 2));
	EXPECT_EQ("p2-stream", stream("all"));

	ResourcePackages registry(a);
	registry.add(p);
	PatchedResourcePackage idle(a, *rm, IdString32("idle"));
	idle.add()->add(RAW, IdString64("all"));
	idle.add()->add(RAW, IdString64("zzz"));
	registry.add(idle);
	Vector<ResourceLocator> listed(a);
	// The list starts with "all" already in it. The loaded package adds "all", "only_base" and
	// "p1_and_base", the idle one "all" and "zzz" although it was not loaded; without repeats that
	// makes four.
	listed.push_back(ResourceLocator(RAW, IdString64("all")));
	registry.loaded_resources(listed);
	ASSERT_EQ(4u, listed.size());
	for (unsigned i = 1; i < listed.size(); ++i)
		EXPECT_TRUE(listed[i - 1] < listed[i]);
	registry.remove(idle);
	if (debug_checks) {  // the vector checks this in the debug configuration
		// The exit happens in a child process, so the registry here is untouched.
		EXPECT_EXIT(registry.remove(idle), testing::ExitedWithCode(1), "Trying to remove nonexisting value in vector.");
	}

	p.unload();
	EXPECT_FALSE(rm->is_online(RAW, IdString64("all")));
	registry.remove(p);
}

TEST_F(PatchedPackageThreaded, patches_numbered_ten_and_above_keep_their_stream_names)
{
	write(base, "bs", {"s"});
	for (int i = 0; i <= 11; ++i)
		write(datagen::patch_name(base, i), "p" + std::to_string(i), {"s"});
	FileSystem fs(world.dir.c_str(), FileSystem::FORCE_LOCAL);
	PatchedResourcePackage p(a, *rm, IdString32("level"));
	p.add_bundle_with_patches(fs, IdString64("level"), PropertyArray(), *dlc);
	// Twelve patches, 0 to 11, plus the base. Patch 11 must count as the newest, although its name
	// sorts below that of patch 9 when compared as text.
	ASSERT_EQ(13u, p.num_packages());
	p.load();
	p.flush();
	EXPECT_EQ("p11", text("s", 3));
	EXPECT_EQ("p11-stream", stream("s"));
	p.unload();

	// Without patches the null DLC manager leaves exactly one member.
	PatchedResourcePackage other(a, *rm, IdString32("other"));
	// No file for "other" was written, yet the base still counts as a member; it is not loaded
	// here.
	other.add_bundle_with_patches(fs, IdString64("other"), PropertyArray(), *dlc);
	EXPECT_EQ(1u, other.num_packages());
}
