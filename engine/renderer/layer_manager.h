#pragma once
// The layer configurations of the render configuration: loads them from
// "layer_configs", hands them out by name and records, for one configuration
// and viewport, the state commands that switch render targets at the start of
// each layer. Also computes the per-configuration sort keys of shader passes.
//
// "layer_configs" maps configuration names to arrays of nodes. A node whose
// "type" is "static_branch" is a branch (see static_branch.h); every other
// node is a layer with the keys "name", "profiling_scope",
// "resource_generator", "invalidate_targets", "render_targets" (an array of
// names or one text of names separated by single spaces), "depth_stencil_target",
// "sort" ("FRONT_BACK", "BACK_FRONT" or "EXPLICIT"), "max_resolve_count" and
// "clear_flags" (an array of "SURFACE", "DEPTH", "STENCIL", or one text of them
// joined by "|").
//
// At most 8 configurations, 127 layers in one configuration, 8 render targets
// in one layer and 7 passes in one shader fit the key fields and pass tables:
// what goes past them is reported and left out.

#include "engine/renderer/layer_configuration.h"
#include "foundation/collection/sort_map.h"

namespace kelvaron {

class ConstConfigItem;
class RenderContext;
class RenderDevice;
class RenderResourceSet;
class RenderViewport;
struct ShaderData;

class LayerManager {
public:
	using LayerConfigurations = SortMap<IdString32, LayerConfiguration>;

	explicit LayerManager(Allocator& a);
	~LayerManager();

	// Replaces every configuration by those of the object.
	void load(const ConstConfigItem& layer_configs);
	void unload();
	// Adds a ready-made configuration and renumbers all of them.
	void add_layer_config(IdString32 name, LayerConfiguration& config);

	// Asserts that the name is loaded; an empty configuration after the report.
	LayerConfiguration& layer_config(IdString32 name);
	const LayerConfigurations& layer_configs() const { return _layer_configurations; }

	// One state command per layer: viewport, markers of the profiling scopes,
	// eight render-target slots, depth-stencil target, resolve count, and the
	// invalidation and clear the layer asks for; a last command closes a scope
	// still open.
	void make_layer_state_rc(RenderContext& rc, RenderDevice& device, RenderResourceSet& resources,
	                         LayerConfiguration& config, RenderViewport& viewport);

	LayerManager(const LayerManager&) = delete;
	LayerManager& operator=(const LayerManager&) = delete;

private:
	void renumber();
	void load_layer_config(LayerConfiguration& config, const ConstConfigItem& nodes);
	void load_node(LayerConfiguration& config, unsigned& counter, const ConstConfigItem& node);

	Allocator& _allocator;
	LayerConfigurations _layer_configurations;
	LayerConfiguration _missing;
};

namespace shader_data {

// Fills, for every configuration of the manager, each pass's sort key, depth
// sort and branch mask at the configuration's index.
void update_sort_keys(ShaderData& data, const LayerManager& layers);

}  // namespace shader_data

}  // namespace kelvaron
