#pragma once
// What the render-side particle world hands back to the game side: records
// its systems raise for the game thread, ids of effects whose system is gone,
// effects to make again after a reload, and the particle counts of the last
// update. Each queue has its own lock, and no thread ever holds two of them.
//
// Particle count table (all u32): a header {ns systems, nc clouds, np
// particles}, then ns records {id, nc, np} in the render side's playing
// order, then nc per-cloud counts, the clouds of the first system first.
// 12 + 12 ns + 4 nc bytes; empty before the first render-side update.

#include "engine/event/event_stream.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

struct Respawn {
	unsigned id;
	// The effect's resource name.
	IdString64 resource;
	// The system's pose when a reload took it down.
	Matrix4x4 orientation;
};

struct RenderOwned {
	// The block in its own trace allocator "particle_world_render_owned" over
	// the default allocator; destroy frees the block, then the allocator.
	static RenderOwned* make();
	static void destroy(RenderOwned* ro);

	explicit RenderOwned(TraceAllocator& a);

	TraceAllocator& allocator;
	EventStream external_events;
	CriticalSection external_events_cs;
	Array<unsigned> destroyed;
	CriticalSection destroyed_cs;
	Array<Respawn> respawn;
	CriticalSection respawn_cs;
	Array<char> particle_counts;
	CriticalSection particle_counts_cs;

	// Holds one of the block's locks; a second one held by the same thread is
	// an assertion, for two of them taken in different orders could deadlock.
	class Lock {
	public:
		explicit Lock(CriticalSection& cs);
		~Lock();
		Lock(const Lock&) = delete;
		Lock& operator=(const Lock&) = delete;

	private:
		CriticalSection& _cs;
	};

	RenderOwned(const RenderOwned&) = delete;
	RenderOwned& operator=(const RenderOwned&) = delete;
};

namespace particle_counts {

struct Header {
	unsigned ns;
	unsigned nc;
	unsigned np;
};
struct System {
	unsigned id;
	unsigned nc;
	unsigned np;
};

// Replaces `table` with the counts of ns systems: ids[i] has ncs[i] clouds,
// whose counts follow one another in cloud_counts.
void build(Array<char>& table, unsigned ns, const unsigned* ids, const unsigned* ncs, const unsigned* cloud_counts);

// Each 0 for an empty table, an id that is not in it or a cloud past the
// system's; the first record of the id counts.
unsigned total(const Array<char>& table);
unsigned of_system(const Array<char>& table, unsigned id);
unsigned of_cloud(const Array<char>& table, unsigned id, unsigned cloud);

}  // namespace particle_counts

}  // namespace kelvaron
