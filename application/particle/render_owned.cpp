/*
 * Creates and frees the block of queues the render side fills for the game side, guards its locks,
 * and packs and reads the particle count table. The table queries go through `read` and `find`,
 * which turn an empty table or an unknown id into 0. None of the table functions takes a lock.
 */
#include "application/particle/render_owned.h"

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

namespace render_owned_internal {
// The block's locks the calling thread holds.
thread_local unsigned held_locks = 0;

// Copies the bytes out, or gives a zeroed T when they would run past the end; an empty table thus
// reads as ns = 0.
template <class T>
T read(const Array<char>& table, uint64_t offset)
{
	T t{};
	if (offset + sizeof(T) <= table.size())
		memcpy(&t, table.begin() + offset, sizeof(T));
	return t;
}

// The offset of the id's record and of its first cloud count; false without one.
bool find(const Array<char>& table, unsigned id, particle_counts::System& s, uint64_t& first_cloud)
{
	particle_counts::Header h = read<particle_counts::Header>(table, 0);
	// With 2 systems of 2 and 1 clouds, the counts start at 36 and the second system's at 36 + 4 *
	// 2 = 44.
	uint64_t clouds = 12 + 12ull * h.ns;
	for (unsigned i = 0; i < h.ns; ++i) {
		particle_counts::System r = read<particle_counts::System>(table, 12 + 12ull * i);
		if (r.id == id) {
			s = r;
			first_cloud = clouds;
			return true;
		}
		clouds += 4ull * r.nc;
	}
	return false;
}
}  // namespace render_owned_internal

using namespace render_owned_internal;

RenderOwned::RenderOwned(TraceAllocator& a)
    : allocator(a), external_events(a), destroyed(a), respawn(a), particle_counts(a)
{
}

RenderOwned* RenderOwned::make()
{
	TraceAllocator* a = memory_globals::default_allocator().make_new<TraceAllocator>("particle_world_render_owned", memory_globals::default_allocator(), true);
	return a->make_new<RenderOwned>(*a);
}

void RenderOwned::destroy(RenderOwned* ro)
{
	if (!ro)
		return;
	// Taken before the block is deleted, as the reference lives in it.
	TraceAllocator* a = &ro->allocator;
	a->make_delete(ro);
	memory_globals::default_allocator().make_delete(a);
}

RenderOwned::Lock::Lock(CriticalSection& cs) : _cs(cs)
{
	// Checked before entering, so a nested lock asserts instead of perhaps waiting forever; the
	// count is per thread.
	KV_ASSERT(held_locks == 0, "A particle world result queue was locked while another one was held.");
	++held_locks;
	_cs.enter();
}

RenderOwned::Lock::~Lock()
{
	_cs.leave();
	--held_locks;
}

namespace particle_counts {

void build(Array<char>& table, unsigned ns, const unsigned* ids, const unsigned* ncs, const unsigned* cloud_counts)
{
	Header h{ns, 0, 0};
	for (unsigned i = 0; i < ns; ++i)
		h.nc += ncs[i];
	table.resize(12 + 12 * ns + 4 * h.nc);
	char* out = table.begin();
	unsigned cloud = 0;
	// A record's np is the sum of its own run of cloud_counts; `cloud` is where that run starts.
	for (unsigned i = 0; i < ns; ++i) {
		System s{ids[i], ncs[i], 0};
		for (unsigned c = 0; c < ncs[i]; ++c)
			s.np += cloud_counts[cloud + c];
		cloud += ncs[i];
		h.np += s.np;
		memcpy(out + 12 + 12 * i, &s, sizeof(s));
	}
	memcpy(out, &h, sizeof(h));
	if (h.nc)
		memcpy(out + 12 + 12 * ns, cloud_counts, 4ull * h.nc);
}

unsigned total(const Array<char>& table) { return read<Header>(table, 0).np; }

unsigned of_system(const Array<char>& table, unsigned id)
{
	System s;
	uint64_t first;
	return find(table, id, s, first) ? s.np : 0;
}

unsigned of_cloud(const Array<char>& table, unsigned id, unsigned cloud)
{
	System s;
	uint64_t first;
	if (!find(table, id, s, first) || cloud >= s.nc)
		return 0;
	return read<unsigned>(table, first + 4ull * cloud);
}

}  // namespace particle_counts
}  // namespace kelvaron
