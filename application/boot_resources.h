#pragma once
// The packages that must be resident before the game starts (the boot package,
// its fallback and the render configuration), loaded synchronously through the
// resource manager: from a loose "package" resource's list, or whole from the
// package's bundle.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/property_array.h"
#include "foundation/resource/resource_locator.h"

namespace kelvaron {

class Bundle;
class FileSystem;
class IExplodedDatabase;
class ResourceManager;

class BootResources {
public:
	// Bundles are read from `bundles` when it is given, else the loose `database`.
	BootResources(Allocator& a, ResourceManager& resource_manager, IExplodedDatabase* database, FileSystem* bundles);
	~BootResources();

	// Returns once every resource of the package is loaded and brought in. A
	// package that the data does not hold is an assertion.
	void load_package(IdString64 package, const PropertyArray& property_preference_order);
	void unload_package(IdString64 package);
	bool has_package(IdString64 package) const;
	// Appends the type and name of every loaded resource.
	void loaded_resources(Array<ResourceLocator>& out) const;

	BootResources(const BootResources&) = delete;
	BootResources& operator=(const BootResources&) = delete;

private:
	struct Package {
		IdString64 name;
		Bundle* bundle;
		Array<ResourceLocator>* resources;
	};

	void load_loose(Package& p);
	void load_bundle(Package& p, const PropertyArray& property_preference_order);
	void release(Package& p);

	TraceAllocator _allocator;
	ResourceManager& _resource_manager;
	IExplodedDatabase* _database;
	FileSystem* _bundles;
	Array<Package> _packages;
};

}  // namespace kelvaron
