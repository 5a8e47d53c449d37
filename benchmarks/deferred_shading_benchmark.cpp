// Deferred shading of 500 shadowless omni lights into one render context: each
// light's constants written through the constant handles the modifier looks
// up once per frame, against the same lights each with a material of the same
// shader, whose constants go through the material's setters by name (what a
// light with its own material costs). Both record the same 500 proxy draws;
// the ratio is the by-name time over the handles' time.

#include "application/rendering/resource_generator/deferred_shading.h"
#include "application/world/unit_resource.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/mesh_world_assets.h"
#include "engine/culling/cullable_objects.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/null_render_device.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/scene/light.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/make_const_config.h"
#include "foundation/config/sjson.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/trace_allocator.h"
#include "tools/datagen/unit_resource_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Builds a whole lighting setup in memory, with shader records, a proxy unit, a config and lights
// made here, and records against a null device, so no data files or GPU are needed. run()
// constructs one Lighting per call and times only frame(); its flag decides whether lights get
// materials, the one difference between the two rows. Names tie the setup together: the config's
// "proxies", "omni" and "light" have to match the unit, its mesh object and the shader template
// registered in Lighting. main() brings up the engine's globals first, because Lighting draws on
// the default allocator.
constexpr unsigned LIGHTS = 500;
// Bit 55 is also the bit set in the layer's and the shader pass's sort keys in Lighting, so a
// change to one concerns all three.
constexpr uint64_t KEY = (uint64_t(1) << 55) | (uint64_t(2) << 46);
const char* const CONFIG = "m = { type = \"deferred_shading\" proxy_geometry = \"proxies\" light_types = [ "
                           "{ type = \"omni\" proxy_mesh = \"omni\" shader = \"light\" } ] }";

// "light_shader": the automatic "world" and the light constants in one
// buffer, one pass in the "lighting" layer.
datagen::ShaderDataRecord light_shader()
{
	using namespace datagen;
	ShaderDataRecord s;
	s.name = id32("light_shader");
	s.resources = {{id32("c_light"), SHADER_CONSTANT_BUFFER, 0}};
	ShaderConstantBufferRecord cb;
	cb.variables = {bench::shader_variable(SHADER_MATRIX4X4, "world"),
	                bench::shader_variable(SHADER_VECTOR3, "light_position"),
	                bench::shader_variable(SHADER_VECTOR3, "light_color"),
	                bench::shader_variable(SHADER_VECTOR3, "light_falloff"),
	                bench::shader_variable(SHADER_VECTOR3, "light_proxy_scale"),
	                bench::shader_variable(SHADER_VECTOR3, "light_spot_falloff")};
	s.cbuffers = {cb};
	ShaderPassRecord pass;
	// The same name as the one layer Lighting adds, which is what ties the pass to it.
	pass.layer = id32("lighting");
	s.passes = {pass};
	lay_out(s);
	return s;
}

// A unit of one mesh "omni", a box of 12 triangles.
datagen::Bytes proxy_unit()
{
	using namespace datagen;
	UnitResourceDesc d;
	d.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, LINK_NONE, 0, id32("root"))};
	MeshGeometryRecord g;
	g.vertices = 8;
	g.stride = 12;
	g.channels = {{VC_POSITION, CT_FLOAT3, 0, 0, 0}};
	// Each bit of v picks the sign on one axis, lowest bit for x: v = 5 (binary 101) gives the
	// corner (0.5, -0.5, 0.5). Three floats per vertex make the stride of 12 bytes.
	for (unsigned v = 0; v < 8; ++v)
		for (unsigned axis = 0; axis < 3; ++axis)
			put_f32(g.vertex_data, (v >> axis) & 1 ? 0.5f : -0.5f);
	// The indices run 0 to 7 and round again, so each stays within the eight vertices; 36 of them
	// at three per triangle make 12 triangles.
	for (unsigned i = 0; i < 36; ++i)
		g.indices.push_back(i % 8);
	g.batches = {{0, 0, 12, 0}};
	g.max[0] = g.max[1] = g.max[2] = 0.5f;
	// Bounds the box's corners, which lie sqrt(3) * 0.5, about 0.866, from the centre.
	g.radius = 0.9f;
	g.materials = {"light"};
	d.mesh_geometries = {mesh_geometry_record(g)};
	d.mesh_objects = {mesh_object_record(id32("omni"), 0, 1, 0, 0)};
	return datagen::unit_resource(d);
}

// Answers every handle with whatever `material` holds at that moment, so the caller has to set it
// before each light update that looks a material up.
struct NoObjects : RenderObjectLookup {
	void* lookup_object(Handle) override { return material; }
	unsigned lookup_id(Handle) override { return 0; }
	RenderMaterial* material = nullptr;
};

// The shader, the modifier over its proxy, and 500 lights in a row ahead of
// the camera, each with a material of the light shader when `materials`.
struct Lighting {
	// Registers the shader and its templates, loads the modifier, hands it the proxy unit, then
	// makes the lights. Materials come last because each one is initialised from the "light"
	// template registered earlier.
	explicit Lighting(bool materials)
	    : allocator("deferred shading benchmark", memory_globals::default_allocator(), true), shaders(allocator, 0),
	      shader_data(allocator), template_data(allocator), shadow_template_data(allocator), layers(allocator), resources(allocator),
	      lights(allocator), cullable(allocator), modifier(allocator),
	      camera(CameraData{0.1f, 1000.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION}, matrix4x4_identity())
	{
		bench::read_record(datagen::shader_data_record(light_shader()), shader_data);
		// Set after read_record, which fills the passes this indexes.
		shader_data.passes[0].sort_keys[0] = render_sorting::SortKey(1) << 55;
		// The light type's shader and its shadow variant, which the modifier
		// asks for whether or not shadows are on.
		datagen::ShaderTemplateRecord t;
		t.contexts = {{datagen::id32("default"), {{datagen::id32("light_shader"), ""}}}};
		t.name = datagen::id32("light");
		bench::read_record(datagen::shader_template_record(t), template_data);
		// The record is reused with only its name changed, so both variants resolve to
		// "light_shader" in the default context.
		t.name = datagen::id32("light:SHADOW_MAPPING");
		bench::read_record(datagen::shader_template_record(t), shadow_template_data);
		shaders.add_shaders(&shader_data, 1, nullptr, bench::MeshAssets::no_context, bench::MeshAssets::no_completion,
		                    nullptr);
		shaders.add_shader_templates(&template_data, 1);
		shaders.add_shader_templates(&shadow_template_data, 1);
		Layer layer{};
		layer.name = IdString32("lighting");
		layer.sort_key = render_sorting::SortKey(1) << 55;
		layers.layers.push_back(layer);
		layers.layer_config_index = 0;
		camera.update(1.0f, 1.0f, 1.0f);

		DynamicConfigValue parsed(allocator);
		sjson::parse(Buffer(CONFIG, unsigned(strlen(CONFIG))), parsed);
		config = make_const_config::make_const_config(allocator, parsed, false);
		// Loaded without resources (which it reports), then handed its
		// proxy as a reload hands a unit.
		modifier.load(ConstConfigItem(*reinterpret_cast<const ConstConfigRoot*>(config.p))["m"], shaders, nullptr,
		              nullptr);
		// The bytes live in a member, so the pointer given to the input buffer stays valid beyond
		// this constructor.
		unit_bytes = proxy_unit();
		SharedPtr<InputBuffer> buffer(allocator.make_new<MemoryInputBuffer>(unit_bytes.data(), unsigned(unit_bytes.size())),
		                              allocator);
		InputArchive archive(buffer);
		unit = static_cast<UnitResource*>(
		    kelvaron::unit_resource::load(nullptr, IdString64("proxies"), archive, allocator, nullptr));
		modifier.reload_resource(IdString64("unit"), IdString64("proxies"), nullptr, unit);

		for (unsigned i = 0; i < LIGHTS; ++i) {
			LightData ld;
			init(ld);
			ld.type = LightData::OMNI;
			ld.color = Vector3{1.0f, 0.8f, 0.6f};
			ld.intensity = 1.0f;
			ld.falloff_start = 1.0f;
			ld.falloff_end = 5.0f;
			Matrix4x4 m = matrix4x4_identity();
			// A grid of 25 columns and 20 rows, by integer division: light 0 is at (-12, 20, 0)
			// and light 499, with 499 % 25 = 24 and 499 / 25 = 19, at (12, 39, 0).
			translation(m) = Vector3{float(i % 25) - 12.0f, 20.0f + float(i / 25), 0.0f};
			owned.emplace_back(ld, m);
			// The address stays good as more lights are added, since a deque does not move its
			// elements when it grows at the end; a vector would.
			lights.push_back(&owned.back());
			if (!materials)
				continue;
			owned_materials.push_back(std::make_unique<RenderMaterial>(allocator));
			shaders.init_shader_template(IdString32("light"), &owned_materials.back()->shader());
			lookup.material = owned_materials.back().get();
			// NoObjects ignores the handle, so the 1 selects nothing; the light gets the material
			// just put in `lookup`.
			Light::MaterialUpdatePackage p{{0, 0}, 1};
			owned.back().update(cullable, 0, Light::UPDATE_MATERIAL, &p.header, &lookup);
		}
	}
	// The unit and the config are raw allocations that no member frees, so they are released here,
	// while the allocator member still exists.
	~Lighting()
	{
		owned_materials.clear();
		kelvaron::unit_resource::destroy(nullptr, unit, allocator, nullptr);
		allocator.deallocate(config.p);
	}

	// Records one frame from a new context and returns the size of its command buffer. Creating,
	// setting up and releasing the context are part of the measured time in both rows.
	unsigned frame()
	{
		RenderContext* rc = device.new_context();
		rc->setup(layers, resources);
		rc->set_shader_context(shaders.context_id(IdString32("default")));
		ResourceGeneratorIO io;
		io.device = &device;
		io.resource_set = &resources;
		io.layer_config = &layers;
		io.camera = &camera;
		io.shader_manager = &shaders;
		modifier.render(rc, KEY, io, lights);
		// Read before the context goes back to the device, after which rc is no longer ours to
		// use.
		const unsigned commands = rc->commands().size();
		device.release_context(rc);
		return commands;
	}

	TraceAllocator allocator;
	ShaderManager shaders;
	ShaderData shader_data;
	ShaderTemplateData template_data;
	ShaderTemplateData shadow_template_data;
	LayerConfiguration layers;
	RenderResourceSet resources;
	NullRenderDevice device;
	Array<RenderLight*> lights;
	// Owns the lights that `lights` points to.
	std::deque<RenderLight> owned;
	// Held by pointer so that a material keeps its address when the vector grows.
	std::vector<std::unique_ptr<RenderMaterial>> owned_materials;
	culling::CullableObjects cullable;
	NoObjects lookup;
	resource_generator::DeferredShading modifier;
	RenderCamera camera;
	Buffer config;
	datagen::Bytes unit_bytes;
	UnitResource* unit = nullptr;
};

void run(benchmark::State& state, bool materials)
{
	// Built outside the timed loop, so setup cost stays out of the result.
	Lighting lighting(materials);
	unsigned commands = 0;
	for (auto _ : state)
		commands = lighting.frame();
	// Counts lights, not frames: 10 iterations report 5000 items.
	state.SetItemsProcessed(state.iterations() * LIGHTS);
	state.counters["commands"] = benchmark::Counter(double(commands));
}

void BM_deferred_through_handles(benchmark::State& state) { run(state, false); }
void BM_deferred_through_material_setters(benchmark::State& state) { run(state, true); }

// The benchmarks are registered under their function names, and print_ratios looks them up by
// those strings, so a rename has to be made in both places.
BENCHMARK(BM_deferred_through_handles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_deferred_through_material_setters)->Unit(benchmark::kMicrosecond);

// Divides the setters' time by the handles' time: 300 us against 200 us would print 1.50.
void print_ratios(const bench::RatioReporter& r)
{
	printf("\ndeferred shading of %u lights: time, by-name material setters / handles (below 1: by name faster): %.2f\n",
	       LIGHTS,
	       r.ratio("BM_deferred_through_material_setters", "BM_deferred_through_handles"));
}

}  // namespace

// The order matters: the memory globals come first because the error context stack is allocated
// from them.
int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	render_globals::init();
	// A static shared by all materials, set before run_with_ratios can create one.
	RenderMaterial::TYPE = 5;
	return bench::run_with_ratios(argc, argv, print_ratios);
}
