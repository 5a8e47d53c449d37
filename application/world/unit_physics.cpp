// A unit's physics objects: actors numbered over the resource's templates and
// then its collection, at most one vehicle, joints, the mover; ragdolls; and
// the copy of simulated poses back into the unit's hierarchy.

#include "application/world/unit.h"

#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/mover/mover.h"
#include "engine/mover/vehicle_connector.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_world.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

#include <algorithm>
#include <cfloat>
#include <climits>

namespace kelvaron {

namespace unit_physics_internal {

// No NaN, no infinity and not the largest float, which the kit uses for "no pose".
bool valid_pose(const Matrix4x4& m)
{
	// The test is written as a negated range because NaN fails both comparisons and so is rejected
	// too. The strict bounds rule out both infinities and FLT_MAX with either sign.
	for (float v : m.v)
		if (!(v > -FLT_MAX && v < FLT_MAX))
			return false;
	return true;
}

// Searches the resource's own templates and not its physics scene collection, so a vehicle whose
// actor is found there alone is refused.
const ActorResource* find_actor_resource_with_name(const UnitResource& ur, IdString32 name)
{
	for (const ActorResource* r : ur.actors())
		if (r->name() == name)
			return r;
	return nullptr;
}

// The vehicle's nodes are written one after another; the writes pending below
// an earlier node are propagated before a later node's current world transform
// is read and combined.
void prep_node_transform(unsigned n, SceneFlags* df, SceneFlags& world_transforms, SceneGraph& sg,
                         unsigned& first_changed)
{
	// A lower node just joins the pending writes, while a higher one forces them out first. With
	// node 2 pending, writing node 5 propagates from 2, empties the set and starts again at 5.
	// Writing node 3 after that leaves both 3 and 5 pending, with 3 as the start.
	if (n < first_changed) {
		first_changed = n;
	} else if (first_changed != Unit::NONE && n > first_changed) {
		sg.transform_with_world_transforms(first_changed, &world_transforms, df);
		world_transforms.clear();
		first_changed = n;
	}
	world_transforms.set(n);
}

// With the translations zeroed, what remains is the axes, and these carry scale as well: two equal
// rotations with different scales compare as different.
bool same_rotation(const Matrix4x4& a, const Matrix4x4& b)
{
	Matrix4x4 ra = a, rb = b;
	set_translation(ra, {0.0f, 0.0f, 0.0f});
	set_translation(rb, {0.0f, 0.0f, 0.0f});
	return ra == rb;
}

// Moves node n after `tm` as its transform type says; `always` writes a whole
// transform even when it is the node's already.
void write_vehicle_node(unsigned n, VehicleResource::SceneGraphNodeTransformType type, const Matrix4x4& tm,
                        bool always, SceneFlags* df, SceneFlags& world_transforms, SceneGraph& sg,
                        unsigned& first_changed)
{
	const int i = static_cast<int>(n);
	switch (type) {
	case VehicleResource::SGN_FULL:
		if (!always && sg.world(i) == tm)
			return;
		prep_node_transform(n, df, world_transforms, sg, first_changed);
		sg.set_world_and_local(i, tm);
		return;
	case VehicleResource::SGN_TRANSLATION: {
		if (translation(sg.world(i)) == translation(tm))
			return;
		prep_node_transform(n, df, world_transforms, sg, first_changed);
		// Read after prep_node_transform, which may just have propagated an earlier node's write
		// into this one. A copy taken before it could bring back a stale rotation.
		Matrix4x4 m = sg.world(i);
		set_translation(m, translation(tm));
		sg.set_world_and_local(i, m);
		return;
	}
	case VehicleResource::SGN_ROTATION: {
		if (same_rotation(sg.world(i), tm))
			return;
		prep_node_transform(n, df, world_transforms, sg, first_changed);
		Matrix4x4 m = sg.world(i);
		// The node keeps its own position and takes over the three axes whole, so any scale in tm
		// comes along with the rotation.
		for (unsigned k = 0; k < 3; ++k)
			axis(m, k) = axis(tm, k);
		sg.set_world_and_local(i, m);
		return;
	}
	default:
		return;
	}
}

}  // namespace unit_physics_internal

using namespace unit_physics_internal;

bool Unit::any_moving_physics_objects_in_resource() const
{
	// A non-empty physics scene counts as moving without a look at its actors. The templates are
	// asked one by one.
	if (_resource->physics_scene_data().size() != 0)
		return true;
	for (const ActorResource* r : _resource->actors())
		if (r->is_dynamic())
			return true;
	return false;
}

bool Unit::is_actor_enabled(unsigned i) const
{
	// The index runs on from the templates into the collection. With three templates, 2 is the
	// last template and 4 is collection actor 1. actor_node_name, create_actor, destroy_actor and
	// find_actor use the same split, so it can't be changed in one of them alone.
	const unsigned a = _resource->actors().size();
	return i < a ? _resource->actors()[i]->is_enabled()
	             : physics_scene_data::is_actor_enabled(_resource->physics_scene_data(), i - a);
}

IdString32 Unit::actor_node_name(unsigned i) const
{
	const unsigned a = _resource->actors().size();
	return i < a ? _resource->actors()[i]->node()
	             : physics_scene_data::actor_node_name(_resource->physics_scene_data(), i - a);
}

// Makes the actor but does not store it: the caller puts the result, which may be null, into slot
// i of _actors. For an index past the templates, _physics_scene_objects must already be
// instantiated.
ActorConnector* Unit::create_actor(unsigned i)
{
	PhysicsWorld& pw = *_world->physics_world();
	const unsigned a = _resource->actors().size();
	ActorConnector* actor;
	if (i >= a) {
		actor = pw.add_actor_from_scene_objects(_physics_scene_objects, i - a, _scene_graph, _level, this);
	} else {
		const ActorResource* t = _resource->actors()[i];
		KV_ASSERT(t != nullptr, "");
		ActorDesc desc(pw.allocator());
		t->make_actor_desc(desc);
		// The template's node exists: the resource was checked at load.
		SceneGraphHandle h = _scene_graph.handle(t->node());
		IInitialShapeState* shape_state = pw.allocator().make_new<actor_resource::InitialShapeState>(*t);
		actor = pw.create_actor(desc, shape_state, h.world(), _level, this, t->name(), _resource->name());
		if (actor)
			actor->set_handle(h);
	}
	KV_ASSERT_TEXT(actor != nullptr, "actor_connector != nullptr", "");
	return actor;
}

// Returns true when the actor was released, and leaves the slot as it is. The caller has to null
// the slot on true and keep it on false, because the actor is then still alive.
bool Unit::destroy_actor(unsigned i)
{
	ActorConnector* actor = _actors[i];
	KV_ASSERT_TEXT(actor != nullptr, "actor_connector != nullptr", "");
	if (!actor)
		return false;
	// The vehicle drives its actor until it goes: the actor stays.
	const bool used_by_vehicle = _vehicle && _vehicle->actor_name() == actor->name();
	KV_ASSERT_TEXT(!used_by_vehicle, "unit.vehicle()->actor_name() != actor_connector->name()",
	               "Actor is used by vehicle in unit and cannot be destroyed ");
	if (used_by_vehicle)
		return false;
	const unsigned a = _resource->actors().size();
	PhysicsWorld& pw = *_world->physics_world();
	// The release must match the way create_actor made it: collection actors go back through the
	// scene object call, template actors through release_actor.
	if (i >= a)
		pw.remove_scene_object_actor(*actor);
	else
		pw.release_actor(*actor);
	return true;
}

void Unit::create_physics_objects()
{
	KV_ASSERT(_actors.empty() && _joints.empty() && _mover == nullptr, "");
	KV_ASSERT_TEXT(_resource != nullptr, "ur != nullptr", "");
	KV_ASSERT(_world != nullptr, "");
	// In a world without physics the arrays stay empty, so later calls with an actor or joint
	// index fail their range checks.
	if (!_world->has_physics())
		return;
	PhysicsWorld& pw = *_world->physics_world();
	const Array<char>& data = _resource->physics_scene_data();
	unsigned s = 0;
	if (data.size() != 0) {
		KV_ASSERT(!_physics_scene_objects.is_instantiated(), "");
		_physics_scene_objects = physics_scene_objects::create(pw, data, _resource->name());
		// Where the report of a blob that does not instantiate returns, the
		// unit goes on without its scene actors.
		s = _physics_scene_objects.is_instantiated() ? _physics_scene_objects.actor_count() : 0;
	}
	// Disabled actors get a slot too, holding null, so that slot numbers equal resource numbers.
	// Two templates and three collection actors make five slots, with the collection starting at
	// slot 2.
	const unsigned n = _resource->actors().size() + s;
	_actors.resize(n);
	for (unsigned i = 0; i < n; ++i)
		_actors[i] = is_actor_enabled(i) ? create_actor(i) : nullptr;

	const unsigned num_vehicles = _resource->num_vehicles();
	KV_ASSERT_TEXT(num_vehicles <= 1, "num_vehicles <= 1", "One vehicle permitted per unit");
	// Comes after the actors because create_vehicle looks its actor up in _actors. The joints
	// below need the filled slots for the same reason.
	_vehicle = num_vehicles == 1 && _resource->vehicles()[0]->is_enabled() ? create_vehicle() : nullptr;

	_joints.resize(_resource->joints().size());
	for (unsigned i = 0; i < _joints.size(); ++i)
		_joints[i] = _resource->joints()[i]._enabled ? make_joint(i) : nullptr;

	// A unit starts with the first mover of its resource, placed at the root node. The others are
	// reached through set_mover.
	if (!_resource->movers().empty())
		_mover = pw.create_mover(_resource->movers()[0], translation(_scene_graph.world(0)), this);
	// New bodies start awake without a wake report: the world reads their
	// poses back from the first step on.
	if (has_any_physical_actor())
		_world->set_physics_moving(*this);
}

// A side with an actor name that no actor of this unit has cannot be joined:
// the joint is refused with an error and the unit goes on without it.
JointConnector* Unit::make_joint(unsigned i)
{
	// A copy, because a side without an actor has its frame rewritten below and the resource's
	// description must stay unchanged for the next joint made from it.
	JointDesc desc = _resource->joints()[i];
	const Matrix4x4& tm = _scene_graph.world(0);
	ActorConnector* sides[2] = {nullptr, nullptr};
	const IdString32 names[2] = {desc._actor_1, desc._actor_2};
	for (unsigned side = 0; side < 2; ++side) {
		if (names[side].empty()) {
			// An empty name ties this side to the world instead of an actor. Its frame is
			// therefore moved by the unit's root pose, and its entry in sides stays null.
			side == 0 ? desc.transform_1(tm) : desc.transform_2(tm);
			continue;
		}
		const unsigned a = find_actor(names[side]);
		if (a == NONE) {
			logging::error("Unit", "Joint %s names actor %s, which unit %s does not have; the joint is left out",
			               desc._name.to_string(), names[side].to_string(), _resource->name().to_string());
			return nullptr;
		}
		sides[side] = _actors[a];
	}
	return _world->physics_world()->create_joint(desc, sides[0], sides[1]);
}

void Unit::destroy_physics_objects()
{
	KV_ASSERT(_world != nullptr, "");
	if (!_world->has_physics())
		return;
	PhysicsWorld& pw = *_world->physics_world();
	// Before the actors: the vehicle stands on one of them.
	destroy_vehicle_if_exists();
	for (unsigned i = 0; i < _actors.size(); ++i)
		destroy_actor_if_exists(i);
	// Dropping the slots is right because each has been released by now. Were the vehicle still
	// there, destroy_actor would refuse its actor and this would lose the pointer to a live one.
	_actors.clear();
	for (JointConnector* j : _joints)
		if (j)
			pw.release_joint(*j);
	_joints.clear();
	if (_mover) {
		pw.release_mover(*_mover);
		_mover = nullptr;
	}
	// create_physics_objects asserts that the collection is not instantiated, so it has to be gone
	// before physics can be enabled again.
	if (_physics_scene_objects.is_instantiated())
		physics_scene_objects::destroy(pw, _physics_scene_objects);
}

void Unit::enable_physics()
{
	KV_ASSERT_TEXT(_actors.empty() && _joints.empty() && _mover == nullptr,
	               "_actors.empty() && _joints.empty() && _mover == 0",
	               "Cannot call enable_physics when physics is already enabled.");
	// The condition is tested again because the assertion may return. Going on would overwrite the
	// slots of live actors and joints without releasing them.
	if (!(_actors.empty() && _joints.empty() && _mover == nullptr))
		return;
	create_physics_objects();
}

bool Unit::has_any_physical_actor() const
{
	for (const ActorConnector* a : _actors)
		if (a && a->is_physical())
			return true;
	return false;
}

// Templates are searched before the collection, so on a shared name the template wins. With four
// templates, collection actor 1 comes back as 5. A valid index does not promise an actor: template
// names resolve even while _actors is empty, so callers check the range and the slot themselves.
unsigned Unit::find_actor(IdString32 name) const
{
	if (!_resource)
		return NONE;
	const Vector<ActorResource*>& templates = _resource->actors();
	for (unsigned i = 0; i < templates.size(); ++i)
		if (templates[i]->name() == name)
			return i;
	if (_physics_scene_objects.is_instantiated()) {
		const unsigned k = _physics_scene_objects.actor_index(name);
		if (k != NONE)
			return templates.size() + k;
	}
	return NONE;
}

ActorConnector* Unit::create_actor_unless_exists(unsigned i, float inherit_velocity)
{
	KV_ASSERT(i < _actors.size(), "Actor index %u out of range (%u actors)", i, _actors.size());
	if (i >= _actors.size())
		return nullptr;
	// An existing actor is returned untouched, and inherit_velocity has no effect on it.
	if (_actors[i])
		return _actors[i];
	ActorConnector* a = create_actor(i);
	_actors[i] = a;
	if (a && a->is_physical())
		_world->set_physics_moving(*this);
	if (a && inherit_velocity != 0.0f && a->is_physical()) {
		// The new body carries on with the motion its node had over the last scene step, scaled by
		// the factor: at 0.5, a node moving at 4 units per second starts the body at 2. Without
		// this, a moving limb would lose its speed when physics takes over.
		const SceneGraph::Velocity v = _scene_graph.velocity(a->node(), _world->last_scene_time_step());
		a->set_velocity(v.velocity * inherit_velocity);
		a->set_angular_velocity(v.angular_velocity * inherit_velocity);
	}
	return a;
}

void Unit::destroy_actor_if_exists(unsigned i)
{
	if (i >= _actors.size() || !_actors[i])
		return;
	// A refused actor keeps its slot, since the vehicle still stands on it.
	if (destroy_actor(i))
		_actors[i] = nullptr;
}

VehicleConnector* Unit::create_vehicle_unless_exists()
{
	// Null here means that a vehicle was already there, unlike create_actor_unless_exists, which
	// returns the existing object. Null also comes back when creation fails.
	if (_vehicle)
		return nullptr;
	_vehicle = create_vehicle();
	return _vehicle;
}

void Unit::destroy_vehicle_if_exists()
{
	if (!_vehicle)
		return;
	destroy_vehicle();
	_vehicle = nullptr;
}

// Builds the vehicle without storing it. The callers assign _vehicle, which must still be null at
// this point or the request is refused.
VehicleConnector* Unit::create_vehicle()
{
	KV_ASSERT_TEXT(!has_vehicle(), "!unit.has_vehicle()", "Unit vehicle already exists. One vehicle permitted per unit");
	KV_ASSERT_TEXT(_resource != nullptr, "unit_resource != nullptr", "");
	if (has_vehicle() || !_resource || !_world->has_physics())
		return nullptr;
	const Vector<VehicleResource*>& vehicle_resources = _resource->vehicles();
	KV_ASSERT(vehicle_resources.size() == 1, "More than one vehicle resource not supported");
	if (vehicle_resources.size() != 1)
		return nullptr;
	VehicleConnector* vehicle_connector = create_vehicle_from_resource(*vehicle_resources[0]);
	KV_ASSERT(vehicle_connector != nullptr, "");
	return vehicle_connector;
}

// Each check reports and then leaves the unit without a vehicle.
VehicleConnector* Unit::create_vehicle_from_resource(const VehicleResource& vr)
{
	const char* vehicle_name = vr.name().to_string();
	const char* actor_name = vr.actor_name().to_string();
	// The node exists: the resource was checked at load.
	const Matrix4x4 pose = _scene_graph.world(_scene_graph.find(vr.chassis_shape_node()));
	const ActorResource* actor_resource = find_actor_resource_with_name(*_resource, vr.actor_name());
	KV_ASSERT(actor_resource != nullptr, "Cannot find actor resource with actor_name: %s for vehicle: %s", actor_name,
	          vehicle_name);
	if (!actor_resource)
		return nullptr;
	KV_ASSERT(actor_resource->is_enabled(), "Actor resource with actor_name: %s not enabled for vehicle: %s",
	          actor_name, vehicle_name);
	if (!actor_resource->is_enabled())
		return nullptr;
	// The name was found among the templates above, and find_actor searches those first in the
	// same order, so this index belongs to that same template.
	const unsigned actor_connector_index = find_actor(vr.actor_name());
	KV_ASSERT(actor_connector_index != UINT_MAX, "Cannot find actor connector with actor_name: %s for vehicle: %s",
	          actor_name, vehicle_name);
	if (actor_connector_index == UINT_MAX)
		return nullptr;
	// An actor taken away (by a ragdoll, or by hand while there was no vehicle)
	// has nothing for the vehicle to stand on.
	ActorConnector* actor_connector =
	    actor_connector_index < _actors.size() ? _actors[actor_connector_index] : nullptr;
	KV_ASSERT(actor_connector != nullptr, "Actor %s of vehicle %s does not exist", actor_name, vehicle_name);
	if (!actor_connector)
		return nullptr;
	return _world->physics_world()->create_vehicle(*actor_connector, *actor_resource, vr, pose, _level, this,
	                                               _scene_graph, vr.name(), _resource->name());
}

void Unit::destroy_vehicle()
{
	KV_ASSERT_TEXT(has_vehicle(), "unit.has_vehicle()", "Vehicle does not exist on unit");
	// The pointer is left set, and destroy_vehicle_if_exists clears it afterwards.
	if (_vehicle)
		_world->physics_world()->release_vehicle(*_vehicle);
}

void Unit::terrain_update_height_field(void* samples)
{
	for (ActorConnector* a : _actors)
		if (a)
			a->terrain_update_height_field(samples);
}

unsigned Unit::find_joint(IdString32 name) const
{
	const Vector<JointDesc>& joints = _resource->joints();
	for (unsigned i = 0; i < joints.size(); ++i)
		if (joints[i]._name == name)
			return i;
	return NONE;
}

const JointDesc& Unit::joint_desc(unsigned i) const { return _resource->joints()[i]; }

JointConnector* Unit::create_joint(unsigned i)
{
	KV_ASSERT(i < _joints.size(), "Joint index %u out of range (%u joints)", i, _joints.size());
	if (i >= _joints.size())
		return nullptr;
	// A broken joint is released and made anew, while an intact one is returned as it is. The
	// result can still be null when make_joint refuses.
	if (_joints[i] && _joints[i]->broken())
		destroy_joint(i);
	if (!_joints[i])
		_joints[i] = make_joint(i);
	return _joints[i];
}

void Unit::destroy_joint(unsigned i)
{
	if (i >= _joints.size() || !_joints[i])
		return;
	_world->physics_world()->release_joint(*_joints[i]);
	// The slot stays, holding null, so that joint numbers keep matching the resource and
	// create_joint can fill it again.
	_joints[i] = nullptr;
}

// Zero without a resource makes find_mover return NONE and set_mover refuse before either of them
// touches _resource.
unsigned Unit::num_movers() const { return _resource ? _resource->movers().size() : 0; }

unsigned Unit::find_mover(IdString32 name) const
{
	for (unsigned i = 0; i < num_movers(); ++i)
		if (_resource->movers()[i]._name == name)
			return i;
	return NONE;
}

void Unit::set_mover(unsigned i)
{
	KV_ASSERT(i < num_movers(), "Mover index %u out of range (%u movers)", i, num_movers());
	if (i >= num_movers())
		return;
	// Read before clear_mover releases the old mover, so that switching movers keeps the place
	// reached so far. Without a mover the root node gives the position.
	const Vector3 position = _mover ? _mover->position() : translation(_scene_graph.world(0));
	clear_mover();
	_mover = _world->physics_world()->create_mover(_resource->movers()[i], position, this);
}

void Unit::clear_mover()
{
	if (!_mover)
		return;
	_world->physics_world()->release_mover(*_mover);
	_mover = nullptr;
}

void Unit::apply_initial_actor_velocities(bool wake_sleeping_actors)
{
	KV_ASSERT(_resource != nullptr, "");
	// Initial velocities come from the physics scene collection. A unit with template actors alone
	// has nothing to apply.
	if (_resource->physics_scene_data().size() == 0)
		return;
	KV_ASSERT(_scene_graph.num_nodes() != 0, "");
	KV_ASSERT(_physics_scene_objects.is_instantiated(), "");
	if (!_physics_scene_objects.is_instantiated())
		return;
	const Matrix4x4 scene_to_world_tm = _physics_scene_objects.scene_to_root_point_tm() * _scene_graph.world(0);
	const unsigned a = _resource->actors().size();
	// Slots can be missing when physics is disabled, or null when an actor is disabled or was
	// destroyed. Both are passed over, and k keeps counting in collection numbers.
	for (unsigned k = 0, n = _physics_scene_objects.actor_count(); k < n; ++k)
		if (a + k < _actors.size() && _actors[a + k])
			_world->physics_world()->apply_initial_velocity_to_scene_object_actor(_physics_scene_objects, k,
			                                                                      scene_to_world_tm,
			                                                                      wake_sleeping_actors);
}

bool Unit::is_scaled_to_zero(unsigned i) const
{
	const int node = _scene_graph.find(actor_node_name(i));
	if (node < 0)
		return false;
	const Matrix4x4& m = _scene_graph.world(node);
	// One axis of length zero is enough: a scale of (1, 1, 0) counts, while 0.001 does not. A node
	// that can't be found counts as not scaled to zero.
	for (unsigned k = 0; k < 3; ++k)
		if (length(axis(m, k)) == 0.0f)
			return true;
	return false;
}

void Unit::enable_ragdoll(const IdString32* phys_begin, const IdString32* phys_end, const IdString32* kin_begin,
                          const IdString32* kin_end)
{
	const auto apply = [this](const IdString32* b, const IdString32* e, bool kinematic) {
		for (const IdString32* it = b; it != e; ++it) {
			const unsigned i = find_actor(*it);
			if (i == NONE || i >= _actors.size() || is_scaled_to_zero(i))
				continue;
			// Missing actors are created with the full velocity of their nodes, and existing ones
			// just change mode. The kinematic list is applied second, so a name in both lists ends
			// up kinematic.
			if (ActorConnector* a = create_actor_unless_exists(i, 1.0f))
				a->set_kinematic(kinematic);
		}
	};
	apply(phys_begin, phys_end, false);
	apply(kin_begin, kin_end, true);
}

void Unit::disable_ragdoll(const IdString32* phys_begin, const IdString32* phys_end, const IdString32* kin_begin,
                           const IdString32* kin_end)
{
	const auto apply = [this](const IdString32* b, const IdString32* e) {
		for (const IdString32* it = b; it != e; ++it) {
			const unsigned i = find_actor(*it);
			if (i == NONE || i >= _actors.size())
				continue;
			// Matters for an actor that destroy_actor refuses to release because the vehicle uses
			// it: that one lives on and must not stay kinematic.
			if (_actors[i])
				_actors[i]->set_kinematic(false);
			destroy_actor_if_exists(i);
		}
	};
	apply(phys_begin, phys_end);
	apply(kin_begin, kin_end);
}

// Collects the world poses of the physical actors first and propagates them through the hierarchy
// in one pass at the end, from the lowest node written. A second pass is needed when the vehicle's
// writes force one earlier.
void Unit::write_physics(SceneFlags* df)
{
	SceneFlags world_transforms;
	unsigned first_changed = NONE;
	for (ActorConnector* a : _actors) {
		if (!a || !a->is_physical())
			continue;
		Matrix4x4 pose = a->pose();
		if (!valid_pose(pose)) {
			// A broken pose must not reach the hierarchy or, through it, the
			// next step: the body is put back at its node instead.
			a->teleport();
			pose = a->pose();
			if (!valid_pose(pose))
				continue;
		}
		const int node = a->node();
		// An exact match means that the body has not moved its node. Skipping it keeps a resting
		// unit from being written and propagated again.
		if (pose == _scene_graph.world(node))
			continue;
		// Actors come in slot order, not node order, so the lowest node has to be tracked: writes
		// to nodes 7 and then 3 leave 3 as the start.
		first_changed = std::min(first_changed, static_cast<unsigned>(node));
		world_transforms.set(node);
		_scene_graph.set_world_and_local(node, pose);
	}
	// The vehicle shares the pending set with the actors, so its first node above first_changed
	// also pushes the actors' writes down before its own transform is combined.
	if (_vehicle)
		write_vehicle(df, world_transforms, first_changed);
	if (first_changed != NONE)
		_scene_graph.transform_with_world_transforms(first_changed, &world_transforms, df);
}

// The chassis's full-transform render nodes and its shape node are written
// every time; the other nodes only when they differ.
void Unit::write_vehicle(SceneFlags* df, SceneFlags& world_transforms, unsigned& first_changed)
{
	const VehicleConnector& v = *_vehicle;
	SceneGraph& sg = _scene_graph;
	const Matrix4x4 tm_chassis = v.chassis_pose();
	for (unsigned r = 0; r < v.num_chassis_render_nodes(); ++r)
		write_vehicle_node(v.chassis_render_node(r), v.chassis_render_node_transform_type(r), tm_chassis, true, df,
		                   world_transforms, sg, first_changed);
	write_vehicle_node(v.chassis_shape_node(), VehicleResource::SGN_FULL, tm_chassis, true, df, world_transforms, sg,
	                   first_changed);
	for (unsigned w = 0; w < v.num_wheels(); ++w) {
		Matrix4x4 tm_wheel;
		// A wheel without a pose leaves tm_wheel unusable, so its render nodes and its shape node
		// are all skipped.
		if (!v.wheel_pose(w, tm_wheel))
			continue;
		for (unsigned r = 0; r < v.num_wheel_render_nodes(w); ++r) {
			unsigned node;
			VehicleResource::SceneGraphNodeTransformType type;
			// Both lookups must succeed, since node and type have no value of their own before
			// these calls fill them in.
			if (v.wheel_render_node(w, r, node) && v.wheel_render_node_transform_type(w, r, type))
				write_vehicle_node(node, type, tm_wheel, false, df, world_transforms, sg, first_changed);
		}
		unsigned shape_node;
		if (v.wheel_shape_node(w, shape_node))
			write_vehicle_node(shape_node, VehicleResource::SGN_FULL, tm_wheel, false, df, world_transforms, sg,
			                   first_changed);
	}
}

}  // namespace kelvaron
