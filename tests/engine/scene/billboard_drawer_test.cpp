#include "engine/scene/billboard_drawer.h"

#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/engine/support/test_render_device.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace kelvaron;

namespace billboard_drawer_test {

VertexDeclaration particle_declaration(std::vector<geometry::ChannelType> types)
{
	VertexDeclaration d;
	d.n_channels = static_cast<unsigned>(types.size());
	for (unsigned i = 0; i < types.size(); ++i)
		d.channels[i] = {geometry::VC_TEXCOORD, types[i], i, 3, true};
	return d;
}

// A device whose resource context the batch allocates in.
class BillboardBatches : public testing::Test {
protected:
	BillboardBatches()
	    : allocator("test", memory_globals::default_allocator(), false), cd(allocator), batch(allocator)
	{
		device.open(nullptr);
		rrc = device.new_resource_context();
		billboard_drawer::alloc_constant_data(rrc, cd);
	}
	~BillboardBatches() override
	{
		billboard_drawer::dealloc_constant_data(rrc, cd);
		device.release_resource_context(rrc);
	}

	test::TestRenderDevice device;
	RenderResourceContext* rrc;
	TraceAllocator allocator;
	billboard_drawer::ConstantData cd;
	billboard_drawer::BillboardBatch batch;
};

}  // namespace billboard_drawer_test

using namespace billboard_drawer_test;

TEST_F(BillboardBatches, the_corner_comes_first_and_the_stride_counts_every_channel)
{
	// The corner stream: six corners of a quad.
	EXPECT_EQ(geometry::STATIC, cd.vertex_stream.validity);
	EXPECT_EQ(6u, cd.vertex_stream.vertices);
	EXPECT_EQ(8u, cd.vertex_stream.stride);
	std::vector<float> corners(12);
	memcpy(corners.data(), cd.vertices.begin(), 48);
	EXPECT_EQ((std::vector<float>{-1, -1, 1, -1, 1, 1, 1, 1, -1, 1, -1, -1}), corners);

	VertexDeclaration particles = particle_declaration({geometry::CT_FLOAT3, geometry::CT_FLOAT4});
	billboard_drawer::alloc_billboard_batch(rrc, batch, nullptr, particles, cd);
	EXPECT_EQ(36u, batch.particles.stride);
	EXPECT_EQ(geometry::DYNAMIC, batch.particles.validity);
	const VertexDeclaration& decl = batch.vertex_declaration;
	ASSERT_EQ(3u, decl.n_channels);
	EXPECT_EQ(geometry::VC_POSITION, decl.channels[0].component);
	EXPECT_EQ(geometry::CT_FLOAT2, decl.channels[0].type);
	EXPECT_EQ(1u, decl.channels[0].set);
	for (unsigned i = 1; i < 3; ++i) {
		EXPECT_EQ(particles.channels[i - 1].type, decl.channels[i].type);
		EXPECT_EQ(i - 1, decl.channels[i].set);
		EXPECT_EQ(0u, decl.channels[i].stream);
		EXPECT_FALSE(decl.channels[i].instance);
	}
	// Declaration first, then the particles; two triangles of six vertices.
	ASSERT_EQ(2u, batch.render_job.resources.size());
	EXPECT_EQ(decl.render_resource_handle, batch.render_job.resources[0].render_resource_handle);
	EXPECT_EQ(batch.particles.render_resource_handle, batch.render_job.resources[1].render_resource_handle);
	EXPECT_EQ(BatchInfo::TRIANGLE_LIST, batch.render_job.batch_info.primitive_type);
	EXPECT_EQ(2u, batch.render_job.batch_info.primitives);
	EXPECT_EQ(6u, batch.render_job.batch_info.vertices);

	// n particles: 6 n vertices, n records of 28 bytes written back to back.
	for (unsigned n : {0u, 1u, 5u}) {
		void* records = billboard_drawer::begin_update_particles(nullptr, batch, n, 0);
		EXPECT_EQ(6 * n, batch.particles.vertices);
		EXPECT_GE(batch.scratch_pad.size(), n * 28);
		if (n)
			memset(records, 0xAB, n * 28);
	}
	billboard_drawer::dealloc_billboard_batch(rrc, batch);
	RenderResourceContext* contexts[] = {rrc};
	device.dispatch(1, contexts);
	std::vector<std::string> kinds;
	for (const std::string& line : device.resource_lines())
		kinds.push_back(line.substr(0, line.find(' ')));
	EXPECT_EQ((std::vector<std::string>{"ALLOC_VERTEX_BUFFER", "ALLOC_VERTEX_BUFFER", "ALLOC_VERTEX_DECLARATION",
	                                    "DEALLOC_VERTEX_BUFFER", "DEALLOC_VERTEX_DECLARATION"}),
	          kinds);
}

TEST_F(BillboardBatches, fifteen_particle_channels_fill_the_declaration)
{
	std::vector<geometry::ChannelType> types(15, geometry::CT_FLOAT1);
	VertexDeclaration particles = particle_declaration(types);
	billboard_drawer::alloc_billboard_batch(rrc, batch, nullptr, particles, cd);
	EXPECT_EQ(16u, batch.vertex_declaration.n_channels);
	EXPECT_EQ(8u + 15 * 4, batch.particles.stride);
	billboard_drawer::dealloc_billboard_batch(rrc, batch);
}

namespace billboard_drawer_test {

// Under reports that return, a declaration that does not fit keeps the first
// fifteen channels and the stride of all sixteen.
void sixteen_channels_under_returning_reports()
{
	test::ScopedReturningReports reports;
	test::TestRenderDevice device;
	device.open(nullptr);
	RenderResourceContext* rrc = device.new_resource_context();
	TraceAllocator a("test", memory_globals::default_allocator(), false);
	billboard_drawer::ConstantData cd(a);
	billboard_drawer::BillboardBatch batch(a);
	std::vector<geometry::ChannelType> types(16, geometry::CT_FLOAT2);
	VertexDeclaration particles = particle_declaration(types);
	billboard_drawer::alloc_billboard_batch(rrc, batch, nullptr, particles, cd);
	fprintf(stderr, "channels %u stride %u\n", batch.vertex_declaration.n_channels, batch.particles.stride);
	fflush(stderr);
	_exit(0);
}

}  // namespace billboard_drawer_test

TEST(BillboardBatchDeathTest, more_particle_channels_than_fit_are_reported)
{
	test::TestRenderDevice device;
	device.open(nullptr);
	RenderResourceContext* rrc = device.new_resource_context();
	TraceAllocator a("test", memory_globals::default_allocator(), false);
	billboard_drawer::ConstantData cd(a);
	billboard_drawer::BillboardBatch batch(a);
	std::vector<geometry::ChannelType> types(16, geometry::CT_FLOAT2);
	VertexDeclaration particles = particle_declaration(types);
	EXPECT_EXIT(billboard_drawer::alloc_billboard_batch(rrc, batch, nullptr, particles, cd),
	            testing::ExitedWithCode(1),
	            "Assertion failed: particle_declaration.n_channels <= MAX_PARTICLE_CHANNELS\n\nA billboard vertex holds "
	            "its corner and at most 15 particle channels, not 16.");
	EXPECT_EXIT(sixteen_channels_under_returning_reports(), testing::ExitedWithCode(0), "channels 16 stride 136\n");
	device.release_resource_context(rrc);
}
