/*
 * Reads a configuration blob into memory from the given allocator and, when that fails, logs why
 * and supplies an empty one instead.
 */
#include "application/rendering/render_config_resource.h"

#include "application/utility/config_resource.h"
#include "foundation/error/log.h"
#include "foundation/memory/allocator.h"

namespace kelvaron::render_config_resource {

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext*)
{
	char problem[128];
	if (void* blob = config_resource::read_object(archive, a, problem, sizeof(problem)))
		return blob;
	logging::error("RenderInterface", "Render configuration %s is no configuration blob: %s", name.to_id_hex(), problem);
	// Taken from `a` like the normal result, so destroy() frees either the same way.
	return config_resource::empty_object(a);
}

void destroy(void*, void* data, Allocator& a, RenderResourceContext*) { a.deallocate(data); }

}  // namespace kelvaron::render_config_resource
