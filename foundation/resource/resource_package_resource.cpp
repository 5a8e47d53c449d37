/*
 * Builds a package's resource list from an archive holding a count, that many type and name pairs
 * and a flag byte, and deletes it again.
 */
#include "foundation/resource/resource_package_resource.h"

#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

namespace kelvaron::resource_package_resource {

void* load(void*, const IdString64&, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	// Made before the count is checked, so a refused count still returns an object, with an empty
	// list and bundle true.
	ResourcePackageResource* p = allocator.make_new<ResourcePackageResource>(allocator);
	unsigned count = 0;
	archive & count;
	// The count comes from the file: it must fit what the resource holds.
	if (!archive.check_count(count, 16))
		return p;
	p->resources.resize(count);
	for (unsigned i = 0; i < count; ++i)
		archive & p->resources[i].type & p->resources[i].name;
	unsigned char flag = 1;
	archive & flag;
	p->bundle = flag != 0;
	return p;
}

void destroy(void*, void* p, Allocator& allocator, RenderResourceContext*)
{
	if (p)
		allocator.make_delete(static_cast<ResourcePackageResource*>(p));
}

}  // namespace kelvaron::resource_package_resource
