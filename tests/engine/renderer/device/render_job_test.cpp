/*
 * Checks render job packages, each a single allocated block with a 104-byte head followed by
 * resource entries of 8 bytes. The tests build a package with create(), change it with
 * add_resource() and remove_resource(), and read the list back through handles(). Adding can move
 * the block, so the returned pointer has to replace the one passed in. Three of the four tests use
 * a TraceAllocator, whose count shows whether blocks are given back.
 */
#include "engine/renderer/device/render_job.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

using namespace kelvaron;

namespace {

std::vector<unsigned> handles(RenderJobPackage* p)
{
	std::vector<unsigned> out;
	// Goes by n_resources and not by size(), so spare room behind the last entry does not show up
	// in the result.
	for (unsigned i = 0; i < p->n_resources; ++i)
		out.push_back(render_job::resources(p)[i].render_resource_handle);
	return out;
}

RenderResource resource(unsigned type, unsigned handle) { return RenderResource(type, handle); }

}  // namespace

TEST(RenderJobs, the_package_layout_is_shared_with_the_device)
{
	EXPECT_EQ(24u, offsetof(RenderJobPackage, compute_info));
	EXPECT_EQ(40u, offsetof(RenderJobPackage, uid));
	EXPECT_EQ(48u, offsetof(RenderJobPackage, n_resources));
	EXPECT_EQ(56u, offsetof(RenderJobPackage, size));
	EXPECT_EQ(64u, offsetof(RenderJobPackage, resource_tag));
	EXPECT_EQ(76u, offsetof(RenderJobPackage, batch_tag));
	EXPECT_EQ(92u, offsetof(RenderJobPackage, shader));
	EXPECT_EQ(96u, offsetof(RenderJobPackage, shader_resource));

	BatchInfo b(BatchInfo::LINE_LIST, 1, 2, 3, 4);
	EXPECT_EQ(1u, b.instances);
	EXPECT_EQ(0u, BatchInfo().primitives);
	EXPECT_EQ(1u, BatchInfo().instances);
	RenderJob job(memory_globals::default_allocator());
	EXPECT_EQ(0u, job.platform_data.size);
	EXPECT_EQ(nullptr, job.platform_data.data);
	job.resources.push_back(resource(5, 0x05000001));
	RenderJob copy(memory_globals::default_allocator());
	copy = job;
	EXPECT_EQ(0x05000001u, copy.resources[0].render_resource_handle);
}

TEST(RenderJobs, create_zeroes_everything_but_the_batch_and_the_resources)
{
	TraceAllocator a("jobs", memory_globals::default_allocator(), false);
	RenderResource r[2] = {resource(5, 0x05000001), resource(6, 0x06000002)};
	RenderJobPackage* p = render_job::create(a, BatchInfo(BatchInfo::TRIANGLE_LIST, 0, 12, 0, 36), r, 2);
	// 104 bytes of head and two entries of 8 bytes make 120.
	EXPECT_EQ(120u, render_job::size(p));
	EXPECT_EQ(104u, p->resource_offset);
	EXPECT_EQ(12u, p->batch_info.primitives);
	EXPECT_EQ((std::vector<unsigned>{0x05000001, 0x06000002}), handles(p));
	EXPECT_EQ(0u, p->uid + p->object_tag.id() + p->batch_tag.id() + p->resource_tag.id());
	EXPECT_EQ(0u, p->shader_resource_data_offset + p->platform_data_offset + p->resource_bind_offsets_offset + p->shader);
	EXPECT_EQ(nullptr, p->shader_resource);
	// create() leaves these three ids at zero, so a package gets its names through this separate
	// call.
	render_job::set_debug_info(p, IdString64(1ull), IdString32(2u), IdString32(3u));
	EXPECT_EQ(3u, p->batch_tag.id());
	render_job::destroy(a, p);
	EXPECT_EQ(0u, a.allocations());
}

TEST(RenderJobs, adding_grows_by_room_for_two)
{
	TraceAllocator a("jobs", memory_globals::default_allocator(), false);
	RenderJobPackage* p = render_job::create(a, BatchInfo(), nullptr, 0);
	EXPECT_EQ(104u, render_job::size(p));
	render_job::set_debug_info(p, IdString64(7ull), IdString32(8u), IdString32(9u));
	// The first add finds no spare room and makes room for two entries at once: 104 + 2 * 8 = 120,
	// with one of them in use.
	p = render_job::add_resource(a, p, resource(0, 1));
	EXPECT_EQ(120u, render_job::size(p));
	RenderJobPackage* before = p;
	p = render_job::add_resource(a, p, resource(0, 2));
	// The second entry takes the spare slot, so the block stays where it is.
	EXPECT_EQ(before, p);
	EXPECT_EQ(120u, render_job::size(p));
	// The room is used up again, so the size goes from 120 to 136. Entries and debug ids have to
	// survive this, and the single allocation counted below shows that the old block was freed.
	p = render_job::add_resource(a, p, resource(0, 3));
	EXPECT_EQ(136u, render_job::size(p));
	EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), handles(p));
	EXPECT_EQ(9u, p->batch_tag.id());
	EXPECT_EQ(1u, a.allocations());
	render_job::destroy(a, p);
}

TEST(RenderJobs, removing_matches_handles_only)
{
	TraceAllocator a("jobs", memory_globals::default_allocator(), false);
	RenderResource r[5] = {resource(0, 1), resource(0, 2), resource(7, 2), resource(0, 3), resource(0, 2)};
	RenderJobPackage* p = render_job::create(a, BatchInfo(), r, 5);
	// No entry has handle 9, so the list stays as it was.
	render_job::remove_resource(p, resource(1, 9));
	EXPECT_EQ((std::vector<unsigned>{1, 2, 2, 3, 2}), handles(p));
	// Both adjacent entries go, and the one further on; the type is not compared.
	EXPECT_EQ(p, render_job::remove_resource(p, resource(3, 2)));
	EXPECT_EQ((std::vector<unsigned>{1, 3}), handles(p));
	// Removal closes up the list but keeps the bytes: still 104 + 5 * 8 = 144.
	EXPECT_EQ(144u, render_job::size(p));
	// The freed entries are spare room.
	RenderJobPackage* same = render_job::add_resource(a, p, resource(0, 4));
	EXPECT_EQ(p, same);
	render_job::destroy(a, p);
}
