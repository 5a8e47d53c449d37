#pragma once
// The render targets a generator step draws into: names of the run's resource
// set resolved for any swap chain, and the eight colour slots plus the
// depth-stencil target bound in one go.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class RenderContext;
class RenderTarget;
struct ResourceGeneratorIO;

namespace generator_targets {

constexpr unsigned MAX_RENDER_TARGETS = 8;

// Null for an empty name; the set's assertion for a name it lacks; null, and
// reported, for a name of something that is not a render target (a texture
// would otherwise be bound as one).
RenderTarget* resolve(ResourceGeneratorIO& io, IdString32 name);

// Names 0 to n - 1 go to slots 0 to n - 1; fewer than eight names (an
// assertion otherwise, and the names past slot 7 are dropped).
void assign(const Vector<DynamicString>& names, IdString32 (&slots)[MAX_RENDER_TARGETS]);

struct Size {
	unsigned width = 0, height = 0;
};

// Binds every slot (an empty name binds none) and the depth-stencil target at
// slice 0 and the mip level; the full size of the first bound colour target,
// else of the depth-stencil target, else 0 by 0.
Size bind(RenderContext* rc, ResourceGeneratorIO& io, const IdString32 (&slots)[MAX_RENDER_TARGETS],
          IdString32 depth_stencil, unsigned mip_level);

}  // namespace generator_targets

}  // namespace kelvaron
