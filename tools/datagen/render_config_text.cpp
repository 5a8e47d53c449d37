/*
 * Turns plain structs into the nodes of a render configuration. Functions return a ConfigValue
 * that the caller can nest in another: branches and resources go into lists, and viewport takes
 * such a list. The set_ helpers decide whether a key appears at all, so a struct left at its
 * defaults yields a nearly bare node.
 */
#include "tools/datagen/render_config_text.h"

namespace datagen::render_config {

namespace render_config_text_internal {

// An empty text cannot be told from an unset one, so a key that must appear with an empty value
// has to be set directly, as viewport does.
void set_text(ConfigValue& v, const char* key, const std::string& text)
{
	if (!text.empty())
		v.set(key, ConfigValue::string(text));
}

// Tests whether the option holds a value, not the value itself: a width of 0 is written, an unset
// width is not.
template <class T>
void set_integer(ConfigValue& v, const char* key, const std::optional<T>& i)
{
	if (i)
		v.set(key, ConfigValue::integer(*i));
}

void set_number(ConfigValue& v, const char* key, const std::optional<double>& d)
{
	if (d)
		v.set(key, ConfigValue::number(*d));
}

void set_bool(ConfigValue& v, const char* key, const std::optional<bool>& b)
{
	if (b)
		v.set(key, ConfigValue::boolean(*b));
}

// Puts the separator before each part but the first, so "a" and "b" with "|" give "a|b", and an
// empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts, const char* separator)
{
	std::string out;
	for (size_t i = 0; i < parts.size(); ++i)
		out += (i ? separator : "") + parts[i];
	return out;
}

}  // namespace render_config_text_internal

using namespace render_config_text_internal;

ConfigValue static_branch(const Branch& b)
{
	ConfigValue v = ConfigValue::object({{"type", ConfigValue::string("static_branch")}});
	if (b.platform)
		v.set("platform", *b.platform);
	if (b.platforms)
		v.set("platforms", *b.platforms);
	v.set("render_settings", b.render_settings);
	v.set("render_caps", b.render_caps);
	// Presence counts here, not length: a list that is set but empty is written as an empty array,
	// while an unset one leaves the key out.
	if (b.pass)
		v.set("pass", ConfigValue::array(*b.pass));
	if (b.fail)
		v.set("fail", ConfigValue::array(*b.fail));
	return v;
}

ConfigValue layer(const Layer& l)
{
	ConfigValue v = ConfigValue::object();
	set_text(v, "name", l.name);
	// In the text form the key is written even for an empty list, as an empty text; in the array
	// form an empty list drops the key. The clear flags below follow the same rule.
	if (l.render_targets_as_text)
		v.set("render_targets", ConfigValue::string(joined(l.render_targets, " ")));
	else if (!l.render_targets.empty())
		v.set("render_targets", ConfigValue::strings(l.render_targets));
	set_text(v, "depth_stencil_target", l.depth_stencil_target);
	set_text(v, "sort", l.sort);
	if (l.clear_flags_as_text)
		v.set("clear_flags", ConfigValue::string(joined(l.clear_flags, "|")));
	else if (!l.clear_flags.empty())
		v.set("clear_flags", ConfigValue::strings(l.clear_flags));
	set_text(v, "profiling_scope", l.profiling_scope);
	set_text(v, "resource_generator", l.resource_generator);
	set_bool(v, "invalidate_targets", l.invalidate_targets);
	set_integer(v, "max_resolve_count", l.max_resolve_count);
	return v;
}

ConfigValue render_target(const RenderTarget& t)
{
	ConfigValue v = ConfigValue::object({{"type", ConfigValue::string("render_target")}});
	set_text(v, "name", t.name);
	set_text(v, "depends_on", t.depends_on);
	set_number(v, "w_scale", t.w_scale);
	set_number(v, "h_scale", t.h_scale);
	set_integer(v, "width", t.width);
	set_integer(v, "height", t.height);
	set_integer(v, "width_align", t.width_align);
	set_integer(v, "height_align", t.height_align);
	set_text(v, "size_from_render_setting", t.size_from_render_setting);
	set_integer(v, "mip_levels", t.mip_levels);
	set_integer(v, "layers", t.layers);
	set_text(v, "image_type", t.image_type);
	set_text(v, "format", t.format);
	set_bool(v, "hint_needs_clearing", t.hint_needs_clearing);
	if (t.clear_color) {
		ConfigValue color = ConfigValue::array();
		for (double c : *t.clear_color)
			color.push(ConfigValue::number(c));
		v.set("clear_color", color);
	}
	return v;
}

ConfigValue texture(const Texture& t)
{
	ConfigValue v = ConfigValue::object({{"type", ConfigValue::string("texture")}});
	set_text(v, "name", t.name);
	set_text(v, "resource", t.resource);
	set_text(v, "image_type", t.image_type);
	set_integer(v, "width", t.width);
	set_integer(v, "height", t.height);
	set_integer(v, "mip_levels", t.mip_levels);
	set_text(v, "format", t.format);
	return v;
}

ConfigValue alias(const std::string& name, const std::string& aliased_resource)
{
	return ConfigValue::object({{"type", ConfigValue::string("alias")},
	                            {"name", ConfigValue::string(name)},
	                            {"aliased_resource", ConfigValue::string(aliased_resource)}});
}

// Takes the list by value so that it can be moved into the node. All four keys are written, even
// when a text is empty.
ConfigValue viewport(std::vector<ConfigValue> resources, const std::string& layer_config, const std::string& output_rt,
                     const std::string& output_dst)
{
	return ConfigValue::object({{"resources", ConfigValue::array(std::move(resources))},
	                            {"layer_config", ConfigValue::string(layer_config)},
	                            {"output_rt", ConfigValue::string(output_rt)},
	                            {"output_dst", ConfigValue::string(output_dst)}});
}

}  // namespace datagen::render_config
