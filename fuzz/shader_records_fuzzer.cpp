// Shader records of a shader library: a shader's record, a template's record
// and a default-data block read in a row from the input. The shader is added
// to a shader manager with the block (when it passes its check) and the
// template bound through its conditions; the bound data blocks are then filled
// by the object binder, with the engine's assertions reporting and returning.

#include "engine/geometry/bounding_volume.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/external_variable_binder.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_condition.h"
#include "engine/renderer/resources/shader_data_block.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/resources/shader_template.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

void init()
{
	static bool done = false;
	if (done)
		return;
	fuzz::init_once();
	fuzz::reports_return();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	render_globals::init();
	RenderSettings& settings = *render_globals::render_settings();
	settings.set("shadows", true);
	settings.set("bloom", false);
	render_globals::render_caps()->set("development", true);
	done = true;
}

// Frustum lights for the object binder, as a world's renderer provides them.
void add_lights(shader_helper::ExternalVariableBinder& ext)
{
	ShaderVariable lights;
	lights.klass = ShaderVariable::MATRIX4X4_ARRAY;
	lights.elements = 4;
	lights.name = IdString32("frustum_lights");
	ShaderVariable n;
	n.klass = ShaderVariable::SCALAR;
	n.name = IdString32("n_frustum_lights");
	ext.add_constant(lights);
	ext.add_constant(n);
	ext.build();
	Vector<Matrix4x4> records(memory_globals::default_allocator());
	for (int i = 0; i < 4; ++i) {
		Matrix4x4 m = matrix4x4_identity();
		m.v[0] = float(i);
		records.push_back(m);
	}
	ext.set_matrix4x4_array(IdString32("frustum_lights"), records);
	ext.set_scalar(IdString32("n_frustum_lights"), 100.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	init();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes(data, data + size);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);

	ShaderData shader_data(a);
	shader_data.serialize(archive);
	ShaderTemplateData template_data(a);
	template_data.serialize(archive);
	// The rest is the default-data block, copied to its own aligned memory.
	const size_t used = static_cast<size_t>(archive.position());
	std::vector<uint32_t> block((size - (used < size ? used : size) + 3) / 4 + 2, 0);
	if (used < size)
		memcpy(block.data(), data + used, size - used);
	const bool block_ok = shader_resource::data_block::check(block.data(), size > used ? size - used : 0) == nullptr;
	const auto* defaults = block_ok ? reinterpret_cast<const shader_resource::ShaderDataBlockHeader*>(block.data()) : nullptr;

	// Conditions from data are evaluated and folded in the runtime environment.
	{
		ShaderManager manager(a, 0);
		for (const ShaderTemplateData::Context& c : template_data.contexts) {
			for (const ShaderTemplateData::Shader& s : c.shaders) {
				renderer::condition::evaluate(s.condition_expression.c_str(), manager.environment());
				DynamicString folded(a, s.condition_expression.c_str());
				renderer::condition::constant_fold(folded, manager.environment());
			}
		}

		// The template names the shader, so that binding reaches it.
		if (!template_data.contexts.empty() && !template_data.contexts[0].shaders.empty())
			template_data.contexts[0].shaders[0].name = shader_data.name;
		manager.add_shaders_and_templates(&template_data, 1, &shader_data, 1, defaults, nullptr, nullptr, nullptr);
		ShaderTemplate t(a);
		manager.init_shader_template(template_data.name, &t);
		shader_helper::ExternalVariableBinder lights(a);
		add_lights(lights);
		BoundingVolume bv{{-1, -1, -1}, {1, 1, 1}, 1.0f};
		for (unsigned i = 0; t.initialized() && i < t.n_contexts(); ++i) {
			ShaderTemplate::Context& c = t.context(i);
			if (!c.shader)
				continue;
			shader_helper::ObjectVariableBinder::Context oc;
			oc.resources = c.resources;
			oc.bv = &bv;
			oc.external_constants = &lights;
			oc.world = matrix4x4_identity();
			oc.view = matrix4x4_identity();
			oc.proj = matrix4x4_identity();
			oc.last_world = matrix4x4_identity();
			c.shader->object_variable_binder().update(oc);
			for (const ShaderConstantBufferReflection& cb : c.shader->cbuffer_reflections())
				for (const ShaderVariable& v : cb.variables)
					shader_helper::set_matrix4x4(t, v.name, matrix4x4_identity());
		}
		t.release();
		manager.remove_shaders(&shader_data, 1, nullptr);
		manager.remove_shader_templates(&template_data, 1);
	}
	return 0;
}
