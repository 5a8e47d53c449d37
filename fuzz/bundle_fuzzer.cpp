// Bundle files from disk: opened, every listed resource read in order, with
// the engine's assertions reporting and returning instead of ending the run.
// The first byte chooses the input's form: the whole file as it is, or the
// decompressed stream wrapped in stored segments so that the reader's own
// parsing is reached.

#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/bundle.h"
#include "fuzz/bundle_input.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <string>

using namespace kelvaron;

namespace {

const std::string& directory()
{
	static std::string dir;
	if (dir.empty()) {
		fuzz::init_once();
		fuzz::init_file_services();
		fuzz::reports_return();
		dir = fuzz::scratch_directory("bundle");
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
	if (!datagen::write_file(dir + "/b", file))
		return 0;

	FileSystem fs(dir.c_str(), FileSystem::FORCE_LOCAL);
	Bundle bundle(fs, "b", "b.stream");
	Array<ResourceLocator> toc(memory_globals::default_allocator());
	bundle.open(toc);
	if (!bundle.is_open())
		return 0;
	// Prefer the first three property slots of a wrapped stream's header.
	PropertyArray preference;
	for (unsigned j = 0; j < 3 && 1 + 4 + 8 * (j + 1) <= size; ++j) {
		uint64_t id = 0;
		memcpy(&id, data + 1 + 4 + 8 * j, sizeof(id));
		preference[preference.n++] = IdString64(static_cast<unsigned long long>(id));
	}
	bundle.set_property_preference_order(preference);
	char chunk[4096];
	for (unsigned i = 0; i < toc.size() && i < 64; ++i) {
		Bundle::OpenResult r = bundle.open_next(toc[i].type, toc[i].name);
		int64_t left = r.archive.size() - r.archive.position();
		while (left > 0) {
			unsigned n = left > static_cast<int64_t>(sizeof(chunk)) ? sizeof(chunk) : static_cast<unsigned>(left);
			r.archive.read(chunk, n);
			left -= n;
		}
	}
	bundle.close();
	return 0;
}
