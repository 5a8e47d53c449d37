// The mod manager's scan of what a user put in the "mods" folder: the names
// of its entries (any bytes a file name can hold, long ones, bundle-like hex
// names, folders where files are expected) and their contents (mods made by
// our writer from the fuzzer's choices, with descriptions, package lists that
// agree with their data or not, bytes overwritten or cut, or plain bytes),
// next to a few of the game's bundles in the folder above. The scan runs to
// its end, then every mod found is asked for its description and each of its
// packages is made and destroyed, as the scripts do. All from the fuzzer's
// choices; the folder is written afresh for each input.

#include "foundation/memory/memory_globals.h"
#include "foundation/resource/mod_manager.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/property_array.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/game_resources.h"
#include "tools/datagen/mod_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

const char* const NAMES[] = {"a", "b", "level", "common", "mod one", "ünïcode"};

std::string root;

uint64_t resource_name(fuzz::ByteChoices& in) { return datagen::id64(NAMES[in.next(6)]); }

datagen::Locator locator(fuzz::ByteChoices& in)
{
	static const char* const TYPES[] = {"texture", "lua", "unit", "package", "mod"};
	return {datagen::id64(TYPES[in.next(5)]), resource_name(in)};
}

std::string file_name(fuzz::ByteChoices& in)
{
	switch (in.next(5)) {
	case 0: return NAMES[in.next(6)];
	case 1: return datagen::bundle_name(resource_name(in));
	case 2: return std::string(128 + in.next(128), 'm');
	default: {
		std::string name;
		for (uint32_t i = 0, n = 1 + in.next(12); i < n; ++i) {
			const char c = static_cast<char>(1 + in.next(255));
			name += c == '/' ? '_' : c;
		}
		return name == "." || name == ".." ? "dot" : name;
	}
	}
}

datagen::Bytes mod_bytes(fuzz::ByteChoices& in)
{
	if (in.next(6) == 0) {
		datagen::Bytes raw;
		for (uint32_t i = 0, n = in.next(64); i < n; ++i)
			raw.push_back(static_cast<uint8_t>(in.next(256)));
		return raw;
	}
	datagen::ModContents mod;
	if (in.next(4) != 0) {
		std::string text;
		for (uint32_t i = 0, n = in.next(24); i < n; ++i)
			text += static_cast<char>(in.next(256));
		mod.info = in.next(5) == 0 ? datagen::Bytes(text.begin(), text.end()) : datagen::mod_description(text);
	}
	for (uint32_t p = 0, n = in.next(4); p < n; ++p) {
		datagen::ModPackage package{NAMES[in.next(6)], {}};
		for (uint32_t i = 0, k = in.next(5); i < k; ++i)
			package.resources.push_back(locator(in));
		mod.packages.push_back(package);
	}
	for (uint32_t r = 0, n = in.next(3); r < n; ++r) {
		const datagen::Locator l = locator(in);
		mod.resources.push_back({l.first, l.second, {{0, datagen::Bytes(in.next(8), 0x5a), {}}}});
	}
	datagen::ModFaults faults;
	switch (in.next(8)) {
	case 0: faults.second_info = datagen::mod_description("second"); break;
	case 1: faults.first_package_count = in.next(); break;
	case 2: faults.first_package_without_flag = true; break;
	case 3: faults.info_with_property_only = true; break;
	case 4: faults.bundle.truncate_at = in.next(256); break;
	case 5: faults.bundle.flip_byte = in.next(512); break;
	default: break;
	}
	datagen::Bytes bytes = datagen::write_mod(mod, faults);
	fuzz::overwrite_some(bytes, in, 2);
	return bytes;
}

// The game's bundle holding some of the resources mods ask for.
datagen::Bytes game_bundle(fuzz::ByteChoices& in)
{
	datagen::BundleContents contents;
	for (uint32_t i = 0, n = in.next(5); i < n; ++i) {
		const datagen::Locator l = locator(in);
		contents.records.push_back({l.first, l.second, {{0, datagen::Bytes(4, 1), {}}}});
	}
	return datagen::write_bundle(contents).bundle;
}

void write_folder(fuzz::ByteChoices& in)
{
	std::error_code ec;
	std::filesystem::remove_all(root, ec);
	const std::string mods = root + "/mods";
	std::filesystem::create_directories(mods, ec);
	for (uint32_t i = 0, n = in.next(3); i < n; ++i)
		datagen::write_file(root + "/" + datagen::bundle_name(resource_name(in)), game_bundle(in));
	for (uint32_t i = 0, n = in.next(6); i < n; ++i) {
		const std::string path = mods + "/" + file_name(in);
		if (in.next(6) == 0)
			std::filesystem::create_directories(path, ec);
		else
			datagen::write_file(path, mod_bytes(in));
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	ResourceManager& rm = fuzz::init_resources_returning_once();
	if (root.empty())
		root = fuzz::scratch_directory("mod_scan");
	fuzz::ByteChoices in(data, size);
	const bool bundled = in.next(4) != 0;
	write_folder(in);

	Allocator& a = memory_globals::default_allocator();
	ThreadManager& tm = *threads::_thread_manager;
	IModManager* manager = bundled ? make_bundled_mod_manager(a, tm, root.c_str())
	                               : make_exploded_mod_manager(a, tm, root.c_str());
	if (!manager->start_scan())
		abort();
	for (unsigned i = 0; manager->is_scanning(); ++i) {
		// A scan of a few small files: minutes mean it hangs.
		if (i > 20000000)
			abort();
		std::this_thread::yield();
	}
	volatile size_t sum = 0;
	for (uint32_t m = 0; m < manager->num_mods(); ++m) {
		const Buffer info = manager->mod_info(m);
		for (unsigned k = 0; k < info.len; ++k)
			sum += static_cast<unsigned char>(info.p[k]);
		for (const char* name : NAMES) {
			PatchedResourcePackage* p = manager->make_mod_resource_package(rm, PropertyArray(), m, IdString64(name));
			if (p) {
				sum += p->num_packages();
				manager->destroy_mod_resource_package(*p);
			}
		}
	}
	destroy_mod_manager(a, manager);
	return 0;
}
