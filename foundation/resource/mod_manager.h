#pragma once
// Finds the mods in the "mods" folder on a background scan, tells the scripts
// what each says about itself, and turns a named package of a mod into a
// patched package: the mod's own bundle first, then what it borrows from the game.

#include "foundation/collection/buffer.h"
#include "foundation/collection/id_string.h"
#include "foundation/resource/property_array.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class PatchedResourcePackage;
class ResourceManager;
class ThreadManager;

// Every operation runs on the main thread.
class IModManager {
public:
	virtual ~IModManager() {}
	// False, doing nothing, while a scan runs or waits to be collected.
	virtual bool start_scan() = 0;
	// Collects a finished scan, then answers whether one still runs.
	virtual bool is_scanning() = 0;
	// The mods the last collected scan found.
	virtual uint32_t num_mods() = 0;
	// The mod's description: its "mod" resource after the first 16 bytes. Valid
	// until the next scan.
	virtual Buffer mod_info(uint32_t i) = 0;
	// Null when the mod has no package of that name. The package is made, not loaded.
	virtual PatchedResourcePackage* make_mod_resource_package(ResourceManager& resource_manager,
	                                                          const PropertyArray& properties, uint32_t i,
	                                                          IdString64 package_id) = 0;
	// Destroys a package make_mod_resource_package made.
	virtual void destroy_mod_resource_package(PatchedResourcePackage& prp) = 0;
};

// Over the bundle directory: mod packages borrow from the game's bundles.
IModManager* make_bundled_mod_manager(Allocator& a, ThreadManager& tm, const char* bundle_dir);
// Over the loose data directory: mod packages load from the loose database.
IModManager* make_exploded_mod_manager(Allocator& a, ThreadManager& tm, const char* data_dir);
void destroy_mod_manager(Allocator& a, IModManager* manager);

}  // namespace kelvaron
