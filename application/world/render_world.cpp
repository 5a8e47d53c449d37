/*
 * Builds and tears down the render-side world and applies the state packages the main thread
 * recorded for it. A frame enters through update, which runs a stream set's create, update and
 * destroy packages in that order, the middle group inside a job that is waited for. Each package
 * ends in apply_package, which turns its handle into a slot through _object_lut and picks the code
 * for the object's kind. Scene-graph packages also refresh the culling lists and note their slot
 * in _updated_scene_graphs, which update_last_world_matrices later empties. Stream sets come from
 * a locked pool and go back to it with release_srs.
 */
#include "application/world/render_world.h"

#include "application/gui/render_gui.h"
#include "application/particle/render_particle_world.h"
#include "application/rendering/lod_object.h"
#include "application/rendering/render_lod_object.h"
#include "application/terrain/render_terrain_object.h"
#include "application/terrain/terrain_object.h"
#include "application/world/render_plug_interface.h"
#include "engine/culling/frustum_culling.h"
#include "engine/scene/renderable.h"
#include "engine/renderer/viewport.h"
#include "engine/material/render_material.h"
#include "engine/scene/line_object.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_light.h"
#include "engine/scene/render_line_object_drawer.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/thread/job_manager.h"

#include <cstring>

namespace kelvaron {

// The constructor passes on the value TYPE holds at that moment, and apply_package compares
// package types with these, so both need their real values before a world is made.
uint32_t RenderWorld::TYPE = RenderObject::NOT_INITIALIZED;
uint32_t RenderPlugInterface::TYPE = RenderObject::NOT_INITIALIZED;

// Declared ahead of its definition because the constructor takes its address.
void render_world_update_state_kernel(KernelWorkload workload);

namespace render_world_internal {

// Inline constant 1 of the update job: the world; the other streams hold one
// entry for the job's single chunk.
enum UpdateStateStreams : unsigned { STREAMS = 0, WORLD = 1, RRCS = 2, RCS = 3, SCENE_GRAPH_LISTS = 4 };

}  // namespace render_world_internal

using namespace render_world_internal;

// The containers and the stream allocator are built on _allocator, so it has to stay declared
// before them in the class: members are constructed in declaration order and destroyed in reverse.
RenderWorld::RenderWorld(Allocator& a, ShaderManager& shader_manager, JobManager& job_manager, ResourceManager&)
    : RenderObject(TYPE), _allocator("RenderWorld", a, true), _dt(0.0f), _time(0.0f), _world_render_interface(nullptr),
      _job_manager(job_manager), _shader_manager(shader_manager), _objects(_allocator), _object_types(_allocator),
      _object_lut(_allocator), _updated_scene_graphs(_allocator), _cullable_objects(_allocator),
      _cullable_shadow_casters(_allocator), _occluders(_allocator), _non_cullable_objects(_allocator),
      _non_cullable_shadow_casters(_allocator), _visible_objects(_allocator), _guis(_allocator), _cullable_lights(_allocator),
      _visible_lights(_allocator), _vfc_kernel(&culling::vfc_kernel), _state_reflection_streams(_allocator), _unused_reflection_streams(_allocator),
      _state_reflection_allocator("state_reflection", _allocator, true), _render_job("render_job"),
      _update_state_job("update_state_job"), _line_object_drawer(nullptr), _frame_lines(nullptr), _permanent_lines(nullptr), _renders(0)
{
	// ObjectLookup only forwards to its world; without this pointer each lookup made through it
	// would dereference null.
	_object_lookup.world = this;
	_update_state_job.set_kernel(&render_world_update_state_kernel);
	// The drawer of the world's own debug lines binds its shader here, on the
	// thread that makes the world, so that data without the line shader is
	// reported there and then rather than whenever the render thread gets to
	// the world; its device objects and lines come with setup.
	_line_object_drawer = _allocator.make_new<RenderLineObjectDrawer>(_allocator, false, 0.0f, &_shader_manager);
}

// Deletes what is still in the object table, then the streams, then the line drawer. The memory of
// all three goes back through _allocator, which as a member outlives this body.
RenderWorld::~RenderWorld()
{
	// The two tables are parallel: slot i of one describes slot i of the other, and the loop below
	// indexes both with the same counter.
	KV_ASSERT_TEXT(_object_types.size() == _objects.size(), "_object_types.size() == _objects.size()", "");
	for (uint32_t i = 0; i < _objects.size(); ++i) {
		// A destroyed object leaves a null behind, as slots are not reused.
		if (!_objects[i])
			continue;
		if (_object_types[i] == RenderPlugInterface::TYPE) {
			// The world goes without a destruction pass: resources were released
			// with the render resource contexts already, the plug only lets go.
			RenderPlug* plug = static_cast<RenderPlug*>(_objects[i]);
			// The plug's own data goes first, while the record that holds both the function and
			// the user_data pointer still exists.
			if (plug->plug_interface.destroy)
				plug->plug_interface.destroy(plug->user_data, &_allocator);
			_allocator.make_delete(plug);
		} else {
			// The table stores void*, so the recorded kind is what tells which type to delete.
			delete_object(_object_types[i], _objects[i]);
		}
	}
	// This list holds every stream new_srs ever made, idle ones included.
	// _unused_reflection_streams merely points at some of them, so deleting through it as well
	// would free those twice.
	for (StateReflectionStream* srs : _state_reflection_streams)
		_allocator.make_delete(srs);
	// A world set up but never shut down: its drawer's device objects went
	// with the device; the drawer deletes the two line objects it still holds.
	_allocator.make_delete(_line_object_drawer);
}

void RenderWorld::setup(RenderResourceContext* rrc)
{
	// The null device hands out no resource contexts: no device objects then.
	if (rrc)
		_line_object_drawer->alloc_resources(rrc);
	// The line objects are made even without a resource context, so a non-null _frame_lines marks
	// a world that has been set up.
	_frame_lines = _line_object_drawer->new_line_object();
	_permanent_lines = _line_object_drawer->new_line_object();
}

void RenderWorld::shutdown(RenderResourceContext* rrc)
{
	// Null means setup never ran or shutdown already did, so a second call ends here.
	if (!_frame_lines)
		return;
	// Both lines go back to the drawer before it gives up its device objects.
	_line_object_drawer->release_line_object(*_frame_lines);
	_line_object_drawer->release_line_object(*_permanent_lines);
	// Clearing the pointers re-arms the test above and keeps frame_lines() and permanent_lines()
	// from returning released objects.
	_frame_lines = nullptr;
	_permanent_lines = nullptr;
	if (rrc)
		_line_object_drawer->dealloc_resources(rrc);
}

// --- streams -------------------------------------------------------------------

StateReflectionStream* RenderWorld::new_srs()
{
	// The lock covers the creation path too, since _state_reflection_streams grows there and any
	// thread may call this.
	CriticalSectionHolder hold(_srs_cs);
	if (!_unused_reflection_streams.empty()) {
		// The stream released last is handed out first. New ones are made only when the pool is
		// empty, so their number settles at the most ever in use at once.
		StateReflectionStream* srs = _unused_reflection_streams.back();
		_unused_reflection_streams.pop_back();
		return srs;
	}
	StateReflectionStream* srs = _allocator.make_new<StateReflectionStream>(_state_reflection_allocator);
	srs->set_object_allocator(&_allocator);
	// Recorded once, at creation, for the destructor; release_srs must not add it here again.
	_state_reflection_streams.push_back(srs);
	return srs;
}

void RenderWorld::release_srs(StateReflectionStream* srs)
{
	// Reset happens before the stream enters the pool: until then the caller alone holds it, so no
	// lock is needed, and new_srs can hand it out without resetting it.
	srs->reset();
	CriticalSectionHolder hold(_srs_cs);
	_unused_reflection_streams.push_back(srs);
}

// --- lookups -------------------------------------------------------------------

void* RenderWorld::ObjectLookup::lookup_object(Handle handle) { return world->lookup_object(handle); }

unsigned RenderWorld::ObjectLookup::lookup_id(Handle handle) { return world->lookup_id(handle); }

// Translates a render handle into a slot of the object table. Each check is written twice because
// an assert may return: the plain test then yields 0xFFFFFFFF instead of reading past the table.
uint32_t RenderWorld::lookup_id(uint32_t handle)
{
	KV_ASSERT_TEXT(handle != RenderStateObject::NOT_INITIALIZED, "handle != NOT_INITIALIZED", "Handle not initialized");
	if (handle == RenderStateObject::NOT_INITIALIZED)
		return 0xFFFFFFFFu;
	KV_ASSERT_TEXT(handle < _object_lut.size(), "handle < _object_lut.size()", "Invalid handle %u", handle);
	if (handle >= _object_lut.size())
		return 0xFFFFFFFFu;
	return _object_lut[handle];
}

void* RenderWorld::lookup_object(uint32_t handle)
{
	const uint32_t slot = lookup_id(handle);
	// The bound test also catches the failure value. With _object_lut[7] == 3 handle 7 gives
	// _objects[3], while a bad handle gives 0xFFFFFFFF, which is not below the size, and so null.
	return slot < _objects.size() ? _objects[slot] : nullptr;
}

void RenderWorld::patch_scene_graph_handle(RenderSceneGraph::Handle& handle)
{
	// Replaces the handle number with the pointer behind it, null if the object is gone. The
	// handle must name a scene graph, as the kind is not compared here.
	handle.set_scene_graph(static_cast<RenderSceneGraph*>(lookup_object(handle.scene_graph_handle())));
}

void RenderWorld::refresh_shader_templates(ShaderManager& sm)
{
	for (uint32_t i = 0; i < _objects.size(); ++i)
		if (_objects[i] && _object_types[i] == RenderMaterial::TYPE)
			static_cast<RenderMaterial*>(_objects[i])->refresh_shader_template(sm);
}

void RenderWorld::flush_guis()
{
	for (RenderGui* gui : _guis)
		gui->flush();
}

void RenderWorld::update_last_world_matrices()
{
	// A slot appears once per package applied, so it can repeat, and its object may have been
	// destroyed later in the same frame, hence the null test. As slots are not reused, a non-null
	// entry is still the scene graph that was noted.
	for (uint32_t slot : _updated_scene_graphs)
		if (_objects[slot])
			static_cast<RenderSceneGraph*>(_objects[slot])->update_last_world_matrices();
	_updated_scene_graphs.resize(0);
}

// --- applying state --------------------------------------------------------------

void RenderWorld::update(float time, float dt, StateReflectionStream* srs, Array<RenderResourceContext*>& rrcs,
                         Array<RenderContext*>& rcs)
{
	_time = time;
	_dt = dt;
	// State goes first, so that the particle world and the GUI pass below work on what this
	// frame's packages left.
	update_state(srs, rrcs, rcs);
	// Systems that end release their buffers through the frame's first context.
	if (_particle_world)
		_particle_world->update(dt, rrcs[0]);
	// Objects removed from GUIs this frame leave holes that one pass closes.
	for (RenderGui* gui : _guis)
		gui->compact();
}

void RenderWorld::update_state(StateReflectionStream* srs, Array<RenderResourceContext*>& rrcs,
                               Array<RenderContext*>& rcs)
{
	RenderResourceContext* rrc = rrcs[0];
	RenderContext* rc = rcs[0];
	// Creations run here on the calling thread and finish before the job starts, so updates in the
	// same frame can find the new objects.
	update_state(srs->create_package_stream(), rrc, rc, &_updated_scene_graphs);
	{
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		const unsigned n = srs->n_active_streams();
		Array<RenderPackageStream*> streams(ta);
		Array<Array<uint32_t>*> lists(ta);
		for (unsigned i = 0; i < n; ++i) {
			streams.push_back(&srs->render_package_stream(i));
			// The Array object lives in temporary memory, but its elements come from _allocator
			// and are added while the job runs.
			lists.push_back(ta.make_new<Array<uint32_t>>(_allocator));
		}
		_update_state_job.set_input(STREAMS, streams.begin(), n);
		_update_state_job.set_inline_constant(WORLD, this);
		_update_state_job.set_input(RRCS, rrcs.begin(), rrcs.size());
		_update_state_job.set_input(RCS, rcs.begin(), rcs.size());
		_update_state_job.set_input(SCENE_GRAPH_LISTS, lists.begin(), n);
		_update_state_job.set_count(n);
		// The wait is required: the job reads the pointer arrays above, which end with this scope.
		_job_manager.wait(_job_manager.run_job(_update_state_job, slice_settings(1, 0, 1)));
		// The kernel fills only the first list. With three active streams lists[0] holds all the
		// slots and the other two add nothing, but each still has to be deleted.
		for (Array<uint32_t>* list : lists) {
			for (uint32_t slot : *list)
				_updated_scene_graphs.push_back(slot);
			ta.make_delete(list);
		}
	}
	// Destructions come last, so an update addressed to an object that dies this frame still finds
	// it in its slot.
	update_state(srs->destroy_package_stream(), rrc, rc, &_updated_scene_graphs);
}

// One chunk covers every update stream: the streams are applied in order with
// the first contexts and the first scene-graph list of the chunk.
void render_world_update_state_kernel(KernelWorkload workload)
{
	RenderPackageStream* const* streams = workload.input<RenderPackageStream*>(STREAMS);
	RenderWorld* world = workload.inline_constant<RenderWorld*>(WORLD);
	RenderResourceContext* const* rrcs = workload.input<RenderResourceContext*>(RRCS);
	RenderContext* const* rcs = workload.input<RenderContext*>(RCS);
	Array<uint32_t>* const* lists = workload.input<Array<uint32_t>*>(SCENE_GRAPH_LISTS);
	if (!streams || !world || !rrcs || !rcs || !lists)
		return;
	for (unsigned i = 0; i < workload.count(); ++i)
		world->update_state(*streams[i], rrcs[0], rcs[0], lists[0]);
}

void RenderWorld::update_state(RenderPackageStream& rps, RenderResourceContext* rrc, RenderContext* rc,
                               Array<uint32_t>* updated_scene_graphs)
{
	// Reading starts at the first message, wherever the read position was left.
	rps.reset_read_head();
	RenderPackageStream::MessageHeader* header;
	void* data;
	// Two types travel with a message: the header's type says what to do, the package's
	// object_type says which kind of object it is for.
	while (rps.get_message(&header, &data))
		apply_package(header->type, static_cast<const RenderStatePackageHeader*>(data), rrc, rc, updated_scene_graphs);
}

void RenderWorld::set_visibility_by_mask(uint32_t slot, const RenderStatePackageHeader* package, uint32_t flags)
{
	uint32_t mask;
	uint8_t visible;
	// The fields are copied out by byte offset, so one function serves the packages of several
	// kinds as long as they share this layout.
	memcpy(&mask, reinterpret_cast<const char*>(package) + 8, sizeof(mask));
	memcpy(&visible, reinterpret_cast<const char*>(package) + 12, sizeof(visible));
	// Only the lists the object joined: its flags decided them at creation.
	mask &= flags;
	// Only the lowest bit counts: a byte of 3 shows the object, a byte of 2 hides it.
	const bool v = visible & 1;
	if (mask & renderable::VIEWPORT_VISIBLE)
		_cullable_objects.set_visibility(slot, v);
	if (mask & renderable::SHADOW_CASTER)
		_cullable_shadow_casters.set_visibility(slot, v);
	if (mask & renderable::OCCLUDER)
		_occluders.set_visibility(slot, v);
}

void RenderWorld::apply_package(uint32_t type, const RenderStatePackageHeader* package, RenderResourceContext* rrc,
                                RenderContext* rc, Array<uint32_t>* updated_scene_graphs)
{
	const uint32_t object_type = package->object_type;
	// Packages for the world itself are handled before lookup_id, which asserts on handles past
	// the table, as the handle of an object yet to be created can be. Message types other than the
	// two below are dropped.
	if (object_type == TYPE) {
		const auto* omp = reinterpret_cast<const WorldRenderInterface::ObjectManagementPackage*>(package);
		if (type == WorldRenderInterface::CREATE)
			create_object(omp, rrc);
		else if (type == WorldRenderInterface::DESTROY)
			destroy_object(omp, rrc);
		return;
	}
	const uint32_t slot = lookup_id(package->handle);
	// A package for a kind whose render side stands in as a placeholder (or
	// for a slot of another kind) has nobody to apply it.
	if (slot >= _objects.size() || !_objects[slot] || _object_types[slot] != object_type)
		return;
	void* object = _objects[slot];
	if (object_type == RenderSceneGraph::TYPE) {
		auto* rsg = static_cast<RenderSceneGraph*>(object);
		// The node takes the package first, because the four lists below are then updated from the
		// node.
		rsg->update(reinterpret_cast<const render_scene_graph::UpdatePackage*>(package));
		if (updated_scene_graphs)
			updated_scene_graphs->push_back(slot);
		// These calls pass the node's handle, whereas set_visibility takes the object's slot; the
		// two numbers are not interchangeable.
		_cullable_objects.update(package->handle, rsg);
		_cullable_shadow_casters.update(package->handle, rsg);
		_cullable_lights.update(package->handle, rsg);
		_occluders.update(package->handle, rsg);
	} else if (object_type == RenderMaterial::TYPE) {
		static_cast<RenderMaterial*>(object)->update(type, package, _shader_manager);
	} else if (object_type == RenderMeshObject::TYPE) {
		apply_mesh_package(static_cast<RenderMeshObject*>(object), slot, type, package);
	} else if (object_type == RenderViewport::TYPE) {
		static_cast<RenderViewport*>(object)->update(type, package, _object_lookup);
	} else if (object_type == RenderLight::TYPE) {
		static_cast<RenderLight*>(object)->update(_cullable_lights, slot, type, package, &_object_lookup);
	} else if (object_type == RenderLODObject::TYPE) {
		auto* lod = static_cast<RenderLODObject*>(object);
		// Visibility goes to the culling lists and not to the object; outside those lists the
		// package has no effect.
		if (type == LODObject::SET_VISIBILITY) {
			if (lod->in_culling_lists())
				set_visibility_by_mask(slot, package, lod->flags());
		} else {
			lod->update(type, package, &_object_lookup);
		}
	} else if (object_type == RenderTerrainObject::TYPE) {
		auto* terrain = static_cast<RenderTerrainObject*>(object);
		if (type == TerrainObject::SET_VISIBILITY) {
			// The flags are cut to two lists, so an occluder bit in the package's mask never
			// reaches _occluders for a terrain.
			if (terrain->in_culling_lists())
				set_visibility_by_mask(slot, package,
				                       terrain->flags() & (renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER));
		} else {
			terrain->update(type, package);
		}
	} else if (object_type == RenderGui::TYPE) {
		static_cast<RenderGui*>(object)->update(type, package, *this);
	} else if (object_type == RenderParticleWorld::TYPE) {
		auto* pw = static_cast<RenderParticleWorld*>(object);
		auto* p = const_cast<RenderStatePackageHeader*>(package);
		// The scene-graph handle inside the package is resolved in place, which is why const is
		// cast away, and it must happen before update reads the package. Null means there is
		// nothing to patch.
		if (RenderSceneGraph::Handle* h = pw->get_package_scene_handle(type, p))
			patch_scene_graph_handle(*h);
		pw->update(type, p, rrc);
	} else if (object_type == RenderPlugInterface::TYPE) {
		RenderPlug* plug = static_cast<RenderPlug*>(object);
		if (plug->plug_interface.update) {
			RenderPlugInterface::UpdateParameters params;
			params.rol = &_object_lookup;
			params.rrc = rrc;
			params.rc = rc;
			plug->plug_interface.update(plug->user_data, type, package, &params);
		}
	} else {
		// Kinds without a branch above get the plain update, with no contexts, lookup or shader
		// manager.
		static_cast<RenderObject*>(object)->update(type, package);
	}
}

void RenderWorld::apply_mesh_package(RenderMeshObject* mesh, uint32_t slot, uint32_t type,
                                     const RenderStatePackageHeader* package)
{
	if (type == MeshObject::SET_VISIBILITY) {
		MeshObject::SetVisibilityPackage p;
		memcpy(static_cast<void*>(&p), package, sizeof(p));
		// Only the lists the mesh joined at creation hold it: its flags do
		// not change on the render side, whatever the mask says.
		const unsigned joined = mesh->flags() & renderable::CULLING_DISABLED ? 0u : mesh->flags();
		// A package flagged CULLING_DISABLED leaves the lists as they are, but the mesh still
		// receives it below.
		if (!(p.flags & renderable::CULLING_DISABLED)) {
			// A list changes only if both the package and the mesh name it. For a mesh that joined
			// as SHADOW_CASTER alone, a package naming VIEWPORT_VISIBLE and SHADOW_CASTER touches
			// just the shadow list.
			const unsigned mask = p.flags & joined;
			// Each list reads its own context bit, so a mesh can be hidden from the view and still
			// cast a shadow.
			if (mask & renderable::VIEWPORT_VISIBLE)
				_cullable_objects.set_visibility(slot, p.contexts & renderable::DEFAULT_CONTEXT);
			if (mask & renderable::SHADOW_CASTER)
				_cullable_shadow_casters.set_visibility(slot, p.contexts & renderable::SHADOW_CASTER_CONTEXT);
			if (mask & renderable::OCCLUDER)
				_occluders.set_visibility(slot, p.contexts & renderable::OCCLUDER_CONTEXT);
		}
		// Unlike LOD objects and terrain, a mesh also gets the visibility package itself.
		mesh->update(type, package, _shader_manager);
	} else if (type == MeshObject::SET_SHADER_PASS_FLAGS) {
		MeshObject::SetShaderPassFlagsPackage p;
		memcpy(static_cast<void*>(&p), package, sizeof(p));
		mesh->set_shader_pass_flags(p.flags);
	} else if (type == MeshObject::UPDATE_MATERIALS) {
		// The new handles must be stored before they are resolved, or the lookup would work on the
		// previous ones.
		mesh->set_material_handles(package);
		mesh->lookup_materials(&_object_lookup);
	} else {
		mesh->update(type, package, _shader_manager);
	}
}

}  // namespace kelvaron
