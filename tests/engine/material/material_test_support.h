#pragma once
// What the material tests (and the mesh tests built on materials) need: the
// render globals, a test device and a shader manager holding a lit shader
// template, a resource manager, a world's state-reflection streams applied to
// render-side twins as the render world applies them, and "material"
// resources written by the data writer and loaded through the resource type's
// functions.

#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/material/material_resource.h"
#include "engine/material/render_material.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "tests/engine/renderer/resources/shader_library_support.h"
#include "tests/engine/support/state_reflection_applier.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/material_records.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kelvaron::test {

// The render object type materials are keyed with in these tests.
inline constexpr unsigned RENDER_MATERIAL_TYPE = 5;

// A shader drawn in the layer "opaque" with the given resources, the first of
// them a local constant buffer holding the variables.
inline datagen::ShaderDataRecord opaque_shader(const char* name, std::vector<datagen::ShaderResourceRecord> resources,
                                               std::vector<datagen::ShaderVariableRecord> variables)
{
	datagen::ShaderDataRecord s;
	s.name = id(name);
	s.resources = std::move(resources);
	datagen::ShaderConstantBufferRecord cb;
	cb.variables = std::move(variables);
	s.cbuffers = {cb};
	datagen::ShaderPassRecord pass;
	pass.layer = id("opaque");
	s.passes = {pass};
	datagen::lay_out(s);
	return s;
}

// A shader with one local buffer {gloss: SCALAR, tint: VECTOR3, color:
// VECTOR4, uv: MATRIX4X4} and the texture slot "diffuse_map".
inline datagen::ShaderDataRecord lit_shader(const char* name)
{
	using namespace datagen;
	return opaque_shader(name, {res(SHADER_CONSTANT_BUFFER, "c_material"), res(SHADER_TEXTURE, "diffuse_map")},
	                     {var(SHADER_SCALAR, "gloss"), var(SHADER_VECTOR3, "tint"), var(SHADER_VECTOR4, "color"),
	                      var(SHADER_MATRIX4X4, "uv")});
}

// A material of the "lit" template with defaults gloss 0.5, tint (1, 2, 3)
// and color (0.1, 0.2, 0.3, 0.4).
inline datagen::MaterialRecord lit_material(const char* name, const char* shader = "lit")
{
	datagen::MaterialRecord m;
	m.name = id(name);
	m.shader = id(shader);
	datagen::add_variable(m, datagen::SHADER_SCALAR, id("gloss"), {0.5f});
	datagen::add_variable(m, datagen::SHADER_VECTOR3, id("tint"), {1, 2, 3});
	datagen::add_variable(m, datagen::SHADER_VECTOR4, id("color"), {0.1f, 0.2f, 0.3f, 0.4f});
	return m;
}

// Materials sorted by name id, as the data compiler writes them.
inline std::vector<datagen::MaterialRecord> sorted(std::vector<datagen::MaterialRecord> v)
{
	std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
	return v;
}

class MaterialFixture : public ShaderManagerFixture {
protected:
	MaterialFixture()
	    : srs(heap()), applier(0), resource_world(), loader(resource_world.thread_manager(), nullptr), rm(loader),
	      materials_allocator("material test", heap(), true)
	{
		RenderMaterial::TYPE = RENDER_MATERIAL_TYPE;
		srs.set_object_allocator(&heap());
		sri.srs = &srs;
		rm.register_type(IdString64("shader"));
		rm.register_type(IdString64("texture"));
		applier.set_handler(RENDER_MATERIAL_TYPE, &MaterialFixture::apply_material, this);
		library.read_all({lit_shader("lit_shader")},
		                 {shader_template("lit", "lit_shader"), shader_template("lit_too", "lit_shader")});
		manager->add_shaders_and_templates(library.template_array->begin(), 2, library.shader_array->begin(), 1,
		                                   nullptr);
	}
	~MaterialFixture() override
	{
		destroy_twins();
		for (MaterialManager* m : managers)
			material_resource::destroy(nullptr, m, materials_allocator, nullptr);
		managers.clear();
		manager->remove_shaders(library.shader_array->begin(), 1);
		manager->remove_shader_templates(library.template_array->begin(), 2);
		RenderMaterial::TYPE = RenderObject::NOT_INITIALIZED;
	}

	// What the test left unapplied, then every twin's destruction: twins
	// release their shaders before the shaders go.
	void destroy_twins()
	{
		apply();
		for (unsigned h = 0; h < next_handle; ++h)
			if (applier.object(h))
				write_destroy(srs, 0, h);
		apply();
	}

	static datagen::ShaderTemplateRecord shader_template(const char* name, const char* shader)
	{
		datagen::ShaderTemplateRecord t;
		t.name = id(name);
		t.contexts = {{id("default"), {{id(shader), ""}}}};
		return t;
	}

	static void apply_material(void* user, RenderObject& object, unsigned package_type,
	                           const RenderStatePackageHeader* header)
	{
		MaterialFixture* f = static_cast<MaterialFixture*>(user);
		static_cast<RenderMaterial&>(object).update(package_type, header, *f->manager);
	}

	// Loads a "material" resource from the bytes through the resource type's
	// load function (the manager is destroyed with the fixture).
	MaterialManager* load(const datagen::Bytes& bytes, const char* name = "materials/test")
	{
		datagen::Bytes copy = bytes;
		SharedPtr<InputBuffer> buffer(
		    heap().make_new<MemoryInputBuffer>(copy.data(), static_cast<unsigned>(copy.size())), heap());
		InputArchive archive(buffer);
		MaterialManager* m = static_cast<MaterialManager*>(
		    material_resource::load(nullptr, IdString64(name), archive, materials_allocator, nullptr));
		managers.push_back(m);
		return m;
	}
	MaterialManager* load_initialized(const std::vector<datagen::MaterialRecord>& records)
	{
		MaterialManager* m = load(datagen::material_resource(sorted(records)));
		material_resource::resource_lookup(nullptr, m, rm);
		return m;
	}
	void unload(MaterialManager* m)
	{
		managers.erase(std::find(managers.begin(), managers.end(), m));
		material_resource::destroy(nullptr, m, materials_allocator, nullptr);
	}

	// Gives the material a render handle and a render-side twin, as the
	// world's render interface does when it reflects a material.
	RenderMaterial* attach(Material& m)
	{
		m.render_handle = next_handle++;
		m.sri = &sri;
		RenderMaterial* rm_twin = heap().make_new<RenderMaterial>(heap(), m, *manager);
		write_create(srs, 0, m.render_handle, rm_twin);
		return rm_twin;
	}
	void detach(Material& m)
	{
		write_destroy(srs, 0, m.render_handle);
		m.render_handle = RenderStateObject::NOT_INITIALIZED;
		m.sri = nullptr;
	}
	// Applies what the main thread wrote, as the render thread does once a frame.
	void apply()
	{
		applier.apply(srs);
		srs.reset();
	}
	RenderMaterial* twin(const Material& m)
	{
		return static_cast<RenderMaterial*>(applier.object(m.render_handle));
	}
	// Values of a variable in the default context of a render material.
	std::vector<float> values(const RenderMaterial& r, const char* variable, unsigned n)
	{
		const ShaderTemplate::Context& c = r.shader().context(0);
		const ShaderVariable* v = c.shader->object_variable_binder().custom_variable(IdString32(variable));
		if (!v)
			return {};
		return floats_at(c.resources->data, v->offset, n);
	}

	StateReflectionStream srs;
	StateReflectionInterface sri;
	StateReflectionApplier applier;
	unsigned next_handle = 1;
	resource_test::ResourceWorld resource_world;
	ResourceLoader loader;
	ResourceManager rm;
	TraceAllocator materials_allocator;
	std::vector<MaterialManager*> managers;
};

}  // namespace kelvaron::test

namespace kelvaron::test {

// One package of a stream: its type and payload bytes.
struct StreamPackage {
	unsigned type;
	std::string payload;

	template <class T>
	T as() const
	{
		T t;
		memcpy(static_cast<void*>(&t), payload.data(), sizeof(T));
		return t;
	}
};

// The packages written into a stream so far, in order (the stream is not consumed).
inline std::vector<StreamPackage> packages_of(RenderPackageStream& rps)
{
	std::vector<StreamPackage> out;
	unsigned head = rps.read_head();
	RenderPackageStream::MessageHeader* h;
	void* data;
	while (rps.get_message(&h, &data))
		out.push_back({h->type, std::string(static_cast<const char*>(data), h->size - h->data_offset)});
	rps.reset_read_head();
	(void)head;
	return out;
}

}  // namespace kelvaron::test
