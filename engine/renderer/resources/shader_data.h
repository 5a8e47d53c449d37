#pragma once
// A compiled shader as the renderer core reads it: its passes, each with a
// sort key, a branch mask and a depth sort per layer configuration. The
// reflection of constants and resources comes with the shader system.

#include "engine/renderer/render_sorting.h"
#include "engine/renderer/shader_pass_flags.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

struct ShaderData {
	enum PassesSortMode : unsigned { IMMEDIATE = 0, DEFERRED = 1 };

	struct Pass {
		IdString32 layer;
		IdString32 branch_key;  // a shader pass flag name, or empty
		bool instanced;
		// Indexed by layer configuration; a sort key of 0 means the pass has
		// no layer there, a branch mask of 0 that it is always drawn.
		shader_pass_branching::Flags shader_pass_branch_key[render_sorting::MAX_LAYER_CONFIGURATIONS];
		render_sorting::DepthSort depth_sort[render_sorting::MAX_LAYER_CONFIGURATIONS];
		render_sorting::SortKey sort_keys[render_sorting::MAX_LAYER_CONFIGURATIONS];
	};

	explicit ShaderData(Allocator& allocator) : passes(allocator), passes_sort_mode(IMMEDIATE) {}

	IdString32 name;
	Vector<Pass> passes;
	unsigned passes_sort_mode;
};

}  // namespace kelvaron
