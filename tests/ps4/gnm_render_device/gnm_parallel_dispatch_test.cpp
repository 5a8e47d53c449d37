// Parallel command-buffer building on the pool's workers, with the null
// executor: how the sorted list is cut into chunks, and what each chunk's
// counters and markers add up to.

#include "ps4/gnm_render_device/gnm_render_device.h"

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/raw_buffer.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/render_settings.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/executor.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/null_executor.h"
#include "platform/gnm/packets.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/ps4/gnm_render_device/gnm_draw_support.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

namespace {

// Keeps every executor packet the GPU thread hands it, in order.
class RecordingExecutor : public gnm::Executor {
public:
	void execute(const uint32_t* packet) override { packets.emplace_back(packet, packet + gnm::packet_words(*packet)); }
	void finish() override {}
	std::vector<std::vector<uint32_t>> packets;
};

// The GPU goes back to the null executor however the test ends.
struct ExecutorScope {
	explicit ExecutorScope(gnm::Executor& e) { gnm::set_executor(&e); }
	~ExecutorScope() { gnm::set_executor(nullptr); }
};

// What each draw, clear and marker of a stream sees: the last packet that set
// each piece of state (a descriptor slot, a target slot, a viewport, a
// fixed-function register), then the packet itself. Two streams that give
// every one of them the same state draw the same frame, whatever state they
// bind again on the way.
std::vector<std::vector<uint32_t>> what_each_draw_sees(const std::vector<std::vector<uint32_t>>& packets)
{
	std::map<std::vector<uint32_t>, std::vector<uint32_t>> state;
	std::vector<std::vector<uint32_t>> seen;
	for (const std::vector<uint32_t>& p : packets) {
		const uint32_t op = gnm::packet_opcode(p[0]);
		switch (op) {
		case gnm::OP_INIT_DEFAULT_HARDWARE_STATE: state.clear(); break;
		case gnm::OP_SET_RENDER_TARGET:
		case gnm::OP_SET_VIEWPORT_SCISSOR:
		case gnm::OP_SET_VIEWPORT:
		case gnm::OP_SET_SHADER:
		case gnm::OP_SET_BLEND_CONTROL: state[{op, p[1]}] = p; break;
		case gnm::OP_SET_VERTEX_BUFFERS:
		case gnm::OP_SET_CONSTANT_BUFFERS:
		case gnm::OP_SET_BUFFERS:
		case gnm::OP_SET_RW_BUFFERS:
		case gnm::OP_SET_TEXTURES:
		case gnm::OP_SET_RW_TEXTURES:
		case gnm::OP_SET_SAMPLERS: {
			// Slot by slot: one packet of two slots sets what two of one do.
			const uint32_t count = p[3];
			const size_t words = count ? (p.size() - 4) / count : 0;
			for (uint32_t i = 0; i < count; ++i)
				state[{op, p[1], p[2] + i}] = std::vector<uint32_t>(p.begin() + 4 + i * words, p.begin() + 4 + (i + 1) * words);
			break;
		}
		case gnm::OP_DRAW_INDEX_AUTO:
		case gnm::OP_DRAW_INDEX:
		case gnm::OP_DISPATCH:
		case gnm::OP_CLEAR_RENDER_TARGET:
		case gnm::OP_CLEAR_DEPTH_STENCIL:
		case gnm::OP_GENERATE_MIPS:
		case gnm::OP_WAIT_FOR_GRAPHICS_WRITES:
		case gnm::OP_SYNC_GRAPHICS_TO_COMPUTE:
		case gnm::OP_SYNC_COMPUTE_TO_GRAPHICS:
		case gnm::OP_PUSH_MARKER:
		case gnm::OP_POP_MARKER: {
			std::vector<uint32_t> record;
			for (const auto& [key, value] : state) {
				record.insert(record.end(), key.begin(), key.end());
				record.insert(record.end(), value.begin(), value.end());
			}
			record.insert(record.end(), p.begin(), p.end());
			seen.push_back(std::move(record));
			break;
		}
		default: state[{op}] = p; break;
		}
	}
	return seen;
}

// A device on a pool of three workers whose packets go to a recorder, with
// the setting off so that each test turns parallel building on and off itself.
struct RecordedDevice {
	test::RenderGlobals globals{"", "gnm_parallel_dispatch = false"};
	test::ThreadingSetup threading;
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
	ThreadPool pool{3, *threading.manager, profiler};
	JobManager jobs{pool};
	test::Settings heaps{"garlic_size = 256\nonion_size = 64\n"};
	RecordingExecutor recorder;
	ExecutorScope executor{recorder};
	std::unique_ptr<GNMRenderDevice> device = std::make_unique<GNMRenderDevice>(jobs);

	bool open()
	{
		GNMRenderDeviceSettings s;
		s.gnm_memory = heaps.root();
		s.width = 64;
		s.height = 64;
		return device->open(&s);
	}
};

}  // namespace

TEST(GNMParallelDispatchThreaded, every_draw_sees_the_state_the_serial_translation_gives_it_in_new_and_reused_buffers)
{
	RecordedDevice recorded;
	ASSERT_TRUE(recorded.open());
	RecordingExecutor& recorder = recorded.recorder;
	std::unique_ptr<GNMRenderDevice>& device = recorded.device;
	const uint64_t corrupt = gnm::corrupt_command_buffers();
	{
		test::DrawingShader shader(device->resource_context());
		test::Geometry geometry(device->resource_context(), test::TRIANGLE);
		// Five chunks of 256 commands; the state changes in the middle of the
		// third, and markers open and close in different chunks.
		const unsigned draws = 1200;
		RenderContext* rc = device->new_context();
		rc->begin_state_command(0);
		rc->set_render_target(0, device->back_buffer(), 0, 0);
		rc->push_marker("all");
		rc->end_state_command();
		for (unsigned i = 0; i < draws; ++i) {
			if (i == 300 || i == 640) {
				rc->begin_state_command(uint64_t(2 * i) << 8);
				const RenderContext::Viewport viewport{0.25f * (i == 300), 0.0f, 0.5f, 0.75f, 0.0f, 1.0f};
				rc->set_viewports(1, &viewport);
				const RenderContext::ScissorRect scissor{0.0f, 0.125f, 0.5f, 0.5f};
				rc->set_scissor_rects(1, &scissor);
				if (i == 640)
					rc->clear(RenderContext::CLEAR_SURFACE);
				rc->push_marker(i == 300 ? "left" : "right");
				rc->end_state_command();
			}
			const float place[4] = {(i % 20) * 0.1f - 1.0f, 0.0f, 0.05f, 0.05f}, color[4] = {(i % 7) / 6.0f, 1, 1, 1};
			test::record_draw(*rc, 1 | (uint64_t(2 * i + 1) << 8), shader, geometry, shader.block(place, color), 1);
			if (i == 500 || i == 1000) {
				rc->begin_state_command(uint64_t(2 * i + 2) << 8);
				rc->pop_marker(i == 500 ? "left" : "right");
				rc->end_state_command();
			}
		}
		rc->begin_state_command(uint64_t(2 * draws + 2) << 8);
		rc->pop_marker("all");
		rc->end_state_command();

		RenderSettings::Variable* parallel = render_globals::render_caps()->find(IdString32("gnm_parallel_dispatch"));
		ASSERT_TRUE(parallel);
		auto dispatched = [&](bool in_parallel) {
			*parallel = in_parallel;
			recorder.packets.clear();
			device->dispatch(1, &rc);
			gnm::wait_for_gpu_idle();
			return what_each_draw_sees(recorder.packets);
		};
		// In new buffers, then in the same buffers again: a chunk then claims
		// room in memory that still holds what the last frame wrote there.
		const unsigned buffers = device->num_command_buffers();
		const std::vector<std::vector<uint32_t>> serial_seen = dispatched(false);
		const std::vector<std::vector<uint32_t>> parallel_seen = dispatched(true);
		EXPECT_EQ(buffers + 6, device->num_command_buffers());
		EXPECT_LT(0u, device->chunk_bytes_per_command());
		// Given back, the chunks' buffers are claimed ahead by the workers. The
		// first serial dispatch takes the serial buffer; the second one of the
		// buffers being claimed, whose claim it closes or waits for; the
		// chunks then take those left and one new buffer.
		device->recycle_command_buffers();
		const std::vector<std::vector<uint32_t>> serial_again = dispatched(false);
		const std::vector<std::vector<uint32_t>> serial_over_a_claim = dispatched(false);
		const std::vector<std::vector<uint32_t>> parallel_again = dispatched(true);
		EXPECT_EQ(buffers + 7, device->num_command_buffers());
		ASSERT_EQ(serial_again.size(), serial_over_a_claim.size());
		for (size_t i = 0; i < serial_again.size(); ++i)
			ASSERT_EQ(serial_again[i], serial_over_a_claim[i]) << "record " << i << " in a buffer claimed ahead";

		// The draws, the clear, and three markers pushed and popped.
		EXPECT_LE(draws + 1 + 6, serial_seen.size());
		ASSERT_EQ(serial_seen.size(), parallel_seen.size());
		for (size_t i = 0; i < serial_seen.size(); ++i)
			ASSERT_EQ(serial_seen[i], parallel_seen[i]) << "record " << i;
		ASSERT_EQ(serial_again.size(), parallel_again.size());
		for (size_t i = 0; i < serial_again.size(); ++i)
			ASSERT_EQ(serial_again[i], parallel_again[i]) << "record " << i << " in reused buffers";
		EXPECT_EQ(0u, gnm::corrupt_command_buffers() - corrupt);
	}
	// The context, dispatched four times, goes with the device: no present
	// hands it back.
	gnm::wait_for_gpu_idle();
	device.reset();
}

TEST(GNMParallelDispatchThreaded, one_context_is_translated_in_key_order_however_it_was_recorded)
{
	RecordedDevice recorded;
	ASSERT_TRUE(recorded.open());
	RecordingExecutor& recorder = recorded.recorder;
	std::unique_ptr<GNMRenderDevice>& device = recorded.device;
	RenderSettings::Variable* parallel = render_globals::render_caps()->find(IdString32("gnm_parallel_dispatch"));
	ASSERT_TRUE(parallel);
	// Three chunks of markers, each its own state command, named after their
	// place in key order; equal keys keep their recording order.
	const unsigned n = 600;
	std::vector<std::string> names;
	for (unsigned i = 0; i < n; ++i)
		names.push_back("m" + std::to_string(i));
	struct Case {
		const char* order;
		bool in_parallel;
	};
	const Case cases[] = {{"ascending", false}, {"ascending", true},   {"descending", false},
	                      {"descending", true}, {"one out", false},    {"one out", true},
	                      {"equal keys", false}, {"equal keys", true}};
	for (const Case& c : cases) {
		const std::string order = c.order;
		RenderContext* rc = device->new_context();
		auto record = [&](unsigned i, uint64_t key) {
			rc->begin_state_command(key << 8);
			rc->push_marker(names[i].c_str());
			rc->pop_marker(names[i].c_str());
			rc->end_state_command();
		};
		if (order == "ascending" || order == "equal keys") {
			for (unsigned i = 0; i < n; ++i)
				record(i, order == "ascending" ? i + 1 : 1 + i / 100);
		} else if (order == "descending") {
			for (unsigned i = n; i-- > 0;)
				record(i, i + 1);
		} else {
			// In order but for the first command, recorded last.
			for (unsigned i = 1; i < n; ++i)
				record(i, i + 1);
			record(0, 1);
		}
		*parallel = c.in_parallel;
		recorder.packets.clear();
		device->dispatch(1, &rc);
		gnm::wait_for_gpu_idle();
		std::vector<std::string> pushed;
		for (const std::vector<uint32_t>& p : recorder.packets)
			if (gnm::packet_opcode(p[0]) == gnm::OP_PUSH_MARKER)
				pushed.emplace_back(reinterpret_cast<const char*>(p.data() + 1));
		EXPECT_EQ(names, pushed) << c.order << (c.in_parallel ? ", in chunks" : ", serially");
		device->recycle_command_buffers();
		device->release_context(rc);
	}
	gnm::wait_for_gpu_idle();
	device.reset();
}

TEST(GNMParallelDispatchThreaded, a_resource_update_in_the_first_chunk_keeps_its_place_while_workers_claim_the_streams)
{
	RecordedDevice recorded;
	ASSERT_TRUE(recorded.open());
	RecordingExecutor& recorder = recorded.recorder;
	std::unique_ptr<GNMRenderDevice>& device = recorded.device;
	const uint64_t corrupt = gnm::corrupt_command_buffers();

	RawBuffer rb;
	rb.size = 64;
	rb.view_type = raw_buffer::VT_FLOAT4;
	Array<char> bytes(memory_globals::default_allocator());
	bytes.resize(64);
	for (unsigned i = 0; i < 64; ++i)
		bytes[i] = static_cast<char>(i * 3 + 1);
	rb.buffer_data = &bytes;
	RenderResourceContext* rrc = device->new_resource_context();
	rrc->alloc(&rb);
	device->dispatch(1, &rrc);
	device->release_resource_context(rrc);
	{
		test::DrawingShader shader(device->resource_context());
		test::Geometry geometry(device->resource_context(), test::TRIANGLE);
		// Five chunks; the updates sort first, into the first chunk's buffer,
		// which a worker may be claiming as they are written.
		const unsigned draws = 1100;
		constexpr unsigned UPDATES = 16;
		RenderContext* rc = device->new_context();
		for (unsigned i = 0; i < UPDATES; ++i)
			rc->update_raw_buffer(&rb);
		rc->begin_state_command(0);
		rc->set_render_target(0, device->back_buffer(), 0, 0);
		rc->end_state_command();
		for (unsigned i = 0; i < draws; ++i) {
			const float place[4] = {(i % 20) * 0.1f - 1.0f, 0.0f, 0.05f, 0.05f}, color[4] = {(i % 5) / 4.0f, 1, 1, 1};
			test::record_draw(*rc, 1 | (uint64_t(i + 1) << 8), shader, geometry, shader.block(place, color), 1);
		}

		RenderSettings::Variable* parallel = render_globals::render_caps()->find(IdString32("gnm_parallel_dispatch"));
		ASSERT_TRUE(parallel);
		const GNMResourceContext& c = device->resource_context();
		const uint32_t slot = c.resource_lut[render_resource::handle_index(rb.render_resource_handle)];
		ASSERT_LT(slot, c.raw_buffers.size());
		char* memory = static_cast<char*>(c.raw_buffers[slot].buffer.get_base_address());
		auto dispatched = [&](bool in_parallel) {
			*parallel = in_parallel;
			recorder.packets.clear();
			memset(memory, 0, rb.size);
			device->dispatch(1, &rc);
			gnm::wait_for_gpu_idle();
			device->recycle_command_buffers();
			EXPECT_EQ(0, memcmp(memory, bytes.begin(), rb.size)) << (in_parallel ? "parallel" : "serial");
			return what_each_draw_sees(recorder.packets);
		};
		auto expect_same = [](const std::vector<std::vector<uint32_t>>& serial,
		                      const std::vector<std::vector<uint32_t>>& in_parallel, const char* frame) {
			ASSERT_EQ(serial.size(), in_parallel.size()) << frame;
			for (size_t i = 0; i < serial.size(); ++i)
				ASSERT_EQ(serial[i], in_parallel[i]) << "record " << i << " of the " << frame;
		};
		// In new buffers, then again and again in the same ones: from the
		// second parallel frame on the chunks claim what the one before wrote
		// per command, in memory that holds the last frame's.
		const std::vector<std::vector<uint32_t>> serial_new = dispatched(false);
		ASSERT_LE(draws, serial_new.size());
		expect_same(serial_new, dispatched(true), "frame in new buffers");
		const std::vector<std::vector<uint32_t>> serial_seen = dispatched(false);
		for (const char* frame : {"second frame", "third frame", "fourth frame"}) {
			expect_same(serial_seen, dispatched(true), frame);
			EXPECT_LT(0u, device->chunk_bytes_per_command());
		}
		EXPECT_EQ(serial_seen, dispatched(false)) << "the serial frame after the parallel ones";
		EXPECT_EQ(0u, gnm::corrupt_command_buffers() - corrupt);
	}
	gnm::wait_for_gpu_idle();
	rrc = device->new_resource_context();
	rrc->dealloc(&rb);
	device->dispatch(1, &rrc);
	device->release_resource_context(rrc);
	device.reset();
}
