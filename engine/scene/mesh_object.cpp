/*
 * Gives a mesh its own copy of each material its geometry names, ties it to a node and an optional
 * skin, and reports changes to the render side as packages. A mesh is either read by serialize or
 * built from a template. Material slots run parallel to the geometry's material names, and both
 * lookups and packages rely on that shared index. Every package goes through alloc_package, which
 * stamps the type and this mesh's render handle, and the caller fills in the rest. Geometry and
 * skin are only pointed to; the materials are owned and deleted here.
 */
#include "engine/scene/mesh_object.h"

#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_sorting.h"
#include "engine/scene/render_mesh_object.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/pointer_serializers.h"

#include <cstring>

namespace kelvaron {

namespace mesh_object_internal {

const char* const MISSING_MATERIAL = "Failed looking up material: '%s' in material manager for mesh '%s' in unit '%s'";

// A usable material of the manager, or null (an uninitialised manager has none).
Material* manager_material(const MaterialManager* manager, IdString32 name)
{
	return manager ? manager->find_material(name) : nullptr;
}

// Gives whichever material comes first in the manager's own order, or null when there is no
// manager or it is empty.
Material* first_material(const MaterialManager* manager)
{
	if (!manager)
		return nullptr;
	for (const auto& e : manager->materials())
		return e.second.material;
	return nullptr;
}

}  // namespace mesh_object_internal

using namespace mesh_object_internal;

MeshObject::MeshObject(Allocator& a)
    : _allocator(&a), _flags(0), _visibility_contexts(renderable::ALL_CONTEXTS), _shader_pass_flags(0),
      _geometry(nullptr), _skin(nullptr), _materials(a)
{
	_marker = MESH_OBJECT_MARKER;
}

// Copies name, node, flags and skin pointer from the template, but builds new materials, because
// each mesh deletes its own. Visibility starts at all contexts whatever the template had.
// set_materials must come last, as it reads the geometry and the name.
MeshObject::MeshObject(Allocator& a, const MeshObject& templ, const MeshGeometry* geometry,
                       const MaterialManager* manager, IdString64 unit_name)
    : _allocator(&a), _flags(templ._flags), _visibility_contexts(renderable::ALL_CONTEXTS),
      _shader_pass_flags(templ._shader_pass_flags), _name(templ._name), _node(templ._node), _geometry(geometry),
      _skin(templ._skin), _materials(a)
{
	_marker = MESH_OBJECT_MARKER;
	set_materials(manager, unit_name);
}

MeshObject::~MeshObject() { delete_materials(); }

void MeshObject::delete_materials()
{
	for (Material* m : _materials)
		_allocator->make_delete(m);
	// Emptying the list keeps a later call, such as the destructor's after set_materials, from
	// deleting the same materials again.
	_materials.clear();
}

// The reads must keep the order in which the archive holds the fields. Visibility contexts and
// shader pass flags are not read and keep their constructor values.
void MeshObject::serialize(InputArchive& a)
{
	a & _name;
	int node = 0;
	a & node;
	_node.set_index(node);
	WeakPointerSerializer<const MeshGeometry> geometry(_geometry);
	a & geometry;
	WeakPointerSerializer<const SkinData> skin(_skin);
	a & skin;
	a & _flags;
	if (_skin && _geometry) {
		// The graph is not known yet, so ~0u takes the place of the node count; set_scene_graph
		// repeats the check with the real one.
		const char* problem = skin_data::check(*_skin, ~0u, _geometry);
		if (problem) {
			KV_ASSERT(problem == nullptr, "Mesh '%s' cannot be skinned: %s", _name.to_string(), problem);
			// When the assertion returns, the mesh carries on without its skin.
			_skin = nullptr;
		}
	}
}

// Belongs after serialize, which supplies the node index and the skin used here.
void MeshObject::set_scene_graph(SceneGraph& graph)
{
	_node.set_scene_graph(graph);
	if (_skin) {
		const char* problem = skin_data::check(*_skin, graph.num_nodes(), _geometry);
		if (problem) {
			KV_ASSERT(problem == nullptr, "Mesh '%s' cannot be skinned: %s", _name.to_string(), problem);
			_skin = nullptr;
		}
	}
}

void MeshObject::set_materials(const MaterialManager* manager, IdString64 unit_name)
{
	delete_materials();
	const unsigned n = _geometry ? _geometry->materials.size() : 0;
	// One slot for each geometry material, in the same order; without geometry there are none.
	_materials.resize(n);
	for (unsigned i = 0; i < n; ++i) {
		const char* material_name = _geometry->materials[i].c_str();
		IdString32 name(material_name);
		if (Material* m = manager_material(manager, name)) {
			_materials[i] = _allocator->make_new<Material>(*_allocator, *m, Material::INIT_DEFER);
			continue;
		}
		if (render_globals::assert_on_missing_material())
			KV_ERROR(MISSING_MATERIAL, material_name, _name.to_string(), unit_name.to_string());
		else
			logging::warning("MeshObject", MISSING_MATERIAL, material_name, _name.to_string(), unit_name.to_string());
		// When the error above returns, the slot still gets a material: every
		// slot must hold one, whatever the error strategy.
		Material* first = first_material(manager);
		Material* fallback = first ? _allocator->make_new<Material>(*_allocator, *first, Material::INIT_IMMEDIATE)
		                           : _allocator->make_new<Material>(*_allocator);
		// The fallback may be a copy of an unrelated material, so its shader is replaced by the
		// one for missing shaders.
		fallback->set_shader(render_globals::default_shader(IdString32("missing_shader")));
		_materials[i] = fallback;
	}
}

// Replaces the material in the slot of that name. When no slot matches or the manager lacks the
// material, nothing changes and the result stays {0, nullptr}. If the geometry repeats the slot
// name, each match is replaced and the result describes the last.
MeshObject::SetMaterialResult MeshObject::set_material(IdString32 slot, const MaterialManager& manager,
                                                       IdString32 material)
{
	SetMaterialResult result{0, nullptr};
	const unsigned n = _geometry ? _geometry->materials.size() : 0;
	// The second bound covers a mesh whose slots have not been filled by set_materials.
	for (unsigned i = 0; i < n && i < _materials.size(); ++i) {
		if (IdString32(_geometry->materials[i].c_str()) != slot)
			continue;
		Material* m = manager_material(&manager, material);
		KV_ASSERT(m, "Failed looking up material: '%s' in material manager for mesh '%s'", material.to_string(),
		          _name.to_string());
		if (!m)
			return result;
		// The handle has to be read before the next line deletes the material that holds it.
		result.old_material = _materials[i]->render_handle;
		_allocator->make_delete(_materials[i]);
		_materials[i] = _allocator->make_new<Material>(*_allocator, *m, Material::INIT_DEFER);
		result.new_material = _materials[i];
	}
	return result;
}

// Reserves size bytes for P and any data behind it. Only the header is set here, so callers must
// write every other field, and type must be the one that belongs to P.
template <class P>
P* MeshObject::alloc_package(RenderPackageStream& rps, PackageType type, unsigned size)
{
	P* p;
	rps.alloc_message(type, &p, size, alignof(P));
	p->header = RenderStatePackageHeader{RenderMeshObject::TYPE, render_handle};
	return p;
}

void MeshObject::update_materials()
{
	unsigned size = sizeof(UpdateMaterialsPackage), offset = 0;
	RenderPackageStream::calc_size_and_offset<unsigned>(&size, &offset, _materials.size(), alignof(unsigned));
	UpdateMaterialsPackage* p =
	    alloc_package<UpdateMaterialsPackage>(sri->srs->create_package_stream(), UPDATE_MATERIALS, size);
	p->num_handles = _materials.size();
	// The reader finds the handles through this offset, counted from the start of the package.
	p->handle_offset = offset;
	unsigned* handles = reinterpret_cast<unsigned*>(reinterpret_cast<char*>(p) + offset);
	for (unsigned i = 0; i < _materials.size(); ++i)
		handles[i] = _materials[i]->render_handle;
}

// Lays out the package, then one template pointer per material, then the intrinsics. With 8-byte
// pointers, 2 materials and 1 intrinsic, the pointers start at 20, the intrinsic at 36, and the
// size is 60. The templates travel as addresses, so they must still exist when the package is
// read.
void MeshObject::update_shaders(const condition_language::Intrinsic* intrinsics, unsigned n)
{
	const unsigned n_templates = _materials.size();
	const unsigned data_offset = sizeof(UpdateShadersPackage);
	const unsigned size =
	    data_offset + n_templates * unsigned(sizeof(void*)) + n * unsigned(sizeof(condition_language::Intrinsic));
	UpdateShadersPackage* p =
	    alloc_package<UpdateShadersPackage>(sri->srs->render_package_stream(0), UPDATE_SHADERS, size);
	p->num_material_templates = n_templates;
	p->num_intrinsics = n;
	p->data_offset = data_offset;
	char* data = reinterpret_cast<char*>(p) + data_offset;
	for (unsigned i = 0; i < n_templates; ++i) {
		// A material without a template sends null instead of being skipped, so that entry i still
		// belongs to material i.
		const MaterialTemplate* t = _materials[i]->has_material_template() ? &_materials[i]->material_template() : nullptr;
		// Offset 20 is not a multiple of 8, so the pointers are copied as bytes rather than stored
		// through a typed pointer.
		memcpy(data + i * sizeof(void*), &t, sizeof(t));
	}
	if (n)
		memcpy(data + n_templates * sizeof(void*), intrinsics, n * sizeof(condition_language::Intrinsic));
}

// On an unattached mesh the call has no effect, not even on the stored mask. Showing contexts that
// are all visible already sends nothing, while hiding is sent each time. Hiding 0x04 from 0x05
// leaves 0x01.
void MeshObject::set_visibility_contexts(bool value, uint8_t contexts)
{
	if (!attached())
		return;
	if (value && (_visibility_contexts & contexts) == contexts)
		return;
	_visibility_contexts = value ? uint8_t(_visibility_contexts | contexts) : uint8_t(_visibility_contexts & ~contexts);
	SetVisibilityPackage* p = alloc_package<SetVisibilityPackage>(sri->srs->create_package_stream(), SET_VISIBILITY);
	p->flags = _flags;
	p->contexts = _visibility_contexts;
}

void MeshObject::set_shader_pass_flags(const uint64_t& flags)
{
	// Flags given before the mesh is attached are dropped, not kept for later.
	if (!attached() || flags == _shader_pass_flags)
		return;
	_shader_pass_flags = flags;
	alloc_package<SetShaderPassFlagsPackage>(sri->srs->render_package_stream(0), SET_SHADER_PASS_FLAGS)->flags = flags;
}

// Uses sri without testing attached(), as do the resource and sort value functions below, so the
// mesh must be attached first.
void MeshObject::set_render_job_uid_modifier(unsigned modifier)
{
	alloc_package<UpdateRenderJobUidModifierPackage>(sri->srs->render_package_stream(0),
	                                                 UPDATE_RENDER_JOB_UID_MODIFIER)
	    ->uid_modifier = modifier;
}

void MeshObject::add_resource(unsigned handle)
{
	alloc_package<AddRemoveResourcePackage>(sri->srs->create_package_stream(), ADD_RESOURCE)->resource_handle = handle;
}

void MeshObject::remove_resource(unsigned handle)
{
	alloc_package<AddRemoveResourcePackage>(sri->srs->create_package_stream(), REMOVE_RESOURCE)->resource_handle =
	    handle;
}

void MeshObject::set_explicit_sort_value(unsigned value)
{
	KV_ASSERT_TEXT(value < (1u << render_sorting::N_DEPTH_BITS), "sort_value < (1 << render_sorting::N_DEPTH_BITS)",
	               "Sort value: %u is higher than the maximum allowed (%u).", value, 1u << render_sorting::N_DEPTH_BITS);
	// Widened before the shift so that no high bits are lost. A value within the limit fills only
	// the depth bits of the sort key.
	alloc_package<SetExplicitSortValuePackage>(sri->srs->create_package_stream(), SET_EXPLICIT_SORT_VALUE)->sort_value =
	    uint64_t(value) << render_sorting::DEPTH_START_BIT;
}

// Needs a geometry; the reference points into it and lasts only as long as it does.
const BoundingVolume& MeshObject::bounding_volume() const { return _geometry->bounding_volume; }

static_assert(sizeof(MeshObject::SetVisibilityPackage) == 16);
static_assert(sizeof(MeshObject::SetShaderPassFlagsPackage) == 16 && alignof(MeshObject::SetShaderPassFlagsPackage) == 8);
static_assert(sizeof(MeshObject::UpdateMaterialsPackage) == 16);
static_assert(sizeof(MeshObject::UpdateRenderJobUidModifierPackage) == 12);
static_assert(sizeof(MeshObject::AddRemoveResourcePackage) == 12);
static_assert(sizeof(MeshObject::SetExplicitSortValuePackage) == 16);
// An 8-byte header and three 4-byte fields; the pointer array in update_shaders starts right at
// this size.
static_assert(sizeof(MeshObject::UpdateShadersPackage) == 20);
static_assert(sizeof(condition_language::Intrinsic) == 24);

}  // namespace kelvaron
