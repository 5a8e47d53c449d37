/*
 * Gives an engine plug-in a place to draw in the sequence of modifiers. load only keeps names and
 * warns when the plug-in is not registered yet; render asks for its interface again, prepares
 * targets and viewport in one state command, and then injects the callback under the same key.
 */
#include "application/rendering/resource_generator/plugin_modifier.h"

#include "application/plugin/plugin_manager.h"
#include "application/rendering/resource_generator/generator_config.h"
#include "application/rendering/resource_generator/generator_targets.h"
#include "engine/renderer/device/render_context.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

namespace kelvaron::resource_generator {

PluginModifier::PluginModifier(Allocator&) : ModifierBase(PLUGIN) {}

void PluginModifier::load(const ConstConfigItem& cci)
{
	_render_target = required_name(cci["render_target"]);
	_depth_stencil = required_name(cci["depth_stencil"]);
	_plugin_name = required_name(cci["plugin_name"]);
	if (!plugin_manager::get_plugin_api(_plugin_name))
		logging::warning("ResourceGenerator", "Failed looking up resource generator plugin: %s",
		                 _plugin_name.to_id_hex());
}

void PluginModifier::render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io)
{
	PluginApi* api = plugin_manager::get_plugin_api(_plugin_name);
	// Leaving before the state command means that a missing plug-in changes neither targets nor
	// viewport.
	if (!api || !api->render)
		return;
	rc->begin_state_command(sort_key);
	rc->set_render_target(0, generator_targets::resolve(io, _render_target), 0, 0);
	// Slots 1 to 7 are emptied so that the plug-in does not also draw into targets left by an
	// earlier modifier.
	for (unsigned slot = 1; slot < 8; ++slot)
		rc->set_render_target(slot, nullptr, 0, 0);
	rc->set_depth_stencil_target(generator_targets::resolve(io, _depth_stencil), 0, 0);
	const RenderContext::Viewport viewport = {io.viewport.x,      io.viewport.y,         io.viewport.width,
	                                          io.viewport.height, io.viewport.min_depth, io.viewport.max_depth};
	rc->set_viewports(1, &viewport);
	rc->end_state_command();
	// get_render_env is optional; without it the callback is injected with a null environment.
	void* env = api->get_render_env ? api->get_render_env() : nullptr;
	rc->render_inject(nullptr, sort_key, api->render, env);
}

}  // namespace kelvaron::resource_generator
