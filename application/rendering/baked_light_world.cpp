/*
 * Puts the records of a baked-lighting blob onto the meshes of a list of units, and takes them off
 * again. BakedLightWorld holds the list, the name of the mapped resource and a zero-filled default
 * vertex stream. Loading and unloading both index the listed units by id and let a Mapper walk the
 * blob, with one flag choosing the direction. Only units listed at the time of that walk are
 * reached, so units have to be added before the load that should light them.
 */
#include "application/rendering/baked_light_world.h"

#include "application/application.h"
#include "application/rendering/baked_lighting_resource.h"
#include "application/rendering/render_interface.h"
#include "application/world/unit.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/scene/mesh_object.h"
#include "foundation/collection/sort_map.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron {

namespace baked_light_world_internal {

// The pointer got under this type is cast to BakedLightingResource without a further check, so the
// two must stay together.
const IdString64 BAKED_LIGHTING_TYPE("baked_lighting");
// One CT_UBYTE4 colour per vertex.
constexpr unsigned DEFAULT_STRIDE = 4;

// Both callbacks ignore their arguments and answer with the hashed id of a fixed word.
condition_language::Value vertex_type(IdString32*, unsigned, const void*) { return IdString32("vertex").id(); }
condition_language::Value lightmap_type(IdString32*, unsigned, const void*) { return IdString32("lightmap").id(); }

// Component and set must match on the same channel: a colour channel in set 0 does not count as
// one in set 1.
bool has_channel(const MeshGeometry& g, geometry::VertexComponent component, unsigned set)
{
	for (unsigned i = 0; i < g.vertex_declaration.n_channels; ++i)
		if (g.vertex_declaration.channels[i].component == component && g.vertex_declaration.channels[i].set == set)
			return true;
	return false;
}

// Walks the blob and applies its records to the meshes found.
class Mapper : public baked_lighting::Visitor {
public:
	// The lookup and the resource manager are kept by reference and must outlive the walk.
	Mapper(baked_lighting::MeshLookup& lookup, RenderResource::Handle default_stream, ResourceManager& rm,
	       baked_lighting::Action action)
	    : _lookup(lookup), _default_stream(default_stream), _rm(rm), _map(action == baked_lighting::MAP)
	{
	}

	// The walk reports a unit before its meshes. Mesh records carry only a name, so the id is kept
	// here for looking them up.
	void unit(const baked_lighting::MappedUnit& u) override { _unit = IdString64(u.uid); }

	void texture_mesh(const baked_lighting::MappedMesh& m, const baked_lighting::LightmapTexture* slots,
	                  uint32_t n_slots, const baked_lighting::LightmapVariable* variables,
	                  uint32_t n_variables) override
	{
		MeshObject* mesh = attached(m);
		if (!mesh)
			return;
		set_intrinsic(*mesh, baked_lighting::lightmap_intrinsic());
		for (uint32_t i = 0; i < n_slots; ++i) {
			baked_lighting::LightmapTexture slot;
			memcpy(&slot, slots + i, sizeof(slot));
			// Each slot is set on every material of the mesh. Unmapping visits the same slots and
			// clears them with null.
			for (Material* material : mesh->materials())
				material->set_texture(slot.resource_slot,
				                      _map ? render_globals::texture(IdString64(slot.resource), _rm) : nullptr);
		}
		for (uint32_t i = 0; i < n_variables; ++i) {
			baked_lighting::LightmapVariable v;
			memcpy(&v, variables + i, sizeof(v));
			// Unmapping writes zero; a value the variable had before the mapping is not brought
			// back.
			const Vector2 value = _map ? vector2(v.x, v.y) : vector2(0.0f, 0.0f);
			for (Material* material : mesh->materials())
				material->set_vector2(v.variable_name, value);
		}
	}

	void vertex_mesh(const baked_lighting::MappedMesh& m, VertexStream& record, char*) override
	{
		MeshObject* mesh = attached(m);
		// A mesh the default stream cannot cover takes no part at all.
		if (!mesh || !baked_lighting::takes_default_stream(*mesh))
			return;
		// This comes before the vertex counts are compared, so a mesh whose count differs still
		// gets the vertex-lit shaders and goes on drawing with the default stream.
		set_intrinsic(*mesh, baked_lighting::vertex_intrinsic());
		// The stream holds one entry per vertex, so a record of 500 vertices cannot serve a mesh
		// of 480.
		if (mesh->geometry()->vertex_stream.vertices != record.vertices)
			return;
		// Mapping and unmapping are the same swap with the two handles exchanged. Outside the swap
		// the mesh carries one of the two streams, not both.
		const RenderResource::Handle out = _map ? _default_stream : record.render_resource_handle;
		const RenderResource::Handle in = _map ? record.render_resource_handle : _default_stream;
		mesh->remove_resource(out);
		mesh->add_resource(in);
	}

private:
	// A blob may name units or meshes that are not listed or have no render side. They give null
	// and their records are passed over.
	MeshObject* attached(const baked_lighting::MappedMesh& m)
	{
		MeshObject* mesh = _lookup.find(_unit, m.name);
		return mesh && mesh->attached() ? mesh : nullptr;
	}
	// Unmapping passes no intrinsics at all, so the shaders are chosen again without a
	// baked-lighting type.
	void set_intrinsic(MeshObject& mesh, const condition_language::Intrinsic& intrinsic)
	{
		if (_map)
			mesh.update_shaders(&intrinsic, 1);
		else
			mesh.update_shaders(nullptr, 0);
	}

	baked_lighting::MeshLookup& _lookup;
	RenderResource::Handle _default_stream;
	ResourceManager& _rm;
	bool _map;
	// Set by unit and read for each mesh record that follows.
	IdString64 _unit;
};

// The meshes of the listed units, by unit id and mesh name.
class UnitMeshes : public baked_lighting::MeshLookup {
public:
	UnitMeshes(Allocator& a, const Array<Unit*>& units) : _units(a)
	{
		for (Unit* u : units)
			_units.insert(u->id(), u);
		// One sort after the last insert makes the map ready for find.
		_units.sort();
	}
	MeshObject* find(IdString64 unit, IdString32 mesh) override
	{
		auto* it = _units.find(unit);
		if (it == _units.end())
			return nullptr;
		Unit& u = *it->second;
		// Meshes are searched in order, and the first with the name wins.
		for (unsigned i = 0; i < u.num_meshes(); ++i)
			if (u.mesh(static_cast<int>(i))->name() == mesh)
				return u.mesh(static_cast<int>(i));
		return nullptr;
	}

private:
	SortMap<IdString64, Unit*> _units;
};

}  // namespace baked_light_world_internal

namespace baked_lighting {

using namespace baked_light_world_internal;

unsigned bake_type(const MeshObject& mesh)
{
	const MeshGeometry* g = mesh.geometry();
	if (!g)
		return 0;
	// The colour channel is tested first, so a mesh that has both channels counts as vertex-lit.
	if (has_channel(*g, geometry::VC_COLOR, 1))
		return 1;
	return has_channel(*g, geometry::VC_TEXCOORD, 4) ? 2 : 0;
}

bool takes_default_stream(const MeshObject& mesh)
{
	// A bake type of 1 also proves that there is a geometry, which the vertex count below relies
	// on.
	if (bake_type(mesh) != 1 || !mesh.attached())
		return false;
	const unsigned vertices = mesh.geometry()->vertex_stream.vertices;
	if (vertices <= MAX_VERTICES)
		return true;
	logging::warning("BakedLighting", "The vertex-lit mesh %s has %u vertices, more than the %u baked lighting covers; "
	                 "it is left out",
	                 mesh.name().to_string(), vertices, MAX_VERTICES);
	return false;
}

// Built on first use and kept until the program ends, so its address can be given to
// update_shaders.
const condition_language::Intrinsic& vertex_intrinsic()
{
	static const condition_language::Intrinsic intrinsic(IdString32("mesh_baked_lighting_type"), &vertex_type);
	return intrinsic;
}

const condition_language::Intrinsic& lightmap_intrinsic()
{
	static const condition_language::Intrinsic intrinsic(IdString32("mesh_baked_lighting_type"), &lightmap_type);
	return intrinsic;
}

void manage_mesh_mapping(BakedLightingResource& resource, MeshLookup& lookup, RenderResource::Handle default_stream,
                         ResourceManager& rm, Action action)
{
	// A broken resource was reported when it loaded and maps nothing.
	if (!resource.usable)
		return;
	Mapper mapper(lookup, default_stream, rm, action);
	// The walk's answer can be ignored, because a usable resource has already passed the same walk
	// when it loaded.
	walk(resource.blob, resource.size, &mapper);
}

}  // namespace baked_lighting

using namespace baked_light_world_internal;

// An interface that does not render is stored as null, so later steps need to test only the
// pointer.
BakedLightWorld::BakedLightWorld(RenderInterface* ri, Allocator& allocator, World& world)
    : _allocator(allocator), _render_interface(ri && ri->rendering() ? ri : nullptr), _world(world),
      _mapped_units(allocator), _loaded_resource(), _default_buffer(allocator)
{
	if (!_render_interface)
		return;
	// 200000 vertices of 4 bytes make 800000 bytes, all zero. The stream is given the address of
	// this member buffer, which is therefore declared before it and destroyed after it.
	_default_buffer.resize(baked_lighting::MAX_VERTICES * DEFAULT_STRIDE);
	memset(_default_buffer.begin(), 0, _default_buffer.size());
	_default_stream = VertexStream(geometry::UPDATABLE, baked_lighting::MAX_VERTICES, DEFAULT_STRIDE, &_default_buffer);
	RenderResourceContext* rrc = _render_interface->new_resource_context();
	rrc->alloc(&_default_stream);
	_render_interface->dispatch(*rrc);
	_render_interface->release_resource_context(*rrc);
}

BakedLightWorld::~BakedLightWorld()
{
	if (!_render_interface)
		return;
	RenderResourceContext* rrc = _render_interface->new_resource_context();
	rrc->dealloc(&_default_stream);
	_render_interface->dispatch(*rrc);
	_render_interface->release_resource_context(*rrc);
}

void BakedLightWorld::default_stream_on(Unit& unit, bool add)
{
	// Without rendering the stream was never allocated, so there is no handle to add or remove.
	if (_default_stream.render_resource_handle == RenderResource::NOT_INITIALIZED)
		return;
	for (unsigned i = 0; i < unit.num_meshes(); ++i) {
		MeshObject& mesh = *unit.mesh(static_cast<int>(i));
		// Adding and removing use the same test. They pair up as long as the mesh keeps its
		// geometry and its render side in between.
		if (!baked_lighting::takes_default_stream(mesh))
			continue;
		if (add)
			mesh.add_resource(_default_stream.render_resource_handle);
		else
			mesh.remove_resource(_default_stream.render_resource_handle);
	}
}

void BakedLightWorld::add_unit(Unit& unit)
{
	// Blob records find units by id, so one without an id could not be matched. Listing a unit
	// twice would add the default stream to its meshes twice.
	if (!unit.has_id() || _mapped_units.find(&unit) != _mapped_units.end())
		return;
	default_stream_on(unit, true);
	_mapped_units.push_back(&unit);
}

void BakedLightWorld::remove_unit(Unit& unit)
{
	if (!unit.has_id())
		return;
	Unit** it = _mapped_units.find(&unit);
	// The last entry fills the gap, so order is not kept: removing B from A, B, C, D leaves A, D,
	// C.
	if (it != _mapped_units.end()) {
		*it = _mapped_units.back();
		_mapped_units.pop_back();
	}
	default_stream_on(unit, false);
}

void BakedLightWorld::reset_units()
{
	for (Unit* u : _mapped_units)
		default_stream_on(*u, false);
	_mapped_units.clear();
}

void BakedLightWorld::manage_mesh_mapping(ResourceManager& rm, IdString64 name, Action action)
{
	auto* resource = static_cast<BakedLightingResource*>(rm.get_void_ptr(BAKED_LIGHTING_TYPE, name));
	if (!resource)
		return;
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	// The index is built afresh on each call and so follows the current list. It takes its memory
	// from the temporary allocator above, which must outlive it.
	UnitMeshes meshes(ta, _mapped_units);
	baked_lighting::manage_mesh_mapping(*resource, meshes, _default_stream.render_resource_handle, rm, action);
}

void BakedLightWorld::load(Application& app, const IdString64& name)
{
	ResourceManager& rm = *app.resource_manager();
	// The old resource goes first because each mapping swaps out the default stream. Mapping over
	// another one would find no default stream to remove and leave the old resource's stream in
	// place.
	if (_loaded_resource.nonempty())
		manage_mesh_mapping(rm, _loaded_resource, baked_lighting::UNMAP);
	manage_mesh_mapping(rm, name, baked_lighting::MAP);
	_loaded_resource = name;
}

void BakedLightWorld::unload(Application& app)
{
	if (_loaded_resource.empty())
		return;
	manage_mesh_mapping(*app.resource_manager(), _loaded_resource, baked_lighting::UNMAP);
	// An empty name marks that nothing is mapped, so a second unload does nothing.
	_loaded_resource = IdString64();
}

}  // namespace kelvaron
