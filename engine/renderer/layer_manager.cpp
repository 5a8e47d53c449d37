/*
 * Turns configuration nodes into Layer records whose sort keys are then used twice:
 * make_layer_state_rc records state commands under them, and update_sort_keys merges them into the
 * keys of shader passes. The shared key bits are what tie a pass to the layer whose targets it
 * draws into. Loading runs from load through load_layer_config to the recursive load_node, and
 * ends in renumber, which gives each configuration its index. Shader passes store their results at
 * that index, so their keys have to be computed again whenever the set of configurations changes.
 */
#include "engine/renderer/layer_manager.h"

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_data.h"
#include "engine/renderer/shader_pass_flags.h"
#include "engine/renderer/static_branch.h"
#include "engine/renderer/viewport.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/string_functions.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace layer_manager_internal {

using render_sorting::SortKey;

struct Named {
	const char* name;
	unsigned value;
};

const Named SORT_MODES[] = {
    {"FRONT_BACK", render_sorting::FRONT_BACK},
    {"BACK_FRONT", render_sorting::BACK_FRONT},
    {"EXPLICIT", render_sorting::EXPLICIT},
};

const Named CLEAR_FLAGS[] = {
    {"SURFACE", RenderContext::CLEAR_SURFACE},
    {"DEPTH", RenderContext::CLEAR_DEPTH},
    {"STENCIL", RenderContext::CLEAR_STENCIL},
};

// Compares exactly, case included, so "depth" does not find "DEPTH". The name must not be null,
// because it goes straight to strcmp. The result points into the static table and so stays valid.
template <unsigned N>
const Named* lookup(const Named (&table)[N], const char* name)
{
	for (const Named& n : table)
		if (strcmp(n.name, name) == 0)
			return &n;
	return nullptr;
}

// Counting from one keeps the layer field non-zero for a real layer: index 0 gives 1 and index 126
// gives 127, the largest number seven bits hold. The conversion to SortKey comes before the shift,
// so the shift is done in the width of the key.
SortKey layer_key(unsigned index) { return SortKey(index + 1) << render_sorting::LAYER_START_BIT; }

// Returns the number of names given, not the number stored: ten names fill the eight slots and
// return 10, which lets load_node report the excess. Slots without a name are not written, so the
// layer must already be zeroed.
unsigned read_render_targets(Layer& layer, const ConstConfigItem& value)
{
	unsigned n_rts = 0;
	if (value.is_array()) {
		n_rts = static_cast<unsigned>(value.size());
		for (unsigned i = 0; i < n_rts && i < Layer::MAX_RENDER_TARGETS; ++i)
			layer.render_targets[i] = value[static_cast<int>(i)].to_idstring32();
	} else {
		// Declared before the vector that allocates from it, so it is destroyed after that vector.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Vector<DynamicString> names(ta);
		string::split(value || "", " ", names);
		n_rts = names.size();
		for (unsigned i = 0; i < n_rts && i < Layer::MAX_RENDER_TARGETS; ++i)
			layer.render_targets[i] = IdString32(names[i].c_str());
	}
	return n_rts;
}

// Combines the named flags with a bitwise or, so repeating a flag changes nothing. "DEPTH|STENCIL"
// and the array of the same two names both give CLEAR_DEPTH | CLEAR_STENCIL. An unknown name is
// reported and skipped while the others still count, and an absent value gives 0, for which no
// clear is recorded.
unsigned read_clear_flags(const ConstConfigItem& value)
{
	unsigned flags = 0;
	if (value.is_nil())
		return 0;
	if (value.is_array()) {
		for (int i = 0, n = value.size(); i < n; ++i) {
			ConstConfigItem flag = value[i];
			const Named* found = flag.is_string() ? lookup(CLEAR_FLAGS, flag.to_string()) : nullptr;
			KV_ASSERT_TEXT(found, "flag.is_string() && clear_flag_lookup.has(flag.to_string())",
			               "Invalid clear flag '%s'. A clear flag has to be any (or an array) of the strings 'SURFACE', "
			               "'DEPTH' or 'STENCIL'.",
			               flag.is_string() ? flag.to_string() : "(not a string)");
			if (found)
				flags |= found->value;
		}
	} else if (value.is_string()) {
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Vector<DynamicString> parts(ta);
		string::split(value.to_string(), "|", parts);
		for (const DynamicString& flag : parts) {
			const Named* found = lookup(CLEAR_FLAGS, flag.c_str());
			KV_ASSERT_TEXT(found, "clear_flag_lookup.has(flag)",
			               "Inalid clear flag '%s'. A clear flag has to be any (or an array) of the strings 'SURFACE', "
			               "'DEPTH' or 'STENCIL'.",
			               flag.c_str());
			if (found)
				flags |= found->value;
		}
	} else {
		KV_ERROR("A clear flag has to be any (or an array) of the strings 'SURFACE', 'DEPTH' or 'STENCIL'.");
	}
	return flags;
}

// The device's target for a layer's target name; null for no target, and
// for a name the set lacks or holds something other than a target (both
// reported), which could not be bound as one.
RenderTarget* layer_target(RenderDevice& device, RenderResourceSet& resources, IdString32 name)
{
	RenderResource* r = resources.resource(name);
	if (!r)
		return nullptr;
	const bool target = is_render_target(r);
	KV_ASSERT(target, "The resource named %s is not a render target", name.to_id_hex());
	if (!target)
		return nullptr;
	return device.render_target(static_cast<RenderTarget*>(r), 0xFFFFFFFFu);
}

}  // namespace layer_manager_internal

using namespace layer_manager_internal;

LayerManager::LayerManager(Allocator& a) : _allocator(a), _layer_configurations(a), _missing(a) {}

LayerManager::~LayerManager() { unload(); }

// The old configurations go first, so nothing of them remains even when the new object is empty.
// Indices are valid only after the closing renumber.
void LayerManager::load(const ConstConfigItem& layer_configs)
{
	unload();
	for (int i = 0, n = layer_configs.n_items(); i < n; ++i) {
		const char* name = nullptr;
		ConstConfigItem nodes = layer_configs.item(i, &name);
		const bool room = _layer_configurations.size() < render_sorting::MAX_LAYER_CONFIGURATIONS;
		KV_ASSERT_TEXT(room, "n_layer_configs <= MAX_LAYER_CONFIGURATIONS",
		               "At most %u layer configurations fit, '%s' is left out",
		               render_sorting::MAX_LAYER_CONFIGURATIONS, name);
		if (!room)
			continue;
		_layer_configurations.insert(IdString32(name), LayerConfiguration(_allocator));
		// The entry just inserted is taken to be the last one, which holds because sorting waits
		// until the loop is done.
		load_layer_config(_layer_configurations.data(_layer_configurations.size() - 1), nodes);
	}
	renumber();
}

void LayerManager::unload() { _layer_configurations.clear(); }

void LayerManager::add_layer_config(IdString32 name, LayerConfiguration& config)
{
	const bool room = _layer_configurations.size() < render_sorting::MAX_LAYER_CONFIGURATIONS;
	KV_ASSERT_TEXT(room, "n_layer_configs <= MAX_LAYER_CONFIGURATIONS",
	               "At most %u layer configurations fit, '%s' is left out", render_sorting::MAX_LAYER_CONFIGURATIONS,
	               name.to_id_hex());
	if (!room)
		return;
	// The indices of configurations already present can shift here. With name ids 5 and 9 at
	// indices 0 and 1, adding id 7 moves 9 to index 2, and pass keys stored under the old indices
	// no longer fit.
	_layer_configurations.insert(name, config);
	renumber();
}

// Sorting has to come before numbering, as the index is the position in the sorted map. The result
// depends only on the set of names, not on the order in which they were added.
void LayerManager::renumber()
{
	_layer_configurations.sort();
	unsigned index = 0;
	for (LayerConfigurations::value_type& c : _layer_configurations)
		c.second.layer_config_index = index++;
}

// Every failed lookup returns the same _missing object, so anything a caller wrote into it would
// show up in later failed lookups.
LayerConfiguration& LayerManager::layer_config(IdString32 name)
{
	LayerConfigurations::value_type* it = _layer_configurations.find(name);
	KV_ASSERT_TEXT(it != _layer_configurations.end(), "_layer_configurations.has(name)",
	               "The layer_config %s does not exist within the render config.", name.to_id_hex());
	return it != _layer_configurations.end() ? it->second : _missing;
}

void LayerManager::load_layer_config(LayerConfiguration& config, const ConstConfigItem& nodes)
{
	// One counter serves the whole configuration and is passed by reference, so layers inside
	// branches continue the same numbering. For A, a branch holding B and C, then D, the layer
	// numbers are 1, 2, 3 and 4.
	unsigned counter = 0;
	for (int i = 0, n = nodes.size(); i < n; ++i)
		load_node(config, counter, nodes[i]);
}

void LayerManager::load_node(LayerConfiguration& config, unsigned& counter, const ConstConfigItem& node)
{
	if (static_branch::is_branch(node)) {
		KV_ASSERT_TEXT(static_branch::has_condition(node),
		               "node[\"platform\"].is_string() || node[\"platforms\"].is_array() || "
		               "node[\"render_settings\"].is_object() || node[\"render_caps\"].is_object()",
		               "static_branch without proper condition found in layer definition");
		// Only the chosen side is loaded, and its nodes may be branches themselves. A nil result
		// means that this branch adds no layers and uses up no numbers.
		ConstConfigItem nodes = static_branch::chosen(node);
		if (nodes.is_nil())
			return;
		for (int i = 0, n = nodes.size(); i < n; ++i)
			load_node(config, counter, nodes[i]);
		return;
	}

	Layer layer;
	// Gives a defined value to what the code below may leave unwritten: render target slots
	// without a name, and the depth sort when "sort" is absent or unknown.
	memset(static_cast<void*>(&layer), 0, sizeof(layer));
	layer.name = node["name"] || IdString32();
	ConstConfigItem scope = node["profiling_scope"];
	// Keeps a pointer into the configuration data, which must therefore outlive the layer.
	layer.profiling_scope = scope.is_string() ? scope.to_string() : nullptr;
	layer.resource_generator = node["resource_generator"] || IdString32();
	layer.invalidate_targets = node["invalidate_targets"] || false;
	const unsigned n_rts = read_render_targets(layer, node["render_targets"]);
	KV_ASSERT_TEXT(n_rts <= Layer::MAX_RENDER_TARGETS, "n_rts <= MAX_RENDER_TARGETS", "");
	layer.depth_stencil_target = node["depth_stencil_target"] || IdString32();
	const char* sort = node["sort"] || "";
	if (*sort) {
		const Named* mode = lookup(SORT_MODES, sort);
		KV_ASSERT_TEXT(mode, "sort_lookup.has(sort_mode)", "Unknown sort command sort criteria: %s", sort);
		if (mode)
			layer.depth_sort = static_cast<render_sorting::DepthSort>(mode->value);
	}
	layer.max_resolve_count = node["max_resolve_count"] || -1;
	layer.clear_flags = read_clear_flags(node["clear_flags"]);

	// Seven bits hold the layer number: a further layer would run into the
	// viewport field.
	const bool room = counter < render_sorting::MAX_LAYERS;
	KV_ASSERT_TEXT(room, "n_layers <= MAX_LAYERS", "At most %u layers fit in a layer configuration, '%s' is left out",
	               render_sorting::MAX_LAYERS, node["name"] || "");
	if (!room)
		return;
	// The counter advances only when a layer is stored, so it equals the layer's position in
	// config.layers. The closing command in make_layer_state_rc relies on this when it takes its
	// key from the size of that vector.
	layer.sort_key = layer_key(counter);
	config.layers.push_back(layer);
	++counter;
}

void LayerManager::make_layer_state_rc(RenderContext& rc, RenderDevice& device, RenderResourceSet& resources,
                                       LayerConfiguration& config, RenderViewport& viewport)
{
	const RenderContext::Viewport vp = viewport.rc_viewport();
	// The scope last pushed and not yet popped. A layer without a scope stays inside it: for
	// scopes "a", none, "b", the first layer pushes "a", the second leaves it open, and the third
	// pops "a" and pushes "b".
	const char* open_scope = nullptr;
	for (const Layer& layer : config.layers) {
		rc.begin_state_command(layer.sort_key);
		rc.set_viewports(1, &vp);
		if (layer.profiling_scope) {
			if (open_scope)
				rc.pop_marker(open_scope);
			rc.push_marker(layer.profiling_scope);
			open_scope = layer.profiling_scope;
		}
		unsigned slot = 0;
		for (; slot < Layer::MAX_RENDER_TARGETS && !layer.render_targets[slot].empty(); ++slot)
			rc.set_render_target(slot, layer_target(device, resources, layer.render_targets[slot]), 0, 0);
		// The remaining slots are bound to null so that no target of an earlier layer stays bound
		// in them.
		for (; slot < Layer::MAX_RENDER_TARGETS; ++slot)
			rc.set_render_target(slot, nullptr, 0, 0);
		RenderTarget* depth_stencil = layer.depth_stencil_target.empty()
		                                  ? nullptr
		                                  : layer_target(device, resources, layer.depth_stencil_target);
		rc.set_depth_stencil_target(depth_stencil, 0, 0);
		// A count of -1, meaning not given, becomes the largest unsigned value in this conversion.
		rc.set_max_resolve_count(static_cast<unsigned>(layer.max_resolve_count));
		// Invalidation and clear follow the binding calls, so that they apply to the targets of
		// this layer and not to those of the layer before.
		if (layer.invalidate_targets)
			rc.invalidate_render_targets();
		if (layer.clear_flags)
			rc.clear(static_cast<RenderContext::ClearFlags>(layer.clear_flags));
		rc.end_state_command();
	}
	if (open_scope) {
		// Takes the number after the last layer: with three layers numbered 1 to 3, the marker is
		// popped under number 4.
		rc.begin_state_command(layer_key(config.layers.size()));
		rc.pop_marker(open_scope);
		rc.end_state_command();
	}
}

namespace shader_data {

// Needs current configuration indices, and must run again after load or add_layer_config. A key of
// 0 marks a pass that is not drawn in that configuration.
void update_sort_keys(ShaderData& data, const LayerManager& layers)
{
	const ShaderPassFlags* flags = render_globals::shader_pass_flags();
	const unsigned n_passes = data.passes.size();
	// Three bits hold the pass number: a further pass would run into the
	// neighbouring field, so it is given no key and is not drawn.
	KV_ASSERT_TEXT(n_passes <= render_sorting::MAX_PASSES, "n_passes <= MAX_PASSES",
	               "Shader %s has %u passes, at most %u can be sorted; the rest are not drawn",
	               data.name.to_id_hex(), n_passes, render_sorting::MAX_PASSES);
	for (unsigned i = 0; i < n_passes; ++i) {
		ShaderData::Pass& pass = data.passes[i];
		for (const LayerManager::LayerConfigurations::value_type& c : layers.layer_configs()) {
			const unsigned x = c.second.layer_config_index;
			if (i >= render_sorting::MAX_PASSES) {
				pass.sort_keys[x] = 0;
				pass.depth_sort[x] = render_sorting::FRONT_BACK;
				pass.shader_pass_branch_key[x] = 0;
				continue;
			}
			// The pass number also counts from one. For the second pass this is 2 in the lowest
			// bits in immediate mode, or 2 shifted up to PASS_DEFERRED_START_BIT otherwise.
			render_sorting::SortKey key = data.passes_sort_mode == ShaderData::IMMEDIATE
			                                  ? render_sorting::SortKey(i + 1)
			                                  : render_sorting::SortKey(i + 1) << render_sorting::PASS_DEFERRED_START_BIT;
			if (!pass.layer.empty()) {
				const Layer* layer = nullptr;
				// When several layers share a name, the first one is used.
				for (const Layer& l : c.second.layers) {
					if (l.name == pass.layer) {
						layer = &l;
						break;
					}
				}
				// The pass is dropped for this configuration only; others that have the layer
				// still give it a key.
				if (!layer) {
					pass.sort_keys[x] = 0;
					pass.depth_sort[x] = render_sorting::FRONT_BACK;
					pass.shader_pass_branch_key[x] = 0;
					continue;
				}
				key |= layer->sort_key;
				pass.depth_sort[x] = layer->depth_sort;
			}
			if (pass.instanced)
				key |= render_sorting::SortKey(1) << render_sorting::INSTANCE_START_BIT;
			// The branch key is 0 when the pass names none, or when the render globals hold no
			// flags object, as before init.
			pass.shader_pass_branch_key[x] =
			    pass.branch_key.empty() || !flags ? 0 : flags->branch_key(pass.branch_key);
			pass.sort_keys[x] = key;
		}
	}
}

}  // namespace shader_data

}  // namespace kelvaron
