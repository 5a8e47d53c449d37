/*
 * Keeps a terrain's materials and layer data on the main thread and sends changes as packages to
 * its render object. Construction fills the layer record, clones the named materials, sorts them
 * and only then registers them with the world render interface; destruction undoes this. The
 * setters send nothing while sri is null. The terrain data and the render interface are held by
 * reference and must outlive the object.
 */
#include "application/terrain/terrain_object.h"

#include "application/terrain/render_terrain_object.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/scene/renderable.h"
#include "foundation/error/log.h"
#include "foundation/utility/script_type_markers.h"

namespace kelvaron {

namespace terrain_object_internal {

// Reserves a message in the stream and fills only its header, by which the render side finds the
// object. The caller must write every remaining field through the returned pointer.
template <class Package>
Package* alloc_package(RenderPackageStream& rps, TerrainObject::PackageType type, unsigned handle, unsigned align)
{
	Package* p;
	rps.alloc_message(type, &p, 0, align);
	p->header.object_type = RenderTerrainObject::TYPE;
	p->header.handle = handle;
	return p;
}

}  // namespace terrain_object_internal

using namespace terrain_object_internal;

TerrainObject::TerrainObject(Allocator& allocator, const TerrainData& data, const MaterialManager& materials,
                             World& world)
    : TerrainObject(allocator, data, materials, &world.resource_manager(), world.render_interface())
{
}

TerrainObject::TerrainObject(Allocator& allocator, const TerrainData& data, const MaterialManager& materials,
                             ResourceManager* rm, WorldRenderInterface& wri)
    : _allocator(allocator), _node(), _data(data), _materials(allocator), _shader_pass_flags(0), _wri(wri)
{
	// A terrain follows the root node of its unit: the record's node index
	// is kept with the data, not read here.
	_marker = script_type_markers::TERRAIN_OBJECT_MARKER;
	// The count comes from data, so it is capped to keep the loop inside both fixed layer arrays.
	const unsigned n = data.n_layers <= TerrainData::MAX_LAYERS ? data.n_layers : TerrainData::MAX_LAYERS;
	for (unsigned i = 0; i < n; ++i) {
		const TerrainData::Layer& dl = data.layers[i];
		LayersData::Layer& l = _layers.layers[i];
		l.texture = rm && dl.map.id() != 0 ? render_globals::texture(dl.map, *rm) : nullptr;
		l.type = dl.type;
		if (dl.type != TerrainData::Layer::MATERIAL)
			continue;
		// Id 0 marks an unused slot and is skipped, leaving a gap rather than moving later
		// materials down. A name that could not be cloned is still recorded in its slot.
		for (unsigned j = 0; j < TerrainData::Layer::MAX_MATERIALS; ++j) {
			if (dl.materials[j].id() == 0)
				continue;
			clone_material(materials, dl.materials[j]);
			l.materials[j] = dl.materials[j];
		}
	}
	_layers.n_layers = n;
	_layers.base_material = data.base_material;
	clone_material(materials, data.base_material);
	// Insertion leaves the map unordered, so it is sorted once after the last clone and before
	// anything looks a name up.
	_materials.sort();
	for (auto& e : _materials)
		_wri.create(*e.second);
}

void TerrainObject::clone_material(const MaterialManager& materials, IdString32 name)
{
	// A manager that holds the name before it was initialised has no material to clone yet.
	Material* material = materials.find_material(name);
	if (!material) {
		logging::error("Terrain", "The terrain's material %08x is not among the unit's materials", name.id());
		return;
	}
	// Every use gets a clone of its own, even of a name used before.
	Material* clone = _allocator.make_new<Material>(_allocator, *material);
	_materials.insert(name, clone);
}

TerrainObject::~TerrainObject()
{
	script_type_markers::clear(_marker);
	for (auto& e : _materials) {
		// The render interface is told first, while the clone still exists; deleting before that
		// would hand it a dangling reference.
		_wri.destroy(*e.second);
		_allocator.make_delete(e.second);
	}
}

bool TerrainObject::renders() const
{
	return (_data.flags & (renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER)) != 0;
}

void TerrainObject::set_visibility(bool visible)
{
	if (!renders() || !sri)
		return;
	auto* p = alloc_package<SetVisibilityPackage>(sri->srs->create_package_stream(), SET_VISIBILITY, render_handle, 4);
	p->flags = _data.flags;
	p->visibility = visible;
}

void TerrainObject::set_shader_pass_flags(const uint64_t& flags)
{
	// An unchanged value sends no package, so callers may set the flags every frame.
	if (!sri || flags == _shader_pass_flags)
		return;
	_shader_pass_flags = flags;
	auto* p = alloc_package<SetShaderPassFlagsPackage>(sri->srs->render_package_stream(0), SET_SHADER_PASS_FLAGS,
	                                                   render_handle, 8);
	p->flags = flags;
}

// Replaces the whole record, even without a render side, and caps the layer count in the copy, not
// in the caller's data. The material clones stay those made at construction.
void TerrainObject::set_layers_data(LayersData& data)
{
	_layers = data;
	if (_layers.n_layers > TerrainData::MAX_LAYERS)
		_layers.n_layers = TerrainData::MAX_LAYERS;
	if (!sri)
		return;
	auto* p = alloc_package<LayersDataPackage>(sri->srs->create_package_stream(), LAYERS_DATA, render_handle, 8);
	p->layers_data = _layers;
}

// The search ends at the first layer context with the right name, even if its slot is empty. If
// layers 0 and 2 both define the context, layer 2 is never consulted.
IdString32 TerrainObject::context_material_for_index(IdString32 context, unsigned index) const
{
	if (index >= TerrainData::Layer::Context::MAX_MATERIALS)
		return IdString32();
	for (unsigned i = 0; i < _data.n_layers && i < TerrainData::MAX_LAYERS; ++i) {
		const TerrainData::Layer::SurfaceProperties& sp = _data.layers[i].surface_properties;
		for (unsigned c = 0; c < sp.num_contexts && c < TerrainData::Layer::SurfaceProperties::MAX_CONTEXTS; ++c)
			if (sp.contexts[c].name == context)
				return sp.contexts[c].materials[index];
	}
	return IdString32();
}

}  // namespace kelvaron
