/*
 * Owns the playing particle systems on the render side and steps them once a frame. Packages such
 * as creations and reloads act at once, while destroys, stops, moves and variables are queued by
 * id until the frame update. That update resolves links, retires systems, applies the queues, runs
 * one job over the systems, then gathers shadows and lights and publishes the particle counts.
 * `_playing`, `_states` and, after the job, `_culling_objects` share one index. Results for the
 * game side go out through the shared block, under its locks.
 */
#include "application/particle/render_particle_world_implementation.h"

#include "application/particle/cloud.h"
#include "application/particle/collision.h"
#include "application/particle/particle_system.h"
#include "application/particle/particle_system_resource.h"
#include "application/particle/particle_world_implementation.h"
#include "application/world/render_world.h"
#include "engine/material/render_material.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix4x4i.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"

#include <cstddef>
#include <cstring>

namespace kelvaron {

uint32_t RenderParticleWorld::TYPE = RenderObject::NOT_INITIALIZED;

RenderParticleWorld* RenderParticleWorld::make(Allocator& a, ParticleWorld& world)
{
	// The downcast is unchecked: `world` must be a ParticleWorldImplementation.
	return a.make_new<particle_world_internal::RenderParticleWorldImplementation>(
	    static_cast<particle_world_internal::ParticleWorldImplementation&>(world));
}

void RenderParticleWorld::destroy(Allocator& a, RenderParticleWorld* pw) { a.make_delete(pw); }

namespace particle_world_internal {

namespace render_particle_world_implementation_internal {

// The kernel's short path packs these two flags above the system's index, which leaves 30 bits for
// the index.
constexpr unsigned CASTS_SHADOWS_BIT = 0x80000000u;
constexpr unsigned HAS_LIGHTS_BIT = 0x40000000u;
constexpr unsigned char STATE_CASTS_SHADOWS = 1;
constexpr unsigned char STATE_HAS_LIGHTS = 2;
constexpr unsigned COUNTS_HEADER_BYTES = sizeof(particle_counts::Header);
constexpr unsigned COUNTS_SYSTEM_BYTES = sizeof(particle_counts::System);
// Bits of the filter of a frame's moved ids: 2 KiB, and exact while the ids
// playing are below this.
constexpr unsigned MOVE_FILTER_BITS = 16384;

// False means the id was certainly not moved; true may be a clash. Id 16385 tests bit 1 of word 0,
// the same as id 1, so the caller still has to look the id up.
bool in_move_filter(const uint64_t* filter, unsigned id)
{
	const unsigned bit = id % MOVE_FILTER_BITS;
	return (filter[bit / 64] >> (bit % 64)) & 1u;
}

// The culling record of a playing system; `id` is its index, with the flag
// bits where the caller wants them there. Written as whole 16-byte rows, the
// padding after the flag included, as a cleared record with its fields set.
void write_culling_object(const ParticleSystem& s, unsigned id, culling::Object& o)
{
	static_assert(offsetof(culling::Object, id) == offsetof(culling::Object, type) + 4 &&
	                  offsetof(culling::Object, visibility_flag) == offsetof(culling::Object, type) + 8 &&
	                  offsetof(culling::Object, type) + 16 == sizeof(culling::Object),
	              "the record's last row is its type, id, flag and padding");
	Vector4I min, max;
	s.aabb(min, max);
	set_to_identity_matrix(o.m);
	o.screen_extents_ndc = vector4i(0.0f, 0.0f, 0.0f, 0.0f);
	// Empty only when no axis has min below max; one axis with an extent keeps the box. The
	// negated comparisons make a NaN count as no extent.
	const bool empty = !(get_x(min) < get_x(max)) && !(get_y(min) < get_y(max)) && !(get_z(min) < get_z(max));
	uint32_t tail[4] = {ParticleSystem::TYPE, id, 0, 0};
	// An empty system still gets a record, so that indices stay in step with `_playing`, but as a
	// point at the origin with flag 0.
	if (empty) {
		const Vector4I origin = vector4i(0.0f, 0.0f, 0.0f, 1.0f);
		o.min = origin;
		o.max = origin;
	} else {
		o.min = min;
		o.max = max;
		tail[2] = s.disable_culling() ? culling::VISIBLE | culling::PASSED_CULLING | culling::ALWAYS_VISIBLE
		                              : culling::VISIBLE;
	}
	memcpy(&o.type, tail, sizeof(tail));
}

// A system's record and its clouds' counts in a counts table laid out as
// particle_counts::build lays it out; its particles.
unsigned write_counts(const ParticleSystem& s, char* record, char* cloud_counts)
{
	// Clouds of 5, 0 and 7 particles give three counts and a record with nc 3 and np 12; an empty
	// cloud keeps its slot.
	const Array<Cloud*>& clouds = s.clouds();
	const unsigned num_clouds = clouds.size();
	unsigned np = 0;
	for (unsigned c = 0; c < num_clouds; ++c) {
		const unsigned n = clouds[c]->n;
		np += n;
		memcpy(cloud_counts + 4ull * c, &n, sizeof(n));
	}
	const particle_counts::System r{s.id(), num_clouds, np};
	memcpy(record, &r, sizeof(r));
	return np;
}

uint8_t state_bits(const ParticleSystem& s)
{
	return static_cast<uint8_t>((s.casts_shadows() ? STATE_CASTS_SHADOWS : 0) | (s.has_lights() ? STATE_HAS_LIGHTS : 0));
}

// Copies the fixed part of a package. A variable tail is not copied with it, so the packages that
// have one are read through a pointer instead.
template <class T>
T payload(const RenderStatePackageHeader* p)
{
	T t;
	memcpy(static_cast<void*>(&t), p, sizeof(T));
	return t;
}

}  // namespace render_particle_world_implementation_internal

using namespace render_particle_world_implementation_internal;
namespace pwp = particle_world_packages;

// `_next_counts` takes its allocator from `_render_owned`, so `_render_owned` must be declared
// ahead of it: members are initialised in declaration order, whatever the order written here.
RenderParticleWorldImplementation::RenderParticleWorldImplementation(ParticleWorldImplementation& world)
    : _allocator("render_particle_world", memory_globals::default_allocator(), true), _playing(_allocator),
      _states(_allocator), _check_ended(false), _cloud_offsets_valid(true), _num_clouds(0), _num_flagged(0),
      _culling_objects(_allocator), _shadow_culling_objects(_allocator), _light_culling_objects(_allocator),
      _lights(_allocator), _destroying(_allocator), _to_destroy(_allocator), _to_stop_spawning(_allocator),
      _to_move(_allocator), _move_filter(_allocator), _frame_moves{nullptr, nullptr},
      _to_respawn(_allocator), _job_manager(world.job_manager()),
      _job("particle_world_job"), _links(_allocator), _destroyed_scene_graphs(_allocator), _set_variables(_allocator),
      _to_set_variables(_allocator), _render_world(nullptr), _render_owned(&world.render_owned()),
      _next_counts(_render_owned->allocator),
      _render_material_indices(_allocator), _mesh_database(_allocator),
      _collision_cache(make_collision_cache(_allocator))
{
	_job.set_kernel(&update_kernel);
	world.hand_over_render_owned();
}

// Systems go first: they were built with the mesh database, the collision cache and the results
// block, and do_destroy still appends their ids to that block.
RenderParticleWorldImplementation::~RenderParticleWorldImplementation()
{
	for (ParticleSystem* s : _playing)
		do_destroy(s);
	_playing.clear();
	_states.clear();
	for (ParticleSystem* s : _destroying)
		do_destroy(s);
	_destroying.clear();
	for (auto& entry : _render_material_indices)
		_allocator.make_delete(entry.second);
	_render_material_indices.clear();
	// Its memory comes from the block's allocator, so it has to be released before the block and
	// that allocator are freed.
	_next_counts.reset();
	RenderOwned::destroy(_render_owned);
	destroy_collision_cache(_allocator, *_collision_cache);
	for (RenderMeshDatabaseEntry* e : _mesh_database)
		_allocator.make_delete(e);
	_mesh_database.clear();
}

void RenderParticleWorldImplementation::dealloc_resources(RenderResourceContext* rrc)
{
	// Systems in `_destroying` are left out, since they gave their resources back when they left
	// `_playing`.
	for (ParticleSystem* s : _playing)
		s->dealloc_resources(rrc);
}

void RenderParticleWorldImplementation::set_render_world(RenderWorld& rw)
{
	_render_world = &rw;
	alloc_resources(nullptr);
}

void* RenderParticleWorldImplementation::lookup(unsigned handle) const
{
	return _render_world ? _render_world->lookup_object(handle) : nullptr;
}

ParticleSystem* RenderParticleWorldImplementation::find(unsigned id) const
{
	for (unsigned i = _playing.size(); i-- > 0;)
		if (_playing[i]->id() == id)
			return _playing[i];
	return nullptr;
}

const RenderMaterialIndex* RenderParticleWorldImplementation::material_index(unsigned id) const
{
	return _render_material_indices.has(id) ? _render_material_indices[id] : nullptr;
}

RenderSceneGraph::Handle* RenderParticleWorldImplementation::get_package_scene_handle(unsigned type,
                                                                                      RenderStatePackageHeader* header)
{
	if (type != pwp::LINK)
		return nullptr;
	// Points into the package itself, so what the caller writes there is what the LINK case later
	// reads.
	return reinterpret_cast<RenderSceneGraph::Handle*>(reinterpret_cast<char*>(header) +
	                                                   offsetof(pwp::LinkPackage, scene_handle));
}

// Applies one package. DESTROY, STOP_SPAWNING, MOVE and SET_VARIABLE only queue a request by id,
// without looking for the system; a request whose id is not playing at the next frame update is
// dropped there. An unknown type is ignored.
void RenderParticleWorldImplementation::update(unsigned type, const RenderStatePackageHeader* p,
                                               RenderResourceContext* rrc)
{
	switch (type) {
	case pwp::CREATE: {
		const auto c = payload<pwp::CreatePackage>(p);
		create(*c.resource, c.tm, c.id, c.name, rrc);
		break;
	}
	case pwp::RELOAD: {
		const auto r = payload<pwp::ReloadPackage>(p);
		reload(r.name, r.old_resource, rrc);
		break;
	}
	case pwp::DESTROY: _to_destroy.insert(payload<pwp::IdPackage>(p).id); break;
	case pwp::MOVE: {
		const auto m = payload<pwp::MovePackage>(p);
		move(m.id, m.tm);
		break;
	}
	case pwp::LINK: {
		const auto l = payload<pwp::LinkPackage>(p);
		link(l.id, l.scene_handle, l.local, static_cast<OrphanedPolicy>(l.orphaned_policy));
		break;
	}
	case pwp::CLONE_MATERIALS: clone_materials(reinterpret_cast<const pwp::CloneMaterialsPackage*>(p)); break;
	case pwp::SET_MESH_DATABASE: set_mesh_database(reinterpret_cast<const pwp::SetMeshDatabasePackage*>(p)); break;
	case pwp::STOP_SPAWNING: _to_stop_spawning.insert(payload<pwp::IdPackage>(p).id); break;
	case pwp::SET_VARIABLE: {
		const auto v = payload<pwp::SetVariablePackage>(p);
		set_variable(v.id, v.index, v.value);
		break;
	}
	case pwp::ADVANCE_TIME: {
		const auto a = payload<pwp::AdvanceTimePackage>(p);
		if (ParticleSystem* s = find(a.id)) {
			s->advance_time(a.t);
			// The system may have ended outside the job, whose count of ended systems then no
			// longer holds.
			_check_ended = true;
		}
		break;
	}
	case pwp::SET_COLLISION_PLANE: {
		const auto c = payload<pwp::SetCollisionPlanePackage>(p);
		// The cache is the world's: an answer is kept also when its system has ended.
		update_cache(*_collision_cache, c.pos, c.vel, c.qr);
		if (ParticleSystem* s = find(c.id))
			s->set_collision_plane(c.cloud, c.particle, c.particle_id, c.qr);
		break;
	}
	case pwp::SET_COLLISION_GRID: set_collision_grid(reinterpret_cast<const pwp::CollisionGridPackage*>(p)); break;
	case pwp::SET_CHANNEL: {
		const auto* c = reinterpret_cast<const pwp::SetChannelPackage*>(p);
		if (ParticleSystem* s = find(c->id))
			s->set_channel(c->cloud, c->channel, c->n, pwp::channel_values(c));
		break;
	}
	default: break;
	}
}

void RenderParticleWorldImplementation::create(const ParticleSystemResource& resource, const Matrix4x4& tm,
                                               unsigned id, IdString64 name, RenderResourceContext* rrc)
{
	// Materials cloned for this id have to arrive before this point, as the system is built with
	// the pointer found here; without them it is null.
	if (!_render_material_indices.has(id))
		_render_material_indices[id] = nullptr;
	RenderMaterialIndex* index = _render_material_indices[id];
	ParticleSystem* s = _allocator.make_new<ParticleSystem>(
	    _allocator, resource, tm, id, rrc, index, _render_world, _render_owned->external_events,
	    _render_owned->external_events_cs, _mesh_database, *_collision_cache, name);
	_playing.push_back(s);
	const uint8_t bits = state_bits(*s);
	// Pushed together with the system, so both arrays keep the same index. The bits are read once,
	// here; `_num_flagged` counts the systems with at least one, so a frame without them can skip
	// the gathering pass.
	_states.push_back(PlayingState{s->num_clouds(), 0, bits});
	_num_flagged += bits != 0;
	_cloud_offsets_valid = false;
	_check_ended |= s->done();
	// The id plays again, so update_links stops treating its link as waiting.
	_to_respawn.erase(id);
}

void RenderParticleWorldImplementation::reload(IdString64 name, const ParticleSystemResource* old_resource,
                                               RenderResourceContext* rrc)
{
	// `i` stays put after a removal, because remove_playing moves the last system into that slot
	// and it is still to be tested.
	for (unsigned i = 0; i < _playing.size();) {
		ParticleSystem* s = _playing[i];
		if (&s->resource() != old_resource) {
			++i;
			continue;
		}
		// A system already due for destruction is not reported for respawn, or it would come back
		// after its end was asked for.
		const bool destroying = _to_destroy.has(s->id());
		remove_playing(i);
		if (!destroying) {
			{
				// This scope ends before do_destroy takes destroyed_cs, as holding two of the
				// block's locks asserts.
				RenderOwned::Lock hold(_render_owned->respawn_cs);
				_render_owned->respawn.push_back(Respawn{s->id(), name, s->orientation()});
			}
			// Keeps the effect's link alive in update_links until `create` sees the id again.
			_to_respawn.insert(s->id());
		}
		s->dealloc_resources(rrc);
		do_destroy(s);
	}
}

// Fills slot i from the back in both arrays, which keeps their indices equal and works for the
// last slot too. The system is not deleted: that stays with the caller. The order of `_playing` is
// not kept.
void RenderParticleWorldImplementation::remove_playing(unsigned i)
{
	_num_flagged -= _states[i].bits != 0;
	_playing[i] = _playing.back();
	_playing.pop_back();
	_states[i] = _states.back();
	_states.pop_back();
	_cloud_offsets_valid = false;
}

void RenderParticleWorldImplementation::do_destroy(ParticleSystem* s)
{
	// Read first, because `s` is gone when the id is needed. The system is deleted before the
	// material index it was given at creation. The caller must hold none of the block's locks.
	const unsigned id = s->id();
	_allocator.make_delete(s);
	if (_render_material_indices.has(id)) {
		_allocator.make_delete(_render_material_indices[id]);
		_render_material_indices.erase(id);
	}
	RenderOwned::Lock hold(_render_owned->destroyed_cs);
	_render_owned->destroyed.push_back(id);
}

// Only notes the address: the next update_links compares it with the graphs of the links and does
// not read through it.
void RenderParticleWorldImplementation::destroyed_scene_graph(RenderSceneGraph* g) { _destroyed_scene_graphs.insert(g); }

void RenderParticleWorldImplementation::move(unsigned id, const Matrix4x4& tm) { _to_move[id] = tm; }

void RenderParticleWorldImplementation::link(unsigned id, const RenderSceneGraph::Handle& handle,
                                             const Matrix4x4& local, OrphanedPolicy policy)
{
	// A second link of an effect moves it: a system has one pose, and the
	// first link, wherever it stood in the list, would go on setting it.
	for (Link& l : _links)
		if (l.id == id) {
			l = Link{id, handle, local, policy, false};
			return;
		}
	_links.push_back(Link{id, handle, local, policy, false});
}

// Keeps the requests of all ids in one array, chained per id through `next`. Two values for id 7
// in an empty array: the first goes to slot 0 with next 0xFFFFFFFF, the second to slot 1 with next
// 0, and `_to_set_variables[7]` ends as 1. The update walks from slot 1 to slot 0.
void RenderParticleWorldImplementation::set_variable(unsigned id, unsigned index, const Vector3& value)
{
	const unsigned head = _to_set_variables.has(id) ? _to_set_variables[id] : 0xFFFFFFFFu;
	_set_variables.push_back(SetVariable{index, value, head});
	_to_set_variables[id] = _set_variables.size() - 1;
}

void RenderParticleWorldImplementation::clone_materials(const pwp::CloneMaterialsPackage* p)
{
	KV_ASSERT_TEXT(!_render_material_indices.has(p->id) || !_render_material_indices[p->id],
	               "!_render_material_indices.has(p.id)", "");
	// An id that already has an index keeps it, since a system may have been built with that
	// pointer.
	if (_render_material_indices.has(p->id) && _render_material_indices[p->id])
		return;
	RenderMaterialIndex* index = _allocator.make_new<RenderMaterialIndex>(_allocator);
	index->reserve(p->num_materials);
	const pwp::ClonedMaterial* pairs = pwp::cloned_materials(p);
	for (unsigned i = 0; i < p->num_materials; ++i) {
		pwp::ClonedMaterial cm;
		memcpy(&cm, pairs + i, sizeof(cm));
		index->insert(cm.name_id, static_cast<RenderMaterial*>(lookup(cm.material)));
	}
	// The pairs arrive in ascending name order.
	index->sort();
	_render_material_indices[p->id] = index;
}

void RenderParticleWorldImplementation::set_collision_grid(const pwp::CollisionGridPackage* p)
{
	// The address only names the grid: heights are written only into a grid
	// of that size that a playing system made there, never into memory a
	// system freed since it asked.
	for (ParticleSystem* s : _playing) {
		CollisionGrid* g = s->collision_grid_at(p->grid, p->cells);
		if (!g)
			continue;
		const float* heights = pwp::grid_heights(p);
		for (unsigned i = 0, n = p->cells * p->cells; i < n; ++i) {
			float h;
			memcpy(&h, heights + i, sizeof(h));
			collision_grid::set_height(*g, i, h);
		}
		// At most one grid takes the heights; when no playing system owns it, the package has no
		// effect.
		return;
	}
}

// Unit, mesh and material together are the key. An older entry with the same key is deleted first,
// so the list holds at most one for each key; the last entry fills its slot, so order is not kept.
void RenderParticleWorldImplementation::set_mesh_database(const pwp::SetMeshDatabasePackage* p)
{
	for (unsigned i = 0; i < _mesh_database.size(); ++i) {
		RenderMeshDatabaseEntry* e = _mesh_database[i];
		if (e->unit == p->unit && e->mesh == p->mesh && e->material == p->material) {
			_allocator.make_delete(e);
			_mesh_database[i] = _mesh_database.back();
			_mesh_database.pop_back();
			break;
		}
	}
	RenderMeshDatabaseEntry* e = _allocator.make_new<RenderMeshDatabaseEntry>(_allocator);
	e->unit = p->unit;
	e->mesh = p->mesh;
	e->material = p->material;
	e->mesh_object = p->mesh_object;
	const unsigned* handles = pwp::mesh_material_handles(p);
	for (unsigned i = 0; i < p->num_materials; ++i) {
		unsigned h;
		memcpy(&h, handles + i, sizeof(h));
		e->materials.push_back(static_cast<const RenderMaterial*>(lookup(h)));
	}
	_mesh_database.push_back(e);
}

// Works in two passes: the first drops links that are finished or orphaned, the second poses the
// systems of those left. Destroyed graphs have to be weeded out first, because the second pass
// reads world matrices through the graph pointers.
void RenderParticleWorldImplementation::update_links()
{
	if (_links.empty()) {
		// Cleared even without links: an address kept here could match a later graph made at the
		// same place.
		_destroyed_scene_graphs.clear();
		return;
	}
	HashMap<unsigned, ParticleSystem*> systems(_allocator);
	for (ParticleSystem* s : _playing)
		systems[s->id()] = s;
	for (unsigned i = 0; i < _links.size();) {
		Link& l = _links[i];
		if (_to_respawn.has(l.id)) {
			// The effect waits to be made again, so its link is kept. A graph that goes meanwhile
			// is marked on the link, because the list of destroyed graphs is emptied each frame;
			// the policy then applies once the system plays again.
			l.orphaned |= _destroyed_scene_graphs.has(l.handle.scene_graph());
			++i;
			continue;
		}
		const bool playing = systems.has(l.id);
		const bool orphaned = l.orphaned || _destroyed_scene_graphs.has(l.handle.scene_graph());
		// The policy applies only to a playing system. A destroy queued here is carried out by the
		// same update, which calls this function before it looks at its queues. UNLINK_ORPHAN
		// leaves the system playing.
		if (playing && orphaned) {
			ParticleSystem* s = systems[l.id];
			s->set_bones(nullptr, 0);
			if (l.orphaned_policy == pwp::STOP_SPAWNING_ORPHAN) {
				s->stop_emitting();
				_check_ended = true;
			} else if (l.orphaned_policy == pwp::DESTROY_ORPHAN)
				_to_destroy.insert(l.id);
		}
		// A link whose id is neither playing nor waiting for a respawn is dropped for good, so the
		// effect has to be created before the update that first sees its link.
		if (!playing || orphaned || !l.handle.scene_graph()) {
			_links[i] = _links.back();
			_links.pop_back();
			continue;
		}
		++i;
	}
	_destroyed_scene_graphs.clear();
	for (Link& l : _links) {
		if (_to_respawn.has(l.id) || !systems.has(l.id))
			continue;
		const RenderSceneGraph* g = l.handle.scene_graph();
		const Vector<Matrix4x4>& world_matrices = g->world_matrices();
		// An index outside the graph leaves the pose and bones as they were and keeps the link for
		// a later frame.
		if (l.handle.index() < 0 || static_cast<unsigned>(l.handle.index()) >= world_matrices.size())
			continue;
		ParticleSystem* s = systems[l.id];
		s->set_orientation(l.local * world_matrices[l.handle.index()]);
		s->set_bones(world_matrices.begin(), world_matrices.size());
	}
}

void RenderParticleWorldImplementation::update(float dt, RenderResourceContext* rrc)
{
	Profile profile("RenderParticleWorld::update");
	update_links();
	// These left `_playing` in an earlier update, which gave their resources back; only now are
	// they deleted and their ids reported.
	for (ParticleSystem* s : _destroying)
		do_destroy(s);
	_destroying.clear();

	// Most frames ask nothing of most systems.
	const bool requests = !_to_destroy.empty() || !_to_stop_spawning.empty() || !_to_move.empty() ||
	                      !_to_set_variables.empty();
	// A system's done() changes only in its update and in stop_emitting: the
	// job's count of ended systems holds unless something else updated or
	// stopped one since. Then a frame that only moves systems needs no walk:
	// the job moves each just before its update, as the walk would have.
	const bool walk = _check_ended || !_to_destroy.empty() || !_to_stop_spawning.empty() || !_to_set_variables.empty();
	for (unsigned i = 0; walk && i < _playing.size();) {
		ParticleSystem* s = _playing[i];
		const unsigned id = s->id();
		if (!requests && !s->done()) {
			++i;
			continue;
		}
		// A destroy wins over a stop, move or variable for the same id. Slot i is then tested
		// again, as it holds another system.
		if (_to_destroy.has(id) || s->done()) {
			remove_playing(i);
			s->dealloc_resources(rrc);
			_destroying.push_back(s);
			continue;
		}
		// If this ends the system, the job still counts it as ended, and the next update walks the
		// list and removes it.
		if (_to_stop_spawning.has(id))
			s->stop_emitting();
		if (_to_move.has(id))
			s->move(_to_move[id]);
		// Latest first, so the first value set in the frame is the one that stays.
		for (unsigned k = _to_set_variables.has(id) ? _to_set_variables[id] : 0xFFFFFFFFu; k != 0xFFFFFFFFu;
		     k = _set_variables[k].next) {
			const SetVariable& v = _set_variables[k];
			if (v.index < s->resource().num_variables)
				s->set_variable(v.index, v.value);
			else
				logging::warning("ParticleWorld", "Variable index %u is out of range for particle effect #ID[%016llx]",
				                 v.index, s->name().id());
		}
		++i;
	}
	_to_destroy.clear();
	_to_stop_spawning.clear();
	// Without a walk the moves are not applied yet and must last until the job has read them;
	// after a walk they go, so that none is applied twice.
	if (walk)
		_to_move.clear();
	_to_set_variables.clear();
	_set_variables.clear();

	const unsigned n = _playing.size();
	// A running sum gives the place of each system's first cloud in the table: 2, 1 and 4 clouds
	// give offsets 0, 2 and 3 and a total of 7. Creating or removing a system makes it stale.
	if (!_cloud_offsets_valid) {
		_num_clouds = 0;
		for (PlayingState& st : _states) {
			st.cloud_offset = _num_clouds;
			_num_clouds += st.num_clouds;
		}
		_cloud_offsets_valid = true;
	}
	// For those 3 systems and 7 clouds this is 12 + 36 + 28 = 76 bytes. The size has to be final
	// before the job is given the pointer.
	_next_counts.resize(COUNTS_HEADER_BYTES + COUNTS_SYSTEM_BYTES * n + 4 * _num_clouds);
	_totals.ended.store(0, std::memory_order_relaxed);
	_totals.particles.store(0, std::memory_order_relaxed);
	_culling_objects.resize(n);
	// These slot numbers must match the ones update_kernel reads; it writes counts only when more
	// than six streams are bound.
	_job.set_count(n);
	_job.set_input(0, _playing.begin(), n);
	_job.set_inline_constant(1, dt);
	_job.set_output(2, _culling_objects.begin(), n);
	_job.set_input(3, _states.begin(), n);
	_job.set_inline_constant(4, _next_counts.begin());
	_job.set_inline_constant(5, n);
	_job.set_inline_constant(6, &_totals);
	if (!_to_move.empty()) {
		// Built only when moves are left for the job. Id 200 sets bit 8 of word 3.
		_move_filter.resize(MOVE_FILTER_BITS / 64);
		memset(_move_filter.begin(), 0, MOVE_FILTER_BITS / 8);
		for (const auto& entry : _to_move) {
			const unsigned bit = entry.first % MOVE_FILTER_BITS;
			_move_filter[bit / 64] |= uint64_t(1) << (bit % 64);
		}
	}
	_frame_moves = FrameMoves{&_to_move, _move_filter.begin()};
	_job.set_inline_constant(7, _to_move.empty() ? nullptr : &_frame_moves);
	_job_manager.wait(_job_manager.run_job(_job, default_slice_settings()));
	_to_move.clear();
	// Read after the wait, so the slices have all added their share. Nonzero makes the next update
	// walk the list to remove the ended systems.
	_check_ended = _totals.ended.load(std::memory_order_relaxed) != 0;

	_shadow_culling_objects.clear();
	_lights.clear();
	// Runs after the job, as it appends to shared arrays and copies shadow records the job has
	// just written. Skipped when no playing system carries a bit.
	for (unsigned i = 0; _num_flagged != 0 && i < n; ++i) {
		const unsigned char bits = _states[i].bits;
		if (bits & STATE_CASTS_SHADOWS)
			_shadow_culling_objects.push_back(_culling_objects[i]);
		if (bits & STATE_HAS_LIGHTS)
			_playing[i]->write_lights(_lights);
	}

	_light_culling_objects.resize(_lights.size());
	for (unsigned j = 0; j < _lights.size(); ++j) {
		culling::Object& o = _light_culling_objects[j];
		memset(static_cast<void*>(&o), 0, sizeof(o));
		o.m = matrix4x4i(_lights[j].world());
		RenderLight::bounding_box_from_light_data(&o.min, &o.max, _lights[j].light_data());
		o.type = RenderParticleWorld::TYPE;
		// The record's id is the light's index in `_lights`, so the two arrays must be rebuilt
		// together.
		o.id = j;
		o.visibility_flag = culling::VISIBLE;
	}
	publish_counts();
}

// Handles one slice of the systems. A system's culling record, count record and run of cloud
// counts belong to its slice alone, so writing them needs no lock; the frame totals are shared and
// therefore atomic.
void RenderParticleWorldImplementation::update_kernel(KernelWorkload wl)
{
	ParticleSystem* const* systems = wl.input<ParticleSystem*>(0);
	const float dt = wl.inline_constant<float>(1);
	culling::Object* out = wl.output<culling::Object>(2);
	if (!systems || !out)
		return;
	const PlayingState* states = wl.num_streams() > 6 ? wl.input<PlayingState>(3) : nullptr;
	char* counts = states ? wl.inline_constant<char*>(4) : nullptr;
	const unsigned num_systems = states ? wl.inline_constant<unsigned>(5) : 0;
	FrameTotals* totals = states ? wl.inline_constant<FrameTotals*>(6) : nullptr;
	const FrameMoves* moves = wl.num_streams() > 7 ? wl.inline_constant<const FrameMoves*>(7) : nullptr;
	const unsigned offset = wl.offset();
	// One scratch for the events of every system of the chunk.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<char> events(ta);
	// Without the count streams the systems are still updated and given culling records, but
	// neither moved nor counted. The flag bits go into the record's id here, as no PlayingState
	// carries them.
	if (!states || !counts || !totals) {
		for (unsigned i = 0; i < wl.count(); ++i) {
			ParticleSystem& s = *systems[i];
			if (dt > 0.0f)
				s.update(dt, events);
			write_culling_object(s,
			                     (offset + i) | (s.casts_shadows() ? CASTS_SHADOWS_BIT : 0u) |
			                         (s.has_lights() ? HAS_LIGHTS_BIT : 0u),
			                     out[i]);
		}
		return;
	}
	// `offset` is the slice's first index in the whole list. With offset 2 of 3 systems, the first
	// record lies at 12 + 24 = 36 and the cloud counts start at 12 + 36 = 48.
	char* record = counts + COUNTS_HEADER_BYTES + uint64_t(COUNTS_SYSTEM_BYTES) * offset;
	char* cloud_counts = counts + COUNTS_HEADER_BYTES + uint64_t(COUNTS_SYSTEM_BYTES) * num_systems;
	unsigned ended = 0, particles = 0;
	for (unsigned i = 0, count = wl.count(); i < count; ++i, record += COUNTS_SYSTEM_BYTES) {
		ParticleSystem& s = *systems[i];
		if (moves && in_move_filter(moves->filter, s.id())) {
			const unsigned k = moves->moves->find_or_fail(s.id());
			if (k != Moves::END_OF_LIST)
				s.move(moves->moves->bucket_value(k).second);
		}
		// A dt of 0 does not step the system, but its record and counts are still written, since
		// both tables are filled anew each frame.
		if (dt > 0.0f)
			s.update(dt, events);
		write_culling_object(s, offset + i, out[i]);
		ended += s.done();
		particles += write_counts(s, record, cloud_counts + 4ull * states[i].cloud_offset);
	}
	// Summed locally and added once, so that slices seldom meet on the shared counters.
	totals->ended.fetch_add(ended, std::memory_order_relaxed);
	totals->particles.fetch_add(particles, std::memory_order_relaxed);
}

// Completes the table with its header, which the job leaves out, and swaps it in under the lock,
// so a reader holding that lock sees one whole frame's counts. `_next_counts` gets the previous
// table back and is resized for the next frame.
void RenderParticleWorldImplementation::publish_counts()
{
	const particle_counts::Header h{_playing.size(), _num_clouds, _totals.particles.load(std::memory_order_relaxed)};
	memcpy(_next_counts.begin(), &h, sizeof(h));
	RenderOwned::Lock hold(_render_owned->particle_counts_cs);
	_render_owned->particle_counts.swap(_next_counts);
}

void RenderParticleWorldImplementation::debug_draw(LineObject& lines)
{
	Profile profile("RenderParticleWorld::debug_draw");
	if (!particle_global::debug_drawing())
		return;
	for (ParticleSystem* s : _playing)
		s->debug_draw(lines);
}

// A view into the member array, not a copy: the next update may resize the array, so do not keep
// it across one.
ParticleCullingObjects RenderParticleWorldImplementation::culling_objects() const
{
	return {_culling_objects.begin(), _culling_objects.size()};
}

ParticleCullingObjects RenderParticleWorldImplementation::shadow_culling_objects() const
{
	return {_shadow_culling_objects.begin(), _shadow_culling_objects.size()};
}

ParticleCullingObjects RenderParticleWorldImplementation::light_culling_objects() const
{
	return {_light_culling_objects.begin(), _light_culling_objects.size()};
}

}  // namespace particle_world_internal
}  // namespace kelvaron
