#include "application/rendering/resource_generator/plugin_modifier.h"

#include "application/plugin/plugin_manager.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

namespace kelvaron::resource_generator {

namespace plugin_modifier_internal {

IdString32 required_name(const ConstConfigItem& item)
{
	KV_ASSERT_TEXT(item.is_string(), "is_string()", "");
	return item || IdString32();
}

// The named render target, resolved; null (reported) when the set holds none
// or something else under that name.
RenderTarget* target(ResourceGeneratorIO& io, IdString32 name)
{
	RenderResource* r = io.resource_set->resource(name);
	if (r && !is_render_target(r)) {
		logging::error("ResourceGenerator", "%s is not a render target", name.to_id_hex());
		return nullptr;
	}
	return r ? io.device->render_target(static_cast<RenderTarget*>(r), 0xFFFFFFFFu) : nullptr;
}

}  // namespace plugin_modifier_internal

using namespace plugin_modifier_internal;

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
	if (!api || !api->render)
		return;
	rc->begin_state_command(sort_key);
	rc->set_render_target(0, target(io, _render_target), 0, 0);
	for (unsigned slot = 1; slot < 8; ++slot)
		rc->set_render_target(slot, nullptr, 0, 0);
	rc->set_depth_stencil_target(target(io, _depth_stencil), 0, 0);
	const RenderContext::Viewport viewport = {io.viewport.x,      io.viewport.y,         io.viewport.width,
	                                          io.viewport.height, io.viewport.min_depth, io.viewport.max_depth};
	rc->set_viewports(1, &viewport);
	rc->end_state_command();
	void* env = api->get_render_env ? api->get_render_env() : nullptr;
	rc->render_inject(nullptr, sort_key, api->render, env);
}

}  // namespace kelvaron::resource_generator
