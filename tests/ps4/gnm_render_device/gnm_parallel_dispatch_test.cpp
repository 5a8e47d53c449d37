// Parallel command-buffer building on the pool's workers, with the null
// executor: how the sorted list is cut into chunks, and what each chunk's
// counters and markers add up to.

#include "ps4/gnm_render_device/gnm_render_device.h"

#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/null_executor.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/ps4/gnm_render_device/gnm_draw_support.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"

#include <gtest/gtest.h>

using namespace kelvaron;
namespace gnm = platform::gnm;


TEST(GNMParallelDispatchThreaded, the_sorted_list_is_cut_into_chunks_whose_counters_add_up)
{
	struct Case {
		unsigned draws;  // plus two marker commands
		unsigned chunks;
	};
	// 255 commands make one chunk; 4097 make 16 of 257.
	const Case cases[] = {{253, 1}, {4095, 16}};
	for (const Case& c : cases) {
		test::RenderGlobals globals("", "gnm_parallel_dispatch = true");
		test::ThreadingSetup threading;
		Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
		ThreadPool pool{3, *threading.manager, profiler};
		JobManager jobs{pool};
		test::Settings heaps{"garlic_size = 256\nonion_size = 64\n"};
		GNMRenderDevice* device = new GNMRenderDevice(jobs);
		GNMRenderDeviceSettings s;
		s.gnm_memory = heaps.root();
		s.width = 64;
		s.height = 64;
		ASSERT_TRUE(device->open(&s));
		{
			test::DrawingShader shader(device->resource_context());
			test::Geometry geometry(device->resource_context(), test::TRIANGLE);
			const float place[4] = {0, 0, 1, 1}, color[4] = {1, 1, 1, 1};
			std::vector<uint8_t> block = shader.block(place, color);
			RenderContext* rc = device->new_context();
			rc->begin_state_command(0);
			rc->set_render_target(0, device->back_buffer(), 0, 0);
			rc->push_marker("all");
			rc->end_state_command();
			for (unsigned i = 0; i < c.draws; ++i)
				test::record_draw(*rc, 1 | (uint64_t(i + 1) << 8), shader, geometry, block, 1);
			rc->begin_state_command(uint64_t(c.draws + 1) << 8);
			rc->pop_marker("all");
			rc->end_state_command();

			unsigned buffers = device->num_command_buffers();
			uint64_t drawn = gnm::null_executor().count(gnm::OP_DRAW_INDEX_AUTO);
			device->dispatch(1, &rc);
			gnm::wait_for_gpu_idle();
			EXPECT_EQ(buffers + c.chunks, device->num_command_buffers()) << c.draws;
			EXPECT_EQ(drawn + c.draws, gnm::null_executor().count(gnm::OP_DRAW_INDEX_AUTO)) << c.draws;
			EXPECT_EQ(c.draws, device->statistics().frame_stats.draw);
			EXPECT_EQ(c.draws, device->statistics().scoped_statistics.scope("all").draw);
			// Every chunk binds its state again from the snapshot it starts with.
			EXPECT_EQ(c.chunks, device->statistics().frame_stats.vs_switches);
			EXPECT_EQ(1u, device->num_dispatched_render_contexts());
			device->release_context(rc);
		}
		delete device;
	}
}
