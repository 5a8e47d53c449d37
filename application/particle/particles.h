#pragma once
// The view through which operators reach a cloud's particles: the particle
// block, a count and the channel layout; views of one float or vector
// channel; and killing a particle by moving the last one into its place.

#include "application/particle/particle_system_resource.h"
#include "foundation/math/vector4i.h"

namespace kelvaron {

struct Cloud;

struct Particles {
	Particles(const Cloud& cloud, unsigned count);
	Particles(char* data, unsigned count, unsigned capacity, const Channels& channels)
	    : data(data), n(count), capacity(capacity), channels(channels)
	{
	}

	char* data;
	unsigned n;
	unsigned capacity;
	const Channels& channels;
};

// One f32 a particle, for the view's n particles.
struct ParticlesFloat {
	ParticlesFloat(Particles& p, unsigned channel)
	    : _n(p.n), _v(reinterpret_cast<float*>(p.data + size_t(channel) * p.capacity))
	{
	}
	float* begin() const { return _v; }
	float* end() const { return _v + _n; }
	float& operator[](unsigned i) const { return _v[i]; }

	unsigned _n;
	float* _v;
};

// One 16-byte vector a particle; the channel starts on a 16-byte boundary.
struct ParticlesVector4I {
	ParticlesVector4I(Particles& p, unsigned channel)
	    : _n(p.n), _v(reinterpret_cast<Vector4I*>(p.data + size_t(channel) * p.capacity))
	{
	}
	Vector4I* begin() const { return _v; }
	Vector4I* end() const { return _v + _n; }
	Vector4I& operator[](unsigned i) const { return _v[i]; }

	unsigned _n;
	Vector4I* _v;
};

namespace particles {

// Particle n - 1 takes the place of particle i, channel by channel, and the
// view's count drops by one.
void kill(Particles& particles, unsigned i);

}  // namespace particles

}  // namespace kelvaron
