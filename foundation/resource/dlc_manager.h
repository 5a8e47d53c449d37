#pragma once
// Adds the copies of a bundle that downloadable-content folders hold to a
// patched package while it is built; the null manager adds nothing.

#include "foundation/collection/array.h"
#include "foundation/resource/property_array.h"

namespace kelvaron {

class Allocator;
class ResourceManager;
class ResourcePackage;

class IDlcManager {
public:
	virtual ~IDlcManager() {}
	// Appends members for the copies it knows of; the caller owns them.
	virtual void add_bundle_with_patches(IdString32 debug_name, const ResourceID& name,
	                                     const PropertyArray& property_preference_order, Allocator& allocator,
	                                     Array<ResourcePackage*>& packages) = 0;
};

// Made on a; null when a fails. destroy_dlc_manager ignores null.
IDlcManager* make_null_dlc_manager(Allocator& a);
// Looks into every sub-directory of `dir` for the bundle and its patches.
IDlcManager* make_directory_dlc_manager(Allocator& a, ResourceManager& rm, const char* dir);
void destroy_dlc_manager(Allocator& a, IDlcManager* manager);

}  // namespace kelvaron
