// The level's trigger queries: a sphere swept through the physics world, or a
// ray tested against each trigger box, pushing an enter and a leave event for
// every trigger passed through.

#include "application/level/level.h"
#include "application/world/world.h"
#include "engine/event/event_stream.h"
#include "engine/physics/physics_events.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physics_queries.h"
#include "engine/physics/physics_world.h"
#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace kelvaron {

namespace level_triggers_internal {

// A sweep hit's actor reference beside the connector it resolves to. Each reference is resolved
// once, before the trigger loop, which can then compare plain pointers and push the reference
// exactly as the sweep gave it.
struct ActorInfo {
	ActorConnector* connector;
	ActorConnectorReference connector_ref;
};

// The record's matrix is copied out of the blob and the level pose applied after it, so moving the
// level moves its triggers without touching the records.
Matrix4x4 trigger_world_tm(const LevelTrigger& t, const Matrix4x4& pose)
{
	Matrix4x4 tm;
	memcpy(tm.v, t.tm, sizeof tm.v);
	return tm * pose;
}

// The point of the box (axes as they stand in tm, half extents h) nearest p.
Vector3 nearest_point(const Matrix4x4& w, const Vector3& h, const Vector3& p)
{
	// Projects p on each box axis, clamps the result to the half extent and walks back from the
	// centre. With h.x = 2 and p 5 along x, s goes from 5 to 2, leaving a distance of 3. A point
	// inside comes back as itself, at distance zero. Exact for axes of unit length.
	const Vector3 c = translation(w);
	const Vector3 d = p - c;
	Vector3 q = c;
	const float hk[3] = {h.x, h.y, h.z};
	for (unsigned k = 0; k < 3; ++k) {
		const Vector3& a = axis(w, k);
		float s = dot(d, a);
		s = s > hk[k] ? hk[k] : s;
		s = s < -hk[k] ? -hk[k] : s;
		q = q + a * s;
	}
	return q;
}

// Strictly inside on every axis: a point on a face is outside.
bool inside(const Matrix4x4& w, const Vector3& h, const Vector3& p)
{
	const Vector3 d = p - translation(w);
	const float hk[3] = {h.x, h.y, h.z};
	for (unsigned k = 0; k < 3; ++k) {
		const float e = dot(d, axis(w, k));
		// Written as a negated "within" test so that a NaN coordinate, which fails both
		// comparisons, counts as outside.
		if (!(-hk[k] < e && e < hk[k]))
			return false;
	}
	return true;
}

// A whole passage is reported at once: both events carry the same two references, trigger first,
// and ENTER is pushed ahead of LEAVE.
void push_pair(EventStream& events, const ActorConnectorReference& trigger, const ActorConnectorReference& other)
{
	TriggerEvent e{trigger, other, TriggerEvent::ENTER};
	event::push(events, e);
	e.event = TriggerEvent::LEAVE;
	event::push(events, e);
}

// `length` must be the length of v. A zero or NaN length fails the test and gives +y, which avoids
// a division by zero when from and to coincide.
Vector3 direction_of(const Vector3& v, float length)
{
	return length > 0 ? v * (1.0f / length) : Vector3{0, 1, 0};
}

}  // namespace level_triggers_internal

using namespace level_triggers_internal;

void Level::sphere_sweep_level_triggers(ActorConnector& actor, IdString32 collision_filter, const Vector3& from,
                                        const Vector3& to, float sphere_radius)
{
	const unsigned n = _resource.num_triggers;
	if (n == 0)
		return;
	PhysicsWorld& pw = *_world.physics_world();
	// The order matters: global() is reached only once has_global() has said yes.
	const bool known = physics_properties::has_global() &&
	                   physics_properties::global().has_collision_filter(collision_filter);
	KV_ASSERT_TEXT(known, "has_collision_filter", "No such collision filter %s", collision_filter.to_string());
	if (!known)
		return;
	const ActorConnectorReference caller = pw.actors().reference(&actor);

	SphereSweep sweep;
	const Vector3 v = to - from;
	const float length = std::sqrt(dot(v, v));
	sweep.from = from;
	sweep.distance = length;
	sweep.direction = direction_of(v, length);
	sweep.radius = sphere_radius;
	sweep.multiple_hits = false;
	SweepFilter filter;
	filter.types = SweepFilter::BOTH;
	filter.filter = physics_properties::global().collision_filter(collision_filter);
	SweepResult result(_allocator);
	pw.sweep(sweep, filter, result);
	if (result.hits.empty())
		return;

	// The resolved hits live only for this call. Reserving the full count up front keeps the array
	// from growing while it is filled.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<ActorInfo> infos(ta);
	infos.reserve(result.hits.size());
	for (const SweepHit& hit : result.hits)
		infos.push_back({pw.actors().dereference(hit.actor), hit.actor});

	const LevelTrigger* records = level_resource::triggers(_resource);
	const float r2 = sphere_radius * sphere_radius;
	// _triggers[i] and records[i] describe the same trigger, so the index has to stay below both
	// counts.
	for (unsigned i = 0; i < n && i < _triggers.size(); ++i) {
		ActorConnector* t = _triggers[i];
		if (!t || !t->is_collision_enabled())
			continue;
		const Matrix4x4 w = trigger_world_tm(records[i], _pose);
		for (const ActorInfo& info : infos) {
			if (info.connector != t)
				continue;
			// A passage needs the sphere clear of the box at both ends; overlapping it at the
			// start or the end is no pass-through. Touching counts as overlap: with a radius of
			// 0.5 and a gap of 0.5, 0.25 <= 0.25 skips the trigger.
			const Vector3 qa = nearest_point(w, records[i].radius, from) - from;
			if (dot(qa, qa) <= r2)
				continue;
			const Vector3 qb = nearest_point(w, records[i].radius, to) - to;
			if (dot(qb, qb) <= r2)
				continue;
			push_pair(pw.events(), info.connector_ref, caller);
		}
	}
}

// Works from the trigger records alone, without a physics query. The result is the number of
// triggers passed, or 0xFFFFFFFF when the level has none, which callers must tell apart from 0.
unsigned Level::raycast_level_triggers(ActorConnector& actor, const Vector3& from, const Vector3& to)
{
	const unsigned n = _resource.num_triggers;
	if (n == 0)
		return 0xFFFFFFFFu;
	PhysicsWorld& pw = *_world.physics_world();
	const Vector3 v = to - from;
	const float len = std::sqrt(dot(v, v));
	const Vector3 dir = direction_of(v, len);
	const ActorConnectorReference caller = pw.actors().reference(&actor);
	const LevelTrigger* records = level_resource::triggers(_resource);
	unsigned count = 0;
	for (unsigned i = 0; i < n && i < _triggers.size(); ++i) {
		ActorConnector* t = _triggers[i];
		if (!t || !t->is_collision_enabled())
			continue;
		const Matrix4x4 w = trigger_world_tm(records[i], _pose);
		const Vector3& h = records[i].radius;
		if (inside(w, h, from) || inside(w, h, to))
			continue;
		// The slabs of the box in its own frame.
		const Matrix4x4 m = inverse(w);
		const Vector3 o = transform(m, from);
		// The direction is not renormalised in the box's frame, so the slab parameters remain
		// world distances along the ray and can be compared with len.
		const Vector3 r = transform_without_translation(m, dir);
		const float ok[3] = {o.x, o.y, o.z}, rk[3] = {r.x, r.y, r.z}, hk[3] = {h.x, h.y, h.z};
		float t_near = -FLT_MAX, t_far = FLT_MAX;
		bool miss = false;
		for (unsigned k = 0; k < 3 && !miss; ++k) {
			// A ray parallel to this pair of faces never crosses them: it misses if it starts
			// outside them, and otherwise the axis sets no limit. Handling it here also avoids
			// dividing by zero.
			if (rk[k] == 0) {
				miss = ok[k] < -hk[k] || ok[k] > hk[k];
				continue;
			}
			const float t1 = (-hk[k] - ok[k]) / rk[k], t2 = (hk[k] - ok[k]) / rk[k];
			// The sign of rk[k] decides which face comes first. With ok = -5, rk = 1 and hk = 2,
			// t1 is 3 and t2 is 7, so the ray is between the faces from 3 to 7.
			if (t2 > t1) {
				t_near = t_near > t1 ? t_near : t1;
				t_far = t_far < t2 ? t_far : t2;
			} else {
				t_near = t_near > t2 ? t_near : t2;
				t_far = t_far < t1 ? t_far : t1;
			}
		}
		if (miss || t_near > t_far || t_far < 0)
			continue;
		// t_near is negative when the box's entry lies behind the start, as for a start on the
		// exit face; the exit distance is used then. A hit beyond len lies past `to` and is
		// dropped.
		const float distance = t_near >= 0 ? t_near : t_far;
		if (distance > len)
			continue;
		push_pair(pw.events(), pw.actors().reference(t), caller);
		++count;
	}
	return count;
}

}  // namespace kelvaron
