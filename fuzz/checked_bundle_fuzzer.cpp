// Bundles from outside the game (mods) through the checked reader: every
// record is checked, half of them read, then the rest of the file. Any
// assertion is a finding, so the default strategy that ends the run stays.
// The first byte chooses the input's form: the whole file as it is, or the
// decompressed stream wrapped in stored segments.

#include "foundation/io/file_system.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/checked_bundle_reader.h"
#include "fuzz/bundle_input.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <string>

using namespace kelvaron;

namespace {

const std::string& directory()
{
	static std::string dir;
	if (dir.empty()) {
		fuzz::init_once();
		fuzz::init_file_services();
		dir = fuzz::scratch_directory("checked_bundle");
	}
	return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string& dir = directory();
	if (size < 1)
		return 0;
	datagen::Bytes file = fuzz::bundle_from_input(data, size);
	if (!datagen::write_file(dir + "/m", file))
		return 0;

	Allocator& a = memory_globals::default_allocator();
	FileSystem fs(dir.c_str(), FileSystem::FORCE_LOCAL);
	CheckedBundleReader reader(fs, "m", a);
	Array<ResourceLocator> toc(a);
	if (reader.open(toc))
		return 0;
	Array<char> bytes(a);
	for (unsigned i = 0; i < toc.size(); ++i)
		if (reader.next(toc[i], i % 2 ? &bytes : nullptr))
			return 0;
	reader.finish();
	return 0;
}
