// What the world makes of the events of a frame: physics contacts, triggers,
// wakes and mover hits become flow events of units and levels; particle
// requests get their answers; animation triggers reach their units' flow; and
// the queues of flow events posted for later.

#include "application/world/world.h"

#include "application/level/level.h"
#include "application/particle/particle_events.h"
#include "application/particle/particle_world.h"
#include "engine/animation/animation_state_machines.h"
#include "engine/event/event_stream.h"
#include "engine/mover/mover_events.h"
#include "engine/physics/physics_events.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/line_object.h"
#include "engine/vector_field/vector_fields.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/profiler/profile.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

namespace world_events_internal {

// Room for a whole record of any physics or mover kind the world handles.
constexpr unsigned MAX_PHYSICS_RECORD = event::HEADER_SIZE + sizeof(ContactEvent);

// The contact as the second actor sees it: a whole record, header included.
struct SwappedEvent {
	// The two leading fields stand in for a stream record's header, so they must keep its order:
	// size first, then type.
	unsigned size;
	unsigned type;
	ContactEvent ce;
};
// Catches padding or a changed header size, with which a pointer to this struct could no longer be
// read as a stream record.
static_assert(sizeof(SwappedEvent) == MAX_PHYSICS_RECORD);

// An animation trigger waiting to be fired.
struct ToTrigger {
	IdString32 trigger;
	UnitReference unit;
};

// Zero means a kind that the world does not handle; process_physics_events() skips such records
// without copying them.
unsigned payload_size_of(unsigned type)
{
	switch (type) {
	case ActorWakeEvent::type: return sizeof(ActorWakeEvent);
	case ContactEvent::type: return sizeof(ContactEvent);
	case TriggerEvent::type: return sizeof(TriggerEvent);
	case MoverActorCollisionEvent::type: return sizeof(MoverActorCollisionEvent);
	case MoverMoverCollisionEvent::type: return sizeof(MoverMoverCollisionEvent);
	default: return 0;
	}
}

unsigned contact_id(ActorConnector& a, unsigned event)
{
	switch (event) {
	case ContactEvent::START_TOUCH: return a.on_start_touch();
	case ContactEvent::STAY_TOUCHING: return a.on_stay_touching();
	default: return a.on_end_touch();
	}
}

unsigned trigger_id(ActorConnector& a, unsigned event)
{
	switch (event) {
	case TriggerEvent::ENTER: return a.on_trigger_enter();
	case TriggerEvent::LEAVE: return a.on_trigger_leave();
	default: return a.on_trigger_stay();
	}
}

// The standard heap functions keep the greatest element in front, so the comparison is turned
// round to bring the earliest event there. With times 5, 3 and 9 the front is the event at 3.
bool earlier_last(const World::FlowEvent& a, const World::FlowEvent& b) { return a.time > b.time; }

// Removes the events that match by moving the queue's last event into their
// place; the same position is looked at again.
template <class QUEUE, class MATCH>
unsigned remove_events(QUEUE& queue, MATCH match)
{
	unsigned removed = 0;
	for (unsigned i = 0; i < queue.size();) {
		if (match(queue[i])) {
			// The order of the rest is not kept: removing B from A B C D leaves A D C. A queue
			// kept as a heap is therefore no longer one after a removal and must be rebuilt before
			// the next push or pop.
			queue[i] = queue[queue.size() - 1];
			queue.pop_back();
			++removed;
		} else {
			++i;
		}
	}
	return removed;
}

template <class QUEUE>
unsigned delete_flow_events_referring_to(QUEUE& queue, Level* level)
{
	return remove_events(queue, [level](const World::FlowEvent& e) { return e.tc.level() == level; });
}

template <class QUEUE>
unsigned delete_flow_events_referring_to(QUEUE& queue, Unit* unit)
{
	return remove_events(queue, [unit](const World::FlowEvent& e) { return e.tc.unit == unit; });
}

}  // namespace world_events_internal

using namespace world_events_internal;

// --- physics ------------------------------------------------------------------

// Flow raised for one record may push records into the same stream, which can
// move its storage: the walk goes by offset over the records there when it
// began, each copied out before its flow runs. Records pushed meanwhile stay
// for the next walk.
void World::process_physics_events()
{
	EventStream& stream = _physics_world->events();
	const unsigned end = stream.size();
	unsigned offset = 0;
	while (offset + event::HEADER_SIZE <= end) {
		const char* r = stream.begin() + offset;
		// Read before the record's flow runs, because r may point into storage that the stream has
		// given up by the time the handler returns.
		const unsigned record_size = event::HEADER_SIZE + event::size(r);
		const unsigned payload = payload_size_of(event::type(r));
		// Unknown kinds and records shorter than their event are stepped over. A record longer
		// than its event is accepted, but just the part the event type covers is copied, which is
		// what keeps the copy within MAX_PHYSICS_RECORD.
		if (payload && payload <= event::size(r)) {
			alignas(16) char record[MAX_PHYSICS_RECORD];
			memcpy(record, r, event::HEADER_SIZE + payload);
			handle_physics_event(record);
		}
		offset += record_size;
	}
	// The last record's stated size may carry offset past the data, hence the clamp. If the walk
	// covered 96 bytes and flow pushed 40 more, the size is 136, and those 40 bytes move to the
	// front and become the whole stream.
	const unsigned walked = std::min(offset, stream.size());
	const unsigned kept = stream.size() - walked;
	if (kept)
		memmove(stream.begin(), stream.begin() + walked, kept);
	stream.resize(kept);
}

// Does nothing for an actor or mover without a unit, or one with no flow event set for this case,
// so callers pass both on unchecked. The unit receives a pointer to the whole record, which lives
// on the caller's stack and is gone once the handling is over.
void World::raise_physics_event(Unit* unit, unsigned event_id, const char* record)
{
	if (unit && event_id != ActorConnector::NO_EVENT)
		unit->trigger_physics_event(event_id, record);
}

// Records name actors and movers by reference, and those may have been destroyed since the record
// was written. Each case dereferences them first and drops the record if one it needs is gone.
void World::handle_physics_event(const char* record)
{
	ActorConnectorCollection& actors = _physics_world->actors();
	MoverCollection& movers = _physics_world->movers();
	switch (event::type(record)) {
	case ActorWakeEvent::type: {
		const ActorWakeEvent e = event::event<ActorWakeEvent>(record);
		ActorConnector* a = actors.dereference(e.actor);
		if (a && a->unit())
			set_physics_moving(*a->unit());
		break;
	}
	case ContactEvent::type: {
		const ContactEvent e = event::event<ContactEvent>(record);
		ActorConnector* a0 = actors.dereference(e.actors[0]);
		ActorConnector* a1 = actors.dereference(e.actors[1]);
		// Both actors must still exist, even if just one of them listens. The range check has to
		// come first because contact_id() takes whatever is neither start nor stay for an end of
		// touch.
		if (!a0 || !a1 || e.event > ContactEvent::END_TOUCH)
			break;
		const unsigned first = contact_id(*a0, e.event);
		const unsigned second = contact_id(*a1, e.event);
		raise_physics_event(a0->unit(), first, record);
		if (second != ActorConnector::NO_EVENT && a1->unit()) {
			// The second unit gets the contact from its own side: itself as actor 0, with normal
			// and impulse reversed. A normal of (0, 0, 1) reaches it as (0, 0, -1), so flow can
			// treat actor 0 as its own in both cases.
			SwappedEvent swapped{sizeof(ContactEvent), ContactEvent::type, e};
			swapped.ce.actors[0] = e.actors[1];
			swapped.ce.actors[1] = e.actors[0];
			swapped.ce.normal = {-e.normal.x, -e.normal.y, -e.normal.z};
			swapped.ce.impulse_force = {-e.impulse_force.x, -e.impulse_force.y, -e.impulse_force.z};
			raise_physics_event(a1->unit(), second, reinterpret_cast<const char*>(&swapped));
		}
		break;
	}
	case TriggerEvent::type: {
		const TriggerEvent e = event::event<TriggerEvent>(record);
		ActorConnector* trigger = actors.dereference(e.trigger_actor);
		if (!trigger || e.event > TriggerEvent::STAY)
			break;
		const unsigned id = trigger_id(*trigger, e.event);
		// Tested here and not left to raise_physics_event(), because the level branch below does
		// not go through it.
		if (id == ActorConnector::NO_EVENT)
			break;
		if (trigger->is_level_trigger()) {
			if (Level* level = trigger->level()) {
				const flow_event fe = make_flow_event(id);
				// The payload is attached to the node before the event fires, so that the flow it
				// starts can read it. It points into the record copy of process_physics_events()
				// and must not be kept beyond the call.
				level->set_event_data(fe.node, IdString32(), const_cast<char*>(event::event_pointer(record)));
				level->trigger_event(fe);
			}
		} else {
			raise_physics_event(trigger->unit(), id, record);
		}
		break;
	}
	case MoverActorCollisionEvent::type: {
		const MoverActorCollisionEvent e = event::event<MoverActorCollisionEvent>(record);
		Mover* m = movers.dereference(e.mover);
		if (m)
			raise_physics_event(m->unit(), m->on_actor_hit(), record);
		break;
	}
	case MoverMoverCollisionEvent::type: {
		const MoverMoverCollisionEvent e = event::event<MoverMoverCollisionEvent>(record);
		Mover* m = movers.dereference(e.mover);
		Mover* other = movers.dereference(e.other);
		// The other mover has to exist still, though this record raises an event just for the unit
		// of e.mover.
		if (m && other)
			raise_physics_event(m->unit(), m->on_mover_hit(), record);
		break;
	}
	default:
		break;
	}
}

// --- particles --------------------------------------------------------------------

void World::process_particle_events()
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	EventStream stream(ta);
	_particle_world->get_events(stream);
	const char* end = stream.end();
	for (const char* r = stream.begin(); static_cast<size_t>(end - r) >= event::HEADER_SIZE; r = event::next(r)) {
		const unsigned size = event::size(r);
		// A payload that runs past the end stops the whole walk, since the next header could not
		// be found. The breaks inside the switch merely give up one record and go on to the next.
		if (size > static_cast<size_t>(end - r) - event::HEADER_SIZE)
			break;
		const char* payload = event::event_pointer(r);
		switch (event::type(r)) {
		case ParticleGridSampleRequest::type: {
			if (!_physics_world || size < sizeof(ParticleGridSampleRequest))
				break;
			const auto e = event::event<ParticleGridSampleRequest>(r);
			// Sampled into heights of our own, which travel back as a package:
			// the grid itself is the render side's.
			CollisionGrid grid;
			grid.min_x = e.min_x;
			grid.min_y = e.min_y;
			grid.cell_size = e.cell_size;
			grid.cells = e.cells;
			// Four bytes for each height and four spare, so that a grid of no cells still asks for
			// memory: 16 cells a side take 1028 bytes. The 4ull makes the product 64 bits wide, so
			// a large cell count does not wrap.
			grid.z = static_cast<float*>(ta.allocate(4ull * e.cells * e.cells + 4, alignof(float)));
			sample(grid, *_physics_world, e.z);
			_particle_world->collision_grid_reply(e, grid.z);
			ta.deallocate(grid.z);
			break;
		}
		case ExternalDebugLinesEvent::type: {
			const auto e = event::event<ExternalDebugLinesEvent>(r);
			const unsigned n = std::min<unsigned>(e.n, (size - sizeof(e)) / (2 * sizeof(Vector3)));
			const char* p = payload + sizeof(e);
			for (unsigned i = 0; i < n; ++i, p += 2 * sizeof(Vector3)) {
				Vector3 line[2];
				memcpy(line, p, sizeof(line));
				_permanent_lines->add(line[0], line[1], 0xFFFFFF00u);
			}
			break;
		}
		case ExternalQueryCollisionEvent::type: {
			if (!_physics_world || size < sizeof(ExternalQueryCollisionEvent))
				break;
			const auto e = event::event<ExternalQueryCollisionEvent>(r);
			const QueryResult result = query_collision(*_physics_world, e.pos, e.vel);
			// A miss is not answered; the particle side hears from this query just when something
			// was hit.
			if (result.hit)
				_particle_world->collision_reply(e, result);
			break;
		}
		case ExternalQueryVectorFieldEvent::type: {
			if (size < sizeof(ExternalQueryVectorFieldEvent))
				break;
			auto e = event::event<ExternalQueryVectorFieldEvent>(r);
			VectorField* field = _vector_fields->find(e.vector_field);
			if (!field)
				break;
			// A record cut short is answered for the positions it carries.
			const unsigned n = std::min<unsigned>(e.n, (size - sizeof(e)) / sizeof(Vector4I));
			// One element more than needed, so that a request with no positions does not ask for
			// zero bytes.
			Vector4I* positions = static_cast<Vector4I*>(ta.allocate(sizeof(Vector4I) * (n + 1), alignof(Vector4I)));
			Vector4I* results = static_cast<Vector4I*>(ta.allocate(sizeof(Vector4I) * (n + 1), alignof(Vector4I)));
			memcpy(static_cast<void*>(positions), payload + sizeof(e), sizeof(Vector4I) * n);
			vector_field::evaluate(*field, vector4i(e.min.x, e.min.y, e.min.z, 0.0f),
			                       vector4i(e.max.x, e.max.y, e.max.z, 0.0f), n, positions, results);
			// The reply carries the request back, so its count must match the results computed: a
			// request for 10 positions that holds 6 is answered as one for 6.
			e.n = n;
			_particle_world->vector_field_reply(e, results);
			break;
		}
		default:
			break;
		}
	}
}

// --- animation ----------------------------------------------------------------------

// Flow runs only after the walk, with the stream already cleared, so a trigger
// that destroys a unit cannot touch the records or a later trigger's unit.
void World::process_animation_events()
{
	EventStream& stream = _animation_state_machines->events();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<ToTrigger> to_trigger(ta);
	const char* end = stream.end();
	for (const char* r = stream.begin(); static_cast<size_t>(end - r) >= event::HEADER_SIZE; r = event::next(r)) {
		if (event::size(r) > static_cast<size_t>(end - r) - event::HEADER_SIZE)
			break;
		if (event::type(r) == AnimationStateMachine::LogEvent::type) {
			// Without a console server there is nobody to send to, so the message is not even
			// built. The continue still moves on to the next record.
			if (!console_server::exists())
				continue;
			const auto e = event::event<AnimationStateMachine::LogEvent>(r);
			DynamicConfigValue message(ta);
			message["type"] = "animation_log";
			message["event_type"] = e.event_type ? e.event_type : "";
			message["beat"].set_integer(static_cast<int>(e.beat.id()));
			console_server::get()->send(message);
		} else if (event::type(r) == AnimationStateMachine::TriggerEvent::type) {
			const auto e = event::event<AnimationStateMachine::TriggerEvent>(r);
			// The unit is kept as a reference because an earlier trigger in the list may destroy
			// it. A record without a unit gets the null reference, and the loop below skips
			// references that lead to no unit.
			to_trigger.push_back(ToTrigger{e.trigger, e.unit ? e.unit->reference() : unit_reference::null_reference()});
		}
	}
	// Cleared before the triggers fire and not after, so records that their flow adds to the
	// stream are still there for the next walk.
	stream.resize(0);
	for (const ToTrigger& t : to_trigger)
		if (Unit* u = unit_reference::dereference(t.unit))
			u->trigger_flow_event(t.trigger);
}

// --- flow events ------------------------------------------------------------------------

void World::queue_flow_event(float delay, flow::TriggerContext& tc, flow_event event)
{
	FlowEvent e;
	const float now = _update_timer.t();
	if (tc.unit) {
		e.unit = tc.unit->reference();
		const float scale = tc.unit->get_timescale();
		// The delay runs in the unit's own time: 2 seconds at a timescale of 0.5, posted at 10,
		// come due at 14. The scale is read once, so a later change does not move the event. A
		// scale of zero would divide by zero, so the delay is then taken unscaled.
		e.time = scale != 0.0f ? now + delay / scale : now + delay;
	} else {
		e.unit = unit_reference::null_reference();
		e.time = now + delay;
	}
	e.event = event;
	e.tc = tc;
	// Events without a delay keep their posting order in a plain queue. Delayed ones go into the
	// heap, where push_heap() needs the new event to be at the back already.
	if (delay <= 0.0f) {
		_immediate_flow_events.push_back(e);
	} else {
		_delayed_flow_events.push_back(e);
		std::push_heap(_delayed_flow_events.begin(), _delayed_flow_events.end(), earlier_last);
	}
}

void World::trigger_flow_event(FlowEvent& e)
{
	// The context holds a plain pointer, which may outlive its unit. If the unit is gone, the
	// reference no longer leads to that pointer and the event is dropped; an event posted without
	// a unit has null on both sides and still fires.
	if (e.tc.unit == unit_reference::dereference(e.unit))
		flow::trigger_out_event(e.tc, e.event);
}

void World::trigger_immediate_flow_events()
{
	while (!_immediate_flow_events.empty()) {
		// Copied and popped before it fires, because its flow may post or delete events in this
		// same queue. Events it posts without delay are run by this same loop.
		FlowEvent e = _immediate_flow_events.front();
		_immediate_flow_events.pop_front();
		trigger_flow_event(e);
	}
}

void World::trigger_flow_events()
{
	Profile profile("World::trigger_flow_events");
	const float now = _update_timer.t();
	// The comparison is strict, so an event due exactly now waits for a later call. The front is
	// read anew on every pass, as the flow just run may have posted or removed events.
	while (!_delayed_flow_events.empty() && now > _delayed_flow_events.front().time) {
		FlowEvent e = _delayed_flow_events.front();
		std::pop_heap(_delayed_flow_events.begin(), _delayed_flow_events.end(), earlier_last);
		_delayed_flow_events.pop_back();
		trigger_flow_event(e);
	}
	// Comes last so that immediate events posted by the delayed ones above still run in this call.
	trigger_immediate_flow_events();
}

// Returns whether the delayed queue lost events, here or in a nested level. The heap is not
// repaired here, so after true the caller must run rebuild_delayed_heap(); that way a whole tree
// of levels costs one rebuild.
bool World::delete_flow_events_recursively(Level& level)
{
	bool removed_delayed = delete_flow_events_referring_to(_delayed_flow_events, &level) > 0;
	delete_flow_events_referring_to(_immediate_flow_events, &level);
	// The recursive call stands left of the || so that it runs for each nested level, even once
	// something has been removed.
	for (unsigned i = 0; i < level.num_nested_levels(); ++i)
		removed_delayed = delete_flow_events_recursively(*level.nested_level(i)) || removed_delayed;
	return removed_delayed;
}

void World::rebuild_delayed_heap()
{
	std::make_heap(_delayed_flow_events.begin(), _delayed_flow_events.end(), earlier_last);
}

void World::remove_flow_events_for(Unit* unit)
{
	// Rebuilt just when something was taken out, since an untouched heap is still in order. The
	// immediate queue is no heap and needs no such step.
	if (delete_flow_events_referring_to(_delayed_flow_events, unit) > 0)
		rebuild_delayed_heap();
	delete_flow_events_referring_to(_immediate_flow_events, unit);
}

}  // namespace kelvaron
