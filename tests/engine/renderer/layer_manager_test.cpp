// Layer configurations loaded from generated "layer_configs" text, the sort
// keys of shader passes computed against them, and the state commands of one
// view recorded through the test device.

#include "engine/renderer/layer_manager.h"

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/shader_pass_flags.h"
#include "engine/renderer/viewport.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/engine/support/test_render_device.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/render_config_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace kelvaron;
using datagen::ConfigValue;
namespace rcfg = datagen::render_config;
using test::heap;

namespace {

// The part of a sort key that names the layer. Layers count from 1 and sit above all other fields,
// so a key of layer 1 sorts before any key of layer 2. A value of 0 is left for passes without a
// layer.
constexpr uint64_t layer_bits(uint64_t index_plus_one) { return index_plus_one << 55; }

// A layer node with just a name, so that each other field shows what the loader makes of a missing
// entry.
ConfigValue named(const char* name)
{
	rcfg::Layer l;
	l.name = name;
	return rcfg::layer(l);
}

// A nullopt leaves the key out of the node, which is not the same as an empty list: a branch with
// an empty `pass` has a result, namely no nodes. `platform` is one string of names separated by
// spaces, `platforms` an array.
ConfigValue branch(std::optional<ConfigValue> platform, std::optional<ConfigValue> platforms,
                   std::optional<std::vector<ConfigValue>> pass, std::optional<std::vector<ConfigValue>> fail)
{
	rcfg::Branch b;
	b.platform = std::move(platform);
	b.platforms = std::move(platforms);
	b.pass = std::move(pass);
	b.fail = std::move(fail);
	return rcfg::static_branch(b);
}

// "layer_configs" text frozen for the test's length.
class LayerConfigs {
public:
	explicit LayerConfigs(const ConfigValue& configs) : _config(("layer_configs = " + configs.text()).c_str()) {}
	ConstConfigItem item() const { return _config["layer_configs"]; }

private:
	test::Config _config;
};

// Layers keep the id of their name and not its text, so lists are compared as hex ids; hex() below
// gives the expected side the same form.
std::vector<std::string> names_of(const LayerConfiguration& c)
{
	std::vector<std::string> out;
	for (const Layer& l : c.layers)
		out.push_back(l.name.to_id_hex());
	return out;
}

std::string hex(const char* name) { return IdString32(name).to_id_hex(); }

// The state commands of one view of a configuration whose one layer binds `target`.
void record_one_layer_naming(const char* target, RenderResourceSet& set)
{
	test::RenderGlobals globals;
	rcfg::Layer l;
	l.render_targets = {target};
	LayerConfigs configs(ConfigValue::object({{"main", ConfigValue::array({rcfg::layer(l)})}}));
	LayerManager m(heap());
	m.load(configs.item());
	ViewportTemplate vt(heap());
	Viewport v(vt, heap());
	RenderViewport rv(v, heap());
	// The device is not opened and nothing is dispatched. Recording alone is enough to run the
	// target lookups that the death tests are after.
	test::TestRenderDevice device;
	RenderContext rc(heap());
	m.make_layer_state_rc(rc, device, set, m.layer_config(IdString32("main")), rv);
}

}  // namespace

TEST(LayerConfigurations, branches_are_replaced_by_the_nodes_they_choose)
{
	test::RenderGlobals globals;
	// The run's platform is not win32 but is found in "win32 ps4", so it counts as ps4. The first
	// branch therefore gives L2 and the second L4. The third asks for "ps4x", which must not match
	// on its beginning, and without a fail list it adds nothing.
	ConfigValue main = ConfigValue::array({
	    branch(std::nullopt, ConfigValue::strings({"win32"}), std::vector<ConfigValue>{named("L1")},
	           std::vector<ConfigValue>{named("L2")}),
	    named("L3"),
	    branch(ConfigValue::string("win32 ps4"), std::nullopt, std::vector<ConfigValue>{named("L4")},
	           std::vector<ConfigValue>{named("L5")}),
	    branch(std::nullopt, ConfigValue::strings({"ps4x"}), std::vector<ConfigValue>{named("L6")}, std::nullopt),
	    named("L7"),
	});
	LayerConfigs configs(ConfigValue::object({{"main", main}}));
	LayerManager layers(heap());
	layers.load(configs.item());

	const LayerConfiguration& c = layers.layer_config(IdString32("main"));
	EXPECT_EQ((std::vector<std::string>{hex("L2"), hex("L3"), hex("L4"), hex("L7")}), names_of(c));
	// Untaken branches use no layer number.
	for (unsigned i = 0; i < c.layers.size(); ++i)
		EXPECT_EQ(layer_bits(i + 1), c.layers[i].sort_key);

	// L2 was given a name and nothing else, so these are the defaults. The -1 for the resolve
	// count turns up as 0xFFFFFFFF in the recorded command of a layer that sets none.
	const Layer& l = c.layers[0];
	EXPECT_EQ(nullptr, l.profiling_scope);
	EXPECT_EQ(render_sorting::FRONT_BACK, l.depth_sort);
	EXPECT_TRUE(l.render_targets[0].empty());
	EXPECT_TRUE(l.depth_stencil_target.empty());
	EXPECT_TRUE(l.resource_generator.empty());
	EXPECT_EQ(-1, l.max_resolve_count);
	EXPECT_EQ(0u, l.clear_flags);
	EXPECT_FALSE(l.invalidate_targets);
}

TEST(LayerConfigurations, both_forms_of_targets_and_clear_flags_read_the_same)
{
	rcfg::Layer text;
	text.name = "text";
	text.render_targets = {"albedo", "normal"};
	text.render_targets_as_text = true;
	text.clear_flags = {"SURFACE", "DEPTH"};
	text.clear_flags_as_text = true;
	text.sort = "BACK_FRONT";
	text.depth_stencil_target = "depth";
	text.resource_generator = "ssao";
	text.profiling_scope = "gbuffer";
	text.invalidate_targets = true;
	text.max_resolve_count = 3;
	// Copied once `text` is complete, so the two layers differ in name, notation, flag order and
	// sort, and in nothing else.
	rcfg::Layer array = text;
	array.name = "array";
	array.render_targets_as_text = false;
	array.clear_flags = {"DEPTH", "SURFACE"};
	array.clear_flags_as_text = false;
	array.sort = "EXPLICIT";
	ConfigValue stencil = named("stencil");
	stencil.set("clear_flags", ConfigValue::string("STENCIL"));
	stencil.set("profiling_scope", ConfigValue::integer(4));  // not a string: absent
	LayerConfigs configs(ConfigValue::object(
	    {{"main", ConfigValue::array({rcfg::layer(text), rcfg::layer(array), stencil})}}));
	LayerManager layers(heap());
	layers.load(configs.item());

	const LayerConfiguration& c = layers.layer_config(IdString32("main"));
	ASSERT_EQ(3u, c.layers.size());
	// The flags combine as bits, so the order in which they are listed makes no difference:
	// SURFACE and DEPTH give 3 either way, and STENCIL alone gives 4.
	for (const Layer& l : {c.layers[0], c.layers[1]}) {
		EXPECT_EQ(IdString32("albedo"), l.render_targets[0]);
		EXPECT_EQ(IdString32("normal"), l.render_targets[1]);
		EXPECT_TRUE(l.render_targets[2].empty());
		EXPECT_EQ(3u, l.clear_flags);
		EXPECT_EQ(IdString32("depth"), l.depth_stencil_target);
		EXPECT_EQ(IdString32("ssao"), l.resource_generator);
		EXPECT_STREQ("gbuffer", l.profiling_scope);
		EXPECT_TRUE(l.invalidate_targets);
		EXPECT_EQ(3, l.max_resolve_count);
	}
	EXPECT_EQ(render_sorting::BACK_FRONT, c.layers[0].depth_sort);
	EXPECT_EQ(render_sorting::EXPLICIT, c.layers[1].depth_sort);
	EXPECT_EQ(4u, c.layers[2].clear_flags);
	EXPECT_EQ(nullptr, c.layers[2].profiling_scope);
}

TEST(LayerConfigurations, configurations_are_numbered_by_name_id_not_file_order)
{
	LayerConfigs configs(ConfigValue::object({{"b", ConfigValue::array({named("x")})},
	                                          {"a", ConfigValue::array({named("y")})}}));
	LayerManager layers(heap());
	layers.load(configs.item());
	// The order of the two ids does not follow from the names, so it is worked out here instead of
	// being assumed.
	const bool a_first = IdString32("a").id() < IdString32("b").id();
	EXPECT_EQ(a_first ? 0u : 1u, layers.layer_config(IdString32("a")).layer_config_index);
	EXPECT_EQ(a_first ? 1u : 0u, layers.layer_config(IdString32("b")).layer_config_index);

	// An added configuration renumbers every one by name id.
	LayerConfiguration debug(heap());
	// `debug` gets its own copy of the layer, so it does not depend on what adding a configuration
	// does to the stored ones.
	debug.layers.push_back(layers.layer_config(IdString32("a")).layers[0]);
	layers.add_layer_config(IdString32("debug"), debug);
	ASSERT_EQ(3u, layers.layer_configs().size());
	// The loop checks two things at once: the indices run 0, 1, 2 without a hole, and the ids rise
	// strictly in the same order.
	unsigned expected = 0;
	uint32_t previous = 0;
	for (const auto& c : layers.layer_configs()) {
		EXPECT_EQ(expected++, c.second.layer_config_index);
		EXPECT_LT(previous, c.first.id());
		previous = c.first.id();
	}
	EXPECT_EQ(1u, layers.layer_config(IdString32("debug")).layers.size());

	// Loading again replaces every configuration.
	LayerConfigs other(ConfigValue::object({{"c", ConfigValue::array()}}));
	layers.load(other.item());
	ASSERT_EQ(1u, layers.layer_configs().size());
	EXPECT_EQ(0u, layers.layer_config(IdString32("c")).layer_config_index);
	layers.unload();
	EXPECT_EQ(0u, layers.layer_configs().size());
}

TEST(LayerConfigurations, pass_keys_follow_each_configuration)
{
	test::RenderGlobals globals;
	test::Config flags("flags = [\"wet\", \"lit\"]");
	// A flag's value follows from its place in this list: "lit" is the second, so a pass with that
	// branch key ends up with the bit value 2.
	render_globals::shader_pass_flags()->load(flags["flags"]);
	rcfg::Layer back_front;
	back_front.name = "transparent";
	back_front.sort = "BACK_FRONT";
	LayerConfigs configs(ConfigValue::object(
	    {{"full", ConfigValue::array({named("opaque"), rcfg::layer(back_front)})},
	     {"lean", ConfigValue::array({named("opaque")})}}));
	LayerManager layers(heap());
	layers.load(configs.item());
	// Passes keep their keys in tables indexed by configuration. The index depends on name ids, so
	// it is looked up and not written as 0 or 1.
	const unsigned full = layers.layer_config(IdString32("full")).layer_config_index;
	const unsigned lean = layers.layer_config(IdString32("lean")).layer_config_index;

	// Builds the same three passes for either sort mode. Each pass reference is done with before
	// the next extend(), so none is held while the array grows.
	auto shader = [](ShaderData::PassesSortMode mode) {
		auto data = std::make_unique<ShaderData>(heap());
		data->passes_sort_mode = mode;
		ShaderData::Pass& p0 = data->passes.extend();
		p0.layer = IdString32("opaque");
		p0.instanced = true;
		ShaderData::Pass& p1 = data->passes.extend();
		p1.layer = IdString32("transparent");
		p1.branch_key = IdString32("lit");
		ShaderData::Pass& p2 = data->passes.extend();  // no layer: before every layer
		// Both entries are set because either index may belong to either configuration. With no
		// layer to take a sort from, the pass must keep this one.
		p2.depth_sort[0] = p2.depth_sort[1] = render_sorting::EXPLICIT;
		return data;
	};

	auto deferred = shader(ShaderData::DEFERRED);
	shader_data::update_sort_keys(*deferred, layers);
	const ShaderData::Pass* p = deferred->passes.begin();
	// In deferred mode the pass number, from 1, sits at bit 52, right under the layer. All first
	// passes of a layer therefore come before its second passes. 0x80000 marks the instanced pass.
	EXPECT_EQ(layer_bits(1) | (1ull << 52) | 0x80000, p[0].sort_keys[full]);
	EXPECT_EQ(layer_bits(1) | (1ull << 52) | 0x80000, p[0].sort_keys[lean]);
	EXPECT_EQ(0u, p[0].shader_pass_branch_key[full]);
	// "transparent" is the second layer of the full configuration and this is the second pass,
	// hence 2 in both fields; the pass also takes over the layer's BACK_FRONT sort.
	EXPECT_EQ(layer_bits(2) | (2ull << 52), p[1].sort_keys[full]);
	EXPECT_EQ(render_sorting::BACK_FRONT, p[1].depth_sort[full]);
	EXPECT_EQ(2u, p[1].shader_pass_branch_key[full]);
	// The lean configuration has no transparent layer: the pass is not drawn there.
	EXPECT_EQ(0u, p[1].sort_keys[lean]);
	EXPECT_EQ(0u, p[1].shader_pass_branch_key[lean]);
	EXPECT_EQ(render_sorting::FRONT_BACK, p[1].depth_sort[lean]);
	// Without a layer the third pass has 3 << 52, which is below the smallest layer key, 1 << 55
	// or 8 << 52. It is drawn ahead of every layer.
	EXPECT_EQ(3ull << 52, p[2].sort_keys[full]);
	EXPECT_EQ(render_sorting::EXPLICIT, p[2].depth_sort[full]);

	auto immediate = shader(ShaderData::IMMEDIATE);
	shader_data::update_sort_keys(*immediate, layers);
	p = immediate->passes.begin();
	// In immediate mode the pass number moves to the lowest bits, below the instanced bit and the
	// depth, so it decides the order only between keys that are otherwise equal.
	EXPECT_EQ(layer_bits(1) | 0x80000 | 1, p[0].sort_keys[full]);
	EXPECT_EQ(layer_bits(2) | 2, p[1].sort_keys[full]);
	EXPECT_EQ(3u, p[2].sort_keys[lean]);
}

// The layers of one view recorded with a two-pass draw, as the frame executes them.
TEST(LayerConfigurations, one_view_records_its_layers_and_a_two_pass_draw_in_key_order)
{
	test::RenderGlobals globals;
	rcfg::Layer gbuffer;
	gbuffer.name = "gbuffer";
	gbuffer.render_targets = {"albedo", "normal"};
	gbuffer.depth_stencil_target = "depth";
	gbuffer.clear_flags = {"SURFACE", "DEPTH"};
	gbuffer.profiling_scope = "opaque";
	rcfg::Layer lighting;
	lighting.name = "lighting";
	lighting.render_targets = {"hdr"};
	lighting.invalidate_targets = true;
	lighting.max_resolve_count = 2;
	rcfg::Layer post;
	post.name = "post";
	post.render_targets = {"back_buffer"};
	post.profiling_scope = "post";
	post.sort = "BACK_FRONT";
	// The run's platform is not win32, so the branch takes its fail list. That makes gbuffer layer
	// 1, lighting layer 2 and post layer 3.
	ConfigValue layer_configs = ConfigValue::object(
	    {{"default",
	      ConfigValue::array({branch(std::nullopt, ConfigValue::strings({"win32"}), std::vector<ConfigValue>{},
	                                 std::vector<ConfigValue>{rcfg::layer(gbuffer)}),
	                          rcfg::layer(lighting), rcfg::layer(post)})}});
	rcfg::RenderTarget albedo, normal, depth, hdr;
	albedo.name = "albedo";
	albedo.width = 1280;
	albedo.height = 720;
	// Copied before the name is changed, so normal has the size of albedo; depth is made the same
	// way below.
	normal = albedo;
	normal.name = "normal";
	depth = albedo;
	depth.name = "depth";
	depth.format = "DEPTH_STENCIL";
	hdr.name = "hdr";
	hdr.depends_on = "normal";
	// The targets are split over two owners: albedo and depth are global, normal and hdr belong to
	// the viewport. The gbuffer layer names targets from both, which the lookup has to bring
	// together.
	std::string text = "layer_configs = " + layer_configs.text() + "\nglobal_resources = " +
	                   ConfigValue::array({rcfg::render_target(albedo), rcfg::render_target(depth)}).text() +
	                   "\nviewports = " +
	                   ConfigValue::object({{"main", rcfg::viewport({rcfg::render_target(normal),
	                                                                  rcfg::render_target(hdr)},
	                                                                 "default", "hdr", "back_buffer")}})
	                       .text();
	test::Config config(text.c_str());

	test::TestRenderDevice device;
	ASSERT_TRUE(device.open(nullptr));
	RenderResourceContext* rrc = device.new_resource_context();
	LayerManager layers(heap());
	layers.load(config["layer_configs"]);
	RenderResourceSet global(heap());
	// The back buffer belongs to the device. Registering it gives it the name under which the post
	// layer binds it.
	global.register_external(IdString32("back_buffer"), device.back_buffer());
	global.load(config["global_resources"], nullptr, rrc, nullptr);
	ViewportTemplate vt(heap());
	vt.load(config["viewports"]["main"], nullptr, nullptr);
	Viewport viewport(vt, heap());
	RenderViewport render_viewport(viewport, heap());
	render_viewport.alloc_resources(rrc);
	// This set joins the other two, so a layer can find a name in whichever of them has it. It is
	// given their addresses, so both have to outlive its use.
	RenderResourceSet gathered(heap());
	gathered.register_external(&global);
	gathered.register_external(&render_viewport.resource_set());

	// A shader drawing in the lighting and post layers.
	ShaderData data(heap());
	data.passes_sort_mode = ShaderData::IMMEDIATE;
	data.passes.extend().layer = IdString32("lighting");
	data.passes.extend().layer = IdString32("post");
	// The keys are worked out from the layer numbers, so the configurations must be loaded by now,
	// and it has to be done before anything is rendered with the shader.
	shader_data::update_sort_keys(data, layers);
	Shader shader(heap(), data);
	ShaderResourceReflection reflection(heap());
	ShaderResources resources;
	resources.resource_reflection = &reflection;
	ShaderTemplate::Context context{&shader, &resources};

	LayerConfiguration& lc = layers.layer_config(viewport.viewport_data().layer_config);
	RenderContext* rc = device.new_context();
	// render() is given neither a configuration nor a resource set. Both come from this call,
	// which therefore has to be made first.
	rc->setup(lc, gathered);
	RenderJob job(heap());
	ASSERT_NE(nullptr, rc->render(job, context, 0, 0, 0.25f));
	// The draws are recorded before the layer state and still run after it. The frame goes by sort
	// key, and a state command has the bare layer bits, the lowest key within its layer.
	layers.make_layer_state_rc(*rc, device, gathered, lc, render_viewport);
	device.dispatch(1, &rc);

	const auto& frame = device.frame();
	// Three state commands, two draws and one closing command. The checks below index up to 5, so
	// a wrong count stops the test here.
	ASSERT_EQ(6u, frame.size());
	// Per layer: its state command, then its draws; a last command closes the scope.
	const uint64_t keys[] = {layer_bits(1), layer_bits(2), layer_bits(2) | (0x4000ull << 3) | 1, layer_bits(3),
	                         layer_bits(3) | (0xBFFFull << 3) | 2, layer_bits(4)};
	for (unsigned i = 0; i < 6; ++i)
		EXPECT_EQ(keys[i], frame[i].sort_key) << i;

	// Joins the package names of one command with spaces, so that content and order are checked in
	// one comparison.
	auto types = [](const test::TestRenderDevice::ExecutedCommand& c) {
		std::string out;
		for (const auto& p : c.packages)
			out += std::string(out.empty() ? "" : " ") + test::render_package_name(p.type);
		return out;
	};
	// A layer sets all eight slots however few targets it names. Unused slots get null, so nothing
	// stays bound from the layer before.
	const std::string eight_targets = "SET_RENDER_TARGET SET_RENDER_TARGET SET_RENDER_TARGET SET_RENDER_TARGET "
	                                  "SET_RENDER_TARGET SET_RENDER_TARGET SET_RENDER_TARGET SET_RENDER_TARGET";
	// CLEAR comes last, since it acts on the targets that the packages before it have bound.
	EXPECT_EQ("SET_VIEWPORTS MARKER " + eight_targets + " SET_DEPTH_STENCIL_TARGET SET_MAX_RESOLVE_COUNT CLEAR",
	          types(frame[0]));
	// There is no MARKER here: lighting has no profiling scope, so the scope opened by gbuffer
	// stays open until the next layer that names one.
	EXPECT_EQ("SET_VIEWPORTS " + eight_targets +
	              " SET_DEPTH_STENCIL_TARGET SET_MAX_RESOLVE_COUNT INVALIDATE_RENDER_TARGETS",
	          types(frame[1]));
	EXPECT_EQ("RENDER", types(frame[2]));
	EXPECT_EQ("SET_VIEWPORTS MARKER MARKER " + eight_targets + " SET_DEPTH_STENCIL_TARGET SET_MAX_RESOLVE_COUNT",
	          types(frame[3]));
	EXPECT_EQ("MARKER", types(frame[5]));
	// The job is recorded once, and the two passes are two commands with different keys that point
	// at the same bytes.
	EXPECT_EQ(frame[2].offset, frame[4].offset);

	using RC = RenderContext;
	// The gbuffer's targets: the viewport's own normal target, the global albedo and depth.
	const auto& g = frame[0].packages;
	EXPECT_EQ(RC::MarkerMessage::PUSH, g[1].as<RC::MarkerMessage>().operation);
	EXPECT_EQ(global.resource(IdString32("albedo")), g[2].as<RC::SetRenderTargetMessage>().target);
	EXPECT_EQ(render_viewport.resource_set().resource(IdString32("normal")),
	          g[3].as<RC::SetRenderTargetMessage>().target);
	// The array index is the slot number, so package 3 has 1 and package 9 has 7. Slots without a
	// target are numbered too.
	EXPECT_EQ(1u, g[3].as<RC::SetRenderTargetMessage>().surface_info.array_index);
	EXPECT_EQ(nullptr, g[4].as<RC::SetRenderTargetMessage>().target);
	EXPECT_EQ(7u, g[9].as<RC::SetRenderTargetMessage>().surface_info.array_index);
	EXPECT_EQ(global.resource(IdString32("depth")), g[10].as<RC::SetDepthStencilTargetMessage>().target);
	// The layer sets no resolve count, so its default of -1 arrives here as an unsigned value.
	EXPECT_EQ(0xFFFFFFFFu, g[11].as<unsigned>());
	EXPECT_EQ(3u, unsigned(g[12].as<RC::ClearMessage>().flags));
	// Without a marker every position after the viewports is one lower than in the gbuffer's
	// command, so the depth stencil target is at 9 and the resolve count at 10.
	EXPECT_EQ(2u, frame[1].packages[10].as<unsigned>());
	EXPECT_EQ(RC::INVALIDATE_MARK, frame[1].packages[11].as<unsigned>());
	EXPECT_EQ(nullptr, frame[1].packages[9].as<RC::SetDepthStencilTargetMessage>().target);
	// The post layer pops the gbuffer's scope and pushes its own; the closing
	// command pops that.
	const auto& p = frame[3].packages;
	EXPECT_EQ(RC::MarkerMessage::POP, p[1].as<RC::MarkerMessage>().operation);
	EXPECT_STREQ("opaque", p[1].as<RC::MarkerMessage>().name);
	EXPECT_EQ(RC::MarkerMessage::PUSH, p[2].as<RC::MarkerMessage>().operation);
	EXPECT_STREQ("post", p[2].as<RC::MarkerMessage>().name);
	// Two markers come before the targets here, so slot 0 is package 3.
	EXPECT_EQ(device.back_buffer(), p[3].as<RC::SetRenderTargetMessage>().target);
	EXPECT_EQ(RC::MarkerMessage::POP, frame[5].packages[0].as<RC::MarkerMessage>().operation);
	EXPECT_STREQ("post", frame[5].packages[0].as<RC::MarkerMessage>().name);

	device.release_context(rc);
	render_viewport.dealloc_resources(rrc);
	global.dealloc_resources(rrc);
	// The resource context goes to the device after both sets have handed it their deallocations,
	// and is released after that. Errors are read last, so they cover the teardown as well.
	device.dispatch(1, &rrc);
	device.release_resource_context(rrc);
	EXPECT_TRUE(device.errors().empty());
}

TEST(LayerConfigurationsDeathTest, bad_nodes_are_reported_with_their_text)
{
	// Does the whole load inside the statement of EXPECT_EXIT, which runs in a child process, so a
	// fatal report ends the child and not the test. The expected texts are regular expressions
	// matched against the child's stderr, hence the escaped brackets and bars.
	auto load = [](ConfigValue layer_nodes) {
		test::RenderGlobals globals;
		LayerConfigs configs(ConfigValue::object({{"main", ConfigValue::array({std::move(layer_nodes)})}}));
		LayerManager layers(heap());
		layers.load(configs.item());
	};
	// An empty pass list is given but no condition at all, and that is what gets reported.
	EXPECT_EXIT(load(branch(std::nullopt, std::nullopt, std::vector<ConfigValue>{}, std::nullopt)),
	            testing::ExitedWithCode(1),
	            "Assertion failed: node\\[\"platform\"\\].is_string\\(\\) \\|\\| node\\[\"platforms\"\\].is_array\\(\\) "
	            "\\|\\| node\\[\"render_settings\"\\].is_object\\(\\) \\|\\| node\\[\"render_caps\"\\].is_object\\(\\)"
	            "\n\nstatic_branch without proper condition found in layer definition");
	rcfg::Layer nine;
	// One name more than the eight slots. The limit is checked on the array form here and on the
	// text form below.
	nine.render_targets = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
	EXPECT_EXIT(load(rcfg::layer(nine)), testing::ExitedWithCode(1),
	            "Assertion failed: n_rts <= MAX_RENDER_TARGETS\n\n");
	nine.render_targets_as_text = true;
	EXPECT_EXIT(load(rcfg::layer(nine)), testing::ExitedWithCode(1),
	            "Assertion failed: n_rts <= MAX_RENDER_TARGETS\n\n");
	rcfg::Layer sideways;
	sideways.sort = "SIDEWAYS";
	EXPECT_EXIT(load(rcfg::layer(sideways)), testing::ExitedWithCode(1),
	            "Assertion failed: sort_lookup.has\\(sort_mode\\)\n\nUnknown sort command sort criteria: SIDEWAYS");

	ConfigValue bad_array = named("x");
	// "DEPTH" is accepted, so the report has to name the second entry.
	bad_array.set("clear_flags", ConfigValue::strings({"DEPTH", "COLOR"}));
	EXPECT_EXIT(load(bad_array), testing::ExitedWithCode(1),
	            "Assertion failed: flag.is_string\\(\\) && clear_flag_lookup.has\\(flag.to_string\\(\\)\\)\n\n"
	            "Invalid clear flag 'COLOR'. A clear flag has to be any \\(or an array\\) of the strings 'SURFACE', "
	            "'DEPTH' or 'STENCIL'.");
	// An entry that is not a string has no text to quote, so the message carries a fixed phrase in
	// its place.
	bad_array.set("clear_flags", ConfigValue::array({ConfigValue::integer(1)}));
	EXPECT_EXIT(load(bad_array), testing::ExitedWithCode(1),
	            "Invalid clear flag '\\(not a string\\)'. A clear flag has to be any");
	ConfigValue bad_text = named("x");
	// The text form is split at the bar and each part looked up by itself, which is why the
	// message names COLOR and not the whole string.
	bad_text.set("clear_flags", ConfigValue::string("SURFACE|COLOR"));
	EXPECT_EXIT(load(bad_text), testing::ExitedWithCode(1),
	            "Assertion failed: clear_flag_lookup.has\\(flag\\)\n\n"
	            "Inalid clear flag 'COLOR'. A clear flag has to be any \\(or an array\\) of the strings 'SURFACE', "
	            "'DEPTH' or 'STENCIL'.");
	// A value that is neither a string nor an array fits neither form.
	bad_text.set("clear_flags", ConfigValue::integer(3));
	EXPECT_EXIT(load(bad_text), testing::ExitedWithCode(1),
	            "A clear flag has to be any \\(or an array\\) of the strings 'SURFACE', 'DEPTH' or 'STENCIL'.");

	// Nothing has been loaded, so any name is missing. The message can show no more than the eight
	// hex digits of the id.
	LayerManager layers(heap());
	EXPECT_EXIT(layers.layer_config(IdString32("nothing")), testing::ExitedWithCode(1),
	            "Assertion failed: _layer_configurations.has\\(name\\)\n\n"
	            "The layer_config #ID\\[[0-9a-f]{8}\\] does not exist within the render config.");

	// A layer naming a target the set lacks stops at the set's lookup; one
	// naming a texture binds no target.
	auto missing_target = [] {
		RenderResourceSet empty(heap());
		record_one_layer_naming("nowhere", empty);
	};
	auto not_a_target = [] {
		// The lookup by name succeeds here, so the failure comes from the later step that needs a
		// render target.
		TextureImage texture(heap());
		RenderResourceSet set(heap());
		set.register_external(IdString32("tex"), &texture);
		record_one_layer_naming("tex", set);
	};
	EXPECT_EXIT(not_a_target(), testing::ExitedWithCode(1),
	            "Assertion failed: target\n\nThe resource named #ID\\[[0-9a-f]{8}\\] is not a render target");
	EXPECT_EXIT(missing_target(), testing::ExitedWithCode(1),
	            "Assertion failed: _resources.has\\(name\\)\n\nResource set does not contain the resource named");
}

// What no key field or pass table could hold is reported and left out, so
// that no key runs into its neighbour's field and no table is written past.
TEST(LayerConfigurationsDeathTest, what_does_not_fit_is_reported_and_left_out)
{
	auto check = [] {
		// With this in scope a failed check reports and returns instead of ending the process, so
		// the code runs on and shows what was kept and what was dropped.
		test::ScopedReturningReports reports;
		test::RenderGlobals globals;
		// Nine configurations, the last of 128 layers, one layer with nine targets.
		ConfigValue configs = ConfigValue::object();
		// Eight configurations, c0 to c7; z makes nine. c0 is set again below with the layer of
		// nine targets, which replaces its value and adds no tenth.
		for (int i = 0; i < 8; ++i)
			configs.set("c" + std::to_string(i), ConfigValue::array({named("l")}));
		ConfigValue many = ConfigValue::array();
		// Layer numbers in the key are kept to 127 at most, so 128 layers are one too many.
		for (int i = 0; i < 128; ++i)
			many.push(named(("l" + std::to_string(i)).c_str()));
		rcfg::Layer nine;
		nine.name = "nine";
		nine.render_targets = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
		ConfigValue first = ConfigValue::array({rcfg::layer(nine)});
		configs.set("c0", first);
		configs.set("z", many);
		LayerConfigs text(configs);
		LayerManager layers(heap());
		layers.load(text.item());
		const unsigned n_configs = layers.layer_configs().size();
		// The ninth in file order is the one left out, whatever its name id.
		const bool z_left_out = !layers.layer_configs().has(IdString32("z"));
		// The first eight names are kept in order, so the last slot holds "h" and "i" is dropped.
		const Layer& kept = layers.layer_config(IdString32("c0")).layers[0];
		const bool eight_targets = kept.render_targets[7] == IdString32("h");

		// z was left out above for being the ninth configuration, so its 128 layers are checked in
		// a manager of their own.
		LayerManager long_one(heap());
		LayerConfigs only_many(ConfigValue::object({{"z", many}}));
		long_one.load(only_many.item());
		const LayerConfiguration& z = long_one.layer_config(IdString32("z"));
		// 127 layers remain, and the last of them, at index 126, has the number 127.
		const bool last_key = z.layers.size() == 127 && z.layers[126].sort_key == (127ull << 55);

		// A shader of eight passes: the eighth gets no key anywhere.
		ShaderData data(heap());
		// Three bits hold the pass number, 1 to 7. The eighth pass would need 8, which is the
		// lowest bit of the depth field.
		for (int i = 0; i < 8; ++i)
			data.passes.extend().layer = IdString32("l0");
		shader_data::update_sort_keys(data, long_one);
		const bool seventh = data.passes[6].sort_keys[0] == ((1ull << 55) | 7);
		// A key of 0 means that the pass is not drawn, so the eighth pass is left out instead of
		// sharing a key with another.
		const bool eighth = data.passes[7].sort_keys[0] == 0;

		// A ninth added configuration is left out too.
		LayerConfiguration extra(heap());
		// `layers` already holds eight configurations, so the limit has to apply to adding as well
		// as to loading.
		layers.add_layer_config(IdString32("extra"), extra);
		const bool not_added = !layers.layer_configs().has(IdString32("extra"));

		// Written to stderr because that is the output EXPECT_EXIT matches. One line carries all
		// results, so a failure shows every value and not just the first wrong one.
		fprintf(stderr, "configs %u z_left_out %d eight_targets %d last_key %d seventh %d eighth %d not_added %d\n",
		        n_configs, z_left_out, eight_targets, last_key, seventh, eighth, not_added);
		fflush(stderr);
		// The statement has to end the process, not return. _exit() runs no destructors and
		// flushes no streams, hence the flush before it. Code 0 shows that the end was reached, as
		// a fatal report exits with 1.
		_exit(0);
	};
	EXPECT_EXIT(check(), testing::ExitedWithCode(0),
	            "configs 8 z_left_out 1 eight_targets 1 last_key 1 seventh 1 eighth 1 not_added 1\n");
}
