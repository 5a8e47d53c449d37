#pragma once
// A unit's meshes in a world for the mesh tests: the material fixture's
// shaders, resources and state reflection, a scene graph, mesh geometry, skin
// and mesh records read through one archive as a unit resource holds them,
// spawned copies attached as the world's render interface attaches them, and
// a render context set up for one view.

#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/shader.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "tests/engine/material/material_test_support.h"
#include "tests/engine/support/mesh_test_data.h"
#include "tools/datagen/scene_records.h"

#include <memory>
#include <vector>

namespace kelvaron::test {

// The numbers the render object registry gives these kinds.
inline constexpr unsigned MESH_SCENE_GRAPH_TYPE = 1;
inline constexpr unsigned RENDER_MESH_OBJECT_TYPE = 2;

// A shader for skinned meshes: {world: MATRIX4X4, bones: MATRIX4X4_ARRAY of
// `bones`, gloss: SCALAR}, drawn in one pass.
inline datagen::ShaderDataRecord skinned_shader(const char* name, unsigned bones = 2)
{
	using namespace datagen;
	return opaque_shader(name, {res(SHADER_CONSTANT_BUFFER, "c_object")},
	                     {var(SHADER_MATRIX4X4, "world"), var(SHADER_MATRIX4X4_ARRAY, "bones", bones),
	                      var(SHADER_SCALAR, "gloss")});
}

// Node 0 (the mesh's) at (0, 51, 0); nodes 1 and 2 under it at (1, 2, 3) and
// (4, 5, 6).
inline datagen::Bytes mesh_scene_graph_record()
{
	using namespace datagen;
	return scene_graph_record({scene_node({0, 51, 0}, {0, 51, 0}, LINK_NONE, 0, id32("root")),
	                           scene_node({1, 2, 3}, {1, 53, 3}, LINK_INTERNAL, 0, id32("bone_a")),
	                           scene_node({4, 5, 6}, {4, 56, 6}, LINK_INTERNAL, 0, id32("bone_b"))});
}

class MeshWorld : public MaterialFixture {
protected:
	MeshWorld() : graph(0), lc(heap()), resource_set(heap())
	{
		RenderMeshObject::TYPE = RENDER_MESH_OBJECT_TYPE;
		RenderSceneGraph::TYPE = MESH_SCENE_GRAPH_TYPE;
		applier.set_handler(RENDER_MESH_OBJECT_TYPE, &MeshWorld::apply_mesh, this);
		applier.set_handler(
		    MESH_SCENE_GRAPH_TYPE,
		    [](void*, RenderObject& object, unsigned, const RenderStatePackageHeader* header) {
			    static_cast<RenderSceneGraph&>(object).update(
			        reinterpret_cast<const render_scene_graph::UpdatePackage*>(header));
		    },
		    nullptr);
		// The skinned shader's one pass draws in layer configuration 0.
		skinned = library.shader(skinned_shader("skinned_shader"));
		skinned->passes[0].sort_keys[0] = 1ull << 55;
		add(skinned);
		skinned_template = library.shader_template(shader_template("skinned", "skinned_shader"));
		manager->add_shader_templates(skinned_template, 1);
		lc.layer_config_index = 0;
		// The materials of the two slots.
		datagen::MaterialRecord a = lit_material("skin_a", "skinned");
		datagen::MaterialRecord b = lit_material("skin_b", "skinned");
		materials = load_initialized({a, b});
		// The unit's records, read through one archive as a unit resource does.
		datagen::Bytes g = mesh_scene_graph_record();
		read_mesh_record(g, graph);
		unit_bytes = datagen::mesh_geometry_record(skinned_geometry());
		datagen::put_bytes(unit_bytes, datagen::skin_data_record(three_bone_skin()));
		datagen::put_bytes(unit_bytes, datagen::mesh_object_record(id("body"), 0, 1, 2, renderable::VIEWPORT_VISIBLE));
		read_unit();
	}
	~MeshWorld() override
	{
		destroy_twins();
		meshes.clear();
		for (const ShaderTemplateData* t : extra_templates)
			manager->remove_shader_templates(t, 1);
		for (ShaderData* d : extra_shaders)
			manager->remove_shaders(d, 1);
		manager->remove_shader_template(IdString32("skinned"));
		manager->remove_shaders(skinned, 1);
		RenderMeshObject::TYPE = RenderObject::NOT_INITIALIZED;
		RenderSceneGraph::TYPE = RenderObject::NOT_INITIALIZED;
	}

	void read_unit()
	{
		datagen::Bytes bytes = unit_bytes;
		SharedPtr<InputBuffer> buffer(
		    heap().make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), heap());
		InputArchive a(buffer);
		geometry = std::make_unique<MeshGeometry>(heap());
		a.remember(geometry.get());
		geometry->serialize(a);
		skin = std::make_unique<SkinData>(heap());
		a.remember(skin.get());
		skin->serialize(a);
		templ = std::make_unique<MeshObject>(heap());
		templ->serialize(a);
		mesh_geometry::load_render_resources(geometry.get(), nullptr);
	}

	static void apply_mesh(void* user, RenderObject& object, unsigned type, const RenderStatePackageHeader* header)
	{
		MeshWorld* w = static_cast<MeshWorld*>(user);
		RenderMeshObject& r = static_cast<RenderMeshObject&>(object);
		if (!r.node().scene_graph())
			r.node().set_scene_graph(static_cast<RenderSceneGraph*>(w->applier.lookup_object(r.node().scene_graph_handle())));
		if (type == MeshObject::UPDATE_MATERIALS) {
			r.set_material_handles(header);
			r.lookup_materials(&w->applier);
			return;
		}
		r.update(type, header, *w->manager);
	}

	// Another shader, drawn in layer configuration 0, for the rest of the test.
	ShaderData* extra_shader(const datagen::ShaderDataRecord& record)
	{
		ShaderData* d = library.shader(record);
		d->passes[0].sort_keys[0] = 1ull << 55;
		add(d);
		extra_shaders.push_back(d);
		return d;
	}
	// Another template: `shader` in the "default" context, or no contexts at all.
	void extra_template(const char* name, const char* shader)
	{
		datagen::ShaderTemplateRecord t;
		t.name = id(name);
		if (shader)
			t.contexts = {{id("default"), {{id(shader), ""}}}};
		const ShaderTemplateData* data = library.shader_template(t);
		manager->add_shader_templates(data, 1);
		extra_templates.push_back(data);
	}

	// A spawned copy of the mesh, bound to the unit's graph.
	MeshObject& spawn(const MaterialManager* from = nullptr)
	{
		meshes.push_back(std::make_unique<MeshObject>(heap(), *templ, geometry.get(), from ? from : materials,
		                                              IdString64("units/body")));
		meshes.back()->set_scene_graph(graph);
		return *meshes.back();
	}

	// Attaches the graph (once), the mesh's materials and the mesh, as the
	// world's render interface does, and applies the creation; the render
	// world then resolves the graph and looks the materials up.
	RenderMeshObject* attach(MeshObject& mesh)
	{
		if (!graph_twin) {
			graph.render_handle = next_handle++;
			graph.sri = &sri;
			graph_twin = heap().make_new<RenderSceneGraph>(heap(), graph);
			write_create(srs, 0, graph.render_handle, graph_twin);
		}
		for (Material* m : mesh.materials())
			MaterialFixture::attach(*m);
		mesh.render_handle = next_handle++;
		mesh.sri = &sri;
		RenderMeshObject* r = heap().make_new<RenderMeshObject>(heap(), mesh, IdString64("units/body"));
		write_create(srs, 0, mesh.render_handle, r);
		// The render world looks the materials up once the object exists; with
		// the applier an UPDATE_MATERIALS right after the creation does that,
		// before the update stream brings the first UPDATE_SHADERS.
		mesh.update_materials();
		apply();
		return r;
	}
	void detach(MeshObject& mesh)
	{
		if (mesh.render_handle == RenderStateObject::NOT_INITIALIZED)
			return;
		write_destroy(srs, 0, mesh.render_handle);
		mesh.render_handle = RenderStateObject::NOT_INITIALIZED;
		mesh.sri = nullptr;
		for (Material* m : mesh.materials())
			MaterialFixture::detach(*m);
	}

	// A render context for one view in layer configuration 0 and the
	// "default" shader context.
	RenderContext* view_context()
	{
		RenderContext* rc = device.new_context();
		rc->setup(lc, resource_set);
		rc->set_shader_context(manager->context_id(IdString32("default")));
		return rc;
	}

	SceneGraph graph;
	RenderSceneGraph* graph_twin = nullptr;
	ShaderData* skinned = nullptr;
	const ShaderTemplateData* skinned_template = nullptr;
	LayerConfiguration lc;
	RenderResourceSet resource_set;
	MaterialManager* materials = nullptr;
	datagen::Bytes unit_bytes;
	std::unique_ptr<MeshGeometry> geometry;
	std::unique_ptr<SkinData> skin;
	std::unique_ptr<MeshObject> templ;
	std::vector<std::unique_ptr<MeshObject>> meshes;
	std::vector<ShaderData*> extra_shaders;
	std::vector<const ShaderTemplateData*> extra_templates;
};

}  // namespace kelvaron::test
