/*
 * Keeps a record of each playing effect and turns calls into packages, which are skipped when
 * stream() finds nowhere to send them. Making an effect locks its resource, prepares its mesh data
 * and material copies, and only then records and announces it. Results come back through the
 * RenderOwned block, each part under its own lock; get_events drains its queues, erases the
 * records reported gone and makes respawned effects. Linked effects form one singly linked list
 * per scene graph, threaded by id through the records in _playing_effects. Mesh entries are shared
 * by all effects that name the same unit, mesh and material.
 */
#include "application/particle/particle_world_implementation.h"

#include "application/particle/particle_system.h"
#include "application/particle/particle_system_resource.h"
#include "application/particle/render_particle_world.h"
#include "application/world/unit_resource.h"
#include "application/world/world_render_interface.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/scene/mesh_object.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron {
namespace particle_world_internal {

namespace particle_world_implementation_internal {
const IdString64 PARTICLES_TYPE("particles");
const IdString64 MATERIAL_TYPE("material");
const IdString64 UNIT_TYPE("unit");

// A lock and its later unlock must be given the same short name, so both derive it from the
// effect's name through here.
IdString32 short_name(IdString64 name) { return IdString32(name.id()); }
}  // namespace particle_world_implementation_internal

using namespace particle_world_implementation_internal;
namespace pwp = particle_world_packages;

// _allocator is declared first among the members, so it is built before the containers that draw
// on it and outlives them. The results block belongs to this object until hand_over_render_owned
// is called.
ParticleWorldImplementation::ParticleWorldImplementation(ResourceManager& rm, JobManager& jm,
                                                         WorldRenderInterface& wri)
    : _allocator("particle_world", memory_globals::default_allocator(), true), _resource_manager(rm),
      _job_manager(jm), _world_render_interface(wri), _next_id(0), _destroyed(_allocator),
      _render_owned(RenderOwned::make()), _render_owned_handed_over(false), _playing_effects(_allocator), _scene_graph_first_linked_effect_id(_allocator),
      _mesh_database(_allocator)
{
}

ParticleWorldImplementation::~ParticleWorldImplementation()
{
	// The render side goes as a whole with the world: no packages.
	for (auto& entry : _playing_effects)
		destroy_playing_effect(entry.second, entry.first);
	// Cleared only after the loop: unlinking an effect walks its graph's list through the records
	// in this map, so the neighbours must still be there.
	_playing_effects.clear();
	if (!_render_owned_handed_over)
		RenderOwned::destroy(_render_owned);
	// The entries are held by plain pointers, so each is freed here with its material copies
	// before the array drops them.
	for (MeshDatabaseEntry* e : _mesh_database)
		destroy_mesh_database_entry(e);
	_mesh_database.clear();
}

RenderStatePackageHeader ParticleWorldImplementation::prefix() const
{
	return RenderStatePackageHeader{RenderParticleWorld::TYPE, render_handle};
}

// Null tells the caller to skip the package; the game-side bookkeeping goes on either way. Callers
// ask anew for each package and do not keep the result.
RenderPackageStream* ParticleWorldImplementation::stream(pwp::Type type)
{
	if (!_world_render_interface.rendering() || !sri || !sri->srs)
		return nullptr;
	// Every type that is neither a create nor a destroy goes to render package stream 0.
	switch (pwp::stream_of(type)) {
	case pwp::Stream::CREATE: return &sri->srs->create_package_stream();
	case pwp::Stream::DESTROY: return &sri->srs->destroy_package_stream();
	default: return &sri->srs->render_package_stream(0);
	}
}

unsigned ParticleWorldImplementation::create(IdString64 name, const Matrix4x4& tm)
{
	// Incremented before use, so the first effect gets 1 and _next_id is the last id handed out,
	// which destroy relies on for its range check.
	const unsigned id = ++_next_id;
	create(name, tm, id);
	return id;
}

// Shared by new effects and by those get_events makes again under their old id. The id must have
// no record yet.
void ParticleWorldImplementation::create(IdString64 name, const Matrix4x4& tm, unsigned id)
{
	const ParticleSystemResource& resource = _resource_manager.get<ParticleSystemResource>(PARTICLES_TYPE, name);
	_resource_manager.lock(&resource, short_name(name));
	// Mesh data and material copies are prepared before the create package is written, so that
	// what the effect draws with has been announced by then.
	prepare_visualizers(resource);
	// The material resource is looked up under the effect's own name. When it is absent and the
	// assert lets the program go on, the effect is still made, with a null set of copies.
	const MaterialManager* mm = _resource_manager.can_get(MATERIAL_TYPE, name)
	                                ? &_resource_manager.get<MaterialManager>(MATERIAL_TYPE, name)
	                                : nullptr;
	KV_ASSERT_TEXT(mm, "mm", "");
	ClonedMaterialManager* copies = mm ? clone_material_manager(id, *mm) : nullptr;
	KV_ASSERT_TEXT(!_playing_effects.has(id), "!_playing_effects.has(id)", "");
	PlayingEffect pe;
	pe.cloned_material_manager = copies;
	pe.resource = &resource;
	pe.name = name;
	// Copied out of the resource because the record outlives the lock: num_variables(id) still
	// answers after unlock has nulled the pointer.
	pe.num_variables = resource.num_variables;
	_playing_effects[id] = pe;
	if (RenderPackageStream* rps = stream(pwp::CREATE))
		pwp::create(*rps, prefix(), &resource, tm, id, name);
}

void ParticleWorldImplementation::reload(IdString64 name, const ParticleSystemResource* old_resource,
                                         const ParticleSystemResource* new_resource)
{
	// With a render side the records are left alone here. They change later in get_events, where
	// the old ones are reported gone and their respawn requests come in.
	if (RenderPackageStream* rps = stream(pwp::RELOAD)) {
		pwp::reload(*rps, prefix(), old_resource, new_resource, name);
		return;
	}
	// No render side takes these effects down and asks for them again: they
	// go on under the new resource, which their locks move to.
	if (!new_resource)
		return;
	// Effects are matched by resource address, so all those playing the old resource move over,
	// whatever their id. Preparing the visualizers again for a second match finds the entries
	// current and returns early.
	for (auto& entry : _playing_effects) {
		if (entry.second.resource != old_resource)
			continue;
		prepare_visualizers(*new_resource);
		entry.second.resource = new_resource;
		entry.second.num_variables = new_resource->num_variables;
	}
}

void ParticleWorldImplementation::destroy(unsigned id)
{
	// Only ids that were handed out are noted as ended. With _next_id at 5, ids 1 to 5 pass, while
	// 0 and 6 are ignored.
	if (id >= 1 && id <= _next_id)
		_destroyed.end(id);
	if (_playing_effects.has(id)) {
		// The resource is released at once, though the record may stay until the render side
		// reports the effect gone. unlock nulls the pointer, so the later removal does not release
		// it a second time.
		unlock(_playing_effects[id]);
		// Without a render side no report would ever come back, and the
		// records of a world that never renders would pile up.
		if (!_render_owned_handed_over)
			destroy_playing_effect(id);
	}
	if (RenderPackageStream* rps = stream(pwp::DESTROY))
		pwp::destroy(*rps, prefix(), id);
}

void ParticleWorldImplementation::stop_spawning(unsigned id)
{
	if (RenderPackageStream* rps = stream(pwp::STOP_SPAWNING))
		pwp::stop_spawning(*rps, prefix(), id);
}

void ParticleWorldImplementation::move(unsigned id, const Matrix4x4& tm)
{
	if (RenderPackageStream* rps = stream(pwp::MOVE))
		pwp::move(*rps, prefix(), id, tm);
}

void ParticleWorldImplementation::link(unsigned id, SceneGraphHandle node, const Matrix4x4& local,
                                       OrphanedPolicy policy)
{
	const SceneGraph& graph = node.scene_graph();
	if (_playing_effects.has(id)) {
		PlayingEffect& pe = _playing_effects[id];
		// A second link takes the effect out of its first list, so that it is
		// never in two lists, nor twice in one.
		if (pe.scene_graph)
			unlink(pe, id);
		// The effect goes in at the head of the graph's list. Linking 4 and then 7 to an empty
		// list leaves 7 as the head, 7 pointing to 4, and 4 pointing to NONE.
		pe.scene_graph = &graph;
		pe.orphaned_policy = policy;
		pe.scene_graph_next_linked_effect_id = _scene_graph_first_linked_effect_id.has(&graph)
		                                           ? _scene_graph_first_linked_effect_id[&graph]
		                                           : PlayingEffect::NONE;
		_scene_graph_first_linked_effect_id[&graph] = id;
	}
	// Sent whether or not a record was found; the node travels as its index together with the
	// graph's render handle.
	if (RenderPackageStream* rps = stream(pwp::LINK))
		pwp::link(*rps, prefix(), id, node.index(), graph.render_handle, local, policy);
}

// Takes the whole list of the graph apart. Effects of either fate keep their records; they merely
// stop belonging to a graph.
void ParticleWorldImplementation::remove_scene_graph(const SceneGraph& graph)
{
	if (!_scene_graph_first_linked_effect_id.has(&graph))
		return;
	unsigned id = _scene_graph_first_linked_effect_id[&graph];
	while (id != PlayingEffect::NONE) {
		KV_ASSERT_TEXT(_playing_effects.has(id), "_playing_effects.has(id)", "");
		if (!_playing_effects.has(id))
			break;
		PlayingEffect& pe = _playing_effects[id];
		// An orphan that is to be destroyed gives up its resource now. Under another policy it
		// plays on and keeps its lock.
		if (pe.orphaned_policy == pwp::DESTROY_ORPHAN)
			unlock(pe);
		// Read before the link is reset below, or the walk would end after the first effect.
		const unsigned next = pe.scene_graph_next_linked_effect_id;
		pe.scene_graph = nullptr;
		pe.scene_graph_next_linked_effect_id = PlayingEffect::NONE;
		id = next;
	}
	// The key is the graph's address. Left in place, it would hand this list to a later graph that
	// happened to be built at the same address.
	_scene_graph_first_linked_effect_id.erase(&graph);
}

void ParticleWorldImplementation::reload_unit(const UnitResource& old_resource)
{
	// The entries whose mesh object lies in the old data would be read after
	// it goes, by the game side and by every mesh visualizer drawing them.
	struct Named {
		IdString64 unit;
		IdString32 mesh;
		IdString64 material;
	};
	Array<Named> stale(_allocator);
	for (unsigned i = 0; i < _mesh_database.size();) {
		MeshDatabaseEntry* e = _mesh_database[i];
		bool old = false;
		// Compared by address: an entry is stale only if its mesh object is one of the old
		// resource's own, not because the names agree.
		for (const MeshObject* mo : old_resource.meshes())
			old |= mo == e->mo;
		if (!old) {
			++i;
			continue;
		}
		// The names are copied out because the entry is freed next. Making entries again waits for
		// the second loop, since that changes the array being walked here.
		stale.push_back(Named{e->unit, e->mesh, e->material});
		destroy_mesh_database_entry(e);
		// The last entry fills the gap and i stays put, so the moved entry is examined too.
		// Removing A from A, B, C leaves C, B, and index 0 is looked at again.
		_mesh_database[i] = _mesh_database.back();
		_mesh_database.pop_back();
	}
	for (const Named& n : stale) {
		if (mesh_available(n.unit, n.mesh, n.material)) {
			prepare_mesh_visualizer(n.unit, n.mesh, n.material);
			continue;
		}
		// Nothing to draw until an effect that needs the mesh is made, which
		// reports what is missing.
		if (RenderPackageStream* rps = stream(pwp::SET_MESH_DATABASE))
			pwp::set_mesh_database(*rps, prefix(), n.unit, n.mesh, n.material, nullptr, 0, nullptr);
	}
}

// Makes the same lookups as prepare_mesh_visualizer without its asserts, so a reload that dropped
// a mesh or a material is answered with false. The two must be changed together.
bool ParticleWorldImplementation::mesh_available(IdString64 unit, IdString32 mesh, IdString64 material) const
{
	if (!_resource_manager.can_get(UNIT_TYPE, unit) || !_resource_manager.can_get(MATERIAL_TYPE, material))
		return false;
	const MeshObject* found = nullptr;
	// With several mesh objects of one name the last wins, as it does in prepare_mesh_visualizer,
	// so both judge the same mesh.
	for (const MeshObject* mo : _resource_manager.get<UnitResource>(UNIT_TYPE, unit).meshes())
		if (mo->name() == mesh)
			found = mo;
	if (!found)
		return false;
	const MeshGeometry* g = found->geometry();
	// A mesh without geometry has no batch ranges and so needs no materials; it counts as
	// available.
	if (!g)
		return true;
	const MaterialManager& mm = _resource_manager.get<MaterialManager>(MATERIAL_TYPE, material);
	// One range with an index past the material names, or with a name the material resource lacks,
	// makes the whole mesh unavailable.
	for (const MeshGeometry::BatchRange& range : g->batch_ranges)
		if (range.material_index >= g->materials.size() ||
		    !mm.has_material(IdString32(g->materials[range.material_index].c_str())))
			return false;
	return true;
}

// Works from the resource's name and not from an effect id, so no effect need be playing, but the
// resource must be loaded.
unsigned ParticleWorldImplementation::find_variable(IdString64 name, IdString32 variable) const
{
	const ParticleSystemResource& resource = _resource_manager.get<ParticleSystemResource>(PARTICLES_TYPE, name);
	return ParticleSystem::find_variable(resource, variable);
}

// An unknown id gives 0xFFFFFFFF, which sets it apart from an effect that has 0 variables.
unsigned ParticleWorldImplementation::num_variables(unsigned id) const
{
	return _playing_effects.has(id) ? _playing_effects[id].num_variables : PlayingEffect::NONE;
}

void ParticleWorldImplementation::set_variable(unsigned id, unsigned index, const Vector3& value)
{
	if (RenderPackageStream* rps = stream(pwp::SET_VARIABLE))
		pwp::set_variable(*rps, prefix(), id, index, value);
}

void ParticleWorldImplementation::advance_time(unsigned id, float t)
{
	if (RenderPackageStream* rps = stream(pwp::ADVANCE_TIME))
		pwp::advance_time(*rps, prefix(), id, t);
}

// The event's own ids, position and velocity go back with the result, so nothing about the query
// has to be remembered on this side.
void ParticleWorldImplementation::collision_reply(const ExternalQueryCollisionEvent& e, const QueryResult& qr)
{
	if (RenderPackageStream* rps = stream(pwp::SET_COLLISION_PLANE))
		pwp::set_collision_plane(*rps, prefix(), e.id, e.cloud, e.particle, e.particle_id, e.pos, e.vel, qr);
}

void ParticleWorldImplementation::vector_field_reply(const ExternalQueryVectorFieldEvent& e, const Vector4I* values)
{
	if (RenderPackageStream* rps = stream(pwp::SET_CHANNEL))
		pwp::set_channel(*rps, prefix(), e.id, e.cloud, e.channel, e.n, values);
}

void ParticleWorldImplementation::collision_grid_reply(const ParticleGridSampleRequest& request, const float* heights)
{
	if (RenderPackageStream* rps = stream(pwp::SET_COLLISION_GRID))
		pwp::collision_grid(*rps, prefix(), request.grid, request.cells, heights);
}

void ParticleWorldImplementation::get_events(EventStream& events)
{
	// What the caller's stream held before is discarded; it ends up with this call's records only.
	events.resize(0);
	{
		RenderOwned::Lock hold(_render_owned->external_events_cs);
		EventStream& from = _render_owned->external_events;
		const char* end = from.end();
		// The null test covers a stream with no storage, and the size test makes sure a whole
		// header is there before its type and size are read.
		for (const char* r = from.begin(); r && static_cast<size_t>(end - r) >= event::HEADER_SIZE; r = event::next(r)) {
			const unsigned size = event::size(r);
			// The header is known to fit, so the subtraction cannot wrap. A record that claims
			// more bytes than remain ends the walk, because the next one could not be found from
			// it.
			if (size > static_cast<size_t>(end - r) - event::HEADER_SIZE)
				break;
			if (event::type(r) == ExternalSampleParticleCollisionEvent::type) {
				// Too short to be read as this event, so it is left out; its size still leads to
				// the next record.
				if (size < sizeof(ExternalSampleParticleCollisionEvent))
					continue;
				const auto e = event::event<ExternalSampleParticleCollisionEvent>(r);
				// Voided by a system that went away meanwhile.
				if (!e.grid)
					continue;
				const CollisionGrid& g = *e.grid;
				event::push(events, ParticleGridSampleRequest{e.grid, g.min_x, g.min_y, g.cell_size, g.cells, e.z});
				continue;
			}
			// Other records are copied byte for byte, header included. With 40 bytes already there
			// and a payload of 12, the stream grows to 52 plus the header size. begin() is taken
			// after the resize, which may move the storage.
			const unsigned at = events.size();
			events.resize(at + event::HEADER_SIZE + size);
			memcpy(events.begin() + at, r, event::HEADER_SIZE + size);
		}
		// Emptied under the lock held during the walk, so a record raised meanwhile is either read
		// above or left for the next call.
		from.resize(0);
	}
	{
		// The reported ids come before the respawns: an effect that a reload took down returns
		// under its old id, and its old record must be gone before create runs. Ids without a
		// record are skipped.
		RenderOwned::Lock hold(_render_owned->destroyed_cs);
		for (unsigned id : _render_owned->destroyed)
			if (_playing_effects.has(id))
				destroy_playing_effect(id);
		_render_owned->destroyed.resize(0);
	}
	// Taken out before any is made again: making one can end the program, and
	// must not find the queue's lock held.
	Array<Respawn> respawn(_allocator);
	{
		RenderOwned::Lock hold(_render_owned->respawn_cs);
		// The local array is empty, so the swap empties the shared queue and shortens the time its
		// lock is held.
		respawn.swap(_render_owned->respawn);
	}
	// The old id is passed on, so callers who hold it still reach the effect after a reload.
	for (const Respawn& r : respawn)
		create(r.resource, r.orientation, r.id);
}

// The three counts read the shared block under its lock, so they do not see a half-written update.
unsigned ParticleWorldImplementation::num_particles() const
{
	RenderOwned::Lock hold(_render_owned->particle_counts_cs);
	return particle_counts::total(_render_owned->particle_counts);
}

unsigned ParticleWorldImplementation::num_particles(unsigned id) const
{
	RenderOwned::Lock hold(_render_owned->particle_counts_cs);
	return particle_counts::of_system(_render_owned->particle_counts, id);
}

unsigned ParticleWorldImplementation::num_particles(unsigned id, unsigned cloud) const
{
	RenderOwned::Lock hold(_render_owned->particle_counts_cs);
	return particle_counts::of_cloud(_render_owned->particle_counts, id, cloud);
}

const ClonedMaterialManager* ParticleWorldImplementation::cloned_materials(unsigned id) const
{
	return _playing_effects.has(id) ? _playing_effects[id].cloned_material_manager : nullptr;
}

unsigned ParticleWorldImplementation::first_linked_effect(const SceneGraph& graph) const
{
	return _scene_graph_first_linked_effect_id.has(&graph) ? _scene_graph_first_linked_effect_id[&graph]
	                                                       : PlayingEffect::NONE;
}

unsigned ParticleWorldImplementation::next_linked_effect(unsigned id) const
{
	return _playing_effects.has(id) ? _playing_effects[id].scene_graph_next_linked_effect_id : PlayingEffect::NONE;
}

// A null resource means the lock was already released. destroy, remove_scene_graph and the removal
// of the record may all come here for one effect, and only the first call unlocks.
void ParticleWorldImplementation::unlock(PlayingEffect& pe)
{
	if (!pe.resource)
		return;
	_resource_manager.unlock(pe.resource, short_name(pe.name));
	pe.resource = nullptr;
}

// Takes the effect out of its graph's list; pe.scene_graph must be set. The record itself stays.
void ParticleWorldImplementation::unlink(PlayingEffect& pe, unsigned id)
{
	const SceneGraph* graph = pe.scene_graph;
	KV_ASSERT_TEXT(_scene_graph_first_linked_effect_id.has(graph),
	               "_scene_graph_first_linked_effect_id.has(pe.scene_graph)", "");
	if (_scene_graph_first_linked_effect_id.has(graph)) {
		unsigned& head = _scene_graph_first_linked_effect_id[graph];
		// The head has no predecessor, so the map's value is changed in its place. The reference
		// writes straight into the map.
		if (head == id) {
			head = pe.scene_graph_next_linked_effect_id;
		} else {
			unsigned previous = head;
			// The list has no back links, so the predecessor is searched from the head. Taking 5
			// out of 9, 5, 2 makes 9 point to 2.
			while (previous != PlayingEffect::NONE && _playing_effects.has(previous)) {
				PlayingEffect& p = _playing_effects[previous];
				if (p.scene_graph_next_linked_effect_id == id) {
					p.scene_graph_next_linked_effect_id = pe.scene_graph_next_linked_effect_id;
					break;
				}
				previous = p.scene_graph_next_linked_effect_id;
			}
		}
		// An empty list is not kept, so a graph found in the map has at least one linked effect.
		if (head == PlayingEffect::NONE)
			_scene_graph_first_linked_effect_id.erase(graph);
	}
	pe.scene_graph = nullptr;
	pe.scene_graph_next_linked_effect_id = PlayingEffect::NONE;
}

// Releases what the record holds but leaves it in the map, which lets the destructor call this
// while iterating.
void ParticleWorldImplementation::destroy_playing_effect(PlayingEffect& pe, unsigned id)
{
	destroy_cloned_material(pe.cloned_material_manager);
	pe.cloned_material_manager = nullptr;
	unlock(pe);
	if (pe.scene_graph)
		unlink(pe, id);
}

// The record is erased last, since the other overload works on it by reference.
void ParticleWorldImplementation::destroy_playing_effect(unsigned id)
{
	destroy_playing_effect(_playing_effects[id], id);
	_playing_effects.erase(id);
}

// Copies each material, so the effect owns its set; the record must later pass it to
// destroy_cloned_material. Entries without a material are left out after the assert.
ClonedMaterialManager* ParticleWorldImplementation::clone_material_manager(unsigned id, const MaterialManager& mm)
{
	ClonedMaterialManager* cmm = _allocator.make_new<ClonedMaterialManager>(_allocator);
	cmm->reserve(mm.materials().size());
	for (const auto& entry : mm.materials()) {
		KV_ASSERT_TEXT(entry.second.material, "it->second.material", "");
		if (entry.second.material)
			cmm->insert(entry.first,
			            _allocator.make_new<Material>(_allocator, *entry.second.material, Material::INIT_IMMEDIATE));
	}
	// Sorted once, after the last insert, and before the pairs for the package are gathered.
	cmm->sort();
	Array<pwp::ClonedMaterial> pairs(_allocator);
	for (auto& entry : *cmm) {
		// The render interface gets the copy first and render_handle is read afterwards, the order
		// prepare_mesh_visualizer keeps as well.
		_world_render_interface.create(*entry.second);
		pairs.push_back(pwp::ClonedMaterial{entry.first.id(), entry.second->render_handle});
	}
	if (RenderPackageStream* rps = stream(pwp::CLONE_MATERIALS))
		pwp::clone_materials(*rps, prefix(), id, pairs.size(), pairs.begin());
	return cmm;
}

// Null is accepted, as an effect without a material resource has no copies. Each copy is withdrawn
// from the render interface before its memory is freed.
void ParticleWorldImplementation::destroy_cloned_material(ClonedMaterialManager* cmm)
{
	if (!cmm)
		return;
	for (auto& entry : *cmm) {
		_world_render_interface.destroy(*entry.second);
		_allocator.make_delete(entry.second);
	}
	_allocator.make_delete(cmm);
}

// Calls f(unit, mesh, material) for each mesh visualizer of the effect, in
// record order; false when a record cannot be read (after the report).
template <class F>
bool ParticleWorldImplementation::for_each_mesh_visualizer(const ParticleSystemResource& resource, F&& f) const
{
	using namespace particle_system_resource;
	// The version is checked before any record, because the offsets and structures used below hold
	// only for this one.
	if (resource.version != VERSION) {
		KV_ERROR("Particle system resource version mismatch, expected %i, found %i", static_cast<int>(VERSION),
		         static_cast<int>(resource.version));
		return false;
	}
	const char* record = first_cloud(resource);
	for (unsigned i = 0; i < resource.num_clouds; ++i) {
		const CloudResource cloud = read<CloudResource>(record);
		// Visualizers start at an offset counted from the cloud's own start. Each is a 4-byte kind
		// followed by its structure.
		const char* v = record + cloud.visualizer_offset;
		for (unsigned k = 0; k < cloud.num_visualizers; ++k) {
			const unsigned kind = read<unsigned>(v);
			unsigned used_bytes;
			if (kind == BILLBOARD_VISUALIZER) {
				used_bytes = read<BillboardVisualizerResource>(v + 4).used_bytes;
			} else if (kind == LIGHT_VISUALIZER) {
				used_bytes = read<LightVisualizerResource>(v + 4).used_bytes;
			} else if (kind == MESH_VISUALIZER) {
				const MeshVisualizerResource mv = read<MeshVisualizerResource>(v + 4);
				// The 64-bit names are stored as two 32-bit halves, the low one first: halves 2
				// and 1 give 0x0000000100000002.
				f(IdString64((uint64_t(mv.unit_name[1]) << 32) | mv.unit_name[0]), IdString32(mv.mesh_name),
				  IdString64((uint64_t(mv.material_name[1]) << 32) | mv.material_name[0]));
				used_bytes = mv.used_bytes;
			} else {
				// The record's size cannot be told: the rest of the list is not read.
				KV_ERROR("Bad visualizer");
				// f has already been called for the mesh visualizers before this one, so false
				// does not mean that nothing was done.
				return false;
			}
			// used_bytes does not count the kind in front, hence the extra 4: a visualizer of 20
			// used bytes is followed by the next one 24 bytes on.
			v += 4 + used_bytes;
		}
		record += cloud.used_bytes;
	}
	return true;
}

void ParticleWorldImplementation::prepare_visualizers(const ParticleSystemResource& resource)
{
	// The result is not looked at: after a bad record, the meshes found before it stay prepared.
	for_each_mesh_visualizer(resource, [this](IdString64 unit, IdString32 mesh, IdString64 material) {
		prepare_mesh_visualizer(unit, mesh, material);
	});
}

// Reports the first resource an effect of this name would lack, in the order particles, material,
// then the unit and material of each mesh visualizer. `missing` is written only when the answer is
// true.
bool ParticleWorldImplementation::missing_resource(IdString64 name, IdString64& type, IdString64& missing) const
{
	const auto lacks = [&](const IdString64& t, const IdString64& n) {
		// A type that is already set means something was found, so later calls change nothing and
		// the first finding stands.
		if (!type.empty() || _resource_manager.can_get(t, n))
			return false;
		type = t;
		missing = n;
		return true;
	};
	// Reset first, or a value left by the caller would be taken for a finding.
	type = IdString64();
	// The particles resource has to be there before its visualizers can be walked below, so this
	// returns early.
	if (lacks(PARTICLES_TYPE, name) || lacks(MATERIAL_TYPE, name))
		return true;
	for_each_mesh_visualizer(_resource_manager.get<ParticleSystemResource>(PARTICLES_TYPE, name),
	                         [&](IdString64 unit, IdString32, IdString64 material) {
		                         lacks(UNIT_TYPE, unit);
		                         lacks(MATERIAL_TYPE, material);
	                         });
	return !type.empty();
}

// Makes sure there is one current entry for this unit, mesh and material. Unit and material must
// be loaded.
void ParticleWorldImplementation::prepare_mesh_visualizer(IdString64 unit, IdString32 mesh, IdString64 material)
{
	const UnitResource& ur = _resource_manager.get<UnitResource>(UNIT_TYPE, unit);
	// The versions belong to the whole resource type, so a change to an unrelated unit or material
	// also makes the entry be built again.
	const unsigned unit_version = _resource_manager.version(UNIT_TYPE);
	const unsigned material_version = _resource_manager.version(MATERIAL_TYPE);
	for (unsigned i = 0; i < _mesh_database.size(); ++i) {
		MeshDatabaseEntry* e = _mesh_database[i];
		if (e->unit != unit || e->mesh != mesh || e->material != material)
			continue;
		// Already current: a second effect with the same mesh visualizer shares the entry, and no
		// package is sent.
		if (e->unit_version == unit_version && e->material_version == material_version)
			return;
		destroy_mesh_database_entry(e);
		_mesh_database[i] = _mesh_database.back();
		_mesh_database.pop_back();
		// There is at most one entry for the three names, so the search can stop, and the changed
		// array is not walked further.
		break;
	}
	MeshDatabaseEntry* e = _allocator.make_new<MeshDatabaseEntry>(_allocator);
	e->unit_version = unit_version;
	e->material_version = material_version;
	e->unit = unit;
	e->mesh = mesh;
	e->material = material;
	for (const MeshObject* mo : ur.meshes())
		if (mo->name() == mesh)
			e->mo = mo;
	// Without the mesh the new entry is dropped before it joins the database, and no package is
	// sent.
	if (!e->mo) {
		KV_ASSERT_TEXT(false, "e->mo", "Mesh not found #ID[%016llx]:#ID[%08x]", unit.id(), mesh.id());
		_allocator.make_delete(e);
		return;
	}
	const MaterialManager& mm = _resource_manager.get<MaterialManager>(MATERIAL_TYPE, material);
	Array<unsigned> handles(_allocator);
	if (const MeshGeometry* g = e->mo->geometry()) {
		for (const MeshGeometry::BatchRange& range : g->batch_ranges) {
			// Through each range's own material, which a geometry with more
			// ranges than material names cannot read past.
			Material* source = nullptr;
			// The index must lie below the number of names: with 2 names, index 2 is reported and
			// leaves source null.
			if (range.material_index < g->materials.size()) {
				const IdString32 name(g->materials[range.material_index].c_str());
				source = mm.find_material(name);
				KV_ASSERT_TEXT(source, "mm.has_material(name)", "Material #ID[%08x] not in #ID[%016llx]",
				               name.id(), material.id());
			} else {
				KV_ASSERT_TEXT(false, "range.material_index < materials.size()",
				               "A batch range of #ID[%016llx]:#ID[%08x] names material %u of %u", unit.id(),
				               mesh.id(), range.material_index, g->materials.size());
			}
			// A range without a source still gets a default-made material, so copies and handles
			// stay one per batch range and in the same order.
			Material* copy = source ? _allocator.make_new<Material>(_allocator, *source, Material::INIT_IMMEDIATE)
			                        : _allocator.make_new<Material>(_allocator);
			_world_render_interface.create(*copy);
			e->materials.push_back(copy);
			handles.push_back(copy->render_handle);
		}
	}
	_mesh_database.push_back(e);
	if (RenderPackageStream* rps = stream(pwp::SET_MESH_DATABASE))
		pwp::set_mesh_database(*rps, prefix(), unit, mesh, material, e->mo, handles.size(), handles.begin());
}

// Drops every entry that draws one of the n given meshes. The meshes are compared by address alone
// and are not read.
void ParticleWorldImplementation::forget_meshes(const MeshObject* const* meshes, unsigned n)
{
	for (unsigned i = 0; i < _mesh_database.size();) {
		MeshDatabaseEntry* e = _mesh_database[i];
		bool gone = false;
		for (unsigned k = 0; k < n && !gone; ++k)
			gone = e->mo == meshes[k];
		if (!gone) {
			++i;
			continue;
		}
		// The render side's entry is replaced by one without a mesh before the
		// copies of its materials go.
		if (RenderPackageStream* rps = stream(pwp::SET_MESH_DATABASE))
			pwp::set_mesh_database(*rps, prefix(), e->unit, e->mesh, e->material, nullptr, 0, nullptr);
		destroy_mesh_database_entry(e);
		_mesh_database[i] = _mesh_database.back();
		_mesh_database.pop_back();
	}
}

// The entry owns its material copies but not the mesh object, which is left alone. The caller must
// take the pointer out of _mesh_database.
void ParticleWorldImplementation::destroy_mesh_database_entry(MeshDatabaseEntry* e)
{
	for (Material* m : e->materials) {
		_world_render_interface.destroy(*m);
		_allocator.make_delete(m);
	}
	_allocator.make_delete(e);
}

}  // namespace particle_world_internal
}  // namespace kelvaron
