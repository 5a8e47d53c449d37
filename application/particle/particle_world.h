#pragma once
// A world's particle effects, simulated in jobs and drawn by its render-side
// half. Particle systems leave requests for the world in an external event
// stream, which the world collects once per update and answers.
//
// No effect plays here yet: the stream carries what producers push into it,
// and the answers are packaged for whoever plays the systems (counted, and
// the latest of each kept). Effects are ids with a resource name, a pose and
// a spawning flag: nothing is simulated or drawn.

#include "application/particle/collision.h"
#include "application/particle/particle_events.h"
#include "engine/event/event_stream.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector4i.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class JobManager;
class ResourceManager;
class SceneGraph;
class WorldRenderInterface;

class ParticleWorld : public RenderStateObject {
public:
	static ParticleWorld* make(Allocator& a, ResourceManager& rm, JobManager& jm, WorldRenderInterface& wri);
	static void destroy(Allocator& a, ParticleWorld* pw);

	ParticleWorld(Allocator& a, ResourceManager& rm, JobManager& jm, WorldRenderInterface& wri);
	~ParticleWorld();

	// What a linked effect does when its node's unit goes away.
	enum OrphanedPolicy { DESTROY_ORPHAN = 0, STOP_SPAWNING_ORPHAN = 1, UNLINK_ORPHAN = 2 };

	// A new effect of the particle resource at `tm`; its id is never 0xFFFFFFFF
	// nor 0xFFFFFFFE.
	unsigned create(IdString64 effect, const Matrix4x4& tm);
	// Unknown ids are ignored by each of these.
	void stop_spawning(unsigned id);
	void destroy(unsigned id);
	void move(unsigned id, const Matrix4x4& tm);
	void link(unsigned id, SceneGraphHandle node, const Matrix4x4& local_tm, OrphanedPolicy policy);
	bool has_effect(unsigned id) const { return _effects.has(id); }
	unsigned num_effects() const { return _effects.size(); }
	// False also for unknown ids.
	bool is_spawning(unsigned id) const;
	// The identity for unknown ids.
	Matrix4x4 effect_pose(unsigned id) const;

	// Forgets every effect attached to the graph.
	void remove_scene_graph(SceneGraph& sg) {}
	// Moves the pending records to the end of `out`. Sample records are
	// handed to `sample` under the lock instead, so that a system that goes
	// away meanwhile cannot leave the world writing into its freed grid.
	void get_events(EventStream& out, void (*sample)(void* context, CollisionGrid& grid, float z) = nullptr,
	                void* context = nullptr);
	// `payload` is the query record's payload; `n` values were evaluated, which
	// may be fewer than the record claims when its positions were cut short.
	void collision_reply(const char* payload, const QueryResult& result);
	void vector_field_reply(const char* payload, const Vector4I* results, unsigned n);
	// Moves the packaged answers to the end of `out`, for the render side:
	// CollisionReply and VectorFieldReply records, the latter followed by n
	// values of 16 bytes.
	void get_replies(EventStream& out);
	struct CollisionReply {
		static constexpr unsigned type = 0x1C0A7E01u;
		ExternalQueryCollisionEvent query;
		QueryResult result;
	};
	struct VectorFieldReply {
		static constexpr unsigned type = 0x1C0A7E02u;
		unsigned id;
		unsigned cloud;
		unsigned channel;
		unsigned n;
	};

	// Where particle systems push their records, holding the lock around each
	// record and its extra bytes.
	EventStream& external_events() { return _external_events; }
	CriticalSection& external_events_cs() { return _external_events_cs; }

	unsigned collision_replies() const { return _collision_replies; }
	unsigned vector_field_replies() const { return _vector_field_replies; }
	// The query id of the latest answer, and for vector fields its first result.
	unsigned last_reply_id() const { return _last_reply_id; }
	const Vector4I& last_vector_field_result() const { return _last_vector_field_result; }
	// The latest collision query answered, and its answer.
	const ExternalQueryCollisionEvent& last_collision_query() const { return _last_collision_query; }
	const QueryResult& last_collision_result() const { return _last_collision_result; }

	ParticleWorld(const ParticleWorld&) = delete;
	ParticleWorld& operator=(const ParticleWorld&) = delete;

private:
	struct Effect {
		IdString64 resource;
		Matrix4x4 tm;
		bool spawning;
	};

	TraceAllocator _allocator;
	HashMap<unsigned, Effect> _effects;
	unsigned _next_effect_id;
	EventStream _external_events;
	CriticalSection _external_events_cs;
	EventStream _replies;
	CriticalSection _replies_cs;
	unsigned _collision_replies;
	unsigned _vector_field_replies;
	unsigned _last_reply_id;
	Vector4I _last_vector_field_result;
	ExternalQueryCollisionEvent _last_collision_query;
	QueryResult _last_collision_result;
};

}  // namespace kelvaron
