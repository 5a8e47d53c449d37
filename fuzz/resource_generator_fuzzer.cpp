// The render configuration's "resource_generators" section: the input drives
// a generator of configuration text (modifier types and keys mostly from the
// vocabulary the modifiers read, some not, nested branches and loops), the
// text is parsed and frozen as a render configuration is, loaded into a
// generator manager and every generator is run twice into render contexts,
// with the engine's assertions reporting and returning.

#include "application/rendering/resource_generator/resource_generator_manager.h"
#include "engine/renderer/device/null_render_device.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_manager.h"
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

// Bytes become configuration through one ByteChoices passed by reference, so each choice decides
// what the later bytes mean. value() and modifier() call each other to grow a tree from the three
// word tables below, and the entry point writes that tree out as text before anything of the
// engine sees it. Text that fails to parse or freeze ends the run early. Otherwise the frozen blob
// backs the load and the renders, and it is released last. Only the render globals outlive an
// input; device, resources and manager are made anew for each one.
const char* const TYPES[] = {"fullscreen_pass",
                             "generate_mips",
                             "compute_kernel",
                             "plugin",
                             "dynamic_branch",
                             "loop",
                             "static_branch",
                             "mesh_renderer",
                             "deferred_shading",
                             "cascaded_shadow_mapping",
                             "atlased_shadow_mapping",
                             "tiled_deferred_shading",
                             // Entries of a deferred shading's "light_types" are objects of these.
                             "omni",
                             "spot",
                             "bogus"};

// "hdr" and "compute" are the setting and the cap that the shared set-up defines, so a generated
// condition can name something that exists.
const char* const KEYS[] = {
    "type", "profiling_scope", "render_settings", "render_caps", "shading_environment", "pass_modifiers", "pass",
    "fail_modifiers", "fail", "modifiers", "count_variable", "indexed_variables", "source_array", "variable",
    "platform", "platforms", "draw_as_quad", "material", "shader", "depth_stencil_target", "respect_dest_viewport",
    "respect_src_viewport", "dest_rect", "clear_flags", "instances", "output", "input", "target", "target_mip_level",
    "thread_count_x", "thread_count_y", "thread_count_z", "thread_count_divider", "plugin_name", "render_target",
    "depth_stencil", "hdr", "compute", "light_direction", "slices", "depth_range", "depth_start", "depth_end",
    "output_color", "cutter_material", "mask_material", "expose_world_to_shadow", "clear", "viewport",
    "max_resolution", "registry_name", "padding", "proxy_geometry", "light_types", "proxy_mesh",
    "atlased_shadow_mapping_modifier"};

// "a", "b" and "back_buffer" match the resources registered below and "missing" matches none, so
// lookups can go both ways. Other entries have stray separators or blanks, such as "DEPTH||" and "
// a  b ".
const char* const TEXTS[] = {"a", "b", "a b", "a b c d e f g h", "back_buffer", "missing", "ps4", "ps4 pc", "SURFACE",
                             "SURFACE|DEPTH", "DEPTH||", "COLOR", "", " a  b ", "fill", "lights", "scope",
                             "sun:direction", "sun:direction:x", ":", "omni", "spot"};

// Declared ahead because value() and modifier() call each other.
ConfigValue modifier(fuzz::ByteChoices& in, int depth);

ConfigValue value(fuzz::ByteChoices& in, int depth)
{
	// Past depth 4 only the scalar cases 0 to 4 can be chosen, which bounds the recursion: a value
	// at depth 4 may still hold a modifier at depth 5, whose own values at depth 6 are all
	// scalars.
	switch (in.next(depth > 4 ? 5 : 8)) {
	case 0: return ConfigValue::boolean(in.next(2) != 0);
	case 1: {
		const int32_t small[] = {0, 1, -1, 2, 3, 7, 16, 31, 32, 63, 64, 0x7FFFFFFF, INT32_MIN};
		// Both int32 limits, a negative, and values on either side of 32 and 64, where counts,
		// indices and sizes tend to go wrong.
		return ConfigValue::integer(small[in.next(sizeof(small) / sizeof(small[0]))]);
	}
	// The cast keeps 16 signed bits, so the result runs from -32 to just under 32 in steps of
	// 1/1024.
	case 2: return ConfigValue::number(static_cast<double>(static_cast<int16_t>(in.next(0))) / 1024.0);
	case 3:
	case 4: return ConfigValue::string(TEXTS[in.next(sizeof(TEXTS) / sizeof(TEXTS[0]))]);
	case 5: {
		// Arrays of one kind, as frozen configuration holds them.
		ConfigValue a = ConfigValue::array();
		// Chosen once for the whole array, not per element, which keeps the elements to one kind:
		// all numbers or all modifier objects.
		const bool numbers = in.next(2) != 0;
		for (uint32_t n = in.next(6); n > 0 && in.left(); --n)
			a.push(numbers ? ConfigValue::number(static_cast<double>(in.next(8)) / 4.0) : modifier(in, depth + 1));
		return a;
	}
	case 6: {
		ConfigValue o = ConfigValue::object();
		// Checking left() ends the loop when the input runs out, even if more entries were asked
		// for.
		for (uint32_t n = in.next(4); n > 0 && in.left(); --n)
			o.set(KEYS[in.next(sizeof(KEYS) / sizeof(KEYS[0]))], value(in, depth + 1));
		return o;
	}
	default: return modifier(in, depth + 1);
	}
}

ConfigValue modifier(fuzz::ByteChoices& in, int depth)
{
	ConfigValue m = ConfigValue::object();
	// Set first so that every modifier has a type from the table. "type" is also in KEYS, so the
	// loop below may set it again, even to something that is not a string.
	m.set("type", ConfigValue::string(TYPES[in.next(sizeof(TYPES) / sizeof(TYPES[0]))]));
	for (uint32_t n = in.next(7); n > 0 && in.left(); --n)
		m.set(KEYS[in.next(sizeof(KEYS) / sizeof(KEYS[0]))], value(in, depth + 1));
	return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Must come before the load, since conditions in the configuration read the render globals
	// made here.
	fuzz::init_render_configuration_once();
	Allocator& a = memory_globals::default_allocator();
	fuzz::ByteChoices in(data, size);
	ConfigValue generators = ConfigValue::object();
	const char* const names[] = {"g", "h"};
	for (const char* name : names) {
		ConfigValue modifiers = ConfigValue::array();
		// Both generators draw on the same input, so "h" gets an empty modifier list when "g" has
		// used up the bytes.
		for (uint32_t n = in.next(5); n > 0 && in.left(); --n)
			modifiers.push(modifier(in, 0));
		ConfigValue g = ConfigValue::object();
		g.set("modifiers", modifiers);
		generators.set(name, g);
	}
	ConfigValue root = ConfigValue::object();
	root.set("resource_generators", generators);

	const std::string text = root.root_text();
	DynamicConfigValue parsed(a);
	// A true result means the parse failed, and the input is dropped without being a finding.
	if (sjson::parse(Buffer(text.data(), static_cast<unsigned>(text.size())), parsed))
		return 0;
	// Text can parse and still not be freezable, so this is asked before the blob is made.
	if (!make_const_config::freezable(parsed))
		return 0;
	Buffer blob = make_const_config::make_const_config(a, parsed, false);
	{
		// A view onto the blob's bytes, not a copy. The enclosing block ends before the blob is
		// released, so everything loaded from it is gone by then.
		ConstConfigItem config(*reinterpret_cast<const ConstConfigRoot*>(blob.p));
		NullRenderDevice device;
		ShaderManager shaders(a, 0);
		RenderTarget target(RenderResource::RENDER_TARGET);
		target.format.width = 64;
		target.format.height = 32;
		// The levels are 64x32, 32x16 and 16x8, numbered 0 to 2; the integers value() can pick
		// include -1 and 3, just outside them.
		target.format.mip_levels = 3;
		target.format.layers = 2;
		Texture texture;
		texture.format.width = 16;
		texture.format.height = 16;
		RenderResourceSet set(a);
		// The set is given pointers to locals declared before it, so they are destroyed after it.
		set.register_external(IdString32("a"), &target);
		set.register_external(IdString32("b"), &texture);
		set.register_external(IdString32("back_buffer"), device.back_buffer());
		LayerConfiguration layers(a);
		ModifierRegistry registry(a);

		ResourceGeneratorManager manager(a);
		resource_generator::LoadServices services;
		services.shader_manager = &shaders;
		services.device = &device;
		manager.load(config["resource_generators"], nullptr, services);
		for (const char* name : names) {
			// The second run meets whatever state the first left in the manager, and is the one
			// given a registry; the first passes null.
			for (int run = 0; run < 2; ++run) {
				Vector<RenderContext*> output(a);
				ResourceGeneratorIO io;
				io.device = &device;
				io.output = &output;
				io.resource_set = &set;
				io.layer_config = &layers;
				io.shader_manager = &shaders;
				io.modifier_registry = run ? &registry : nullptr;
				// The sort key's 1 is widened before the shift, as shifting a plain int by 55
				// would be undefined.
				if (manager.resource_generator(IdString32(name)))
					manager.render(IdString32(name), uint64_t(1) << 55, io);
				// Contexts that rendering put in the output go back to the device after each run,
				// before the vector goes out of scope.
				for (RenderContext* rc : output)
					device.release_context(rc);
			}
		}
		// Unloading needs the device, so it is done here while the device still lives.
		manager.unload(nullptr, nullptr, &device);
	}
	a.deallocate(blob.p);
	return 0;
}
