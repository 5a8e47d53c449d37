// Frames whose commands do not fit one command buffer: the buffer moves on to
// more draw memory and runs whole, serially and on the pool's workers; past
// what the onion heap spares for that, the rest is dropped with one warning a
// frame and the device goes on.

#include "ps4/gnm_render_device/gnm_render_device.h"

#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/error/console_link.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/null_executor.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/ps4/gnm_render_device/gnm_draw_support.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace gnm_command_buffer_chain_test_file {

// A device over heaps of the given onion size, with a shader and a triangle.
class Frames {
public:
	Frames(bool parallel, unsigned onion_mib)
	    : _globals("", parallel ? "gnm_parallel_dispatch = true" : ""),
	      _heaps(("garlic_size = 64\nonion_size = " + std::to_string(onion_mib) + "\n").c_str()),
	      _marker(1024, 'm')
	{
		device = new GNMRenderDevice(_jobs);
		GNMRenderDeviceSettings s;
		s.gnm_memory = _heaps.root();
		s.width = 64;
		s.height = 64;
		EXPECT_TRUE(device->open(&s));
		_shader = std::make_unique<test::DrawingShader>(device->resource_context());
		_geometry = std::make_unique<test::Geometry>(device->resource_context(), test::TRIANGLE);
	}
	~Frames()
	{
		_geometry.reset();
		_shader.reset();
		delete device;
	}

	// Dispatches one context of `commands` commands to the back buffer, each
	// of `draws` draws inside `markers` markers of a 1 KiB name, and returns
	// how many draws the GPU ran.
	uint64_t dispatch(unsigned commands, unsigned draws, unsigned markers = 0)
	{
		const float place[4] = {0, 0, 1, 1}, color[4] = {1, 1, 1, 1};
		std::vector<uint8_t> block = _shader->block(place, color);
		RenderContext* rc = device->new_context();
		rc->begin_state_command(0);
		rc->set_render_target(0, device->back_buffer(), 0, 0);
		rc->end_state_command();
		RenderPackageStream& rps = rc->render_package_stream();
		for (unsigned c = 0; c < commands; ++c) {
			const uint64_t key = 1 | (uint64_t(c + 1) << 8);
			const unsigned offset = rps.write_head();
			for (unsigned m = 0; m < markers; ++m)
				marker(rps, RenderContext::MarkerMessage::PUSH);
			for (unsigned d = 0; d < draws; ++d)
				test::record_draw(*rc, key, *_shader, *_geometry, block, 1);
			for (unsigned m = 0; m < markers; ++m)
				marker(rps, RenderContext::MarkerMessage::POP);
			// One command over every package of the group.
			while (!rc->commands().empty() && rc->commands().back().offset >= offset)
				rc->commands().pop_back();
			rc->commands().push_back(RenderContext::Command{key, &rps, offset, rps.write_head() - offset, 0});
		}
		const uint64_t before = gnm::null_executor().count(gnm::OP_DRAW_INDEX_AUTO);
		device->dispatch(1, &rc);
		gnm::wait_for_gpu_idle();
		device->release_context(rc);
		return gnm::null_executor().count(gnm::OP_DRAW_INDEX_AUTO) - before;
	}

	GNMRenderDevice* device = nullptr;

private:
	void marker(RenderPackageStream& rps, unsigned op)
	{
		RenderContext::MarkerMessage m{op, _marker.c_str()};
		rps.post_message(RenderContext::MARKER, &m);
	}

	test::RenderGlobals _globals;
	test::ThreadingSetup _threading;
	Profiler _profiler{memory_globals::debug_allocator(), *_threading.manager};
	ThreadPool _pool{3, *_threading.manager, _profiler};
	JobManager _jobs{_pool};
	test::Settings _heaps;
	std::string _marker;
	std::unique_ptr<test::DrawingShader> _shader;
	std::unique_ptr<test::Geometry> _geometry;
};

// The log lines of a scope, from any thread: the pool's workers log too (a
// stall of a long dispatch).
class Log {
public:
	Log()
	{
		std::lock_guard<std::mutex> hold(lock);
		lines.clear();
		console_link::set_hooks(&hooks);
	}
	~Log() { console_link::set_hooks(nullptr); }

	// The lines that hold `text`.
	static unsigned count(const char* text)
	{
		std::lock_guard<std::mutex> hold(lock);
		unsigned n = 0;
		for (const std::string& m : lines)
			n += m.find(text) != std::string::npos;
		return n;
	}

private:
	static bool exists() { return true; }
	static void wait_for_connection(float) {}
	static bool update_output() { return true; }
	static void send_log(const char*, const char*, const char* message, unsigned length)
	{
		std::lock_guard<std::mutex> hold(lock);
		lines.emplace_back(message, length);
	}
	static void send_call_stack(unsigned, const void* const*) {}

	static inline std::mutex lock;
	static inline std::vector<std::string> lines;
	static inline const console_link::Hooks hooks{&exists, &wait_for_connection, &update_output, &send_log,
	                                              &send_call_stack};
};

unsigned warnings(const char* text) { return Log::count(text); }

const char* const FULL = "Command buffer out of space! Wanted space: ";

}  // namespace gnm_command_buffer_chain_test_file

using namespace gnm_command_buffer_chain_test_file;

TEST(GNMCommandBufferChainThreaded, a_frame_larger_than_its_buffers_moves_on_and_runs_whole)
{
	struct Case {
		bool parallel;
		unsigned commands;
		unsigned draws;
	};
	// A draw takes about 128 bytes: 100 commands of 96 draws need more than
	// the serial buffer's 1 MiB; 512 commands make two chunks of 256, of
	// which the second has 1 MiB.
	const Case cases[] = {{false, 100, 96}, {true, 512, 40}};
	for (const Case& c : cases) {
		Log log;
		Frames frames(c.parallel, 64);
		const uint64_t draws = uint64_t(c.commands) * c.draws;
		EXPECT_EQ(draws, frames.dispatch(c.commands, c.draws)) << c.parallel;
		const uint64_t chained = frames.device->chained_bytes();
		EXPECT_GT(chained, 0u) << "the draws fit the buffers: the case shows nothing";
		frames.device->present(0);
		EXPECT_EQ(0u, frames.device->num_dispatched_render_contexts());
		EXPECT_GE(frames.device->memory_statistics().total_dcb_size,
		          frames.device->num_command_buffers() * (1u << 20) + chained);
		// The next frame of the same size takes no new memory.
		EXPECT_EQ(draws, frames.dispatch(c.commands, c.draws));
		frames.device->present(0);
		EXPECT_EQ(chained, frames.device->chained_bytes());
		EXPECT_EQ(0u, warnings(FULL));
	}
}

// The data of an update is carried inside the command buffer: a frame's
// update larger than the buffer (a video frame's texture) is carried on in
// its chain and lands whole.
TEST(GNMCommandBufferChainThreaded, an_update_larger_than_the_buffer_lands_whole)
{
	Frames frames(false, 64);
	GNMRenderDevice& device = *frames.device;
	Array<char> data(memory_globals::default_allocator());
	const unsigned vertices = 3 << 18;  // 12-byte vertices, 9 MiB
	data.resize(vertices * 12);
	VertexStream vs(geometry::UPDATABLE, vertices, 12, &data);
	RenderResourceContext* rrc = device.new_resource_context();
	rrc->alloc_vertex_stream(&vs);
	device.dispatch(1, &rrc);
	device.release_resource_context(rrc);
	for (unsigned i = 0; i < data.size(); ++i)
		data[i] = static_cast<char>(i * 7 + i / 4096);
	RenderContext* rc = device.new_context();
	rc->update(&vs);
	device.dispatch(1, &rc);
	gnm::wait_for_gpu_idle();
	device.release_context(rc);
	EXPECT_GT(device.chained_bytes(), 8u << 20);
	GNMResourceContext& c = device.resource_context();
	const uint32_t slot = c.resource_lut[vs.render_resource_handle & 0xFFFFFFu];
	ASSERT_LT(slot, c.vertex_buffers.size());
	const GNMVertexBuffer* vb = &c.vertex_buffers[slot];
	ASSERT_EQ(data.size(), vb->size);
	EXPECT_EQ(0, memcmp(vb->buffer, data.begin(), data.size()));
	rrc = device.new_resource_context();
	rrc->dealloc(&vs);
	device.dispatch(1, &rrc);
	device.release_resource_context(rrc);
}

TEST(GNMCommandBufferChainThreaded, buffers_filled_on_several_threads_move_on_each_into_its_own_memory)
{
	Log log;
	Frames frames(false, 64);
	std::vector<GNMRenderDevice::CommandBuffer*> buffers;
	for (int i = 0; i < 4; ++i)
		buffers.push_back(frames.device->new_command_buffer(false, 1, 1));
	const uint64_t before = gnm::null_executor().count(gnm::OP_DRAW_INDEX_AUTO);
	std::vector<std::thread> threads;
	for (GNMRenderDevice::CommandBuffer* cb : buffers)
		threads.emplace_back([cb] {
			for (int i = 0; i < 20000; ++i)
				cb->gfxc.draw_index_auto(3);
		});
	for (std::thread& t : threads)
		t.join();
	uint64_t chained = 0;
	for (GNMRenderDevice::CommandBuffer* cb : buffers) {
		EXPECT_GT(cb->current, 1u);
		for (uint32_t i = 0; i < cb->n_chain; ++i)
			chained += cb->chain[i].size;
		frames.device->dispatch_command_buffer(cb, true);
	}
	gnm::wait_for_gpu_idle();
	EXPECT_EQ(before + 80000, gnm::null_executor().count(gnm::OP_DRAW_INDEX_AUTO));
	EXPECT_EQ(chained, frames.device->chained_bytes());
	EXPECT_EQ(0u, warnings(FULL));
}

TEST(GNMCommandBufferChainThreaded, past_the_onion_share_the_rest_is_dropped_with_one_warning_a_frame)
{
	Log log;
	// 32 MiB of onion spare 8 MiB for chains; 1000 commands, each a draw
	// inside sixteen markers of 1 KiB, need 16 MiB.
	Frames frames(false, 32);
	const unsigned commands = 1000;
	const uint64_t drawn = frames.dispatch(commands, 1, 16);
	EXPECT_GT(drawn, 400u);
	EXPECT_LT(drawn, commands);
	EXPECT_LE(frames.device->chained_bytes(), frames.device->max_chained_bytes());
	EXPECT_LT(frames.dispatch(commands, 1, 16), commands);
	EXPECT_EQ(1u, warnings(FULL));
	// The frame completes: its buffers and contexts come back.
	frames.device->present(0);
	frames.device->present(0);
	EXPECT_EQ(0u, frames.device->num_dispatched_render_contexts());
	EXPECT_EQ(frames.device->num_command_buffers(),
	          frames.device->num_free_command_buffers() + frames.device->num_dispatched_command_buffers());
	// The next frame warns again, and a frame that fits draws whole.
	EXPECT_LT(frames.dispatch(commands, 1, 16), commands);
	EXPECT_EQ(2u, warnings(FULL));
	frames.device->present(0);
	EXPECT_EQ(100u, frames.dispatch(100, 1, 16));
	EXPECT_EQ(2u, warnings(FULL));
}
