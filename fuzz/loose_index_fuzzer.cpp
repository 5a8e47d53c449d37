// Loose-data index files and modified-files records from disk: read, then
// every listed resource looked up, with the engine's assertions reporting and
// returning instead of ending the run.

#include "foundation/error/error_context.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/exploded_database.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/bytes.h"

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
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		fuzz::reports_return();
		dir = fuzz::scratch_directory("loose");
	}
	return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string& dir = directory();
	datagen::Bytes bytes(data, data + size);
	Allocator& a = memory_globals::default_allocator();
	// The same bytes serve as the index and as the record of refresh version 1.
	if (!datagen::write_file(dir + "/exploded_database.db", bytes) ||
	    !datagen::write_file(dir + "/modified_files/1", bytes))
		return 0;
	{
		ExplodedDatabase db(dir.c_str(), a);
		PropertyArray preference;
		for (unsigned i = 0; i < db.properties().size() && i < PropertyArray::MAX_PROPERTIES; ++i)
			preference[preference.n++] = db.properties()[i];
		db.set_property_preference_order(preference);
		volatile unsigned found = 0;
		for (uint64_t probe = 0; probe + 16 <= size && probe < 512; probe += 8) {
			uint64_t t = 0, n = 0;
			memcpy(&t, data + probe, 8);
			memcpy(&n, data + probe + 8, 8);
			IdString64 type(static_cast<unsigned long long>(t)), name(static_cast<unsigned long long>(n));
			if (db.has(type, name))
				found = found + db.find(type, name).property_mask;
		}
		(void)db.refresh_version();
	}
	StringList changed = get_resources_changed_between_versions(dir.c_str(), 0, 1, a);
	Array<ResourceLocator> locators(a);
	string_list_to_resource_locators(changed, locators);
	for (unsigned i = 0; i < changed.size; ++i)
		a.deallocate(const_cast<char*>(changed.strings[i]));
	a.deallocate(changed.strings);
	return 0;
}
