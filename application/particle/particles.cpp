/*
 * Builds the particle view of a cloud and removes particles by filling the gap from the end.
 */
#include "application/particle/particles.h"

#include "application/particle/cloud.h"

#include <cstring>

namespace kelvaron {

Particles::Particles(const Cloud& cloud, unsigned count)
    : data(const_cast<char*>(reinterpret_cast<const char*>(&cloud)) + cloud.particle_data_offset), n(count),
      capacity(cloud.resource.capacity), channels(cloud.resource.channels)
{
}

namespace particles {

void kill(Particles& p, unsigned i)
{
	if (p.n == 0 || i >= p.n)
		return;
	p.n -= 1;
	if (i == p.n)
		return;
	// Bytes per particle in the channels before this one: with sizes 4 and 16 and capacity 100,
	// the second array starts at 400.
	size_t channel = 0;
	for (unsigned c = 0; c < p.channels.n; ++c) {
		const size_t s = p.channels.size[c];
		char* array = p.data + channel * p.capacity;
		memcpy(array + i * s, array + size_t(p.n) * s, s);
		channel += s;
	}
}

}  // namespace particles

}  // namespace kelvaron
