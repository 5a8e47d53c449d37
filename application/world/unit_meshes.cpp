// A unit's mesh objects and the materials of its meshes and lights: made from
// the resource's templates at spawn, registered with the world's render
// interface by their flags, and switched to another material set later.

#include "application/world/unit.h"

#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/renderable.h"
#include "foundation/error/error.h"

namespace kelvaron {

namespace unit_meshes_internal {

// Only meshes drawn, casting shadows or occluding have a render-side half.
constexpr unsigned RENDERED = renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER | renderable::OCCLUDER;

bool rendered(const MeshObject& m) { return (m.flags() & RENDERED) != 0; }

// A manager lacking the name, or holding it before it was initialised, has no
// material to copy.
bool has_usable_material(const MaterialManager* manager, IdString32 name)
{
	return manager && manager->find_material(name);
}

void destroy_material_render_objects(WorldRenderInterface& wri, MeshObject& m)
{
	for (Material* material : m.materials())
		if (material)
			wri.destroy(*material);
}

// Registers a material whose earlier render-side half was destroyed: the
// interface leaves objects that still hold a handle alone.
void register_again(WorldRenderInterface& wri, Material& material)
{
	material.render_handle = RenderStateObject::NOT_INITIALIZED;
	material.sri = nullptr;
	wri.create(material);
}

}  // namespace unit_meshes_internal

using namespace unit_meshes_internal;

void Unit::create_meshes()
{
	WorldRenderInterface& wri = _world->render_interface();
	const Vector<MeshObject*>& templates = _resource->meshes();
	_meshes.resize(templates.size());
	for (unsigned i = 0; i < templates.size(); ++i) {
		const MeshObject& templ = *templates[i];
		MeshObject* m = _allocator.make_new<MeshObject>(_allocator, templ, templ.geometry(), _material_manager,
		                                                _resource->name());
		m->set_scene_graph(_scene_graph);
		_meshes[i] = m;
		// A mesh without geometry (reference 0 in the data) has no vertices
		// to draw: it is reported like a geometry without its vertex buffer and
		// is given no render-side half.
		const bool drawable = m->geometry() != nullptr &&
		                      m->geometry()->vertex_stream.render_resource_handle != RenderStateObject::NOT_INITIALIZED;
		KV_ASSERT_TEXT(drawable,
		               "_meshes[i]->geometry()->vertex_stream.render_resource_handle != "
		               "RenderStateObject::NOT_INITIALIZED",
		               "Mesh '%s' of unit %s has no vertex buffer", m->name().to_string(),
		               _resource->name().to_string());
		// The mesh's materials are registered with it.
		if (drawable && rendered(*m))
			wri.create(*m);
	}
}

void Unit::destroy_meshes()
{
	WorldRenderInterface& wri = _world->render_interface();
	for (MeshObject*& m : _meshes) {
		if (!m)
			continue;
		// Its materials' render-side halves go with the mesh's.
		if (m->attached())
			wri.destroy(*m);
		_allocator.make_delete(m);
		m = nullptr;
	}
}

Material* Unit::copy_manager_material(IdString32 name)
{
	const bool found = has_usable_material(_material_manager, name);
	KV_ASSERT_TEXT(found, "_material_manager->has_material(material_name)",
	               "Failed looking up material: %s in material manager", name.to_string());
	if (!found)
		return nullptr;
	return _allocator.make_new<Material>(_allocator, *_material_manager->material(name), Material::INIT_DEFER);
}

void Unit::create_lights()
{
	WorldRenderInterface& wri = _world->render_interface();
	for (const Light* mold : _resource->lights()) {
		const IdString32 name = mold->light_data().material;
		Material* material = name.empty() ? nullptr : copy_manager_material(name);
		Light* l = _allocator.make_new<Light>(*mold, material);
		l->set_scene_graph(_scene_graph);
		_lights.push_back(l);
		if (material)
			wri.create(*material);
		wri.create(*l);
	}
}

void Unit::destroy_lights()
{
	WorldRenderInterface& wri = _world->render_interface();
	for (Light*& l : _lights) {
		if (Material* material = l->material()) {
			wri.destroy(*material);
			_allocator.make_delete(material);
		}
		wri.destroy(*l);
		_allocator.make_delete(l);
		l = nullptr;
	}
}

void Unit::set_material_manager(const MaterialManager* manager)
{
	_material_manager = manager;
	WorldRenderInterface& wri = _world->render_interface();
	for (MeshObject* m : _meshes) {
		if (!rendered(*m))
			continue;
		destroy_material_render_objects(wri, *m);
		const MeshGeometry* geometry = m->geometry();
		const unsigned n = geometry ? geometry->materials.size() : 0;
		Array<Material*>& materials = m->materials();
		for (unsigned i = n; i < materials.size(); ++i)
			_allocator.make_delete(materials[i]);
		const unsigned old_size = materials.size();
		materials.resize(n);
		for (unsigned i = old_size; i < n; ++i)
			materials[i] = nullptr;
		for (unsigned i = 0; i < n; ++i) {
			const IdString32 id(geometry->materials[i].c_str());
			const bool found = has_usable_material(manager, id);
			KV_ASSERT_TEXT(found, "manager->has_material(id)", "Failed looking up material: %s in material manager",
			               id.to_string());
			// Under a returning error strategy the slot keeps the material it had.
			if (found) {
				_allocator.make_delete(materials[i]);
				materials[i] = _allocator.make_new<Material>(_allocator, *manager->material(id), Material::INIT_DEFER);
			}
			if (materials[i])
				register_again(wri, *materials[i]);
		}
		if (m->attached())
			m->update_materials();
	}
}

IdString32 Unit::material_missing_from(const MaterialManager& manager) const
{
	for (const MeshObject* m : _meshes) {
		if (!m || !rendered(*m) || !m->geometry())
			continue;
		for (const auto& name : m->geometry()->materials) {
			const IdString32 id(name.c_str());
			if (!has_usable_material(&manager, id))
				return id;
		}
	}
	return IdString32();
}

void Unit::set_light_material(Light& light, IdString32 material_name)
{
	WorldRenderInterface& wri = _world->render_interface();
	Material* material = light.material();
	if (material)
		wri.destroy(*material);
	LightData data = light.light_data();
	data.material = material_name;
	light.set_light_data(data);
	if (material_name.empty()) {
		if (material)
			_allocator.make_delete(material);
		light.set_material(nullptr);
		return;
	}
	Material* copy = copy_manager_material(material_name);
	if (!copy) {
		// The light keeps its material, which needs its render-side half back.
		if (material)
			register_again(wri, *material);
		return;
	}
	if (material)
		_allocator.make_delete(material);
	wri.create(*copy);
	light.set_material(copy);
}

}  // namespace kelvaron
