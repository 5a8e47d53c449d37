// The render configuration's "layer_configs", "global_resources" and
// "viewports" sections: the input drives a generator of configuration text
// (keys and values mostly from the vocabulary the loaders read, some not), the
// text is parsed and frozen as settings are, and the layer manager, a global
// resource set, a viewport template with its copies and the state commands of
// one view are made from it, with the engine's assertions reporting and
// returning.

#include "engine/renderer/device/null_render_device.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/layer_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/viewport.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/make_const_config.h"
#include "foundation/config/sjson.h"
#include "fuzz/render_fuzz_support.h"
#include "tools/datagen/config_text.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace kelvaron;
using datagen::ConfigValue;

namespace {

// Reads the input a byte at a time; zeros once it is used up.
class Input {
public:
	Input(const uint8_t* data, size_t size) : _data(data), _size(size) {}
	unsigned byte() { return _at < _size ? _data[_at++] : 0; }
	bool done() const { return _at >= _size; }

private:
	const uint8_t* _data;
	size_t _size;
	size_t _at = 0;
};

const char* const KEYS[] = {
    "type", "name", "platform", "platforms", "render_settings", "render_caps", "pass", "fail",
    "profiling_scope", "resource_generator", "invalidate_targets", "render_targets", "depth_stencil_target", "sort",
    "max_resolve_count", "clear_flags", "depends_on", "w_scale", "h_scale", "width", "height", "width_align",
    "height_align", "size_from_render_setting", "mip_levels", "image_type", "layers", "format",
    "hint_needs_clearing", "clear_color", "resource", "aliased_resource", "hdr", "compute", "x"};

const char* const TEXTS[] = {
    "static_branch", "render_target", "texture", "alias", "ps4", "win32", "xps4y", "a", "b", "c", "back_buffer",
    "image_cube", "image_3d", "image_2d", "R8G8B8A8", "DEPTH16", "R8", "UNKNOWN", "BOGUS", "FRONT_BACK",
    "BACK_FRONT", "EXPLICIT", "SURFACE", "DEPTH|STENCIL", "SURFACE||", "a b c d e f g h i", "", " a  b ", "size",
    "hdr", "scope"};

ConfigValue value(Input& in, int depth);

ConfigValue object(Input& in, int depth)
{
	ConfigValue o = ConfigValue::object();
	for (unsigned n = in.byte() % 6; n > 0 && !in.done(); --n)
		o.set(KEYS[in.byte() % (sizeof(KEYS) / sizeof(KEYS[0]))], value(in, depth + 1));
	return o;
}

ConfigValue of_kind(Input& in, unsigned kind, int depth)
{
	switch (kind) {
	case 0:
		return ConfigValue::boolean(in.byte() & 1);
	case 1: {
		const int32_t small[] = {0, 1, -1, 2, 8, 64, 256, 1280, 1281, 720, 7, 127, 128, 0x7FFFFFFF, INT32_MIN};
		return ConfigValue::integer(small[in.byte() % (sizeof(small) / sizeof(small[0]))]);
	}
	case 2:
		return ConfigValue::number(static_cast<double>(static_cast<int8_t>(in.byte())) / 16.0 + 0.5);
	case 3:
		return ConfigValue::string(TEXTS[in.byte() % (sizeof(TEXTS) / sizeof(TEXTS[0]))]);
	case 4: {
		// Frozen configuration holds arrays of one kind only (integers and
		// numbers mix), as the data compiler writes them.
		ConfigValue a = ConfigValue::array();
		const unsigned element = depth > 6 ? in.byte() % 4 : in.byte() % 6;
		for (unsigned n = in.byte() % 10; n > 0 && !in.done(); --n)
			a.push(of_kind(in, element == 2 ? 1 + in.byte() % 2 : element, depth + 1));
		return a;
	}
	default:
		return object(in, depth);
	}
}

ConfigValue value(Input& in, int depth)
{
	// Objects and strings are what the loaders mostly meet.
	const unsigned kinds[] = {0, 1, 2, 3, 3, 4, 4, 5, 5};
	return of_kind(in, kinds[in.byte() % (depth > 6 ? 5 : 9)], depth);
}

// Members named by the configuration's own names, so that lookups can meet.
ConfigValue named_members(Input& in, const char* const* names, unsigned n, int depth)
{
	ConfigValue o = ConfigValue::object();
	for (unsigned i = in.byte() % 10; i > 0 && !in.done(); --i)
		o.set(names[in.byte() % n], value(in, depth));
	return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_render_configuration_once();
	Allocator& a = memory_globals::default_allocator();
	Input in(data, size);
	const char* const config_names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "main"};
	ConfigValue root = ConfigValue::object();
	root.set("layer_configs", named_members(in, config_names, 10, 1));
	root.set("global_resources", value(in, 0));
	ConfigValue viewport = object(in, 1);
	viewport.set("resources", value(in, 1));
	viewport.set("layer_config", ConfigValue::string(config_names[in.byte() % 10]));
	viewport.set("output_rt", ConfigValue::string("a"));
	viewport.set("output_dst", ConfigValue::string("back_buffer"));
	root.set("viewport", viewport);

	const std::string text = root.root_text();
	DynamicConfigValue parsed(a);
	if (sjson::parse(Buffer(text.data(), static_cast<unsigned>(text.size())), parsed))
		return 0;
	Buffer blob = make_const_config::make_const_config(a, parsed, false);
	{
		ConstConfigItem config(*reinterpret_cast<const ConstConfigRoot*>(blob.p));
		LayerManager layers(a);
		layers.load(config["layer_configs"]);

		NullRenderDevice device;
		BackBufferWrapper back_buffer;
		RenderResourceSet global(a);
		global.register_external(IdString32("back_buffer"), &back_buffer);
		global.load(config["global_resources"], nullptr, nullptr, nullptr);

		ConstConfigItem vp = config["viewport"];
		ViewportTemplate vt(a);
		if (vp["resources"].is_array())
			vt.load(vp, nullptr, &global);
		Viewport v(vt, a);
		RenderViewport rv(v, a);
		RenderResourceSet gathered(a);
		gathered.register_external(&global);
		gathered.register_external(&rv.resource_set());

		for (const LayerManager::LayerConfigurations::value_type& c : layers.layer_configs()) {
			RenderContext rc(a);
			rc.setup(const_cast<LayerConfiguration&>(c.second), gathered);
			layers.make_layer_state_rc(rc, device, gathered, const_cast<LayerConfiguration&>(c.second), rv);
		}
		vt.unload();
		global.unload();
	}
	a.deallocate(blob.p);
	return 0;
}
