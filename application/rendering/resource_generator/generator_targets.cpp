/*
 * Turns resource names into device render targets and binds them to a render context.
 * Configuration names go through assign into fixed slots once, and bind resolves those slots again
 * on each call, so a target replaced in the resource set is picked up by the next run.
 */
#include "application/rendering/resource_generator/generator_targets.h"

#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

namespace kelvaron::generator_targets {

namespace generator_targets_internal {

constexpr unsigned ANY_SWAP_CHAIN = 0xFFFFFFFFu;

}  // namespace generator_targets_internal

using namespace generator_targets_internal;

RenderTarget* resolve(ResourceGeneratorIO& io, IdString32 name)
{
	if (name.empty())
		return nullptr;
	RenderResource* r = io.resource_set->resource(name);
	// The kind must be checked before the static_cast below, which checks nothing itself.
	if (r && !is_render_target(r)) {
		logging::error("ResourceGenerator", "%s is not a render target", name.to_id_hex());
		return nullptr;
	}
	return r ? io.device->render_target(static_cast<RenderTarget*>(r), ANY_SWAP_CHAIN) : nullptr;
}

void assign(const Vector<DynamicString>& names, IdString32 (&slots)[MAX_RENDER_TARGETS])
{
	const unsigned n_rts = names.size();
	KV_ASSERT(n_rts < MAX_RENDER_TARGETS, "%u render targets, at most %u", n_rts, MAX_RENDER_TARGETS - 1);
	// Slots past the last name keep what they held: two names write slots 0 and 1 and leave 2 to 7
	// alone.
	for (unsigned i = 0; i < n_rts && i < MAX_RENDER_TARGETS; ++i)
		slots[i] = IdString32(names[i].c_str());
}

Size bind(RenderContext* rc, ResourceGeneratorIO& io, const IdString32 (&slots)[MAX_RENDER_TARGETS],
          IdString32 depth_stencil, unsigned mip_level)
{
	Size size;
	bool sized = false;
	for (unsigned slot = 0; slot < MAX_RENDER_TARGETS; ++slot) {
		RenderTarget* target = resolve(io, slots[slot]);
		// Empty slots are set to null as well, so no target of an earlier step stays bound.
		rc->set_render_target(slot, target, 0, mip_level);
		if (target && !sized) {
			// The size ignores the mip level: a 1024 by 512 target bound at mip 2 still gives 1024
			// by 512.
			size = {target->format.width, target->format.height};
			sized = true;
		}
	}
	RenderTarget* depth = resolve(io, depth_stencil);
	rc->set_depth_stencil_target(depth, 0, mip_level);
	if (depth && !sized)
		size = {depth->format.width, depth->format.height};
	return size;
}

}  // namespace kelvaron::generator_targets
