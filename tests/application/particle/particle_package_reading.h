#pragma once
// What a particle world without its render side sent, read back from the
// world's stream set: the pose each effect was last given and whether it was
// told to stop spawning. And the effects the game side still counts as playing.

#include "application/particle/particle_world.h"
#include "application/particle/particle_world_implementation.h"
#include "application/particle/particle_world_packages.h"
#include "application/particle/render_particle_world.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/math/matrix4x4.h"

#include <cstring>
#include <functional>

namespace kelvaron::test {

inline unsigned num_playing_effects(ParticleWorld& pw)
{
	return static_cast<particle_world_internal::ParticleWorldImplementation&>(pw).num_playing();
}

// Calls f(type, payload) for each package of the particle world in the stream.
inline void for_each_particle_package(RenderPackageStream& rps, const ParticleWorld& pw,
                                      const std::function<void(unsigned, const char*)>& f)
{
	for (unsigned at = 0; at < rps.write_head();) {
		const auto* h = reinterpret_cast<const RenderPackageStream::MessageHeader*>(rps.data() + at);
		const char* p = rps.data() + at + h->data_offset;
		at = (at + h->size + 3) & ~3u;
		const auto* r = reinterpret_cast<const RenderStatePackageHeader*>(p);
		if (r->handle == pw.render_handle && r->object_type == RenderParticleWorld::TYPE)
			f(h->type, p);
	}
}

// The pose of the effect's last CREATE or MOVE; the identity without one.
inline Matrix4x4 effect_pose(StateReflectionStream& srs, const ParticleWorld& pw, unsigned id)
{
	namespace pwp = particle_world_packages;
	Matrix4x4 pose = matrix4x4_identity();
	for_each_particle_package(srs.create_package_stream(), pw, [&](unsigned type, const char* p) {
		if (type == pwp::CREATE) {
			pwp::CreatePackage c;
			memcpy(static_cast<void*>(&c), p, sizeof(c));
			if (c.id == id)
				pose = c.tm;
		} else if (type == pwp::MOVE) {
			pwp::MovePackage m;
			memcpy(static_cast<void*>(&m), p, sizeof(m));
			if (m.id == id)
				pose = m.tm;
		}
	});
	return pose;
}

inline bool stopped_spawning(StateReflectionStream& srs, const ParticleWorld& pw, unsigned id)
{
	namespace pwp = particle_world_packages;
	bool stopped = false;
	for_each_particle_package(srs.create_package_stream(), pw, [&](unsigned type, const char* p) {
		pwp::IdPackage s;
		memcpy(static_cast<void*>(&s), p, sizeof(s));
		stopped |= type == pwp::STOP_SPAWNING && s.id == id;
	});
	return stopped;
}

}  // namespace kelvaron::test
