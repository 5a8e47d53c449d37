#pragma once
// The compiled "package" resource: the list of resources a package holds.

#include "foundation/collection/array.h"
#include "foundation/resource/resource_locator.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

struct ResourcePackageResource {
	explicit ResourcePackageResource(Allocator& a) : resources(a), bundle(true) {}
	Array<ResourceLocator> resources;
	bool bundle;
};

namespace resource_package_resource {

// The "package" type's callbacks: a ResourcePackageResource made on allocator
// from the archive, and its destruction there (null is ignored).
void* load(void* obj, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext* rrc);
void destroy(void* obj, void* p, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace resource_package_resource

}  // namespace kelvaron
