// The node kinds that act on the scene: spawning and unspawning units, their
// pose, visibility and links, lookups of their cameras and actors, pushing and
// placing physics actors, the world's gravity and a level trigger's collision.

#include "application/flow/flow_node_support.h"

#include "application/flow/flow_nodes.h"
#include "application/level/level.h"
#include "application/script/script_interface.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "foundation/collection/array.h"
#include "foundation/error/log.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix3x3.h"
#include "foundation/math/quaternion.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron::flow_nodes {

namespace flow_scene_nodes_internal {

// Both spawn node kinds share these numbers. Incoming event 0 spawns and 1 unspawns; any other
// event index does nothing.
constexpr uint32_t SPAWN_UNIT_IN_SPAWN = 0;
constexpr uint32_t SPAWN_UNIT_IN_UNSPAWN = 1;
// Slots in the node's out_events array. Its lists are packed, so out_event finds slot 1 by
// stepping over slot 0: with two connections there, slot 1 starts 4 + 4 * 2 = 12 bytes in.
constexpr unsigned SPAWN_UNIT_OUT_SPAWNED = 0;
constexpr unsigned SPAWN_UNIT_OUT_UNSPAWNED = 1;

// Copies as many floats as the matrix holds, so `m` must point at a complete matrix in the node's
// payload.
Matrix4x4 read_matrix(const float* m)
{
	Matrix4x4 r;
	memcpy(r.v, m, sizeof(r.v));
	return r;
}

// A pose of a level's flow is relative to the level.
Matrix4x4 in_level(const TriggerContext& tc, const Matrix4x4& tm)
{
	// The order matters: the flow's pose stands on the left and the level's on the right, so the
	// level's pose is applied to the result of `tm`. Without a level the pose is already a world
	// pose.
	Level* level = tc.level();
	return level ? tm * level->pose() : tm;
}

// Callers that pass no fallback get the zero vector, which trigger_push_actor takes to mean that
// no push point was given.
Vector3 read_vector(const TriggerContext& tc, uint32_t offset, Vector3 otherwise = Vector3{0, 0, 0})
{
	return read_slot<Vector3>(tc, offset, otherwise);
}

// The default is all zeros, which is not the identity rotation (0, 0, 0, 1). A caller that needs a
// usable rotation from an empty input has to pass the identity, as
// trigger_spawn_unit_position_rotation does.
Quaternion read_rotation(const TriggerContext& tc, uint32_t offset, Quaternion otherwise = Quaternion{0, 0, 0, 0})
{
	return read_slot<Quaternion>(tc, offset, otherwise);
}

// The node named by an id slot (its upper half is the 32-bit name); the root
// when the slot is unconnected or the unit has no such node.
int node_of(const TriggerContext& tc, Unit& unit, uint32_t id_offset)
{
	if (id_offset == flow_resource::UNCONNECTED)
		return 0;
	const IdString32 name(static_cast<unsigned long long>(read_slot<uint64_t>(tc, id_offset)));
	const int i = unit.scene_graph().find(name);
	// A failed lookup falls back to the root here, while trigger_link_unit treats a name it cannot
	// find as a failure and does nothing.
	return i < 0 ? 0 : i;
}

// Tells the world's flow callback object about a unit.
void unit_callback(World& w, const char* method, Unit& unit)
{
	// A world without a script environment has nobody to tell. The UnitData lives on the stack and
	// is valid only during the call.
	if (LuaEnvironment* env = w.script_environment()) {
		script_interface::UnitData data(&unit);
		script_interface::script_callback(*env, w.script_object_ref(), method, &data);
	}
}

// The actor an actor slot holds, or null: a released actor's slot still names
// its old connector, which must not be called.
ActorConnector* slot_actor(const TriggerContext& tc, uint32_t offset)
{
	ActorConnector* a = read_slot<ActorConnector*>(tc, offset, nullptr);
	if (!a)
		return nullptr;
	World* w = tc.world();
	// The liveness test uses the pointer only as a value to look up, so a released connector is
	// not dereferenced. A dead pointer is replaced by null in the slot, and later reads then stop
	// at the null test above.
	if (!w || !w->has_physics() || !w->physics_world()->actors().is_live(a)) {
		write_slot<ActorConnector*>(tc, offset, nullptr);
		return nullptr;
	}
	return a;
}

// The actors an actor node acts on: the one its actor slot holds when that
// is connected, else every physical actor of its unit.
void node_actors(const TriggerContext& tc, uint32_t unit_offset, uint32_t actor_offset, Array<ActorConnector*>& out)
{
	// A connected actor slot decides alone. If it holds null or a released actor the list stays
	// empty; the node does not fall back to the unit's actors.
	if (actor_offset != flow_resource::UNCONNECTED) {
		if (ActorConnector* a = slot_actor(tc, actor_offset))
			out.push_back(a);
		return;
	}
	// Entries without an actor and actors that are not physical are passed over. Results are
	// appended to `out`, which is not cleared here, so callers hand in an empty array.
	if (Unit* u = slot_unit(tc, unit_offset))
		for (unsigned i = 0; i < u->num_actors(); ++i)
			if (ActorConnector* a = u->actor(static_cast<int>(i)); a && a->is_physical())
				out.push_back(a);
}

// Spawns a unit for either spawn node kind and returns null, with slot and events untouched, when
// there is no world or the spawn fails.
Unit* spawn_into(TriggerContext& tc, uint64_t type, const Matrix4x4& tm, uint32_t unit_slot, const OutEventArray& out)
{
	World* w = tc.world();
	Unit* u = w ? w->spawn_unit(IdString64(type), in_level(tc, tm)) : nullptr;
	if (!u)
		return nullptr;
	// The slot is written before the out event fires, so that the nodes connected to it can
	// already read the new unit. It holds the unit's reference, not its address.
	write_slot(tc, unit_slot, u->reference());
	trigger_out_event(tc, out, SPAWN_UNIT_OUT_SPAWNED);
	unit_callback(*w, "spawn_unit", *u);
	return u;
}

// Unlike spawn_into, this does not fire its out list but returns it for the caller to pass on.
// Null means there was no unit to remove, and then nothing fires.
const OutEvent* unspawn_from(TriggerContext& tc, uint32_t unit_slot, const OutEventArray& out)
{
	Unit* u = slot_unit(tc, unit_slot);
	if (!u)
		return nullptr;
	// The world is fetched first because the unit cannot be asked for it once destroyed, and the
	// script is told while the unit still exists.
	World& w = *u->world();
	unit_callback(w, "unspawn_unit", *u);
	w.destroy_unit(*u);
	return &out_event(out, SPAWN_UNIT_OUT_UNSPAWNED);
}

const OutEvent* trigger_spawn_unit(TriggerContext& tc, const SpawnUnitNode& p, flow_event e)
{
	if (e.event == SPAWN_UNIT_IN_SPAWN)
		spawn_into(tc, read_u64(p.unit_type), read_matrix(p.tm), p.dynamic_data_offset, p.out_events);
	else if (e.event == SPAWN_UNIT_IN_UNSPAWN)
		return unspawn_from(tc, p.dynamic_data_offset, p.out_events);
	// Spawning ends here too: spawn_into has already fired the spawned list, so returning it as
	// well would run it a second time.
	return nullptr;
}

const OutEvent* trigger_spawn_unit_position_rotation(TriggerContext& tc, const SpawnUnitPositionRotationNode& p,
                                                     flow_event e)
{
	if (e.event == SPAWN_UNIT_IN_SPAWN) {
		// The pose is built from input slots instead of a matrix stored in the node. Empty inputs
		// give the identity rotation and the position (0, 0, 0), which in_level later places
		// relative to the level.
		const Matrix4x4 tm =
		    rotation_matrix(read_rotation(tc, p.rotation, Quaternion{0, 0, 0, 1}), read_vector(tc, p.position));
		spawn_into(tc, read_u64(p.unit_type), tm, p.unit, p.out_events);
	} else if (e.event == SPAWN_UNIT_IN_UNSPAWN) {
		return unspawn_from(tc, p.unit, p.out_events);
	}
	return nullptr;
}

// `out` fires at once; the unit goes after the current chain of events.
const OutEvent* trigger_unspawn_unit(TriggerContext& tc, const UnspawnUnitNode& p, flow_event e)
{
	Unit* u = slot_unit(tc, p.dynamic_data_offset);
	if (!u)
		return nullptr;
	// The queued event carries this node's index, and its deferred half is
	// trigger_unspawn_unit_out. Because the unit is not destroyed here, nodes on the `out` list
	// can still read it.
	u->world()->queue_flow_event(0.0f, tc, make_flow_event(e.node, 0));
	return &p.out;
}

// The three nodes that set a unit's pose all end here, so the world hears of each move. The
// transform is local to the root's parent, if it has one.
void set_root_and_move(Unit& u, const LocalTransform& lt)
{
	u.scene_graph().set_local(0, lt);
	u.world()->set_anim_moving(u, 5);
}

// Replaces the root's whole local transform with the node's matrix, taken relative to the level.
// The two setters below change one part only and use their slot's value as it is, without the
// level's pose.
const OutEvent* trigger_set_unit_position(TriggerContext& tc, const SetUnitPositionNode& p, flow_event)
{
	Unit* u = slot_unit(tc, p.dynamic_data_offset);
	if (!u)
		return nullptr;
	set_root_and_move(*u, local_transform(in_level(tc, read_matrix(p.tm))));
	return &p.out;
}

const OutEvent* trigger_set_unit_position_new(TriggerContext& tc, const SetUnitValueNode& p, flow_event)
{
	Unit* u = slot_unit(tc, p.dynamic_data_offset);
	if (!u)
		return nullptr;
	// Starting from the current transform keeps everything but the position.
	LocalTransform lt = u->scene_graph().local(0);
	lt.pos = read_vector(tc, p.value);
	set_root_and_move(*u, lt);
	return &p.out;
}

// An unconnected rotation leaves the unit as it is.
const OutEvent* trigger_set_unit_rotation(TriggerContext& tc, const SetUnitValueNode& p, flow_event)
{
	Unit* u = slot_unit(tc, p.dynamic_data_offset);
	if (!u || p.value == flow_resource::UNCONNECTED)
		return nullptr;
	LocalTransform lt = u->scene_graph().local(0);
	// The transform stores its rotation as a 3x3 matrix, so the quaternion is converted.
	lt.rot = matrix3x3(read_rotation(tc, p.value));
	set_root_and_move(*u, lt);
	return &p.out;
}

// Reads the world pose, whereas the setters above write the root's local one; the two differ for a
// linked unit. With no unit the output slot keeps its former value, unlike in the actor getters,
// which reset theirs first.
void trigger_get_unit_position(TriggerContext& tc, const GetUnitTransformNode& p, flow_event)
{
	if (Unit* u = slot_unit(tc, p.unit_offset))
		write_slot(tc, p.output_offset, translation(u->scene_graph().world(node_of(tc, *u, p.object_offset))));
}

void trigger_get_unit_rotation(TriggerContext& tc, const GetUnitTransformNode& p, flow_event)
{
	if (Unit* u = slot_unit(tc, p.unit_offset))
		write_slot(tc, p.output_offset, quaternion(u->scene_graph().world(node_of(tc, *u, p.object_offset))));
}

const OutEvent* trigger_set_unit_visibility(TriggerContext& tc, const SetUnitVisibilityNode& p, flow_event)
{
	Unit* u = slot_unit(tc, p.unit);
	if (!u || p.visible == flow_resource::UNCONNECTED)
		return nullptr;
	const bool visible = read_bool(tc, p.visible);
	const uint64_t group = read_slot<uint64_t>(tc, p.group, 0);
	// Group id 0 stands for no group and switches the whole unit.
	if (group)
		u->set_visibility(IdString32(static_cast<unsigned long long>(group)), visible);
	else
		u->set_unit_visibility(visible);
	return &p.out;
}

// Event 0 links and any other event unlinks. Only linking needs a parent, so a missing parent does
// not stop an unlink. The matching out slot, 0 or 1, is returned; a link that fails returns null
// and fires nothing.
const OutEvent* trigger_link_unit(TriggerContext& tc, const LinkUnitNode& p, flow_event e)
{
	Unit* child = slot_unit(tc, p.child_unit);
	if (!child)
		return nullptr;
	if (e.event == 0) {
		Unit* parent = slot_unit(tc, p.parent_unit);
		if (!parent)
			return nullptr;
		const IdString32 child_name(p.child_node), parent_name(p.parent_node);
		// An empty name means the root. A name that is given but not found yields a negative
		// index, and the link is dropped rather than made to the wrong node.
		const int child_node = child_name.empty() ? 0 : child->scene_graph().find(child_name);
		const int parent_node = parent_name.empty() ? 0 : parent->scene_graph().find(parent_name);
		if (child_node < 0 || parent_node < 0)
			return nullptr;
		child->world()->link(*child, child_node, *parent, parent_node);
	} else {
		child->world()->unlink(*child);
	}
	return &out_event(p.out_events, e.event == 0 ? 0 : 1);
}

void trigger_unit_is_of_type(TriggerContext& tc, const UnitIsOfTypeNode& p, flow_event)
{
	// False is written first, so each early return below leaves a definite answer instead of the
	// one from an earlier query.
	write_bool(tc, p.value, false);
	Unit* u = slot_unit(tc, p.unit);
	if (!u || p.type == flow_resource::UNCONNECTED || !u->resource())
		return;
	// A string variable lies in the dynamic data as a fixed-length character block. The copy gets
	// a forced terminator, so text that fills the block loses its last character instead of
	// running past the end.
	char name[FLOW_STRING_VARIABLE_LENGTH];
	memcpy(name, tc.dynamic_data + p.type, sizeof(name));
	name[sizeof(name) - 1] = 0;
	write_bool(tc, p.value, IdString64(name) == u->resource()->name());
}

void trigger_get_unit_camera(TriggerContext& tc, const GetUnitCameraNode& p, flow_event)
{
	// Clearing first keeps a camera found by an earlier query from surviving when the unit or the
	// camera is gone.
	write_slot<Camera*>(tc, p.dynamic_data, nullptr);
	const IdString32 name(p.camera_name);
	Unit* u = slot_unit(tc, p.unit);
	if (!u || name.empty())
		return;
	const unsigned i = u->find_camera(name);
	if (i != Unit::NONE)
		write_slot<Camera*>(tc, p.dynamic_data, u->camera(static_cast<int>(i)));
}

void trigger_get_unit_actor(TriggerContext& tc, const GetUnitActorNode& p, flow_event)
{
	write_slot<ActorConnector*>(tc, p.dynamic_data, nullptr);
	Unit* u = slot_unit(tc, p.unit);
	if (!u)
		return;
	const IdString32 name(p.actor_name);
	for (unsigned i = 0; i < u->num_actors(); ++i) {
		ActorConnector* a = u->actor(static_cast<int>(i));
		// An actor matches by name or by index, and the lowest matching position wins. With a name
		// that fits actor 1 and an index of 3, actor 1 is taken; with index 0 and a name that fits
		// actor 2, it is actor 0. An index of 0xFFFFFFFF means none was given, and an empty name
		// matches nothing.
		if (a && ((name.nonempty() && a->name() == name) || (p.actor_index != 0xFFFFFFFFu && p.actor_index == i))) {
			write_slot<ActorConnector*>(tc, p.dynamic_data, a);
			return;
		}
	}
}

const OutEvent* trigger_push_actor(TriggerContext& tc, const PushActorNode& p, flow_event)
{
	// Declared before the array that allocates from it, so that it is destroyed after the array.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<ActorConnector*> actors(ta);
	node_actors(tc, p.unit, p.actor, actors);
	// With empty inputs the push is 10 along z with a mass of 1.
	const Vector3 v = read_vector(tc, p.velocity, Vector3{0, 0, 10});
	const float mass = read_slot<float>(tc, p.mass, 1.0f);
	const Vector3 at = read_vector(tc, p.at);
	for (ActorConnector* a : actors) {
		// A zero `at` counts as no point, even if it comes from a connected input, and gives a
		// plain push. Any other point is relative to the unit's root and is moved into world space
		// before the push; an actor without a unit has no such space and also gets the plain push.
		if ((at.x == 0.0f && at.y == 0.0f && at.z == 0.0f) || !a->unit())
			a->push(v, mass);
		else
			a->push_at(v, mass, transform(a->unit()->scene_graph().world(0), at));
	}
	return &p.out;
}

// Runs `f` on each actor the node acts on. Callers read their input slot beforehand, so all actors
// get the same value. The out list is returned even when no actor was found.
template <class F>
const OutEvent* for_node_actors(TriggerContext& tc, const SetActorValueNode& p, F f)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<ActorConnector*> actors(ta);
	node_actors(tc, p.unit, p.actor, actors);
	for (ActorConnector* a : actors)
		f(*a);
	return &p.out;
}

const OutEvent* trigger_set_actor_velocity(TriggerContext& tc, const SetActorValueNode& p, flow_event)
{
	const Vector3 v = read_vector(tc, p.value);
	return for_node_actors(tc, p, [&](ActorConnector& a) { a.set_velocity(v); });
}

const OutEvent* trigger_set_actor_angular_velocity(TriggerContext& tc, const SetActorValueNode& p, flow_event)
{
	const Vector3 w = read_vector(tc, p.value);
	return for_node_actors(tc, p, [&](ActorConnector& a) { a.set_angular_velocity(w); });
}

const OutEvent* trigger_set_actor_position(TriggerContext& tc, const SetActorValueNode& p, flow_event)
{
	const Vector3 pos = read_vector(tc, p.value);
	// Only the translation of each actor's current pose is replaced, so its orientation is kept.
	// Several actors of one unit all end up at the same position.
	return for_node_actors(tc, p, [&](ActorConnector& a) {
		Matrix4x4 m = a.pose();
		translation(m) = pos;
		a.teleport_pose(m);
	});
}

const OutEvent* trigger_set_actor_rotation(TriggerContext& tc, const SetActorValueNode& p, flow_event)
{
	const Quaternion q = read_rotation(tc, p.value);
	// The counterpart of the position setter: each actor keeps its own translation, and the rest
	// of its pose is rebuilt from the quaternion.
	return for_node_actors(tc, p, [&](ActorConnector& a) { a.teleport_pose(rotation_matrix(q, translation(a.pose()))); });
}

void trigger_get_actor_position(TriggerContext& tc, const GetActorValueNode& p, flow_event)
{
	write_slot(tc, p.output, Vector3{0, 0, 0});
	if (ActorConnector* a = slot_actor(tc, p.actor))
		write_slot(tc, p.output, translation(a->pose()));
}

void trigger_get_actor_rotation(TriggerContext& tc, const GetActorValueNode& p, flow_event)
{
	// All zeros is no valid rotation, so a graph can tell a missing actor from one with the
	// identity rotation (0, 0, 0, 1).
	write_slot(tc, p.output, Quaternion{0, 0, 0, 0});
	if (ActorConnector* a = slot_actor(tc, p.actor))
		write_slot(tc, p.output, quaternion(a->pose()));
}

void trigger_get_actor_velocity(TriggerContext& tc, const GetActorValueNode& p, flow_event)
{
	write_slot(tc, p.output, Vector3{0, 0, 0});
	if (ActorConnector* a = slot_actor(tc, p.actor))
		write_slot(tc, p.output, a->velocity());
}

// A script may make a world without physics and raise the graph in it.
const OutEvent* trigger_set_world_gravity(TriggerContext& tc, const SetWorldGravityNode& p, flow_event)
{
	World* w = tc.world();
	if (!w)
		return nullptr;
	if (!w->has_physics()) {
		logging::error("Flow", "The world has no physics world to set the gravity of: _physics_world != nullptr");
		return nullptr;
	}
	w->physics_world()->set_gravity(read_vector(tc, p.gravity));
	return &p.out;
}

// A trigger the level's object sets left out has no actor: the node does nothing.
void trigger_level_trigger(TriggerContext& tc, const SlotAndOutArrayNode& p, flow_event e)
{
	// The slot holds a structure rather than a bare actor pointer, so slot_actor does not fit and
	// the same liveness test is repeated below. Here the slot is left as it is when the actor is
	// gone.
	const LevelTriggerNodeDynamic d = read_slot<LevelTriggerNodeDynamic>(tc, p.dynamic_data);
	ActorConnector* a = d.trigger_actor;
	World* w = tc.world();
	if (!a || !w || !w->has_physics() || !w->physics_world()->actors().is_live(a))
		return;
	// Event 0 turns collision on and any other event turns it off. Only a dynamic actor can be
	// asleep, so only that kind is woken to notice the change.
	a->set_collision_enabled(e.event == 0);
	if (a->is_dynamic())
		a->wake_up();
}

}  // namespace flow_scene_nodes_internal

using namespace flow_scene_nodes_internal;

// Maps a node kind to its handler, or to null for a kind not handled here, which the caller must
// test for. The first template argument must be the payload type the handler takes, since
// payload_trigger joins the two. Handlers returning void have no out list to hand back. A new kind
// needs its case here as well as its handler.
InEventTrigger scene_node_trigger(uint32_t kind)
{
	switch (kind) {
	case SPAWN_UNIT_NODE: return &payload_trigger<SpawnUnitNode, trigger_spawn_unit>;
	case SPAWN_UNIT_POSITION_ROTATION_NODE:
		return &payload_trigger<SpawnUnitPositionRotationNode, trigger_spawn_unit_position_rotation>;
	case UNSPAWN_UNIT_NODE: return &payload_trigger<UnspawnUnitNode, trigger_unspawn_unit>;
	case SET_UNIT_POSITION_NODE: return &payload_trigger<SetUnitPositionNode, trigger_set_unit_position>;
	case SET_UNIT_POSITION_NEW_NODE: return &payload_trigger<SetUnitValueNode, trigger_set_unit_position_new>;
	case SET_UNIT_ROTATION_NODE: return &payload_trigger<SetUnitValueNode, trigger_set_unit_rotation>;
	case GET_UNIT_POSITION_NODE: return &payload_trigger<GetUnitTransformNode, trigger_get_unit_position>;
	case GET_UNIT_ROTATION_NODE: return &payload_trigger<GetUnitTransformNode, trigger_get_unit_rotation>;
	case SET_UNIT_VISIBILITY_NODE: return &payload_trigger<SetUnitVisibilityNode, trigger_set_unit_visibility>;
	case LINK_UNIT_NODE: return &payload_trigger<LinkUnitNode, trigger_link_unit>;
	case UNIT_IS_OF_TYPE: return &payload_trigger<UnitIsOfTypeNode, trigger_unit_is_of_type>;
	case GET_UNIT_CAMERA_NODE: return &payload_trigger<GetUnitCameraNode, trigger_get_unit_camera>;
	case GET_UNIT_ACTOR: return &payload_trigger<GetUnitActorNode, trigger_get_unit_actor>;
	case PUSH_ACTOR_NODE: return &payload_trigger<PushActorNode, trigger_push_actor>;
	case SET_ACTOR_VELOCITY_NODE: return &payload_trigger<SetActorValueNode, trigger_set_actor_velocity>;
	case SET_ACTOR_POSITION_NODE: return &payload_trigger<SetActorValueNode, trigger_set_actor_position>;
	case SET_ACTOR_ROTATION_NODE: return &payload_trigger<SetActorValueNode, trigger_set_actor_rotation>;
	case SET_ACTOR_ANGULAR_VELOCITY_NODE:
		return &payload_trigger<SetActorValueNode, trigger_set_actor_angular_velocity>;
	case GET_ACTOR_POSITION_NODE: return &payload_trigger<GetActorValueNode, trigger_get_actor_position>;
	case GET_ACTOR_ROTATION_NODE: return &payload_trigger<GetActorValueNode, trigger_get_actor_rotation>;
	case GET_ACTOR_VELOCITY_NODE: return &payload_trigger<GetActorValueNode, trigger_get_actor_velocity>;
	case SET_WORLD_GRAVITY_NODE: return &payload_trigger<SetWorldGravityNode, trigger_set_world_gravity>;
	case LEVEL_TRIGGER_NODE: return &payload_trigger<SlotAndOutArrayNode, trigger_level_trigger>;
	default: return nullptr;
	}
}

// The queued out side of an unspawn node: the unit goes when it still lives.
void trigger_unspawn_unit_out(TriggerContext& tc, const UnspawnUnitNode& p)
{
	// The unit is looked up again instead of being carried over from trigger_unspawn_unit, because
	// events that ran in between may have destroyed it.
	Unit* u = slot_unit(tc, p.dynamic_data_offset);
	if (!u)
		return;
	World& w = *u->world();
	unit_callback(w, "unspawn_unit", *u);
	w.destroy_unit(*u);
}

}  // namespace kelvaron::flow_nodes
