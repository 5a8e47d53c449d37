#pragma once
// "plugin": lets a registered engine plug-in draw at its place in a generator.
// It binds one render target and one depth-stencil target with the run's
// viewport and injects the plug-in's render callback at the modifier's key.
// The plug-in is looked up on every run, so one that registers later is
// picked up without reloading the configuration.

#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/resource_generator_io.h"

namespace kelvaron {

class ConstConfigItem;
class RenderContext;

namespace resource_generator {

class PluginModifier : public ModifierBase {
public:
	explicit PluginModifier(Allocator& a);

	void load(const ConstConfigItem& cci);
	void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io);

	IdString32 plugin_name() const { return _plugin_name; }

private:
	IdString32 _plugin_name;
	IdString32 _render_target;
	IdString32 _depth_stencil;
};

}  // namespace resource_generator

}  // namespace kelvaron
