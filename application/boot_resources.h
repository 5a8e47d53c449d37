#pragma once
// The resources of the packages loaded at boot, read synchronously from the
// loose database or from the packages' bundles and kept by package. It serves
// the application until the resource manager and its packages take over.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/resource_locator.h"

namespace kelvaron {

class FileSystem;
class IExplodedDatabase;

class BootResources {
public:
	// Exactly one of `database` and `bundles` is given.
	BootResources(Allocator& a, IExplodedDatabase* database, FileSystem* bundles);
	~BootResources();

	// Reads every resource of the package; a package or resource that the data
	// does not hold is an assertion.
	void load_package(IdString64 package);
	void unload_package(IdString64 package);
	// The loaded object of a resource (its bytes for a type without a loader),
	// or null when it is not loaded.
	const void* get(IdString64 type, IdString64 name) const;
	bool has_package(IdString64 package) const;
	// Appends the type and name of every loaded resource.
	void loaded_resources(Array<ResourceLocator>& out) const;

	BootResources(const BootResources&) = delete;
	BootResources& operator=(const BootResources&) = delete;

private:
	struct Entry {
		IdString64 package;
		IdString64 type;
		IdString64 name;
		char* bytes;
		void* object;
	};

	void add(IdString64 package, IdString64 type, IdString64 name, class InputArchive& archive);
	void free(Entry& e);

	TraceAllocator _allocator;
	IExplodedDatabase* _database;
	FileSystem* _bundles;
	Array<Entry> _entries;
	Array<IdString64> _packages;
};

}  // namespace kelvaron
