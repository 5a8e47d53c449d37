/*
 * Checks how particle records become camera-facing quads: a constant stream of six corners is
 * combined with the records when an update ends, and the batch is then drawn as a triangle list.
 * One fixture tests allocation and layout with no material. The other adds a material, a shader
 * context and a camera, and reads the resulting packages back from the render context's stream.
 * Constant data is allocated before a batch and released after it, and a draw uses the vertex
 * count left by the last update.
 */
#include "engine/scene/billboard_drawer.h"

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/scene/render_camera.h"
#include "tests/engine/material/material_test_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/engine/support/test_render_device.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace kelvaron;

namespace billboard_drawer_test {
using test::heap;

VertexDeclaration particle_declaration(std::vector<geometry::ChannelType> types)
{
	VertexDeclaration d;
	d.n_channels = static_cast<unsigned>(types.size());
	// Stream 3 and the instance flag are values the batch must not take over: its own declaration
	// is expected to say stream 0 and no instancing.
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
		// Covers the constant data alone; a test that allocates the batch releases it itself.
		billboard_drawer::dealloc_constant_data(rrc, cd);
		device.release_resource_context(rrc);
	}

	test::TestRenderDevice device;
	RenderResourceContext* rrc;
	// Declared before cd and batch, which are constructed with it and have to be destroyed first.
	TraceAllocator allocator;
	billboard_drawer::ConstantData cd;
	billboard_drawer::BillboardBatch batch;
};

}  // namespace billboard_drawer_test

using namespace billboard_drawer_test;
using test::heap;

TEST_F(BillboardBatches, the_corner_comes_first_and_the_stride_counts_every_channel)
{
	// The corner stream: six corners of a quad.
	EXPECT_EQ(geometry::STATIC, cd.vertex_stream.validity);
	EXPECT_EQ(6u, cd.vertex_stream.vertices);
	EXPECT_EQ(8u, cd.vertex_stream.stride);
	// Six corners of two floats, 48 bytes. The corners (1, 1) and (-1, -1) appear twice because
	// the two triangles share that diagonal and there are no indices.
	std::vector<float> corners(12);
	memcpy(corners.data(), cd.vertices.begin(), 48);
	EXPECT_EQ((std::vector<float>{-1, -1, 1, -1, 1, 1, 1, 1, -1, 1, -1, -1}), corners);

	VertexDeclaration particles = particle_declaration({geometry::CT_FLOAT3, geometry::CT_FLOAT4});
	billboard_drawer::alloc_billboard_batch(rrc, batch, nullptr, particles, cd);
	// 8 bytes for the corner, 12 for the FLOAT3 and 16 for the FLOAT4.
	EXPECT_EQ(36u, batch.particles.stride);
	EXPECT_EQ(geometry::DYNAMIC, batch.particles.validity);
	const VertexDeclaration& decl = batch.vertex_declaration;
	ASSERT_EQ(3u, decl.n_channels);
	EXPECT_EQ(geometry::VC_POSITION, decl.channels[0].component);
	EXPECT_EQ(geometry::CT_FLOAT2, decl.channels[0].type);
	EXPECT_EQ(1u, decl.channels[0].set);
	// The corner takes channel 0, so particle channel i - 1 moves to i. It keeps its type and set,
	// while stream and instance are replaced.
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
		// Beginning an update sets the vertex count and makes room in the scratch pad, which works
		// without a render context: 5 particles give 30 vertices and 140 bytes. The upload belongs
		// to end_update_particles(), which is not called here.
		void* records = billboard_drawer::begin_update_particles(nullptr, batch, n, 0);
		EXPECT_EQ(6 * n, batch.particles.vertices);
		// At least, not exactly: the pad may be larger than this count needs.
		EXPECT_GE(batch.scratch_pad.size(), n * 28);
		if (n)
			memset(records, 0xAB, n * 28);
	}
	billboard_drawer::dealloc_billboard_batch(rrc, batch);
	RenderResourceContext* contexts[] = {rrc};
	device.dispatch(1, contexts);
	std::vector<std::string> kinds;
	// Keeps the text up to the first space, which is the kind of the entry, so the comparison does
	// not depend on the rest of the line.
	for (const std::string& line : device.resource_lines())
		kinds.push_back(line.substr(0, line.find(' ')));
	// The first buffer is the fixture's corner stream. Its release is missing because the
	// destructor has not run yet; the one buffer released here is the particle stream.
	EXPECT_EQ((std::vector<std::string>{"ALLOC_VERTEX_BUFFER", "ALLOC_VERTEX_BUFFER", "ALLOC_VERTEX_DECLARATION",
	                                    "DEALLOC_VERTEX_BUFFER", "DEALLOC_VERTEX_DECLARATION"}),
	          kinds);
}

TEST_F(BillboardBatches, fifteen_particle_channels_fill_the_declaration)
{
	std::vector<geometry::ChannelType> types(15, geometry::CT_FLOAT1);
	VertexDeclaration particles = particle_declaration(types);
	billboard_drawer::alloc_billboard_batch(rrc, batch, nullptr, particles, cd);
	// The corner and 15 particle channels make 16. The stride is 8 + 15 * 4 = 68 bytes.
	EXPECT_EQ(16u, batch.vertex_declaration.n_channels);
	EXPECT_EQ(8u + 15 * 4, batch.particles.stride);
	billboard_drawer::dealloc_billboard_batch(rrc, batch);
}

namespace billboard_drawer_test {

using BillboardBatchDeathTest = BillboardBatches;

void alloc_sixteen_channels(RenderResourceContext* rrc, billboard_drawer::BillboardBatch& batch,
                            billboard_drawer::ConstantData& cd)
{
	std::vector<geometry::ChannelType> types(16, geometry::CT_FLOAT2);
	VertexDeclaration particles = particle_declaration(types);
	billboard_drawer::alloc_billboard_batch(rrc, batch, nullptr, particles, cd);
}

// Under reports that return, a declaration that does not fit keeps the first
// fifteen channels and the stride of all sixteen.
void sixteen_channels_under_returning_reports(RenderResourceContext* rrc, billboard_drawer::BillboardBatch& batch,
                                              billboard_drawer::ConstantData& cd)
{
	// From here on a failed assertion returns, so the allocation goes on to the print below
	// instead of ending the process with code 1.
	test::ScopedReturningReports reports;
	alloc_sixteen_channels(rrc, batch, cd);
	fprintf(stderr, "channels %u stride %u\n", batch.vertex_declaration.n_channels, batch.particles.stride);
	// _exit() skips destructors and does not flush stdio, so the text is pushed out first.
	fflush(stderr);
	_exit(0);
}

}  // namespace billboard_drawer_test

TEST_F(BillboardBatchDeathTest, more_particle_channels_than_fit_are_reported)
{
	// Both statements run in child processes, so the parent's batch stays unallocated: the second
	// starts from the same state as the first, and there is nothing to release.
	EXPECT_EXIT(alloc_sixteen_channels(rrc, batch, cd), testing::ExitedWithCode(1),
	            "Assertion failed: particle_declaration.n_channels <= MAX_PARTICLE_CHANNELS\n\nA billboard vertex holds "
	            "its corner and at most 15 particle channels, not 16.");
	// One corner and the 15 channels that fit make 16, while the stride counts all sixteen FLOAT2
	// channels: 8 + 16 * 8 = 136.
	EXPECT_EXIT(sixteen_channels_under_returning_reports(rrc, batch, cd), testing::ExitedWithCode(0),
	            "channels 16 stride 136\n");
}

namespace billboard_drawer_test {
using test::heap;

// A reflected material of the "lit" template drawing particles in the
// default context; "shadow" is a context the template has no shader for.
class BillboardDrawing : public test::MaterialFixture {
protected:
	// The order matters: the shader context is chosen and the material loaded, attached and
	// applied before the batch is allocated with it.
	BillboardDrawing()
	    : rc(heap()), lc(heap()), resource_set(heap()), cd(heap()), batch(heap()),
	      camera(CameraData{0.1f, 100.0f, 1.0f, -1, 1, -1, 1, CameraData::PERSPECTIVE_PROJECTION},
	             matrix4x4_identity())
	{
		// Gives the name an id to select, although the "lit" template has no shader for it.
		shadow = manager->context_id(IdString32("shadow"), true);
		(*library.shader_array)[0].passes[0].sort_keys[0] = 1ull << 55;
		rc.setup(lc, resource_set);
		rc.set_shader_context(context("default"));
		MaterialManager* m = load_initialized({test::lit_material("stone")});
		clone = std::make_unique<Material>(heap(), *m->material(IdString32("stone")));
		// The batch below is given the render-side twin of the clone, so the clone is attached and
		// applied first.
		attach(*clone);
		apply();
		rrc = device.new_resource_context();
		billboard_drawer::alloc_constant_data(rrc, cd);
		VertexDeclaration particles = particle_declaration({geometry::CT_FLOAT3, geometry::CT_FLOAT4});
		billboard_drawer::alloc_billboard_batch(rrc, batch, twin(*clone), particles, cd);
		camera.update(1280.0f, 720.0f, -1.0f);
	}
	~BillboardDrawing() override
	{
		// Releases in the reverse order of allocation, and both through rrc, which therefore goes
		// back to the device afterwards.
		billboard_drawer::dealloc_billboard_batch(rrc, batch);
		billboard_drawer::dealloc_constant_data(rrc, cd);
		device.release_resource_context(rrc);
		rc.reset();
	}

	// n records of 7 floats, record i holding 10 i + k.
	void write_particles(unsigned n)
	{
		// A record is FLOAT3 plus FLOAT4, 7 floats or 28 bytes. Record 0 holds 0 to 6 and record 1
		// holds 10 to 16, so a value tells which record and field it came from.
		float* records = static_cast<float*>(billboard_drawer::begin_update_particles(&rc, batch, n, 0));
		for (unsigned i = 0; i < n; ++i)
			for (unsigned k = 0; k < 7; ++k)
				records[7 * i + k] = float(10 * i + k);
		// Builds the vertices from the records and queues the upload; 0x100 is the caller's part
		// of its sort key.
		billboard_drawer::end_update_particles(&rc, batch, records, n, 0x100);
	}
	// The vertices of the last mapped particle stream, as floats.
	std::vector<float> mapped()
	{
		RenderPackageStream& rps = rc.render_package_stream();
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		std::vector<float> out;
		// Runs to the end of the stream and overwrites `out` at each match, so the last upload
		// wins. With no upload the result is empty.
		while (rps.get_message(&h, &data)) {
			if (h->type != RenderContext::MAP_UPDATE_VERTEX_BUFFER)
				continue;
			const auto* p = static_cast<const RenderContext::MapVertexBufferUpdate*>(data);
			// The stride is in bytes, so dividing by 4 gives floats: 12 vertices of 36 bytes are
			// 108.
			out.resize(p->vs.vertices * p->vs.stride / 4);
			// The vertex data follows in the same package, at an offset counted from the start of
			// the payload.
			memcpy(out.data(), static_cast<const char*>(data) + p->data_offset, out.size() * 4);
		}
		return out;
	}
	// Counts the draws written since the last reset of the context and leaves the batch info of
	// the latest one in `drawn`. Reading does not remove packages, so a second call counts the
	// same ones again.
	unsigned render_packages()
	{
		RenderPackageStream& rps = rc.render_package_stream();
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		unsigned n = 0;
		while (rps.get_message(&h, &data))
			if (h->type == RenderContext::RENDER) {
				++n;
				drawn = static_cast<const RenderJobPackage*>(data)->batch_info;
			}
		return n;
	}
	void draw()
	{
		// Takes its size from the particle count of the last write_particles() call.
		billboard_drawer::render_billboard_batch(&rc, batch, &camera, device, resource_set, 0.25f, 0x200, nullptr);
	}

	unsigned shadow;
	RenderContext rc;
	LayerConfiguration lc;
	RenderResourceSet resource_set;
	RenderResourceContext* rrc;
	billboard_drawer::ConstantData cd;
	billboard_drawer::BillboardBatch batch;
	RenderCamera camera;
	// Kept as a member because the batch uses its render-side twin until the destructor body has
	// released the batch.
	std::unique_ptr<Material> clone;
	// Meaningful once render_packages() has returned at least 1; with no draw in the stream it is
	// not written.
	BatchInfo drawn;
};

}  // namespace billboard_drawer_test

TEST_F(BillboardDrawing, every_particle_becomes_six_corners_each_followed_by_its_record)
{
	write_particles(2);
	EXPECT_EQ(12u, batch.particles.vertices);
	const std::vector<float> v = mapped();
	// 2 particles of 6 vertices, with 2 floats of corner and 7 of record in each vertex.
	ASSERT_EQ(12u * 9, v.size());
	const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {1, 1}, {-1, 1}, {-1, -1}};
	for (unsigned i = 0; i < 2; ++i) {
		for (unsigned k = 0; k < 6; ++k) {
			// Particle i starts at vertex 6 i. Corner 2 of particle 1 is vertex 8 and begins at
			// float 72.
			const float* vertex = &v[9 * (6 * i + k)];
			EXPECT_EQ(corners[k][0], vertex[0]) << i << " " << k;
			EXPECT_EQ(corners[k][1], vertex[1]) << i << " " << k;
			for (unsigned f = 0; f < 7; ++f)
				EXPECT_EQ(float(10 * i + f), vertex[2 + f]) << i << " " << k << " " << f;
		}
	}
	// The upload goes with the material's one pass, keyed by the caller.
	ASSERT_EQ(1u, rc.commands().size());
	// The pass's own key, set to 1 << 55 by the fixture, combined with the 0x100 given to the
	// update.
	EXPECT_EQ((1ull << 55) | 0x100, rc.commands()[0].sort_key);
	EXPECT_EQ(unsigned(RenderContext::RESOURCE_UPDATE), rc.commands()[0].command_flags);

	draw();
	ASSERT_EQ(1u, render_packages());
	// Two triangles for each of the two particles.
	EXPECT_EQ(4u, drawn.primitives);
	EXPECT_EQ(BatchInfo::TRIANGLE_LIST, drawn.primitive_type);
	// The upload from before and the draw just queued.
	EXPECT_EQ(2u, rc.commands().size());
}

TEST_F(BillboardDrawing, the_camera_goes_into_the_draw_and_leaves_the_shared_material_block_alone)
{
	// A shader that reads the camera, and a material of it: every batch of a
	// material shares its block, and batches drawn at the same time through
	// other cameras must not see this one's.
	using namespace datagen;
	// A separate library keeps this shader apart from the fixture's; it is taken out of the
	// manager again at the end of the test.
	test::Library seen(heap());
	seen.read_all({test::opaque_shader("seen_shader", {test::res(SHADER_CONSTANT_BUFFER, "c")},
	                                   {test::var(SHADER_MATRIX4X4, "view_proj")})},
	              {shader_template("seen", "seen_shader")});
	manager->add_shaders_and_templates(seen.template_array->begin(), 1, seen.shader_array->begin(), 1, nullptr);
	(*seen.shader_array)[0].passes[0].sort_keys[0] = 1ull << 55;
	RenderMaterial material(heap());
	ASSERT_TRUE(manager->init_shader_template(IdString32("seen"), &material.shader()));
	// The fixture's batch was allocated for the "lit" material, so it is released and allocated
	// anew for this one.
	billboard_drawer::dealloc_billboard_batch(rrc, batch);
	VertexDeclaration particles = particle_declaration({geometry::CT_FLOAT3, geometry::CT_FLOAT4});
	billboard_drawer::alloc_billboard_batch(rrc, batch, &material, particles, cd);

	const ShaderTemplate::Context& c = material.shader().context(context("default"));
	// The camera's product is the shader's one automatic variable.
	ASSERT_EQ(1u, c.shader->object_variable_binder().n_binders());
	// Byte offset of the matrix in the shader's block, used below to find it in the draw's own
	// data.
	const unsigned at = c.shader->object_variable_binder().binder(0).offset;
	const unsigned size = c.resources->resource_reflection->size;
	// A copy taken before the draw; comparing it afterwards shows that not a byte of the shared
	// block was changed.
	const std::string before(static_cast<const char*>(c.resources->data), size);
	write_particles(1);
	draw();
	EXPECT_EQ(before, std::string(static_cast<const char*>(c.resources->data), size));
	ASSERT_EQ(1u, render_packages());
	RenderPackageStream& rps = rc.render_package_stream();
	rps.reset_read_head();
	RenderPackageStream::MessageHeader* h;
	void* data;
	// Hides the fixture's member of the same name, which render_packages() has just filled with
	// the batch info.
	std::vector<float> drawn;
	while (rps.get_message(&h, &data))
		if (h->type == RenderContext::RENDER) {
			const auto* job = static_cast<const RenderJobPackage*>(data);
			// The draw carries its own resource data behind the job, at an offset from the start
			// of the package. The 16 floats of the matrix are read at `at` within that data.
			drawn = test::floats_at(static_cast<const char*>(data) + job->shader_resource_data_offset, at, 16);
		}
	// The matrix arrives transposed.
	const Matrix4x4 vp = camera.view() * camera.projection();
	// The loops below index 16 floats, so a missing draw package has to stop the test here.
	ASSERT_EQ(16u, drawn.size());
	for (unsigned r = 0; r < 4; ++r)
		for (unsigned k = 0; k < 4; ++k)
			EXPECT_FLOAT_EQ(vp.v[4 * r + k], drawn[4 * k + r]) << r << " " << k;

	// Takes the batch off the local material before that material's shader is released, then
	// restores the state the fixture's destructor expects.
	billboard_drawer::dealloc_billboard_batch(rrc, batch);
	billboard_drawer::alloc_billboard_batch(rrc, batch, twin(*clone), particles, cd);
	material.shader().release();
	// Shader and template go after the batch and the material have let go of them.
	manager->remove_shaders(seen.shader_array->begin(), 1);
	manager->remove_shader_templates(seen.template_array->begin(), 1);
}

TEST_F(BillboardDrawing, no_particles_or_no_shader_for_the_context_draw_nothing)
{
	// An update of no particles leaves a vertex count of 0, and the draw then writes no package.
	write_particles(0);
	draw();
	EXPECT_EQ(0u, render_packages());

	// The shadow context has no permutation of the material's shader: the
	// stream is still written, keyed by the caller alone, and nothing is drawn.
	rc.reset();
	rc.set_shader_context(shadow);
	write_particles(3);
	// 3 particles give 18 vertices of 9 floats, as they would in a context that has a shader.
	EXPECT_EQ(18u * 9, mapped().size());
	ASSERT_EQ(1u, rc.commands().size());
	// No pass is found to supply a key, so the 1 << 55 of the default context is missing.
	EXPECT_EQ(0x100u, rc.commands()[0].sort_key);
	draw();
	EXPECT_EQ(0u, render_packages());
}
