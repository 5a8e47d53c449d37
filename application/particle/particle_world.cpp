#include "application/particle/particle_world.h"

#include "application/particle/particle_events.h"

#include "foundation/collection/stream.h"

#include <cstring>

namespace kelvaron {

namespace particle_events {

void forget_grids(EventStream& stream, const void* begin, const void* end)
{
	const char* stop = stream.end();
	for (char* r = stream.begin(); r && static_cast<size_t>(stop - r) >= event::HEADER_SIZE;
	     r = const_cast<char*>(event::next(r))) {
		const unsigned size = event::size(r);
		if (size > static_cast<size_t>(stop - r) - event::HEADER_SIZE)
			break;
		if (event::type(r) != ExternalSampleParticleCollisionEvent::type || size < sizeof(ExternalSampleParticleCollisionEvent))
			continue;
		auto e = event::event<ExternalSampleParticleCollisionEvent>(r);
		const char* grid = reinterpret_cast<const char*>(e.grid);
		if (grid >= static_cast<const char*>(begin) && grid < static_cast<const char*>(end)) {
			e.grid = nullptr;
			memcpy(const_cast<char*>(event::event_pointer(r)), &e, sizeof(e));
		}
	}
}

}  // namespace particle_events

ParticleWorld* ParticleWorld::make(Allocator& a, ResourceManager& rm, JobManager& jm, WorldRenderInterface& wri)
{
	return a.make_new<ParticleWorld>(a, rm, jm, wri);
}

void ParticleWorld::destroy(Allocator& a, ParticleWorld* pw) { a.make_delete(pw); }

ParticleWorld::ParticleWorld(Allocator& a, ResourceManager&, JobManager&, WorldRenderInterface&)
    : _allocator("particle_world", a, true), _effects(_allocator), _next_effect_id(0), _external_events(_allocator), _replies(_allocator), _collision_replies(0),
      _vector_field_replies(0), _last_reply_id(0), _last_vector_field_result(vector4i_zero()),
      _last_collision_query(), _last_collision_result()
{
}

ParticleWorld::~ParticleWorld() {}

unsigned ParticleWorld::create(IdString64 effect, const Matrix4x4& tm)
{
	// The two highest ids mean "excluded" and "not live" to the levels that hold them.
	while (_next_effect_id >= 0xFFFFFFFEu || _effects.has(_next_effect_id))
		_next_effect_id = _next_effect_id >= 0xFFFFFFFEu ? 0 : _next_effect_id + 1;
	const unsigned id = _next_effect_id++;
	_effects[id] = Effect{effect, tm, true};
	return id;
}

void ParticleWorld::stop_spawning(unsigned id)
{
	if (_effects.has(id))
		_effects[id].spawning = false;
}

void ParticleWorld::destroy(unsigned id) { _effects.erase(id); }

void ParticleWorld::move(unsigned id, const Matrix4x4& tm)
{
	if (_effects.has(id))
		_effects[id].tm = tm;
}

void ParticleWorld::link(unsigned id, SceneGraphHandle, const Matrix4x4& local_tm, OrphanedPolicy)
{
	if (_effects.has(id))
		_effects[id].tm = local_tm;
}

bool ParticleWorld::is_spawning(unsigned id) const { return _effects.has(id) && _effects[id].spawning; }

Matrix4x4 ParticleWorld::effect_pose(unsigned id) const
{
	return _effects.has(id) ? _effects[id].tm : matrix4x4_identity();
}

void ParticleWorld::get_events(EventStream& out, void (*sample)(void* context, CollisionGrid& grid, float z),
                               void* context)
{
	CriticalSectionHolder hold(_external_events_cs);
	if (_external_events.empty())
		return;
	const char* end = _external_events.end();
	for (const char* r = _external_events.begin(); static_cast<size_t>(end - r) >= event::HEADER_SIZE; r = event::next(r)) {
		const unsigned size = event::size(r);
		if (size > static_cast<size_t>(end - r) - event::HEADER_SIZE)
			break;
		if (sample && event::type(r) == ExternalSampleParticleCollisionEvent::type &&
		    size >= sizeof(ExternalSampleParticleCollisionEvent)) {
			const auto e = event::event<ExternalSampleParticleCollisionEvent>(r);
			if (e.grid)
				sample(context, *e.grid, e.z);
			continue;
		}
		const size_t bytes = event::HEADER_SIZE + size;
		const unsigned at = out.size();
		out.resize(at + static_cast<unsigned>(bytes));
		memcpy(out.begin() + at, r, bytes);
	}
	_external_events.resize(0);
}

void ParticleWorld::collision_reply(const char* payload, const QueryResult& result)
{
	++_collision_replies;
	memcpy(static_cast<void*>(&_last_collision_query), payload, sizeof(_last_collision_query));
	_last_reply_id = _last_collision_query.id;
	_last_collision_result = result;
	CriticalSectionHolder hold(_replies_cs);
	event::push(_replies, CollisionReply{_last_collision_query, result});
}

void ParticleWorld::vector_field_reply(const char* payload, const Vector4I* results, unsigned n)
{
	++_vector_field_replies;
	memcpy(&_last_reply_id, payload + offsetof(ExternalQueryVectorFieldEvent, id), sizeof(unsigned));
	_last_vector_field_result = n ? results[0] : vector4i_zero();
	ExternalQueryVectorFieldEvent e;
	memcpy(static_cast<void*>(&e), payload, sizeof(e));
	CriticalSectionHolder hold(_replies_cs);
	event::push(_replies, VectorFieldReply{e.id, e.cloud, e.channel, n}, 16 * n);
	stream::pack_bytes(_replies, results, 16 * n);
}

void ParticleWorld::get_replies(EventStream& out)
{
	CriticalSectionHolder hold(_replies_cs);
	const unsigned at = out.size();
	out.resize(at + _replies.size());
	if (_replies.size())
		memcpy(out.begin() + at, _replies.begin(), _replies.size());
	_replies.resize(0);
}

}  // namespace kelvaron
