// How the world, levels, flow and scripts change a live unit: visibility of
// its meshes, LOD objects, terrains, lights and groups, animation options and state machine, flow
// events on its own graph, and its bounding box.

#include "application/world/unit.h"

#include "application/rendering/decal_world.h"
#include "application/rendering/lod_object.h"
#include "application/terrain/terrain_object.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_state_machine_resource.h"
#include "engine/animation/bones_resource.h"
#include "engine/event/event_stream.h"
#include "engine/mover/mover_events.h"
#include "engine/physics/physics_events.h"
#include "engine/geometry/bounding_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/resource/resource_manager.h"

#include <cfloat>
#include <cstring>

namespace kelvaron {

void Unit::set_mesh_visibility(unsigned mesh_index, bool state, unsigned char contexts)
{
	if (!_world->rendering())
		return;
	KV_ASSERT_TEXT(mesh_index < _meshes.size(), "mesh_index < _meshes.size()", "Mesh index out of bounds");
	if (mesh_index >= _meshes.size())
		return;
	MeshObject* mesh = _meshes[mesh_index];
	KV_ASSERT(mesh != nullptr, "");
	if (!mesh)
		return;
	mesh->set_visibility_contexts(state, contexts);
	// Decals projected onto the mesh show and hide with it.
	if (DecalWorld* decals = _world->decal_world())
		decals->set_visibility(*this, *mesh, state);
}

void Unit::set_unit_visibility(bool visible)
{
	for (unsigned i = 0; i < _meshes.size(); ++i)
		set_mesh_visibility(i, visible, 255);
	// A LOD object writes its package straight into the world's stream.
	for (LODObject* l : _lod_objects)
		if (l->sri && l->sri->srs)
			l->set_visibility(visible);
	for (TerrainObject* t : _terrains)
		t->set_visibility(visible);
	for (Light* l : _lights)
		l->set_enabled(visible);
}

bool Unit::has_visibility_group(IdString32 group) const
{
	return _resource && _resource->visibility_groups().has(group);
}

void Unit::set_visibility(IdString32 group, bool visible)
{
	const UnitResource::Groups& groups = _resource->visibility_groups();
	const auto* it = groups.find(group);
	KV_ASSERT_TEXT(it != groups.end(), "it != _resource->_visibility_groups.end()",
	               "Could not find visibility group: %s in unit: %s", group.to_string(),
	               _resource->name().to_string());
	if (it == groups.end())
		return;
	for (unsigned index : it->second)
		set_mesh_visibility(index, visible, 255);
}

void Unit::set_animation_merge_options(const AnimationPlayer::MergeOptions& options)
{
	_animation_merge_options = options;
	if (_animation_blender)
		_animation_blender->set_merge_options(options);
}

void Unit::create_animation()
{
	if (!_resource->has_animation_blender_bones() || _animation_blender)
		return;
	// As with its state machine, a unit's data may name a skeleton whose
	// package is not loaded: the unit spawns without a blender.
	const IdString64 type("bones");
	if (!_resource_manager->can_get(type, _resource->skeleton_name())) {
		logging::error("Unit", "Skeleton %s of unit %s is not loaded", _resource->skeleton_name().to_string(),
		               _resource->name().to_string());
		return;
	}
	const void* bones = _resource_manager->get_void_ptr(type, _resource->skeleton_name());
	_animation_blender =
	    _world->new_animation_blender(_scene_graph, *static_cast<const BonesResource*>(bones), this);
	_animation_blender->set_merge_options(_animation_merge_options);
	enable_animation_state_machine();
}

void Unit::release_animation()
{
	// The machine's constraint callbacks point into it: it goes first, and the
	// blender with it.
	if (_animation_state_machine)
		_world->release_animation_state_machine(*_animation_state_machine);
	_animation_state_machine = nullptr;
	if (_animation_blender)
		_world->release_animation_blender(*_animation_blender);
	_animation_blender = nullptr;
}

// The blender keeps playing what the machine started, with callbacks into the
// machine: it is cleared as soon as the machine goes.
void Unit::disable_animation_state_machine()
{
	if (!_animation_state_machine)
		return;
	_world->release_animation_state_machine(*_animation_state_machine);
	_animation_state_machine = nullptr;
	if (_animation_blender)
		_animation_blender->clear();
}

// State machines run on the unit's blender; without one there is nothing to
// drive.
void Unit::enable_animation_state_machine()
{
	if (_animation_state_machine || !_animation_blender || !_resource->has_animation_state_machine())
		return;
	const AnimationStateMachineResource* resource = loaded_state_machine(_resource->animation_state_machine());
	if (!resource)
		return;
	_animation_state_machine = _world->new_animation_state_machine(*resource, *_animation_blender, this);
}

void Unit::set_animation_state_machine(IdString64 name)
{
	if (!_animation_blender) {
		disable_animation_state_machine();
		return;
	}
	const AnimationStateMachineResource* resource = loaded_state_machine(name);
	if (!resource)
		return;
	disable_animation_state_machine();
	_animation_state_machine = _world->new_animation_state_machine(*resource, *_animation_blender, this);
}

// A unit's data or a script may name a machine whose package is not loaded.
const AnimationStateMachineResource* Unit::loaded_state_machine(IdString64 name) const
{
	const IdString64 type("state_machine");
	if (!_resource_manager->can_get(type, name)) {
		logging::error("Unit", "State machine %s of unit %s is not loaded", name.to_string(),
		               _resource->name().to_string());
		return nullptr;
	}
	return static_cast<const AnimationStateMachineResource*>(_resource_manager->get_void_ptr(type, name));
}

bool Unit::flow_on() const { return _world->flow_enabled() || _world->editor_flow_enabled(); }

void Unit::trigger_flow_event(IdString32 event)
{
	if (!has_flow() || !flow_on())
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::trigger_external_event(tc, event);
	_world->trigger_immediate_flow_events();
}

void Unit::trigger_flow_event(const flow_event& e)
{
	if (!has_flow() || !flow_on())
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::trigger_out_event(tc, e);
	_world->trigger_immediate_flow_events();
}

void Unit::trigger_flow_unit_spawned()
{
	if (!has_flow() || !flow_on())
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::set_external_event_data(tc, IdString32("unit_spawned"), IdString32("unit"), this);
	if (_world->flow_enabled())
		trigger_flow_event(IdString32("unit_spawned"));
	if (_world->editor_flow_enabled()) {
		flow::set_external_event_data(tc, IdString32("unit_spawned_editor"), IdString32("unit"), this);
		trigger_flow_event(IdString32("unit_spawned_editor"));
	}
}

void* Unit::flow_external_variable(IdString32 name, unsigned& type)
{
	if (!has_flow() || !flow_on())
		return nullptr;
	flow::TriggerContext tc;
	fill(tc);
	return flow::external_variable(tc, name, type);
}

void Unit::trigger_physics_event(unsigned event_id, const char* record)
{
	if (!_world->flow_enabled() || !has_flow())
		return;
	const unsigned t = event::type(record);
	if (t == MoverActorCollisionEvent::type || t == ContactEvent::type || t == MoverMoverCollisionEvent::type ||
	    t == TriggerEvent::type) {
		flow::TriggerContext tc;
		fill(tc);
		const flow_event e = make_flow_event(event_id);
		flow::set_event_data(tc, e.node, IdString32(), const_cast<char*>(event::event_pointer(record)));
		flow::trigger_out_event(tc, e);
	}
	_world->trigger_immediate_flow_events();
}

void Unit::set_parent_flow(const FlowResource* flow, char* dynamic_data, FlowStaticData* static_data, unsigned node)
{
	if (!has_flow())
		return;
	// Flow data too short for the link would be written past its end.
	KV_ASSERT(_flow_dynamic_data.size() >= sizeof(FlowDynamicDataHeader),
	          "Flow data of %u bytes cannot hold its parent link", _flow_dynamic_data.size());
	if (_flow_dynamic_data.size() < sizeof(FlowDynamicDataHeader))
		return;
	FlowDynamicDataHeader h = {};
	h.parent_flow = reinterpret_cast<uintptr_t>(flow);
	h.parent_dynamic_data = reinterpret_cast<uintptr_t>(dynamic_data);
	h.parent_static_data = reinterpret_cast<uintptr_t>(static_data);
	h.owning_node = node;
	write_flow_header(_flow_dynamic_data.begin(), h);
}

OOBB Unit::oobb()
{
	const Matrix4x4 tm = _scene_graph.num_nodes() ? _scene_graph.world(0) : matrix4x4_identity();
	// Meshes widen the box; a unit without any has the empty box, min above max.
	OOBB box = kelvaron::oobb(tm, vector3(FLT_MAX, FLT_MAX, FLT_MAX), vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
	const Matrix4x4 tminv = inverse(tm);
	// An inside-out volume bounds nothing: its corners would stretch the box
	// to the largest floats.
	for (const MeshObject* m : _meshes) {
		// A mesh without geometry has no extent.
		if (!m || !m->geometry())
			continue;
		const OOBB b = kelvaron::oobb(m->world(), m->bounding_volume().min, m->bounding_volume().max);
		if (!empty(b))
			box = extend(box, tminv, b);
	}
	for (const TerrainObject* t : _terrains) {
		const OOBB b = kelvaron::oobb(t->world(), t->bounding_volume().min, t->bounding_volume().max);
		if (!empty(b))
			box = extend(box, tminv, b);
	}
	return box;
}

}  // namespace kelvaron
