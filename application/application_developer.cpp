// The application's developer services: crash tests and the memory report.

#include "application/application.h"
#include "application/crash_tests.h"
#include "application/memory_report.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron {

namespace application_developer_internal {

// The category the texture was loaded with; untagged when it is not loaded.
IdString32 texture_category(void* resource_manager, IdString64 name)
{
	// Static, so the type id is built from its name on the first call only.
	static const IdString64 TEXTURE_TYPE("texture");
	// The cast relies on memory_resources_command() handing this function to the report together
	// with `_resource_manager`.
	const void* image = static_cast<ResourceManager*>(resource_manager)->get_raw(TEXTURE_TYPE, name);
	return image ? static_cast<const TextureImage*>(image)->category : IdString32();
}

}  // namespace application_developer_internal

bool Application::crash(ConstString name) { return crash_tests::crash(name); }

// Gathers what the packages have loaded and lets the report answer `cmd` and `type`. Without
// packages the list stays empty and the report still runs.
bool Application::memory_resources_command(ConstString cmd, ConstString type)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<ResourceLocator> listed(ta);
	if (_resource_packages)
		_resource_packages->loaded_resources(listed);
	// The report takes an Array while the packages fill a Vector, hence the copy. Both use `ta`,
	// which is declared first and so outlives them.
	Array<ResourceLocator> loaded(ta);
	for (const ResourceLocator& l : listed)
		loaded.push_back(l);
	return memory_report::run(_resource_database, loaded, &application_developer_internal::texture_category,
	                          _resource_manager, cmd, type);
}

}  // namespace kelvaron
