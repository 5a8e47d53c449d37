/*
 * Builds one drawer per decal kind from a database and turns later calls on decals into packages
 * for the render side. Both constructors end in setup, which clones materials, sorts the drawers
 * by name, numbers them by position and registers the render plug with this manager as user data.
 * The plug's create callback reads those drawers back through the manager, so they must be
 * complete before the plug is registered. From then on the methods only write to the plug's
 * package stream, and nothing is sent while the plug has no stream.
 */
#include "application/rendering/decal_drawer_manager.h"

#include "application/rendering/decal_database.h"
#include "application/rendering/render_decal_drawer_manager.h"
#include "application/world/world_render_interface.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/scene/renderable.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron {

namespace decal_drawer_manager_internal {

RenderDecalDrawerManager& of(void* user) { return *static_cast<RenderDecalDrawerManager*>(user); }

void* plug_create(RenderPlugInterface::CreateParameters* cp)
{
	// The user data is the manager that setup hands over when it registers the plug.
	const DecalDrawerManager& m = *static_cast<const DecalDrawerManager*>(cp->user_data);
	// The drawers in handle order, which is the map's name order.
	Array<RenderDecalDrawerManager::DrawerSetup> setups(*cp->render_allocator);
	setups.resize(m.drawers().size());
	for (unsigned i = 0; i < m.drawers().size(); ++i) {
		const DecalDrawerManager::DecalDrawer& d = m.drawers().begin()[i].second;
		// Writing at drawer_handle keeps the array in step with the index that ADD_DECAL packages
		// carry. The material's render handle is read here, which is why setup creates the
		// materials before the plug.
		setups[d.drawer_handle] = {d.material->render_handle, d.sustain, d.release, d.pool_size};
	}
	return cp->render_allocator->make_new<RenderDecalDrawerManager>(*cp->render_allocator, setups.begin(),
	                                                                  setups.size());
}

}  // namespace decal_drawer_manager_internal

using namespace decal_drawer_manager_internal;

namespace decal {

RenderPlugInterface render_plug_table()
{
	RenderPlugInterface p;
	p.create = plug_create;
	p.destroy = [](void* u, Allocator* a) { a->make_delete(&of(u)); };
	p.alloc_resources = [](void* u, RenderResourceContext* rrc) { of(u).alloc_resources(rrc); };
	p.dealloc_resources = [](void* u, RenderResourceContext* rrc) { of(u).dealloc_resources(rrc); };
	p.lookup_render_objects = [](void* u, RenderWorld* w) { of(u).lookup_renderables(w); };
	p.render = [](void* u, RenderPlugInterface::RenderParameters* rp) { of(u).render(rp); };
	p.update = [](void* u, uint32_t type, const RenderStatePackageHeader* h,
	              RenderPlugInterface::UpdateParameters* up) { of(u).update(type, h, up); };
	// The callback sets no bounds and ignores the manager: the plug as a whole is marked visible,
	// whatever the positions of its decals.
	p.culling = [](void*, RenderPlugInterface::CullingProperties* cp) {
		cp->flags = renderable::CULLING_ALWAYS_VISIBLE;
	};
	return p;
}

DecalPackage* write_add_decal(RenderPackageStream& rps, unsigned plug_handle, unsigned decal_handle,
                              unsigned drawer_handle, int node_index, unsigned scene_graph_handle,
                              const Matrix4x4& projector, const char* vertices, unsigned size)
{
	DecalPackage* p;
	// Package and vertices share one allocation, so 300 vertex bytes make a 404-byte payload with
	// the vertices at offset 104. The alignment of 8 is needed by the 64-bit field in
	// SceneGraphNodeRef.
	rps.alloc_message(ADD_DECAL, &p, unsigned(sizeof(DecalPackage)) + size, 8);
	p->header = RenderStatePackageHeader{RenderPlugInterface::TYPE, plug_handle};
	p->geometry_offset = sizeof(DecalPackage);
	p->geometry_size = size;
	// The last member is the slot the render side resolves, so it starts at zero.
	p->sg_handle = SceneGraphNodeRef{node_index, scene_graph_handle, 0};
	p->decal_handle = decal_handle;
	p->drawer_handle = drawer_handle;
	p->projector_transform = projector;
	// With no geometry the vertices pointer may be null, which memcpy must not be given even for
	// zero bytes.
	if (size)
		memcpy(reinterpret_cast<char*>(p) + sizeof(DecalPackage), vertices, size);
	return p;
}

}  // namespace decal

DecalDrawerManager::DecalDrawerManager(Allocator& a, DecalDatabase& db, WorldRenderInterface& wri, ResourceManager* rm)
    : _allocator(a), _wri(wri), _rpi(decal::render_plug_table()), _decal_drawers(a), _next_decal_handle(0)
{
	static const IdString64 MATERIAL_TYPE("material");
	setup(db, rm->get<MaterialManager>(MATERIAL_TYPE, db.materials));
}

DecalDrawerManager::DecalDrawerManager(Allocator& a, DecalDatabase& db, WorldRenderInterface& wri,
                                       const MaterialManager& materials)
    : _allocator(a), _wri(wri), _rpi(decal::render_plug_table()), _decal_drawers(a), _next_decal_handle(0)
{
	setup(db, materials);
}

// A kind whose material is missing is reported and gets no drawer, and the remaining kinds are
// still set up.
void DecalDrawerManager::setup(DecalDatabase& db, const MaterialManager& materials)
{
	for (const DecalDatabase::Decal& kind : db.decals) {
		const bool found = materials.has_material(kind.material_name);
		KV_ASSERT(found, "Failed looking up decal material: %s", kind.material_name.to_string());
		if (!found)
			continue;
		// Each drawer owns its clone, which the destructor deletes through the same allocator.
		Material* clone = _allocator.make_new<Material>(_allocator, *materials.material(kind.material_name),
		                                                Material::INIT_IMMEDIATE);
		// The zero handle is a placeholder, since the final position is known only after the sort.
		_decal_drawers.insert(kind.name, DecalDrawer{clone, 0, kind.sustain, kind.release, kind.pool_size});
	}
	// Sorting must come before the numbering, because a handle is a position in the sorted map,
	// and before create looks up a name.
	_decal_drawers.sort();
	for (unsigned i = 0; i < _decal_drawers.size(); ++i) {
		DecalDrawer& d = _decal_drawers.begin()[i].second;
		_wri.create(*d.material);
		d.drawer_handle = i;
	}
	_wri.create(_rpi, this);
}

// Each clone is withdrawn from the world before its memory is freed, and the plug goes last.
DecalDrawerManager::~DecalDrawerManager()
{
	for (unsigned i = 0; i < _decal_drawers.size(); ++i) {
		Material* m = _decal_drawers.begin()[i].second.material;
		_wri.destroy(*m);
		_allocator.make_delete(m);
	}
	_wri.destroy(_rpi);
}

// A new handle is used up and returned on each call, even when no drawer matches or no stream
// exists. Later calls with such a handle still send packages, so the render side can receive
// handles it was never told to add.
unsigned DecalDrawerManager::create(const SceneGraphHandle* node, const Matrix4x4& projector, IdString32 material,
                                    const Array<char>* vertices)
{
	const unsigned handle = _next_decal_handle++;
	const auto* it = _decal_drawers.find(material);
	KV_ASSERT(it != _decal_drawers.end(), "No decal drawer with material: %s", material.to_string());
	if (it == _decal_drawers.end() || !_rpi.sri || !_rpi.sri->srs)
		return handle;
	const unsigned size = vertices ? vertices->size() : 0;
	// Without a node the index is -1 and the scene graph handle is NOT_INITIALIZED, which marks a
	// decal attached to nothing.
	decal::write_add_decal(_rpi.sri->srs->create_package_stream(), _rpi.render_handle, handle, it->second.drawer_handle,
	                       node ? node->index() : -1, node ? node->scene_graph().render_handle : RenderStateObject::NOT_INITIALIZED,
	                       projector, size ? vertices->begin() : nullptr, size);
	return handle;
}

// Returns null while the plug has no stream, so callers test the pointer before filling in their
// fields. The header is written after the memset, which would otherwise wipe it.
template <class P>
static P* alloc_decal_package(RenderPlugInterface& rpi, unsigned type, unsigned alignment)
{
	if (!rpi.sri || !rpi.sri->srs)
		return nullptr;
	P* p;
	rpi.sri->srs->create_package_stream().alloc_message(type, &p, 0, alignment);
	memset(p, 0, sizeof(P));
	p->header = RenderStatePackageHeader{RenderPlugInterface::TYPE, rpi.render_handle};
	return p;
}

void DecalDrawerManager::destroy(unsigned decal_handle)
{
	// Removal reuses DecalPackage with only the header and handle set; the zeroed rest gives a
	// geometry size of 0. It asks for alignment 8 because of the 64-bit member, while the smaller
	// packages have nothing wider than 4 bytes.
	if (decal::DecalPackage* p = alloc_decal_package<decal::DecalPackage>(_rpi, decal::REMOVE_DECAL, 8))
		p->decal_handle = decal_handle;
}

void DecalDrawerManager::set_visibility(unsigned decal_handle, bool visible)
{
	if (auto* p = alloc_decal_package<decal::SetVisibilityPackage>(_rpi, decal::SET_VISIBILITY, 4)) {
		p->decal_handle = decal_handle;
		p->visibility = visible;
	}
}

void DecalDrawerManager::set_custom_params(unsigned decal_handle, const Vector3& params)
{
	if (auto* p = alloc_decal_package<decal::CustomParamsPackage>(_rpi, decal::SET_CUSTOM_PARAMS, 4)) {
		p->decal_handle = decal_handle;
		p->custom_params = params;
	}
}

// One tick carries the elapsed time for the whole plug, not for a single decal.
void DecalDrawerManager::update(float dt)
{
	if (auto* p = alloc_decal_package<decal::TickPackage>(_rpi, decal::TICK, 4))
		p->dt = dt;
}

}  // namespace kelvaron
