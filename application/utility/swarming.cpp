/*
 * Stores a swarm as parallel arrays in one block and advances it by comparing every boid with
 * every other, so a step costs n * n distance checks. make_swarm must be followed by
 * initialize_swarm before simulate or the accessors read anything. simulate computes all new
 * velocities first and moves the boids afterwards.
 */
#include "application/utility/swarming.h"

#include "foundation/math/vector4.h"
#include "foundation/memory/allocator.h"
#include "foundation/profiler/profile.h"

namespace kelvaron::swarming {

namespace swarming_internal {

constexpr float SMALLEST_NORMAL = 1.1754944e-38f;

Vector4* positions(const Swarm& s) { return reinterpret_cast<Vector4*>(s.data); }
// For 10 boids the velocities start at byte 160, the next velocities at 320 and the flags at 480,
// 520 bytes in all. The vectors come first so that they keep the block's 16-byte alignment.
Vector4* velocities(const Swarm& s) { return reinterpret_cast<Vector4*>(s.data + 16 * s.num_boids); }
Vector4* next_velocities(const Swarm& s) { return reinterpret_cast<Vector4*>(s.data + 32 * s.num_boids); }
unsigned* flags(const Swarm& s) { return reinterpret_cast<unsigned*>(s.data + 48 * s.num_boids); }

}  // namespace swarming_internal

using namespace swarming_internal;

unsigned swarm_data_size(unsigned n) { return 52 * n; }

Swarm make_swarm(Allocator& a, unsigned n)
{
	const unsigned size = swarm_data_size(n);
	return Swarm{static_cast<char*>(a.allocate(size ? size : 16, 16)), n};
}

void delete_swarm(Swarm& swarm, Allocator& a)
{
	a.deallocate(swarm.data);
	swarm.data = nullptr;
	swarm.num_boids = 0;
}

void initialize_swarm(Swarm& swarm, InitializeBoid f, void* user)
{
	Vector4* p = positions(swarm);
	Vector4* v = velocities(swarm);
	for (unsigned i = 0; i < swarm.num_boids; ++i) {
		// The callback sees only the first three lanes; w is set here because lengths include it.
		f(*reinterpret_cast<Vector3*>(&p[i]), *reinterpret_cast<Vector3*>(&v[i]), user);
		p[i].w = 1.0f;
		v[i].w = 1.0f;
		next_velocities(swarm)[i] = Vector4{0.0f, 0.0f, 0.0f, 0.0f};
		flags(swarm)[i] = 1;
	}
}

void simulate(Swarm& swarm, float dt, const Settings& settings)
{
	Profile profile("swarming::simulate");
	const unsigned n = swarm.num_boids;
	Vector4* p = positions(swarm);
	Vector4* v = velocities(swarm);
	Vector4* next = next_velocities(swarm);
	const Vector4 target{settings.tend_towards.x, settings.tend_towards.y, settings.tend_towards.z, 0.0f};
	const Vector4 zero{0.0f, 0.0f, 0.0f, 0.0f};

	for (unsigned i = 0; i < n; ++i) {
		Vector4 separation = zero, velocity_sum = zero, position_sum = zero;
		unsigned k = 0;
		for (unsigned j = 0; j < n; ++j) {
			if (j == i)
				continue;
			const Vector4 d = p[i] - p[j];
			const float r = length(d);
			if (r <= settings.affection_radius) {
				velocity_sum += v[j];
				position_sum += p[j];
				++k;
				// Separation counts only inside the affection radius. The offset is not
				// normalised, so coinciding boids add no push.
				if (r < settings.separation_radius)
					separation += d;
			}
		}
		// A boid without neighbours has no average to align with or close in
		// on: it leaves both terms out rather than dividing by zero.
		Vector4 cohesion = zero, alignment = zero;
		if (k > 0) {
			const float count = static_cast<float>(k);
			cohesion = (position_sum / count - p[i]) * settings.cohesion;
			alignment = velocity_sum / count * settings.alignment;
		}
		const Vector4 n_v = v[i] + cohesion + (target - p[i]) * (settings.cohesion * 1.2f) + alignment +
		                    separation * settings.separation;
		// Stored apart so that later boids still read this boid's old velocity.
		next[i] = n_v;
	}

	for (unsigned i = 0; i < n; ++i) {
		Vector4 nv = next[i];
		const float s = length(nv);
		// A velocity of length 10 under a limit of 4 is scaled by 0.4. The tiny addend prevents 0
		// / 0 when both speed and limit are 0.
		if (settings.max_speed < s + SMALLEST_NORMAL)
			nv = nv / (s + SMALLEST_NORMAL) * settings.max_speed;
		p[i] += nv * dt;
		v[i] = nv;
	}
}

Vector3 boid_position(const Swarm& swarm, unsigned i)
{
	const Vector4& p = positions(swarm)[i];
	return Vector3{p.x, p.y, p.z};
}

Vector3 boid_velocity(const Swarm& swarm, unsigned i)
{
	const Vector4& v = velocities(swarm)[i];
	return Vector3{v.x, v.y, v.z};
}

unsigned boid_flags(const Swarm& swarm, unsigned i) { return flags(swarm)[i]; }

}  // namespace kelvaron::swarming
