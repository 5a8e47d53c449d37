/*
 * Runs a GNMRenderDevice against the null GPU executor and checks how command buffers, render
 * contexts and presented frames come back for reuse. Tests dispatch work, pause the GPU or wait
 * for it to fix the moment of observation, and then let a recycle or a present collect what has
 * finished. A command buffer's label carries that progress: INFLIGHT while it is in use, IDLE once
 * the GPU has run it. The harness has to outlive the device, which works on its job system.
 */
#include "ps4/gnm_render_device/gnm_render_device.h"

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/raw_buffer.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/null_executor.h"
#include "platform/videoout/frame_sinks.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace {

// What a device needs around it: threads, a job system and its settings.
struct Harness {
	// The caller owns the device and has to delete it before the harness goes. A failed open is
	// reported as a test failure, but the device is returned all the same.
	GNMRenderDevice* open_device()
	{
		GNMRenderDevice* device = new GNMRenderDevice(jobs);
		GNMRenderDeviceSettings s;
		s.gnm_memory = heaps.root();
		s.width = 320;
		s.height = 180;
		EXPECT_TRUE(device->open(&s));
		return device;
	}

	// The order matters: the profiler and the pool take the thread manager, the pool also takes
	// the profiler, and the job manager takes the pool. Destruction runs the other way round.
	test::ThreadingSetup threading;
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
	ThreadPool pool{1, *threading.manager, profiler};
	JobManager jobs{pool};
	test::Settings heaps{"garlic_size = 64\nonion_size = 32\n"};
};

// Dispatches an empty command buffer, submitted or not.
GNMRenderDevice::CommandBuffer* dispatched(GNMRenderDevice& device, uint32_t dcb_kib, uint32_t ccb_kib, bool submit)
{
	GNMRenderDevice::CommandBuffer* cb = device.new_command_buffer(false, dcb_kib, ccb_kib);
	// With submit false the buffer joins the dispatched ones without reaching the GPU, so it stays
	// in flight until gfxc.submit() is called on it.
	device.dispatch_command_buffer(cb, submit);
	return cb;
}

class GNMDeviceThreaded : public testing::Test {
protected:
	void SetUp() override { device = harness.open_device(); }
	void TearDown() override
	{
		// A test that returns early may leave the GPU paused, and the device's destructor waits
		// for the GPU, so without this it could hang.
		gnm::resume_gpu();
		delete device;
	}

	Harness harness;
	GNMRenderDevice* device = nullptr;
};

}  // namespace

TEST_F(GNMDeviceThreaded, the_back_buffer_and_its_display_buffers_open_with_the_device)
{
	BackBufferWrapper* bb = device->back_buffer();
	EXPECT_EQ(RenderResource::BACK_BUFFER_WRAPPER, bb->render_resource_handle >> 24);
	EXPECT_EQ(320u, bb->format.width);
	EXPECT_TRUE(bb->disable_clear());
	EXPECT_EQ(1u, device->render_targets().size());
	EXPECT_EQ(3u, device->resource_context().display_buffers.n_buffers);
	EXPECT_GT(device->video_out().handle, 0);
	EXPECT_NE(nullptr, device->gnm_profiler());
	EXPECT_TRUE(platform::gnmx::toolkit::is_initialized());
}

TEST(GNMCommandBufferPoolThreaded, the_pool_takes_the_free_buffer_of_least_waste_or_makes_one)
{
	struct Case {
		// Pairs are dcb and ccb sizes in KiB. A buffer fits when both are large enough, and its
		// waste is the sum of what is left over: in the third case the buffers waste 2048, 3072
		// and 1024, so index 2 is taken.
		std::vector<std::pair<uint32_t, uint32_t>> free;
		std::pair<uint32_t, uint32_t> wanted;
		int taken;  // index into free, -1 for a new buffer
		int moved_on = -1;  // index into free of a buffer that moved on to more memory before
	};
	const Case cases[] = {
	    {{{8192, 1024}, {1024, 1024}}, {1024, 1024}, 1},
	    {{{1024, 1024}, {1024, 1024}}, {8192, 1024}, -1},
	    {{{2048, 2048}, {4096, 1024}, {2048, 1024}}, {1024, 1024}, 2},
	    {{{1024, 512}}, {1024, 1024}, -1},
	    {{{2048, 1024}, {1024, 2048}}, {1024, 1024}, 0},
	    // Equal waste: the first found, whatever memory the others hold.
	    {{{1, 1}, {1, 1}}, {1, 1}, 0, 1},
	};
	Harness harness;
	for (const Case& c : cases) {
		// A new device for each case starts without command buffers, which the counts below depend
		// on.
		GNMRenderDevice* device = harness.open_device();
		std::vector<GNMRenderDevice::CommandBuffer*> free;
		for (size_t i = 0; i < c.free.size(); ++i) {
			GNMRenderDevice::CommandBuffer* cb = device->new_command_buffer(false, c.free[i].first, c.free[i].second);
			// 1 KiB holds about a hundred auto-index draws.
			for (int d = 0; c.moved_on == static_cast<int>(i) && d < 600; ++d)
				cb->gfxc.draw_index_auto(3);
			device->dispatch_command_buffer(cb, true);
			free.push_back(cb);
		}
		// A buffer still in flight would not be recycled, and the free count below would fall
		// short.
		gnm::wait_for_gpu_idle();
		device->recycle_command_buffers();
		ASSERT_EQ(c.free.size(), device->num_free_command_buffers());
		GNMRenderDevice::CommandBuffer* cb = device->new_command_buffer(false, c.wanted.first, c.wanted.second);
		if (c.taken < 0) {
			EXPECT_EQ(c.free.size() + 1, device->num_command_buffers());
			EXPECT_EQ(c.wanted.first * 1024, cb->dcb_size);
			// A newly made buffer still reads IDLE here, whereas one taken from the free list is
			// already marked INFLIGHT.
			EXPECT_EQ(GNMRenderDevice::IDLE, gnm::read_label(cb->label));
		} else {
			EXPECT_EQ(free[static_cast<size_t>(c.taken)], cb);
			EXPECT_EQ(GNMRenderDevice::INFLIGHT, gnm::read_label(cb->label));
			if (c.moved_on >= 0)
				EXPECT_GT(cb->n_chain, 0u) << "the memory another one moved on to comes with it";
			EXPECT_EQ(c.free.size() - 1, device->num_free_command_buffers());
		}
		// Submitted even though it is empty, so that a buffer marked INFLIGHT is finished by the
		// GPU before the device goes.
		device->dispatch_command_buffer(cb, true);
		delete device;
	}
}

TEST_F(GNMDeviceThreaded, an_inflight_buffer_at_the_head_holds_back_the_ones_behind_it)
{
	// Not submitted, so it stays at the head of the dispatched buffers, and recycling stops there
	// although the two behind it have finished.
	GNMRenderDevice::CommandBuffer* held = dispatched(*device, 1024, 1024, false);
	dispatched(*device, 1024, 1024, true);
	dispatched(*device, 1024, 1024, true);
	gnm::wait_for_gpu_idle();
	unsigned free = device->num_free_command_buffers();
	device->recycle_command_buffers();
	EXPECT_EQ(free, device->num_free_command_buffers());
	EXPECT_EQ(3u, device->num_dispatched_command_buffers());
	held->gfxc.submit();
	gnm::wait_for_gpu_idle();
	device->recycle_command_buffers();
	EXPECT_EQ(free + 3, device->num_free_command_buffers());
	EXPECT_EQ(0u, device->num_dispatched_command_buffers());
}

TEST_F(GNMDeviceThreaded, the_first_two_presents_never_wait_and_the_third_waits_for_the_gpu)
{
	platform::videoout::KeepFramesSink frames(0);
	platform::videoout::add_sink(&frames);
	gnm::pause_gpu();
	device->present(0);
	device->present(0);
	std::atomic<bool> third_done{false};
	std::thread third([&] {
		device->present(0);
		third_done = true;
	});
	// A slow start of the thread cannot fail the next check, since the flag is false then too. The
	// sleep gives a present that wrongly returns at once the time to show it.
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	EXPECT_FALSE(third_done.load());
	EXPECT_EQ(0u, frames.num_frames());
	gnm::resume_gpu();
	third.join();
	EXPECT_TRUE(third_done.load());
	gnm::wait_for_gpu_idle();
	// Removed before the ASSERT below, which returns on failure and would leave a destroyed local
	// registered as a sink.
	platform::videoout::remove_sink(&frames);
	auto records = frames.records();
	ASSERT_EQ(3u, records.size());
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(i, records[static_cast<size_t>(i)].buffer_index);
	EXPECT_EQ(3u, device->resource_context().present_count);
	// Three presents over three display buffers bring the index back to 0.
	EXPECT_EQ(0u, device->resource_context().back_buffer_flip);
}

TEST_F(GNMDeviceThreaded, a_released_context_the_gpu_still_reads_returns_at_a_later_present)
{
	RenderResourceContext* rrc = device->new_resource_context();
	RawBuffer rb;
	rb.size = 16;
	rb.view_type = raw_buffer::VT_FLOAT4;
	Array<char> bytes(memory_globals::default_allocator());
	bytes.resize(16);
	// The raw buffer holds a pointer, so bytes has to live until the dispatches that read it are
	// done.
	rb.buffer_data = &bytes;
	rrc->alloc(&rb);
	device->dispatch(1, &rrc);
	device->release_resource_context(rrc);

	RenderContext* rc = device->new_context();
	rc->update_raw_buffer(&rb);
	// Paused before the dispatch, since the GPU could otherwise finish before the count is read.
	gnm::pause_gpu();
	device->dispatch(1, &rc);
	EXPECT_EQ(1u, device->num_dispatched_render_contexts());
	device->release_context(rc);
	RenderContext* other = device->new_context();
	EXPECT_NE(rc, other) << "a context in flight is not pooled";
	device->release_context(other);
	gnm::resume_gpu();
	gnm::wait_for_gpu_idle();
	device->present(0);
	EXPECT_EQ(0u, device->num_dispatched_render_contexts());
	RenderContext* again = device->new_context();
	RenderContext* after = device->new_context();
	// Both rc and other are back in the pool by now. Taking two contexts must bring out rc, in
	// whichever order the pool hands them out.
	EXPECT_TRUE(again == rc || after == rc);
	device->release_context(again);
	device->release_context(after);

	// An empty frame submits nothing and is released at once.
	RenderContext* empty = device->new_context();
	unsigned buffers = device->num_command_buffers();
	device->dispatch(1, &empty);
	EXPECT_EQ(buffers, device->num_command_buffers());
	EXPECT_EQ(0u, device->num_dispatched_render_contexts());
	device->release_context(empty);

	// Gives back the raw buffer's memory before the device goes, because its allocators report
	// blocks that are still live.
	rrc = device->new_resource_context();
	rrc->dealloc(&rb);
	device->dispatch(1, &rrc);
	device->release_resource_context(rrc);
}

TEST_F(GNMDeviceThreaded, a_present_reports_the_frame_gathered_and_starts_a_new_one)
{
	device->statistics().frame_stats.draw = 5;
	device->statistics().scoped_statistics.add("a", GNMStatistics(), GNMStatisticsEvent::START);
	device->present(0);
	EXPECT_EQ(5u, device->frame_statistics().frame_stats.draw);
	EXPECT_EQ(1u, device->frame_statistics().scoped_statistics.events.size());
	EXPECT_EQ(0u, device->statistics().frame_stats.draw);
	EXPECT_TRUE(device->statistics().scoped_statistics.events.empty());
	const GNMMemoryStatistics& m = device->memory_statistics();
	EXPECT_GE(m.n_command_buffers, 1u);
	// The harness settings of 64 and 32 are in MiB: 64 << 20 is 67108864 bytes.
	EXPECT_EQ(64ull << 20, m.total_garlic_mapped);
	EXPECT_EQ(32ull << 20, m.total_onion_mapped);
	// Holds because the command buffers made for a present have a dcb of 1024 KiB.
	EXPECT_EQ(m.n_command_buffers * 1024u * 1024u, m.total_dcb_size);
}

TEST(GNMDeviceThreadedLifetime, destruction_waits_for_the_gpu_and_gives_everything_back)
{
	Harness harness;
	platform::videoout::KeepFramesSink frames(0);
	platform::videoout::add_sink(&frames);
	GNMRenderDevice* device = harness.open_device();
	RenderContext* rc = device->new_context();
	for (int i = 0; i < 4; ++i)
		device->present(0);
	device->release_context(rc);
	// Submitted right before the delete, so the GPU may still be at work when the destructor
	// starts.
	device->dispatch_command_buffer(device->new_command_buffer(true, 2048, 1024), true);
	// Every allocator of the device reports a block still live when it goes;
	// here none does, the last flip has been shown and the port is free again.
	delete device;
	// The sink stays registered through the delete, as the last flip may only be shown while the
	// destructor waits.
	platform::videoout::remove_sink(&frames);
	EXPECT_EQ(4u, frames.num_frames());
	// Opening the same output again works only once the device has closed its own port.
	int port = platform::videoout::open(platform::videoout::USER_ID_SYSTEM, platform::videoout::BUS_TYPE_MAIN, 0, nullptr);
	EXPECT_GT(port, 0);
	platform::videoout::close(port);
	EXPECT_EQ(nullptr, gnm_memory::garlic_allocator());
}

TEST_F(GNMDeviceThreaded, a_full_command_buffer_moves_on_to_more_memory_and_runs_whole)
{
	// 1 KiB holds about a hundred auto-index draws: 600 need more.
	GNMRenderDevice::CommandBuffer* cb = device->new_command_buffer(false, 1, 1);
	// The executor's count may already hold draws from earlier tests, so the checks below work
	// with differences.
	const uint64_t before = gnm::null_executor().count(gnm::OP_DRAW_INDEX_AUTO);
	for (int i = 0; i < 600; ++i)
		cb->gfxc.draw_index_auto(3);
	cb->gfxc.embed_data(nullptr, 300, platform::gnmx::EMBEDDED_DATA_ALIGN_4);
	EXPECT_GT(cb->current, 0u);
	const uint64_t chained = device->chained_bytes();
	EXPECT_GT(chained, 0u);
	device->dispatch_command_buffer(cb, true);
	gnm::wait_for_gpu_idle();
	EXPECT_EQ(GNMRenderDevice::IDLE, gnm::read_label(cb->label));
	EXPECT_EQ(before + 600, gnm::null_executor().count(gnm::OP_DRAW_INDEX_AUTO));
	// Taken again, the buffer writes into the same memory.
	device->recycle_command_buffers();
	// The same buffer comes back with the memory it gained: writing starts at 0 again, and another
	// 600 draws leave chained_bytes as it was.
	EXPECT_EQ(cb, device->new_command_buffer(false, 1, 1));
	EXPECT_EQ(0u, cb->current);
	for (int i = 0; i < 600; ++i)
		cb->gfxc.draw_index_auto(3);
	device->dispatch_command_buffer(cb, true);
	gnm::wait_for_gpu_idle();
	EXPECT_EQ(before + 1200, gnm::null_executor().count(gnm::OP_DRAW_INDEX_AUTO));
	EXPECT_EQ(chained, device->chained_bytes());
}
