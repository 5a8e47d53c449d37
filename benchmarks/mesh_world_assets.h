#pragma once
// What the benchmarks that fill a render world with meshes share: a lit
// shader in the "opaque" layer (in the "default" context, and in
// "shadow_caster" when asked), the materials of its two slots, a geometry of
// three batches and one mesh template per node of a graph of
// MESH_NODES_PER_GRAPH; the creation package through which a render world
// receives each object, the meshes queued as a unit's are, and the first
// update that makes the queued objects.

#include "application/world/render_world.h"
#include "application/world/world_render_interface.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/material/material_resource.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/render_sorting.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/shader_records.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kelvaron::bench {

constexpr unsigned MESH_NODES_PER_GRAPH = 1000;

inline Allocator& mesh_heap() { return memory_globals::default_allocator(); }

template <class T>
void read_record(datagen::Bytes bytes, T& into)
{
	SharedPtr<InputBuffer> b(mesh_heap().make_new<MemoryInputBuffer>(bytes.data(), unsigned(bytes.size())),
	                         mesh_heap());
	InputArchive a(b);
	into.serialize(a);
}

inline datagen::ShaderVariableRecord shader_variable(uint32_t klass, const char* name)
{
	datagen::ShaderVariableRecord v;
	v.klass = klass;
	v.elements = 0;
	v.name = datagen::id32(name);
	return v;
}

struct MeshAssets {
	// The meshes carry `mesh_flags` (renderable flags); with `shadow_context`
	// the shader also draws them in the "shadow_caster" context.
	explicit MeshAssets(ResourceManager& rm, uint32_t mesh_flags = 1, bool shadow_context = false)
	    : shader_data(mesh_heap()), template_data(mesh_heap()), geometry(mesh_heap())
	{
		using namespace datagen;
		ShaderDataRecord s;
		s.name = id32("lit_shader");
		s.resources = {{id32("c_object"), SHADER_CONSTANT_BUFFER, 0}, {id32("diffuse_map"), SHADER_TEXTURE, 0}};
		ShaderConstantBufferRecord cb;
		cb.variables = {shader_variable(SHADER_MATRIX4X4, "world"), shader_variable(SHADER_MATRIX4X4, "world_view_proj"),
		                shader_variable(SHADER_MATRIX4X4, "inv_world"), shader_variable(SHADER_VECTOR4, "color"),
		                shader_variable(SHADER_SCALAR, "gloss")};
		s.cbuffers = {cb};
		ShaderPassRecord pass;
		pass.layer = id32("opaque");
		s.passes = {pass};
		lay_out(s);
		read_record(shader_data_record(s), shader_data);
		shader_data.passes[0].sort_keys[0] = render_sorting::SortKey(1) << 55;
		ShaderTemplateRecord t;
		t.name = id32("lit");
		t.contexts = {{id32("default"), {{id32("lit_shader"), ""}}}};
		if (shadow_context)
			t.contexts.push_back({id32("shadow_caster"), {{id32("lit_shader"), ""}}});
		read_record(shader_template_record(t), template_data);

		MaterialRecord a, b;
		a.name = id32("paint_a");
		b.name = id32("paint_b");
		a.shader = b.shader = id32("lit");
		add_variable(a, SHADER_SCALAR, id32("gloss"), {0.5f});
		add_variable(b, SHADER_VECTOR4, id32("color"), {1, 1, 1, 1});
		std::vector<MaterialRecord> records = {a, b};
		std::sort(records.begin(), records.end(), [](auto& x, auto& y) { return x.name < y.name; });
		Bytes m = datagen::material_resource(records);
		SharedPtr<InputBuffer> mb(mesh_heap().make_new<MemoryInputBuffer>(m.data(), unsigned(m.size())), mesh_heap());
		InputArchive ma(mb);
		materials =
		    static_cast<MaterialManager*>(material_resource::load(nullptr, IdString64("m"), ma, mesh_heap(), nullptr));
		materials->initialize(rm);

		MeshGeometryRecord g;
		g.vertices = 3;
		g.stride = 12;
		g.channels = {{VC_POSITION, CT_FLOAT3, 0, 0, 0}};
		g.vertex_data.resize(36);
		g.indices = {0, 1, 2, 0, 1, 2, 0, 1, 2};
		g.batches = {{0, 0, 1, 0}, {1, 1, 1, 1}, {0, 2, 1, 0}};
		g.min[0] = g.min[1] = g.min[2] = -0.5f;
		g.max[0] = g.max[1] = g.max[2] = 0.5f;
		g.radius = 0.9f;
		g.materials = {"paint_a", "paint_b"};
		Bytes unit = mesh_geometry_record(g);
		for (unsigned n = 0; n < MESH_NODES_PER_GRAPH; ++n)
			put_bytes(unit, mesh_object_record(id32("mesh"), int32_t(n), 1, 0, mesh_flags));
		SharedPtr<InputBuffer> ub(mesh_heap().make_new<MemoryInputBuffer>(unit.data(), unsigned(unit.size())),
		                          mesh_heap());
		InputArchive ua(ub);
		ua.remember(&geometry);
		geometry.serialize(ua);
		for (unsigned n = 0; n < MESH_NODES_PER_GRAPH; ++n) {
			templates.push_back(std::make_unique<MeshObject>(mesh_heap()));
			templates.back()->serialize(ua);
		}
		mesh_geometry::load_render_resources(&geometry, nullptr);
	}
	~MeshAssets()
	{
		templates.clear();
		mesh_heap().make_delete(materials);
	}

	// Into the manager a render world draws with.
	void add_to(ShaderManager& shaders)
	{
		shaders.add_shaders(&shader_data, 1, nullptr, no_context, no_completion, nullptr);
		shaders.add_shader_templates(&template_data, 1);
	}

	static RenderResourceContext& no_context(void*)
	{
		static RenderResourceContext* none = nullptr;
		return *none;
	}
	static void no_completion(void*, RenderResourceContext&) {}

	ShaderData shader_data;
	ShaderTemplateData template_data;
	MaterialManager* materials = nullptr;
	MeshGeometry geometry;
	std::vector<std::unique_ptr<MeshObject>> templates;
};

// Queues the creation of a render-side object with handle h, as the world's
// render interface does.
inline void queue_creation(StateReflectionStream& srs, uint32_t h, uint32_t type, void* object)
{
	WorldRenderInterface::ObjectManagementPackage* p;
	srs.create_package_stream().alloc_message(WorldRenderInterface::CREATE, &p);
	p->header.object_type = RenderWorld::TYPE;
	p->header.handle = h;
	p->type = type;
	p->user_data = object;
}

// A mesh on node i of the graph (kept in `meshes`), its materials queued
// before it, as the world render interface registers a unit's meshes; each
// takes the next handle.
inline void queue_mesh(StateReflectionStream& srs, StateReflectionInterface& sri, ShaderManager& shaders,
                       MeshAssets& assets, SceneGraph& graph, unsigned i, uint32_t& handle,
                       std::vector<std::unique_ptr<MeshObject>>& meshes)
{
	meshes.push_back(std::make_unique<MeshObject>(mesh_heap(), *assets.templates[i], &assets.geometry,
	                                              assets.materials, IdString64("unit")));
	MeshObject& mesh = *meshes.back();
	mesh.set_scene_graph(graph);
	mesh.render_handle = handle++;
	mesh.sri = &sri;
	for (Material* m : mesh.materials()) {
		m->render_handle = handle++;
		m->sri = &sri;
		queue_creation(srs, m->render_handle, RenderMaterial::TYPE,
		               srs.object_allocator().make_new<RenderMaterial>(srs.object_allocator(), *m, shaders));
	}
	queue_creation(srs, mesh.render_handle, RenderMeshObject::TYPE,
	               srs.object_allocator().make_new<RenderMeshObject>(srs.object_allocator(), mesh, IdString64("unit")));
}

// The world's first update over the queued creations, then its set-up.
inline void make_queued_objects(RenderWorld& world, RenderDevice& device, StateReflectionStream* srs, Allocator& a)
{
	Array<RenderResourceContext*> rrcs(a);
	Array<RenderContext*> rcs(a);
	rrcs.push_back(nullptr);
	rcs.push_back(device.new_context());
	world.update(0.0f, 0.0f, srs, rrcs, rcs);
	device.release_context(rcs[0]);
	world.release_srs(srs);
	world.setup(nullptr);
}

}  // namespace kelvaron::bench
