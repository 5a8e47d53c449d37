// The application's developer services: crash tests and the memory report.

#include "application/application.h"
#include "application/crash_tests.h"
#include "application/memory_report.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/patched_resource_package.h"

namespace kelvaron {

bool Application::crash(ConstString name) { return crash_tests::crash(name); }

bool Application::memory_resources_command(ConstString cmd, ConstString type)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<ResourceLocator> listed(ta);
	if (_resource_packages)
		_resource_packages->loaded_resources(listed);
	Array<ResourceLocator> loaded(ta);
	for (const ResourceLocator& l : listed)
		loaded.push_back(l);
	// Texture images carry no category yet, so every texture counts as untagged.
	return memory_report::run(_resource_database, loaded, nullptr, nullptr, cmd, type);
}

}  // namespace kelvaron
