#pragma once
// The operators that step a cloud's particles once a frame. Each record of a
// cloud's simulator stream is a kind id and the kind's record; kinds that keep
// state take it, in stream order, from the cloud's zero-filled state area.
// Simulators create and ask for nothing themselves: they append internal
// event records, which the system handles after every cloud has run.

#include "application/particle/particles.h"
#include "foundation/collection/array.h"
#include "foundation/math/random.h"

namespace kelvaron {

struct CollisionCache;

namespace particle_simulators {

struct SimulateData {
	SimulateData(unsigned cloud_index, const char*& resource_stream, char*& data_stream, Particles& particles, float dt,
	             float system_relative_t, float t, const Matrix4x4& tm, const Vector3& velocity, Array<char>& events,
	             Array<Vector3>& variables, Random& random, const CollisionCache& collision_cache)
	    : cloud_index(cloud_index), resource_stream(resource_stream), data_stream(data_stream), particles(particles),
	      dt(dt), system_relative_t(system_relative_t), t(t), tm(tm), velocity(velocity), events(events),
	      variables(variables), random(random), collision_cache(collision_cache)
	{
	}
	unsigned cloud_index;
	const char*& resource_stream;
	char*& data_stream;
	Particles& particles;
	float dt;
	float system_relative_t;
	float t;
	const Matrix4x4& tm;
	const Vector3& velocity;
	Array<char>& events;
	Array<Vector3>& variables;
	Random& random;
	const CollisionCache& collision_cache;
};

struct SimulatorType {
	unsigned id;
	void (*simulate)(SimulateData& data);
};

// Runs the record at the cursor over all the view's particles. False when its
// kind id names no kind (an assertion): the stream cannot be read past it.
// The noise of the wind kinds: layered smooth noise in the x-y plane from a
// generator seeded by integer keys.
namespace wind {
constexpr unsigned OCTAVES = 4;
Vector3 noise(uint32_t a, uint32_t b);
Vector3 smooth_noise(float t, uint32_t seed);
Vector3 wind(float t, unsigned octaves, const float* amplitude, const float* frequency, uint32_t seed);
}  // namespace wind

namespace air_resistance {
struct Resource {
	unsigned wind_velocity_channel;
	unsigned velocity_channel;
	float wind_coefficient;
	float noise_amplitude;
	float noise_period;
};
// Noise that holds for noise_period seconds, then jumps.
Vector4I noise(const Resource& resource, float t, uint32_t seed);
}  // namespace air_resistance

bool simulate(unsigned cloud_index, const char*& resource_stream, char*& data_stream, Particles& particles, float dt,
              float system_relative_t, float t, const Matrix4x4& tm, const Vector3& velocity, Array<char>& events,
              Array<Vector3>& variables, Random& random, const CollisionCache& collision_cache);

}  // namespace particle_simulators
}  // namespace kelvaron
