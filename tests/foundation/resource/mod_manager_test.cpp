/*
 * Tests of the two mod managers, run on real files written to a temporary game folder. Game
 * bundles go in the folder's root and mods in its "mods" subfolder; the manager's scan reads them
 * on another thread while the test polls until it ends. After that the test looks at mod
 * descriptions, asks for a package of a mod and checks which bundles were chosen as its members,
 * in order. Where resources are loaded, the order is load, read, unload, destroy the package, then
 * destroy the manager. Mods appear in directory order, which no platform promises, so tests with
 * several mods find them by description or compare them as a set.
 */
#include "foundation/resource/mod_manager.h"

#include "foundation/io/input_archive.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/resource_package_resource.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/mod_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

using namespace kelvaron;
using datagen::Bytes;
using resource_test::RAW;

namespace {

// Makes a record with a single variant of property mask 0, the one that needs no property to
// match. An empty `stream` leaves the variant without stream data.
datagen::ResourceRecord raw(const std::string& name, const std::string& text, const std::string& stream = "")
{
	return {datagen::id64("raw_test"), datagen::id64(name),
	        {{0, Bytes(text.begin(), text.end()), Bytes(stream.begin(), stream.end())}}};
}

datagen::Locator raw_locator(const std::string& name) { return {datagen::id64("raw_test"), datagen::id64(name)}; }

std::vector<datagen::Locator> raw_locators(std::initializer_list<const char*> names)
{
	std::vector<datagen::Locator> out;
	for (const char* n : names)
		out.push_back(raw_locator(n));
	return out;
}

// Polls for at most 5000 rounds of 1 ms and returns silently if the scan is still running, so
// callers check num_mods() next. The polling matters as well as the waiting: a scan's mods are not
// counted until it has been collected, and sleeping alone does not do that.
void wait_for_scan(IModManager& m)
{
	for (int i = 0; i < 5000 && m.is_scanning(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The length is passed explicitly because a description is a run of bytes without a promised
// terminator.
std::string info(IModManager& m, uint32_t i)
{
	Buffer b = m.mod_info(i);
	return std::string(b.p, b.len);
}

// The index of the mod whose description is `text`; mods come in listing order.
int index_of(IModManager& m, const std::string& text)
{
	// Returns the first match, so descriptions must differ for the answer to be useful. Callers
	// rule out -1 before casting the result to an unsigned index.
	for (uint32_t i = 0; i < m.num_mods(); ++i)
		if (info(m, i) == text)
			return static_cast<int>(i);
	return -1;
}

// Warnings print types and names as hashed ids, so expected messages are built from the same hex
// form.
std::string hex_id(const char* text) { return IdString64(text).to_id_hex(); }

// Gives each test its own folder, loader and resource manager. Tests create the mod manager
// themselves, because they need the files in place before the scan and differ in which kind they
// want.
class ModManagerThreaded : public testing::Test {
protected:
	void SetUp() override
	{
		// The resource manager is built on a reference to the loader, so the loader comes first
		// here and goes last in TearDown.
		loader = a.make_new<ResourceLoader>(world.thread_manager(), nullptr);
		rm = a.make_new<ResourceManager>(*loader);
		rm->register_type(RAW);
		rm->register_type(IdString64("mod"));
		// Package resources get load and destroy callbacks; the raw and "mod" types are registered
		// without any.
		rm->register_type(IdString64("package"))
		    .load(&resource_package_resource::load, &resource_package_resource::destroy);
	}
	void TearDown() override
	{
		a.make_delete(rm);
		a.make_delete(loader);
	}

	// A game bundle named after `package` whose resources each hold `tag`, with
	// stream data "<tag>-stream".
	std::string base(const char* package, const std::string& tag, std::initializer_list<const char*> names)
	{
		datagen::BundleContents c;
		for (const char* n : names)
			c.records.push_back(raw(n, tag, tag + "-stream"));
		datagen::BundleFiles files = datagen::write_bundle(c);
		std::string name = datagen::bundle_name(datagen::id64(package));
		// EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
		// returns a value.
		EXPECT_TRUE(datagen::write_file(world.dir / name, files.bundle));
		EXPECT_TRUE(datagen::write_file(world.dir / datagen::stream_name(name), files.stream));
		return name;
	}
	// A failed ASSERT here leaves this helper but not the calling test, which goes on without the
	// file.
	void mod(const std::string& file, const datagen::ModContents& contents, const datagen::ModFaults& faults = {})
	{
		ASSERT_TRUE(datagen::write_file(world.dir / ("mods/" + file), datagen::write_mod(contents, faults)));
	}
	std::string text(const char* name)
	{
		// Reads exactly three bytes, so it suits resources whose data is at least that long, such
		// as "xxx" or "mod". A resource that is not there gives an empty string.
		const char* p = static_cast<const char*>(rm->get_raw(RAW, IdString64(name)));
		return p ? std::string(p, 3) : "";
	}
	void load(PatchedResourcePackage& p)
	{
		// Loading advances only as bring_in() is called on this thread, hence the loop around it.
		// After 5000 rounds it gives up, and the caller's checks on the contents then fail.
		p.load();
		for (int i = 0; i < 5000 && !p.has_loaded(); ++i) {
			rm->bring_in();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		p.flush();
	}
	std::vector<std::string> members(PatchedResourcePackage& p)
	{
		// Lists the package's members in order. A member that reads loose data has no bundle and
		// shows as "(loose)".
		std::vector<std::string> out;
		for (unsigned i = 0; i < p.num_packages(); ++i)
			out.push_back(p.package(i).bundle() ? p.package(i).bundle()->name() : "(loose)");
		return out;
	}
	// The names in the directory in the order a listing gives them.
	std::vector<std::string> listing(const std::string& dir)
	{
		std::vector<std::string> out;
		for (const auto& e : std::filesystem::directory_iterator(dir))
			out.push_back(e.path().filename().string());
		return out;
	}

	// TearDown runs before the members are destroyed, so the thread manager that the loader uses
	// outlives it.
	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	ResourceLoader* loader = nullptr;
	ResourceManager* rm = nullptr;
};

}  // namespace

// Follows one manager through two scans. Neither mod holds a resource of its own; both packages
// point at resources of the "level" bundle, so the member list shows whether the scan found that
// bundle.
TEST_F(ModManagerThreaded, a_scan_finds_the_mods_and_the_game_bundles_once)
{
	base("level", "lvl", {"a", "b"});
	// Not the game's bundles: never opened, though they are no bundles at all.
	for (const char* other : {"ABCDEF0123456789", "0123456789abcde", "0123456789abcdef0"})
		ASSERT_TRUE(datagen::write_file(world.dir / other, Bytes{1, 2, 3}));
	// This name has the 16 lowercase hex digits of a game bundle, but it is a folder. The scan
	// must pass over it without a message, as the captured output has to be empty.
	std::filesystem::create_directories(world.dir / "fedcba9876543210");
	datagen::ModContents alpha;
	alpha.info = datagen::mod_description("ALPH");
	alpha.packages.push_back({"main", raw_locators({"a"})});
	mod("alpha", alpha);
	datagen::ModContents plain;
	plain.packages.push_back({"main", raw_locators({"b"})});
	mod("plain", plain);

	IModManager* m = make_bundled_mod_manager(a, world.thread_manager(), world.dir.c_str());
	ASSERT_NE(nullptr, m);
	EXPECT_FALSE(m->is_scanning());
	EXPECT_EQ(0u, m->num_mods());
	testing::internal::CaptureStdout();
	EXPECT_TRUE(m->start_scan());
	EXPECT_EQ(0u, m->num_mods());
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	// Finished or not, a scan that has not been collected blocks the next.
	EXPECT_FALSE(m->start_scan());
	EXPECT_EQ(0u, m->num_mods());
	wait_for_scan(*m);
	EXPECT_EQ("", testing::internal::GetCapturedStdout());
	ASSERT_EQ(2u, m->num_mods());
	// The listing may put either mod first, so the index is looked up instead of assumed.
	int alpha_index = index_of(*m, "ALPH");
	ASSERT_NE(-1, alpha_index);
	// A 20-byte description gives its last 4 bytes; a mod without one gives none.
	EXPECT_EQ(4u, m->mod_info(static_cast<uint32_t>(alpha_index)).len);
	// With two mods, 1 - index is the other one: 0 gives 1 and 1 gives 0.
	EXPECT_EQ("", info(*m, 1u - static_cast<uint32_t>(alpha_index)));

	// The second scan rebuilds the mods but keeps the game's bundles it found first.
	std::filesystem::remove(world.dir / datagen::bundle_name(datagen::id64("level")));
	// The file is gone from the folder by now, so the "level" member checked below can come only
	// from what the first scan kept.
	EXPECT_TRUE(m->start_scan());
	EXPECT_EQ(0u, m->num_mods());
	wait_for_scan(*m);
	ASSERT_EQ(2u, m->num_mods());
	alpha_index = index_of(*m, "ALPH");
	PatchedResourcePackage* p =
	    m->make_mod_resource_package(*rm, PropertyArray(), static_cast<uint32_t>(alpha_index), IdString64("main"));
	ASSERT_NE(nullptr, p);
	EXPECT_EQ((std::vector<std::string>{"alpha", datagen::bundle_name(datagen::id64("level"))}), members(*p));
	// A package name the mod does not have gives null, so there is nothing to destroy for it.
	EXPECT_EQ(nullptr, m->make_mod_resource_package(*rm, PropertyArray(), static_cast<uint32_t>(alpha_index),
	                                                IdString64("nothing")));
	m->destroy_mod_resource_package(*p);
	destroy_mod_manager(a, m);
	// Destroying a null manager is allowed and does nothing the test has to prepare for.
	destroy_mod_manager(a, nullptr);
}

// Checks the greedy choice of bundles, then loads the result to see which copy of each resource
// wins. The package needs seven resources. The mod supplies m1 and r1, leaving r2 to r6: y covers
// 3 of them, x covers 2 (r2, r3) and z covers 1 (r4). After y is taken, x still covers 2 and z
// none. Had r1 not been removed first, x would have tied with y at 3.
TEST_F(ModManagerThreaded, a_bundled_mod_package_takes_the_mod_first_then_the_bundles_that_cover_most)
{
	std::string x = base("x", "xxx", {"r1", "r2", "r3"});
	std::string y = base("y", "yyy", {"r4", "r5", "r6"});
	base("z", "zzz", {"r1", "r4"});
	datagen::ModContents alpha;
	alpha.info = datagen::mod_description("A");
	// r6 is listed ahead of r4 and r5 on purpose: it lets the check of the second member tell
	// bundle order from package order.
	alpha.packages.push_back({"main", raw_locators({"m1", "r6", "r1", "r2", "r3", "r4", "r5"})});
	alpha.packages.push_back({"solo", raw_locators({"m1"})});
	alpha.resources.push_back(raw("m1", "mod", "mod-stream"));
	alpha.resources.push_back(raw("r1", "mod"));
	mod("alpha", alpha);

	IModManager* m = make_bundled_mod_manager(a, world.thread_manager(), world.dir.c_str());
	m->start_scan();
	wait_for_scan(*m);
	ASSERT_EQ(1u, m->num_mods());
	// The mod holds all that "solo" needs, so no game bundle joins it.
	PatchedResourcePackage* solo = m->make_mod_resource_package(*rm, PropertyArray(), 0, IdString64("solo"));
	ASSERT_NE(nullptr, solo);
	EXPECT_EQ((std::vector<std::string>{"alpha"}), members(*solo));
	m->destroy_mod_resource_package(*solo);

	// The mod holds m1 and r1; y covers three of the rest, x the last two; z is never needed.
	PatchedResourcePackage* p = m->make_mod_resource_package(*rm, PropertyArray(), 0, IdString64("main"));
	ASSERT_NE(nullptr, p);
	EXPECT_EQ((std::vector<std::string>{"alpha", y, x}), members(*p));
	Vector<ResourceLocator> listed(a);
	// Member 0 is the mod, so member 1 is y with r4, r5 and r6.
	p->package(1).loaded_resources(listed);
	ASSERT_EQ(3u, listed.size());
	EXPECT_EQ(IdString64("r4"), listed[0].name);  // bundle order, not package order
	EXPECT_EQ(IdString64("r6"), listed[2].name);

	load(*p);
	EXPECT_EQ("mod", text("m1"));
	// r1 is also in x and z, with other contents; reading "mod" shows that the mod's copy replaced
	// the game's.
	EXPECT_EQ("mod", text("r1"));
	EXPECT_EQ("xxx", text("r2"));
	EXPECT_EQ("yyy", text("r6"));
	// A base bundle's member reads its stream companion; the mod has none, and
	// its stream is refused without opening anything.
	{
		Error<InputArchive> opened = rm->open_stream(RAW, IdString64("r4")).archive();
		ASSERT_FALSE(opened.is_error()) << opened.error();
		InputArchive ar = opened.value();
		std::string s(static_cast<size_t>(ar.size()), '\0');
		ar.read(s.data(), static_cast<unsigned>(s.size()));
		EXPECT_EQ("yyy-stream", s);
	}
	// The refusal is already decided when open_stream returns: the future is ready without any
	// waiting. The 10 bytes in the message are the length of "mod-stream".
	testing::internal::CaptureStdout();
	FutureInputArchive future = rm->open_stream(RAW, IdString64("m1"));
	EXPECT_TRUE(future.ready());
	Error<InputArchive> refused = future.archive();
	std::string out = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(refused.is_error());
	EXPECT_STREQ("The bundle has no stream companion", refused.error());
	EXPECT_NE(std::string::npos,
	          out.find("[Bundle] Bundle alpha has no stream companion: stream data of 10 bytes at 0 is not read"))
	    << out;
	p->unload();
	m->destroy_mod_resource_package(*p);
	destroy_mod_manager(a, m);
}

// x and y each cover three of the needed resources, so the tie is settled by directory order. The
// two names that no bundle holds sit in the middle and at the end of the list, and neither may
// stop the package from being made.
TEST_F(ModManagerThreaded, equal_counts_take_the_bundle_listed_first_and_missing_resources_are_left_out)
{
	std::string x = base("x", "xxx", {"r1", "r2", "r3"});
	std::string y = base("y", "yyy", {"r4", "r5", "r6"});
	datagen::ModContents alpha;
	alpha.packages.push_back({"main", raw_locators({"r1", "ghost", "r2", "r3", "r4", "r5", "r6", "spook"})});
	mod("alpha", alpha);
	// Reads the same folder as the scan and takes whichever of x and y comes up first, so the
	// expectation holds on any file system. Other names, such as "mods", are passed over.
	std::string first = x, second = y;
	for (const std::string& name : listing(world.dir.c_str())) {
		if (name == y) {
			std::swap(first, second);
			break;
		}
		if (name == x)
			break;
	}

	IModManager* m = make_bundled_mod_manager(a, world.thread_manager(), world.dir.c_str());
	m->start_scan();
	wait_for_scan(*m);
	ASSERT_EQ(1u, m->num_mods());
	testing::internal::CaptureStdout();
	PatchedResourcePackage* p = m->make_mod_resource_package(*rm, PropertyArray(), 0, IdString64("main"));
	std::string out = testing::internal::GetCapturedStdout();
	ASSERT_NE(nullptr, p);
	// The mod is the first member even though it holds none of the needed resources.
	EXPECT_EQ((std::vector<std::string>{"alpha", first, second}), members(*p));
	for (const char* missing : {"ghost", "spook"})
		EXPECT_NE(std::string::npos, out.find("[ModManager] Mod alpha: package " + hex_id("main") + " needs " +
		                                      hex_id("raw_test") + " " + hex_id(missing) +
		                                      ", which no bundle holds; it is left out"))
		    << out;
	// The warnings follow the order of the package's list.
	EXPECT_LT(out.find(hex_id("ghost")), out.find(hex_id("spook")));
	load(*p);
	EXPECT_EQ("yyy", text("r5"));
	p->unload();
	m->destroy_mod_resource_package(*p);
	destroy_mod_manager(a, m);
}

// With loose data there are no bundles to choose between, so the package has one member. Its list
// keeps the stored order c, a, b, unlike a bundle member, which lists in bundle order.
TEST_F(ModManagerThreaded, a_loose_data_mod_package_is_one_member_with_the_stored_list)
{
	datagen::ModContents alpha;
	alpha.packages.push_back({"main", raw_locators({"c", "a", "b"})});
	mod("alpha", alpha);
	IModManager* m = make_exploded_mod_manager(a, world.thread_manager(), world.dir.c_str());
	m->start_scan();
	wait_for_scan(*m);
	ASSERT_EQ(1u, m->num_mods());
	PatchedResourcePackage* p = m->make_mod_resource_package(*rm, PropertyArray(), 0, IdString64("main"));
	ASSERT_NE(nullptr, p);
	EXPECT_EQ((std::vector<std::string>{"(loose)"}), members(*p));
	Vector<ResourceLocator> listed(a);
	p->loaded_resources(listed);
	ASSERT_EQ(3u, listed.size());
	EXPECT_EQ(IdString64("c"), listed[0].name);
	EXPECT_EQ(IdString64("a"), listed[1].name);
	EXPECT_EQ(IdString64("b"), listed[2].name);
	m->destroy_mod_resource_package(*p);
	destroy_mod_manager(a, m);
}

namespace {

// A whole bundle file from a stream changed by `edit`, for faults the writer's
// knobs do not reach.
Bytes bundle_with_stream(const datagen::BundleContents& c, void (*edit)(Bytes&))
{
	// The edit happens before compression, so the segments inflate correctly and the fault is met
	// only when the stream's contents are parsed. `edit` is a plain function pointer: lambdas
	// passed here can't capture, but they may resize the stream.
	Bytes s = datagen::bundle_stream(c);
	edit(s);
	Bytes file;
	datagen::put_u32(file, datagen::BUNDLE_VERSION);
	datagen::put_bytes(file, datagen::compress_segments(s, datagen::SegmentMode::AUTOMATIC));
	return file;
}

void put_u32_at(Bytes& b, size_t at, uint32_t v)
{
	// Overwrites four bytes in little-endian order: 0x01000000 is stored as 00 00 00 01. The
	// caller makes sure that at + 4 is within the buffer.
	for (int i = 0; i < 4; ++i)
		b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Puts one file per fault into a single mods folder, beside three mods that can be read, and scans
// once. This shows both that each fault gets its own message and that a bad file does not keep the
// others from being listed.
TEST_F(ModManagerThreaded, broken_mods_are_skipped_with_a_warning_naming_the_file)
{
	datagen::ModContents good;
	good.info = datagen::mod_description("fine");
	good.packages.push_back({"main", raw_locators({"a", "b"})});
	good.resources.push_back(raw("a", "aaa"));
	Bytes good_file = datagen::write_mod(good);
	// The same mod as records, for the cases that edit the stream. The offsets used there add up
	// from its layout: 4 + 32 * 8 = 260 for the table, 260 + 3 * 16 = 308 for the first record, 16
	// more for its type and name gives 324, and the variant's size follows the count, stream
	// offset and mask at 336.
	datagen::BundleContents two = datagen::mod_bundle_contents(good);

	// `file` is both the name in the mods folder and the name expected in the message; `warning`
	// is the rest of that line.
	struct Case {
		std::string file;
		Bytes bytes;
		std::string warning;
	};
	// The stream: a u32 count, 32 property slots, 3 table pairs from byte 260, the
	// first record ("mod") from byte 308 with its variant count at 324 and its
	// first variant's size at 336.
	auto with = [&](auto change) {
		// Starts from a faultless description each time, so a case has just the one fault that
		// `change` sets.
		datagen::ModFaults f;
		change(f);
		return datagen::write_mod(good, f);
	};
	// These bytes lie after the last segment and are not counted in its size, unlike those of
	// `inside` below, so the two get different messages.
	Bytes trailing = good_file;
	trailing.insert(trailing.end(), {1, 2, 3});
	// The mod is one zlib segment from byte 12: two bytes after its stream's
	// end, counted in the segment's size, belong to no stream.
	ASSERT_EQ(good_file.size() - 16, good_file[12] | good_file[13] << 8 | size_t(good_file[14]) << 16);
	Bytes inside = good_file;
	inside.insert(inside.end(), {0, 0});
	// Bytes 0 to 3 hold the version, 4 to 11 the uncompressed size and 12 to 15 the segment's
	// size, so the segment is the file less 16 bytes. Adding 2 takes in the two zeros just
	// appended.
	put_u32_at(inside, 12, static_cast<uint32_t>(good_file.size() - 16 + 2));
	std::string long_name(60, 'n');
	// The readme is 12 bytes long, exactly a version and a size, so it passes the length check and
	// fails on its version: "hell" is 68 65 6c 6c, read as 0x6c6c6568. The name of 32 characters
	// is the shortest that breaks the limit of 31.
	std::vector<Case> cases = {
	    {"readme.txt", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'm', 'o', 'd', 's', '!', '!'},
	     "it is not a bundle: version 0x6c6c6568 where 0xf0000004 was expected"},
	    {"tiny", Bytes{4, 0, 0}, "it is too short for a bundle header"},
	    {"empty", Bytes{}, "it is too short for a bundle header"},
	    {long_name, good_file, "its file name is longer than 31 characters"},
	    {std::string(32, 'm'), good_file, "its file name is longer than 31 characters"},
	    // Where '\\' separates, this name would reach out of the mods folder.
	    {"x\\..\\..\\escaped", good_file, "it has a \"..\" component"},
	    {"host0:mod", good_file, "it names a drive or device"},
	    {"truncated", Bytes(good_file.begin(), good_file.end() - 10), "it is truncated"},
	    {"wrong_version", with([](datagen::ModFaults& f) { f.bundle.version = 0xF0000003u; }),
	     "it is not a bundle: version 0xf0000003 where 0xf0000004 was expected"},
	    {"big_segment", with([](datagen::ModFaults& f) { f.bundle.segment_size_of_first = 70000; }),
	     "a segment size of 70000 is larger than 65536"},
	    {"flipped", with([](datagen::ModFaults& f) { f.bundle.flip_byte = 30; }),
	     "a segment does not inflate to its size"},
	    {"short_segment", with([](datagen::ModFaults& f) { f.bundle.short_first_segment = true; }),
	     "a segment does not inflate to its size"},
	    {"claims_more", with([](datagen::ModFaults& f) { f.bundle.uncompressed_size = 1u << 20; }),
	     "a segment does not inflate to its size"},
	    {"claims_less", with([](datagen::ModFaults& f) { f.bundle.uncompressed_size = 100; }),
	     "a segment does not inflate to its size"},
	    {"trailing", trailing, "3 bytes follow its last segment"},
	    {"after_the_stream", inside, "a segment does not inflate to its size"},
	    {"package_count", with([](datagen::ModFaults& f) { f.first_package_count = 1000; }),
	     "the count 1000 of package " + hex_id("main") + " runs past its end"},
	    {"package_flag", with([](datagen::ModFaults& f) { f.first_package_without_flag = true; }),
	     "the count 2 of package " + hex_id("main") + " runs past its end"},
	    {"property_info", with([](datagen::ModFaults& f) { f.info_with_property_only = true; }),
	     hex_id("mod") + " " + hex_id("mod") + " has no variant without properties"},
	    {"short_stream", bundle_with_stream(two, [](Bytes& s) { s.resize(100); }),
	     "it is too short for its property names"},
	    {"entry_count", bundle_with_stream(two, [](Bytes& s) { put_u32_at(s, 0, 0x10000000u); }),
	     "its entry count 268435456 runs past the end of the bundle"},
	    {"swapped", bundle_with_stream(two,
	                                   [](Bytes& s) {
		                                   // The two table pairs change places.
		                                   for (size_t i = 0; i < 16; ++i)
			                                   std::swap(s[260 + i], s[276 + i]);
	                                   }),
	     "its records are not in the order of its table of contents at " + hex_id("package") + " " +
	         hex_id("main")},
	    {"variant_count", bundle_with_stream(two, [](Bytes& s) { put_u32_at(s, 324, 0x01000000u); }),
	     "the variant count 16777216 of " + hex_id("mod") + " " + hex_id("mod") +
	         " runs past the end of the bundle"},
	    {"variant_size", bundle_with_stream(two, [](Bytes& s) { put_u32_at(s, 336, 0x7fffffffu); }),
	     "the variant sizes of " + hex_id("mod") + " " + hex_id("mod") + " run past the end of the bundle"},
	};
	for (const Case& c : cases)
		ASSERT_TRUE(datagen::write_file(world.dir / ("mods/" + c.file), c.bytes));
	std::filesystem::create_directories(world.dir / "mods/folder");
	mod("good", good);
	// A second "mod" resource is only a warning: the mod stays in the list.
	datagen::ModFaults twice;
	twice.second_info = datagen::mod_description("second");
	mod("twice", good, twice);
	datagen::ModContents short_info = good;
	// Ten bytes are fewer than the 16 that come before the text of a description, so the mod is
	// kept with an empty one.
	short_info.info = Bytes(10, 'x');
	mod("short_info", short_info);

	IModManager* m = make_bundled_mod_manager(a, world.thread_manager(), world.dir.c_str());
	testing::internal::CaptureStdout();
	m->start_scan();
	wait_for_scan(*m);
	std::string out = testing::internal::GetCapturedStdout();
	// The newline in the expected text ties the match to the end of the line, so a longer message
	// would not pass.
	for (const Case& c : cases)
		EXPECT_NE(std::string::npos, out.find("[ModManager] Skipping mod " + c.file + ": " + c.warning + "\n"))
		    << c.file << "\n" << out;
	EXPECT_NE(std::string::npos, out.find("[ModManager] Skipping mod folder: it is a folder, not a bundle file"))
	    << out;
	EXPECT_NE(std::string::npos, out.find("[ModManager] Mod twice holds 2 \"mod\" resources: the last one is used"))
	    << out;
	EXPECT_NE(std::string::npos,
	          out.find("[ModManager] Mod short_info: its \"mod\" resource holds 10 bytes, fewer than 16: it has no "
	                   "description"))
	    << out;
	// The three readable ones stay: the second description wins, the short one is empty.
	ASSERT_EQ(3u, m->num_mods());
	// A multiset ignores the listing order but still counts repeated descriptions.
	std::multiset<std::string> infos;
	for (uint32_t i = 0; i < m->num_mods(); ++i)
		infos.insert(info(*m, i));
	EXPECT_EQ((std::multiset<std::string>{"", "fine", "second"}), infos);
	destroy_mod_manager(a, m);
}

// The bundled manager is given a base folder that does not exist, the loose one a folder where
// "mods" is first absent and then a plain file. All of these count as having no mods, not as
// errors.
TEST_F(ModManagerThreaded, no_mods_folder_gives_no_mods_and_no_message)
{
	for (bool mods_is_a_file : {false, true}) {
		if (mods_is_a_file) {
			ASSERT_TRUE(datagen::write_file(world.dir / "mods", Bytes{1}));
		}
		IModManager* m = make_bundled_mod_manager(a, world.thread_manager(), (world.dir / "missing").c_str());
		IModManager* e = make_exploded_mod_manager(a, world.thread_manager(), world.dir.c_str());
		testing::internal::CaptureStdout();
		m->start_scan();
		// Both scans are started before either is waited for, so they can overlap on the same
		// thread manager.
		e->start_scan();
		wait_for_scan(*m);
		wait_for_scan(*e);
		EXPECT_EQ("", testing::internal::GetCapturedStdout());
		EXPECT_EQ(0u, m->num_mods());
		EXPECT_EQ(0u, e->num_mods());
		destroy_mod_manager(a, m);
		destroy_mod_manager(a, e);
	}
}

// The manager is destroyed without polling the scan first. Rounds 0 and 2 do so at once, round 1
// after 1 ms, to meet the scan at different points. There is nothing to compare afterwards: the
// test passes if destruction returns cleanly each time.
TEST_F(ModManagerThreaded, destroying_during_a_scan_waits_for_it)
{
	base("level", "lvl", {"a"});
	datagen::ModContents alpha;
	alpha.info = datagen::mod_description("A");
	for (int i = 0; i < 8; ++i)
		mod("mod" + std::to_string(i), alpha);
	for (int round = 0; round < 3; ++round) {
		IModManager* m = make_bundled_mod_manager(a, world.thread_manager(), world.dir.c_str());
		EXPECT_TRUE(m->start_scan());
		if (round == 1)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		destroy_mod_manager(a, m);
	}
}

// EXPECT_EXIT runs its statement in a child process, so a failed assertion ends the child while
// the manager here stays usable for the next check.
TEST(ModManagerDeath, interface_calls_during_a_scan_and_bad_indices_are_reported)
{
	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	// A mod without description or packages is still listed, which gives the array the size of 1
	// seen in the messages below.
	ASSERT_TRUE(datagen::write_file(world.dir / "mods/alpha", datagen::write_mod(datagen::ModContents{})));
	IModManager* m = make_exploded_mod_manager(a, world.thread_manager(), world.dir.c_str());
	ResourceLoader loader(world.thread_manager(), nullptr);
	ResourceManager rm(loader);
	m->start_scan();
	// Nothing has polled is_scanning() yet, so the flag is still set here even if the worker has
	// already finished. Polling before these two checks could clear it.
	EXPECT_EXIT(m->mod_info(0), testing::ExitedWithCode(1), "Assertion failed: !_is_scanning");
	EXPECT_EXIT(m->make_mod_resource_package(rm, PropertyArray(), 0, IdString64("main")),
	            testing::ExitedWithCode(1), "Assertion failed: !_is_scanning");
	wait_for_scan(*m);
	ASSERT_EQ(1u, m->num_mods());
	// With one mod, index 1 is the first one out of range.
	EXPECT_EXIT(m->mod_info(1), testing::ExitedWithCode(1),
	            "Assertion failed: i < _size\n\nArray index out of bounds 1 >= 1");
	EXPECT_EXIT(m->make_mod_resource_package(rm, PropertyArray(), 7, IdString64("main")),
	            testing::ExitedWithCode(1), "Array index out of bounds 7 >= 1");
	destroy_mod_manager(a, m);
}
