#pragma once
// One layer configuration: an ordered list of layers, each a slice of the
// frame with its render targets, depth-stencil target, clears, depth sorting,
// profiling scope and resource generator.

#include "engine/renderer/render_sorting.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

struct Layer {
	enum : unsigned { MAX_RENDER_TARGETS = 8 };

	const char* profiling_scope;  // into the configuration data; null when absent
	IdString32 name;              // shader passes refer to it
	render_sorting::DepthSort depth_sort;
	render_sorting::SortKey sort_key;  // (layer index + 1) << LAYER_START_BIT
	// Global render resources bound to colour slots 0 to 7; the empty id ends the list.
	IdString32 render_targets[MAX_RENDER_TARGETS];
	IdString32 depth_stencil_target;  // the empty id means none
	IdString32 resource_generator;    // the empty id means none
	int max_resolve_count;            // -1 when not given
	unsigned clear_flags;             // RenderContext::ClearFlags
	bool invalidate_targets;
};

struct LayerConfiguration {
	explicit LayerConfiguration(Allocator& a) : layers(a), layer_config_index(0) {}

	Vector<Layer> layers;
	// Position among all configurations by ascending name id; selects the
	// per-configuration entries of shader passes.
	unsigned layer_config_index;
};

}  // namespace kelvaron
