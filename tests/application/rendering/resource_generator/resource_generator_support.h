#pragma once
// What the resource generator tests share: the shader manager fixture with a
// full-screen shader ("fill": inputs, their sizes and the mip level) drawn in
// layer configuration 0, named render targets and a texture, a generator
// manager loaded from configuration text, and runs whose commands are read
// back from the test device in execution order.

#include "application/rendering/resource_generator/resource_generator_manager.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader.h"
#include "tests/engine/material/material_test_support.h"
#include "tools/datagen/mesh_records.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvaron::test {

// One executed command as the tables read it: the modifier index of its key
// and the names of its packages.
struct RunCommand {
	unsigned modifier_index;
	std::vector<std::string> packages;

	bool operator==(const RunCommand& o) const
	{
		return modifier_index == o.modifier_index && packages == o.packages;
	}
};

inline std::ostream& operator<<(std::ostream& os, const RunCommand& c)
{
	os << "(" << c.modifier_index;
	for (const std::string& p : c.packages)
		os << " " << p;
	return os << ")";
}

inline unsigned modifier_index_of(uint64_t key)
{
	return unsigned(key >> resource_generator::MODIFIER_START_BIT) & resource_generator::MAX_MODIFIER_INDEX;
}

// "fill_shader": resources input_texture0 (texture) and a constant buffer of
// input_texture0_size, inv_input_texture0_size (VECTOR2) and target_mip_level
// (SCALAR); one pass.
inline datagen::ShaderDataRecord fill_shader()
{
	using namespace datagen;
	return opaque_shader("fill_shader", {res(SHADER_CONSTANT_BUFFER, "c_fill"), res(SHADER_TEXTURE, "input_texture0")},
	                     {var(SHADER_VECTOR2, "input_texture0_size"), var(SHADER_VECTOR2, "inv_input_texture0_size"),
	                      var(SHADER_SCALAR, "target_mip_level")});
}

// `vertices` float3 positions and `indices` indices (i % vertices), one batch
// of every whole triangle drawing material slot 0, named `material`: the
// meshes of the unit resources the generators draw.
inline datagen::MeshGeometryRecord positions_geometry(uint32_t vertices, uint32_t indices, const char* material)
{
	datagen::MeshGeometryRecord g;
	g.vertices = vertices;
	g.stride = 12;
	g.channels = {{datagen::VC_POSITION, datagen::CT_FLOAT3, 0, 0, 0}};
	for (uint32_t v = 0; v < vertices; ++v)
		for (float c : {float(v), float(v % 3), 1.0f})
			datagen::put_f32(g.vertex_data, c);
	for (uint32_t i = 0; i < indices; ++i)
		g.indices.push_back(i % vertices);
	g.batches = {{0, 0, indices / 3, 0}};
	g.materials = {material};
	g.max[0] = g.max[1] = g.max[2] = 1;
	g.radius = 2;
	return g;
}

// Configuration text of one generator "g" with these modifier objects.
inline std::string generator(const std::string& modifiers)
{
	return "resource_generators = { g = { modifiers = [ " + modifiers + " ] } }";
}

// A device mip generation of the target: the smallest modifier that records.
inline std::string mips(const char* target)
{
	return std::string("{ type = \"generate_mips\" target = \"") + target + "\" }";
}

class GeneratorFixture : public ShaderManagerFixture {
protected:
	GeneratorFixture() : lc(heap()), resource_set(heap()), output(heap())
	{
		ShaderData* d = library.shader(fill_shader());
		d->passes[0].sort_keys[0] = 1ull << 55;
		add(d);
		fill_data = d;
		datagen::ShaderTemplateRecord t;
		t.name = id("fill");
		t.contexts = {{id("default"), {{id("fill_shader"), ""}}}};
		manager->add_shader_templates(library.shader_template(t), 1);
		Layer layer{};
		layer.sort_key = 1ull << 55;
		lc.layers.push_back(layer);
		lc.layer_config_index = 0;
		target("hdr", 1920, 1080, 4, 6);
		target("half", 960, 540, 1, 1);
		target("depth", 1920, 1080, 1, 1);
		texture.format.width = 256;
		texture.format.height = 128;
		texture.format.mip_levels = 1;
		texture.format.layers = 1;
		texture.render_resource_handle = 0x00000077u;
		resource_set.register_external(IdString32("lut"), &texture);
		generators = std::make_unique<ResourceGeneratorManager>(heap());
		services.shader_manager = manager.get();
		services.device = &device;
		rrc = device.new_resource_context();
	}
	~GeneratorFixture() override
	{
		generators->unload(rrc, nullptr, &device);
		RenderResourceContext* contexts[] = {rrc};
		device.dispatch(1, contexts);
		device.release_resource_context(rrc);
		generators.reset();
		manager->remove_shader_template(IdString32("fill"));
		manager->remove_shaders(fill_data, 1);
	}

	RenderTarget& target(const char* name, unsigned w, unsigned h, unsigned mips, unsigned layers)
	{
		targets.push_back(std::make_unique<RenderTarget>(RenderResource::RENDER_TARGET));
		RenderTarget& t = *targets.back();
		t.format.width = w;
		t.format.height = h;
		t.format.mip_levels = mips;
		t.format.layers = layers;
		t.render_resource_handle = 0x01000000u | unsigned(targets.size());
		resource_set.register_external(IdString32(name), &t);
		return t;
	}

	// Loads the text's "resource_generators" object.
	void load(const std::string& text)
	{
		configs.push_back(std::make_unique<Config>(text.c_str()));
		generators->load((*configs.back())["resource_generators"], rrc, services);
	}

	// An IO as a world's view fills it, without world, camera or environment.
	ResourceGeneratorIO io()
	{
		ResourceGeneratorIO r;
		r.device = &device;
		r.output = &output;
		r.resource_set = &resource_set;
		r.layer_config = &lc;
		r.shader_manager = manager.get();
		return r;
	}

	// Runs a generator into fresh contexts, dispatches and releases them; the
	// commands are then in device.frame().
	uint32_t run(const char* name, ResourceGeneratorIO r, uint64_t base = 1ull << 55)
	{
		r.output = &output;
		const uint32_t index = generators->render(IdString32(name), base, r);
		dispatch();
		return index;
	}
	void dispatch()
	{
		if (!output.empty())
			device.dispatch(output.size(), output.begin());
		for (RenderContext* rc : output)
			device.release_context(rc);
		output.clear();
	}

	// The executed commands past the resource updates (key 0).
	std::vector<RunCommand> commands() const
	{
		std::vector<RunCommand> out;
		for (const TestRenderDevice::ExecutedCommand& c : device.frame()) {
			if (c.sort_key == 0)
				continue;
			RunCommand rc{modifier_index_of(c.sort_key), {}};
			for (const TestRenderDevice::Package& p : c.packages)
				rc.packages.push_back(render_package_name(p.type));
			out.push_back(rc);
		}
		return out;
	}
	// The packages of one type in the last frame, in execution order.
	std::vector<TestRenderDevice::Package> packages(unsigned type) const
	{
		std::vector<TestRenderDevice::Package> out;
		for (const TestRenderDevice::ExecutedCommand& c : device.frame())
			for (const TestRenderDevice::Package& p : c.packages)
				if (p.type == type)
					out.push_back(p);
		return out;
	}

	// "index what" for every command of the last frame, what being the name
	// of the first three targets ("hdr", "half", "depth") a mip generation
	// fills, or another package's name.
	std::string trace() const
	{
		const char* const names[] = {"hdr", "half", "depth"};
		std::string out;
		unsigned mips_seen = 0;
		const auto gm = packages(RenderContext::GENERATE_MIPS);
		for (const RunCommand& c : commands()) {
			out += (out.empty() ? "" : " ") + std::to_string(c.modifier_index);
			for (const std::string& p : c.packages) {
				if (p != "GENERATE_MIPS") {
					out += ":" + p;
					continue;
				}
				const unsigned handle = gm[mips_seen++].as<RenderContext::GenerateMips>().target;
				for (unsigned t = 0; t < 3; ++t)
					if (targets[t]->render_resource_handle == handle)
						out += ":" + std::string(names[t]);
			}
		}
		return out;
	}

	ShaderData* fill_data = nullptr;
	LayerConfiguration lc;
	std::vector<std::unique_ptr<RenderTarget>> targets;
	TextureImage texture{heap()};
	RenderResourceSet resource_set;
	std::vector<std::unique_ptr<Config>> configs;
	std::unique_ptr<ResourceGeneratorManager> generators;
	resource_generator::LoadServices services;
	RenderResourceContext* rrc = nullptr;
	Vector<RenderContext*> output;
};

}  // namespace kelvaron::test
