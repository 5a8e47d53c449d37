/*
 * Clears pointers to collision grids about to go from the events that name them, and makes and
 * destroys the world behind its abstract interface.
 */
#include "application/particle/particle_world.h"

#include "application/particle/particle_events.h"
#include "application/particle/particle_world_implementation.h"


#include <cstring>

namespace kelvaron {

namespace particle_events {

void forget_grids(EventStream& stream, const void* begin, const void* end)
{
	const char* stop = stream.end();
	// The loop stops when less than a header is left, and the null test covers a stream with no
	// bytes.
	for (char* r = stream.begin(); r && static_cast<size_t>(stop - r) >= event::HEADER_SIZE;
	     r = const_cast<char*>(event::next(r))) {
		const unsigned size = event::size(r);
		// Subtracting keeps a huge size from wrapping the comparison.
		if (size > static_cast<size_t>(stop - r) - event::HEADER_SIZE)
			break;
		if (event::type(r) != ExternalSampleParticleCollisionEvent::type || size < sizeof(ExternalSampleParticleCollisionEvent))
			continue;
		auto e = event::event<ExternalSampleParticleCollisionEvent>(r);
		const char* grid = reinterpret_cast<const char*>(e.grid);
		if (grid >= static_cast<const char*>(begin) && grid < static_cast<const char*>(end)) {
			e.grid = nullptr;
			// e is a copy, so the cleared pointer must be written back into the stream.
			memcpy(const_cast<char*>(event::event_pointer(r)), &e, sizeof(e));
		}
	}
}

}  // namespace particle_events

ParticleWorld* ParticleWorld::make(Allocator& a, ResourceManager& rm, JobManager& jm, WorldRenderInterface& wri)
{
	return a.make_new<particle_world_internal::ParticleWorldImplementation>(rm, jm, wri);
}

void ParticleWorld::destroy(Allocator& a, ParticleWorld* pw) { a.make_delete(pw); }

}  // namespace kelvaron
