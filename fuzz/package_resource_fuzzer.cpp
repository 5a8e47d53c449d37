// "package" resources from outside: as they come, or made from the fuzzer's
// choices (locators of known and unknown types, the bundle flag) with a few
// bytes then overwritten or the end cut, so that the count check and the
// reads behind it are reached. The list read is then handed to a package as
// the application fills a loose boot package, over a resource manager that
// holds no data.

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/resource/resource_package.h"
#include "foundation/resource/resource_package_resource.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/game_resources.h"

#include <cstdint>
#include <vector>

using namespace kelvaron;

namespace {

datagen::Bytes made_from(fuzz::ByteChoices& in)
{
	static const char* const TYPES[] = {"texture", "lua", "package", "unit", "no_such_type"};
	std::vector<datagen::Locator> locators;
	for (uint32_t i = 0, n = in.next(6); i < n; ++i) {
		const uint64_t type = in.next(4) == 0 ? uint64_t(in.next()) << 32 | in.next() : datagen::id64(TYPES[in.next(5)]);
		locators.push_back({type, uint64_t(in.next()) << 32 | in.next(16)});
	}
	datagen::Bytes out = datagen::package_resource(locators, in.next(2) == 1);
	fuzz::overwrite_some(out, in, 3);
	if (in.next(4) == 0 && !out.empty())
		out.resize(in.next(static_cast<uint32_t>(out.size())));
	return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	ResourceManager& rm = fuzz::init_resources_returning_once();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes = fuzz::record_bytes(data, size, made_from);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* list = static_cast<ResourcePackageResource*>(
	    resource_package_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	{
		ResourcePackage package(a, rm, IdString32("fuzz"));
		for (const ResourceLocator& l : list->resources)
			package.add(l.type, l.name);
		volatile bool bundle = list->bundle;
		(void)bundle;
	}
	resource_package_resource::destroy(nullptr, list, a, nullptr);
	return 0;
}
