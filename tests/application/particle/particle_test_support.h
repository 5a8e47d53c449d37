#pragma once
// Effects written by our own writer and played by particle systems that push
// into a stream of their own, as a particle world's would.

#include "application/particle/collision.h"
#include "application/particle/particle_system.h"
#include "application/particle/particle_world.h"
#include "application/particle/particle_world_implementation.h"
#include "application/particle/render_particle_world.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tools/datagen/particle_effect_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelvaron::test {

// The effect's bytes in one 16-byte aligned block, as the loader keeps them.
class ParticleEffect {
public:
	explicit ParticleEffect(const datagen::ParticleEffectDesc& desc) : ParticleEffect(datagen::particle_effect(desc)) {}
	explicit ParticleEffect(const datagen::Bytes& bytes) : _size(bytes.size())
	{
		_block = memory_globals::default_allocator().allocate(bytes.size() ? bytes.size() : 1, 16);
		memcpy(_block, bytes.data(), bytes.size());
		const char* problem = particle_system_resource::check(_block, _size);
		EXPECT_EQ(nullptr, problem) << problem;
	}
	~ParticleEffect() { memory_globals::default_allocator().deallocate(_block); }
	const ParticleSystemResource& resource() const { return *static_cast<const ParticleSystemResource*>(_block); }
	size_t size() const { return _size; }

	ParticleEffect(const ParticleEffect&) = delete;
	ParticleEffect& operator=(const ParticleEffect&) = delete;

private:
	void* _block;
	size_t _size;
};

// What a particle world gives its systems: the external stream, its lock,
// the mesh database and the collision cache. Its systems are never drawn.
struct ParticleHarness {
	ParticleHarness() : external(memory_globals::default_allocator()), meshes(memory_globals::default_allocator()) {}
	std::unique_ptr<ParticleSystem> make(const ParticleEffect& effect, unsigned id = 1,
	                                     const Matrix4x4& tm = matrix4x4_identity())
	{
		return std::make_unique<ParticleSystem>(memory_globals::default_allocator(), effect.resource(), tm, id, nullptr,
		                                        nullptr, nullptr, external, cs, meshes, cache, IdString64("fx/test"));
	}
	EventStream external;
	CriticalSection cs;
	RenderMeshDatabase meshes;
	CollisionCache cache{memory_globals::default_allocator()};
};

// The queue a world's particle systems push their records into.
inline RenderOwned& render_owned(ParticleWorld& pw)
{
	return static_cast<particle_world_internal::ParticleWorldImplementation&>(pw).render_owned();
}

// Writes the heights of every grid package in the stream set into the
// system's grid it names, if the system owns it; the number of packages seen.
inline unsigned apply_grid_replies(StateReflectionStream& srs, ParticleSystem& s)
{
	namespace pwp = particle_world_packages;
	RenderPackageStream& rps = srs.render_package_stream(0);
	unsigned seen = 0;
	for (unsigned at = 0; at < rps.write_head();) {
		const auto* h = reinterpret_cast<const RenderPackageStream::MessageHeader*>(rps.data() + at);
		const char* p = rps.data() + at + h->data_offset;
		at = (at + h->size + 3) & ~3u;
		const auto* r = reinterpret_cast<const RenderStatePackageHeader*>(p);
		if (h->type != pwp::SET_COLLISION_GRID || r->object_type != RenderParticleWorld::TYPE)
			continue;
		++seen;
		const auto* g = reinterpret_cast<const pwp::CollisionGridPackage*>(p);
		if (CollisionGrid* grid = s.collision_grid_at(g->grid, g->cells))
			for (unsigned i = 0; i < g->cells * g->cells; ++i)
				collision_grid::set_height(*grid, i, pwp::grid_heights(g)[i]);
	}
	return seen;
}

// Six pool workers and a job manager over them, as the application has them.
struct ParticleWorkers {
	ParticleWorkers() : profiler(memory_globals::debug_allocator(), *threading.manager), pool(6, *threading.manager, profiler), jobs(pool) {}
	ThreadingSetup threading;
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
};

// What a render-side particle world does for its systems, in its least form:
// it plays systems of effects with ids counting from 1, updates the playing
// ones each frame in one job sliced over the job manager, and hands answers
// from the game side to the system they are for. A system that is done stops
// playing; answers for it are dropped.
class ParticlePlayer {
public:
	ParticlePlayer(JobManager& jobs, EventStream& external, CriticalSection& cs)
	    : _jobs(jobs), _external(external), _cs(cs), _meshes(memory_globals::default_allocator())
	{
	}

	ParticleSystem& play(const ParticleEffect& effect, const Matrix4x4& tm = matrix4x4_identity())
	{
		const unsigned id = static_cast<unsigned>(_systems.size()) + 1;
		_systems.push_back(std::make_unique<ParticleSystem>(memory_globals::default_allocator(), effect.resource(), tm,
		                                                    id, nullptr, nullptr, nullptr, _external, _cs, _meshes,
		                                                    _cache, IdString64("fx/test")));
		_playing.push_back(_systems.back().get());
		return *_systems.back();
	}

	void frame(float dt)
	{
		start_frame(dt);
		finish_frame();
	}
	// The same frame with every system updated in turn on the calling thread.
	void frame_here(float dt)
	{
		stop_the_done();
		if (dt > 0.0f)
			for (ParticleSystem* s : _playing)
				s->update(dt);
	}
	// The update job runs on the workers until finish_frame, meanwhile the
	// caller may do the game side's work.
	void start_frame(float dt)
	{
		stop_the_done();
		_running = false;
		if (_playing.empty() || !(dt > 0.0f))
			return;
		Job job("particle update");
		job.set_kernel(update_kernel);
		job.set_count(static_cast<unsigned>(_playing.size()));
		job.set_inout(0, _playing.data(), static_cast<unsigned>(_playing.size()));
		job.set_inline_constant(1, dt);
		_job = _jobs.run_job(job, default_slice_settings());
		_running = true;
	}
	void finish_frame()
	{
		if (_running)
			_jobs.wait(_job);
		_running = false;
	}

	// The playing system of that id, or null.
	ParticleSystem* playing(unsigned id)
	{
		for (ParticleSystem* s : _playing)
			if (s->id() == id)
				return s;
		return nullptr;
	}
	// The cache learns every answer, then the particle that asked gets it.
	void set_collision_plane(unsigned id, unsigned cloud, unsigned particle, unsigned particle_id, const Vector3& pos,
	                         const Vector3& vel, const QueryResult& qr)
	{
		update_cache(_cache, pos, vel, qr);
		if (ParticleSystem* s = playing(id))
			s->set_collision_plane(cloud, particle, particle_id, qr);
	}
	void set_channel(unsigned id, unsigned cloud, unsigned channel, unsigned n, const Vector4I* values)
	{
		if (ParticleSystem* s = playing(id))
			s->set_channel(cloud, channel, n, values);
	}

	// Hands the answers the world packaged since the last call to their
	// systems, by system id and in the order of each system's questions. The
	// systems' records reach the world in whatever order the workers ran
	// them; answers of one cache key can differ in their last bits (two rays
	// hitting one plane), so taking them in that order would make what the
	// shared cache keeps, and so the particles, differ from run to run.
	void take_replies(StateReflectionStream& srs, const ParticleWorld& world)
	{
		namespace pwp = particle_world_packages;
		RenderPackageStream& rps = srs.render_package_stream(0);
		std::vector<std::pair<unsigned, const RenderStatePackageHeader*>> order;
		const unsigned end = rps.write_head();
		while (_read_head < end) {
			const auto* h = reinterpret_cast<const RenderPackageStream::MessageHeader*>(rps.data() + _read_head);
			const auto* p = reinterpret_cast<const RenderStatePackageHeader*>(rps.data() + _read_head + h->data_offset);
			_read_head = (_read_head + h->size + 3) & ~3u;
			if (p->handle == world.render_handle && p->object_type == RenderParticleWorld::TYPE)
				order.push_back({h->type, p});
		}
		auto id_of = [](const RenderStatePackageHeader* p) {
			unsigned id;
			memcpy(&id, reinterpret_cast<const char*>(p) + 8, sizeof(id));
			return id;
		};
		std::stable_sort(order.begin(), order.end(),
		                 [&](const auto& a, const auto& b) { return id_of(a.second) < id_of(b.second); });
		for (const auto& [type, p] : order) {
			if (type == pwp::SET_COLLISION_PLANE) {
				pwp::SetCollisionPlanePackage c;
				memcpy(static_cast<void*>(&c), p, sizeof(c));
				set_collision_plane(c.id, c.cloud, c.particle, c.particle_id, c.pos, c.vel, c.qr);
				++collision_replies;
			} else if (type == pwp::SET_CHANNEL) {
				const auto* c = reinterpret_cast<const pwp::SetChannelPackage*>(p);
				set_channel(c->id, c->cloud, c->channel, c->n, pwp::channel_values(c));
				++vector_field_replies;
			} else if (type == pwp::SET_COLLISION_GRID) {
				const auto* g = reinterpret_cast<const pwp::CollisionGridPackage*>(p);
				for (ParticleSystem* s : _playing) {
					if (CollisionGrid* grid = s->collision_grid_at(g->grid, g->cells)) {
						for (unsigned i = 0; i < g->cells * g->cells; ++i)
							collision_grid::set_height(*grid, i, pwp::grid_heights(g)[i]);
						break;
					}
				}
				++grid_replies;
			}
		}
	}
	unsigned collision_replies = 0;
	unsigned vector_field_replies = 0;
	unsigned grid_replies = 0;
	const CollisionCache& cache() const { return _cache; }

	// Every system played, playing or not, by id - 1.
	ParticleSystem& system(unsigned id) { return *_systems[id - 1]; }
	unsigned num_playing() const { return static_cast<unsigned>(_playing.size()); }

	ParticlePlayer(const ParticlePlayer&) = delete;
	ParticlePlayer& operator=(const ParticlePlayer&) = delete;

private:
	void stop_the_done()
	{
		std::vector<ParticleSystem*> still;
		for (ParticleSystem* s : _playing)
			if (!s->done())
				still.push_back(s);
		_playing.swap(still);
	}
	static void update_kernel(KernelWorkload w)
	{
		ParticleSystem** systems = w.inout<ParticleSystem*>(0);
		const float dt = w.inline_constant<float>(1);
		for (unsigned i = 0; i < w.count(); ++i)
			systems[i]->update(dt);
	}

	JobManager& _jobs;
	EventStream& _external;
	CriticalSection& _cs;
	RenderMeshDatabase _meshes;
	CollisionCache _cache{memory_globals::default_allocator()};
	std::vector<std::unique_ptr<ParticleSystem>> _systems;
	std::vector<ParticleSystem*> _playing;
	TaskId _job{};
	bool _running = false;
	unsigned _read_head = 0;
};

// Field lists of the kinds the tests use most.
inline datagen::ParticleWords rate_emitter_fields(float rate_min, float rate_max, uint32_t cloud = 0, float scale = 1.0f)
{
	datagen::ParticleWords w = {rate_min, rate_max};
	for (const datagen::ParticleWord& x : datagen::particle_flat_curve(scale))
		w.push_back(x);
	w.push_back(cloud);
	return w;
}

// Bursts of (time, particles); slots past them never fire.
inline datagen::ParticleWords burst_fields(std::vector<std::pair<float, int>> bursts, uint32_t cloud = 0)
{
	datagen::ParticleWords w;
	for (size_t i = 0; i < 10; ++i) {
		w.push_back(i < bursts.size() ? bursts[i].first : 1e30f);
		w.push_back(i < bursts.size() ? bursts[i].second : 0);
	}
	w.push_back(cloud);
	return w;
}

// Text matched literally by a death test's pattern.
inline std::string regex_escaped(const std::string& s)
{
	std::string out;
	for (char c : s) {
		if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos)
			out += '\\';
		out += c;
	}
	return out;
}

// A float channel's values of a cloud's live particles.
inline std::vector<float> floats(Cloud& c, uint32_t channel)
{
	Particles p(c, c.n);
	ParticlesFloat f(p, channel);
	return std::vector<float>(f.begin(), f.end());
}

inline std::vector<Vector3> vectors(Cloud& c, uint32_t channel)
{
	Particles p(c, c.n);
	std::vector<Vector3> out;
	for (const Vector4I& v : ParticlesVector4I(p, channel))
		out.push_back(vector3(v));
	return out;
}

}  // namespace kelvaron::test

namespace kelvaron::test {

// The first cloud of an effect on its own, simulated and emitted into directly.
struct CloudFixture {
	explicit CloudFixture(const datagen::ParticleEffectDesc& desc, std::vector<Vector3> vars = {})
	    : effect(desc), events(memory_globals::default_allocator()), variables(memory_globals::default_allocator())
	{
		cloud = cloud::make(memory_globals::default_allocator(), particle_system_resource::first_cloud(effect.resource()));
		for (const Vector3& v : vars)
			variables.push_back(v);
	}
	~CloudFixture() { cloud::destroy(memory_globals::default_allocator(), cloud); }

	void simulate(float dt, float system_relative_t = 0.0f, float t = 0.0f, const Matrix4x4& tm = matrix4x4_identity())
	{
		cloud::simulate(*cloud, 0, dt, system_relative_t, t, tm, velocity, events, variables, random, cache);
	}
	void emit(unsigned n, const Vector3& pos = {0, 0, 0}, const Vector3& vel = {0, 0, 0},
	          const Matrix4x4& tm = matrix4x4_identity())
	{
		cloud::emit(*cloud, tm, pos, vel, n, random, bones, num_bones, variables);
	}
	// Sets the live count and writes a float channel's values from particle 0.
	void set_floats(uint32_t channel, const std::vector<float>& values)
	{
		cloud->n = static_cast<unsigned>(values.size());
		Particles p(*cloud, cloud->n);
		ParticlesFloat f(p, channel);
		for (size_t i = 0; i < values.size(); ++i)
			f[static_cast<unsigned>(i)] = values[i];
	}
	void set_vectors(uint32_t channel, const std::vector<Vector4>& values)
	{
		cloud->n = static_cast<unsigned>(values.size());
		Particles p(*cloud, cloud->n);
		ParticlesVector4I v(p, channel);
		for (size_t i = 0; i < values.size(); ++i)
			v[static_cast<unsigned>(i)] = vector4i(values[i]);
	}

	ParticleEffect effect;
	Cloud* cloud;
	Array<char> events;
	Array<Vector3> variables;
	Random random;
	CollisionCache cache{memory_globals::default_allocator()};
	Vector3 velocity{0, 0, 0};
	const Matrix4x4* bones = nullptr;
	unsigned num_bones = 0;
};

inline datagen::ParticleEffectDesc one_cloud(const datagen::ParticleCloudDesc& c, uint32_t clouds = 1)
{
	datagen::ParticleEffectDesc e;
	e.life_time = 100.0f;
	for (uint32_t i = 0; i < clouds; ++i)
		e.clouds.push_back(c);
	return e;
}

// The emit events in internal event bytes.
struct Emit {
	unsigned cloud;
	Vector3 pos;
	Vector3 vel;
	unsigned n;
};

inline std::vector<Emit> emits(const Array<char>& events)
{
	std::vector<Emit> out;
	const char* p = events.begin();
	while (p && p + 4 <= events.end()) {
		unsigned type;
		memcpy(&type, p, 4);
		p += 4;
		if (type != 1)
			break;
		Emit e;
		memcpy(&e, p, sizeof(e));
		out.push_back(e);
		p += 32;
	}
	return out;
}

}  // namespace kelvaron::test
