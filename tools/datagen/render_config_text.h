#pragma once
// Writers of the render configuration's sections as configuration values:
// layer configurations ("layer_configs"), resource lists ("global_resources"
// and a viewport's "resources") and viewport templates ("viewports").
// Empty texts and unset options leave their keys out.

#include "tools/datagen/config_text.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace datagen::render_config {

// A "static_branch" node of a layer configuration or a resource list.
struct Branch {
	std::optional<ConfigValue> platform;   // normally a string
	std::optional<ConfigValue> platforms;  // normally an array of strings
	ConfigValue render_settings;           // normally an object; nil leaves it out
	ConfigValue render_caps;
	std::optional<std::vector<ConfigValue>> pass;
	std::optional<std::vector<ConfigValue>> fail;
};
ConfigValue static_branch(const Branch& b);

struct Layer {
	std::string name;
	std::vector<std::string> render_targets;
	bool render_targets_as_text = false;  // one text of names separated by spaces
	std::string depth_stencil_target;
	std::string sort;
	std::vector<std::string> clear_flags;
	bool clear_flags_as_text = false;  // one text of flags joined by "|"
	std::string profiling_scope;
	std::string resource_generator;
	std::optional<bool> invalidate_targets;
	std::optional<int> max_resolve_count;
};
ConfigValue layer(const Layer& l);

struct RenderTarget {
	std::string name;
	std::string depends_on;
	std::optional<double> w_scale, h_scale;
	std::optional<int> width, height, width_align, height_align;
	std::string size_from_render_setting;
	std::optional<int> mip_levels, layers;
	std::string image_type;
	std::string format;
	std::optional<bool> hint_needs_clearing;
	std::optional<std::array<double, 4>> clear_color;  // alpha, red, green, blue
};
ConfigValue render_target(const RenderTarget& t);

struct Texture {
	std::string name;
	std::string resource;  // a "texture" resource; the other keys are then not read
	std::string image_type;
	std::optional<int> width, height, mip_levels;
	std::string format;
};
ConfigValue texture(const Texture& t);

ConfigValue alias(const std::string& name, const std::string& aliased_resource);

// One entry of "viewports".
ConfigValue viewport(std::vector<ConfigValue> resources, const std::string& layer_config, const std::string& output_rt,
                     const std::string& output_dst);

}  // namespace datagen::render_config
