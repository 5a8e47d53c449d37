/*
 * Records small command buffers, submits them to the GPU and checks what it leaves in memory, in
 * labels and in event queues. The recurring order is to reset the labels, record and submit, call
 * wait_for_gpu_idle and then compare, as the work runs asynchronously to the test. Submitted owns
 * the memory its commands are recorded into, so it has to outlive their execution. Tests that need
 * a fixed queue pause the GPU first, and two of them install a WatchingExecutor to see the order
 * of execution, finish and label writes. GPU, counters and executor are shared by the whole
 * process, so counters are compared with a value taken beforehand.
 */
#include "platform/gnm/gpu.h"
#include "platform/gnm/null_executor.h"
#include "platform/gnmx/gfx_context.h"
#include "platform/gnmx/toolkit.h"
#include "platform/kernel/equeue.h"
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::gnm;

namespace {

// A command buffer of its own memory, submitted as it is recorded.
struct Submitted {
	// Written with parentheses because braces would make a vector of the single value 4096. The
	// size is in words; init takes bytes, hence the factor of 4.
	std::vector<uint32_t> dcb = std::vector<uint32_t>(4096);
	// Lies inside the object and gfxc keeps its address, so a Submitted must stay where it was
	// built. Tests that keep several hold them by unique_ptr.
	uint32_t ccb[4];
	gnmx::GfxContext gfxc;
	Submitted() { gfxc.init(nullptr, 16, dcb.data(), static_cast<uint32_t>(dcb.size() * 4), ccb, sizeof(ccb)); }
	// A failed ASSERT leaves just this function; the test that called it runs on.
	void submit() { ASSERT_EQ(SUBMISSION_OK, gfxc.submit()); }
};

// The value is written when the work before it has reached the end of the pipe, which is what
// makes the label usable as a completion signal.
void write_label_at_end(gnmx::GfxContext& gfxc, uint64_t* label, uint64_t value)
{
	gfxc.write_at_end_of_pipe(EOP_FLUSH_CB_DB_CACHES, EVENT_WRITE_DEST_MEMORY, label, EVENT_WRITE_SOURCE_IMMEDIATE_64,
	                          value, CACHE_ACTION_NONE, CACHE_POLICY_LRU);
}

}  // namespace

TEST(GpuThreaded, buffers_run_in_submission_order_and_write_their_labels)
{
	constexpr int N = 40;
	alignas(8) static uint64_t last = 0;
	alignas(8) static uint64_t seen[N];
	std::vector<std::unique_ptr<Submitted>> buffers;
	for (int i = 0; i < N; ++i) {
		buffers.push_back(std::make_unique<Submitted>());
		Submitted& b = *buffers.back();
		// Each buffer first copies what the one before it wrote.
		b.gfxc.copy_data(&seen[i], &last, 8, DMA_DATA_BLOCKING_ENABLE);
		// Buffer i leaves i + 1, so buffer i + 1 must find that value. With 40 buffers, seen has
		// to read 0, 1, ... 39; a swapped or overlapping pair would break the sequence.
		write_label_at_end(b.gfxc, &last, static_cast<uint64_t>(i + 1));
		b.submit();
	}
	wait_for_gpu_idle();
	for (int i = 0; i < N; ++i)
		EXPECT_EQ(static_cast<uint64_t>(i), seen[i]) << i;
	EXPECT_EQ(static_cast<uint64_t>(N), read_label(&last));
}

TEST(GpuThreaded, a_label_read_on_another_thread_sees_the_data_written_before_it)
{
	alignas(8) static uint64_t label = 0;
	static uint32_t data[256];
	write_label(&label, 0);
	Submitted b;
	std::vector<uint32_t> source(256, 0x5a5a5a5a);
	// The count here is in 32-bit words, 256 of them, while copy_data below takes the same amount
	// as 1024 bytes.
	void* embedded = b.gfxc.embed_data(source.data(), 256, gnmx::EMBEDDED_DATA_ALIGN_4);
	b.gfxc.copy_data(data, embedded, sizeof(data), DMA_DATA_BLOCKING_ENABLE);
	write_label_at_end(b.gfxc, &label, 1);
	b.submit();
	// Deliberately no wait for idle before the data is checked: seeing the label at 1 must by
	// itself guarantee that the copy is visible on this thread. The last word is tested because a
	// copy running forwards writes it last.
	while (read_label(&label) != 1)
		std::this_thread::yield();
	EXPECT_EQ(0x5a5a5a5au, data[255]);
	wait_for_gpu_idle();
}

TEST(GpuThreaded, every_end_of_pipe_interrupt_reaches_every_registered_queue)
{
	kernel::Equeue a, b;
	ASSERT_EQ(0, kernel::create_equeue(&a, "a"));
	ASSERT_EQ(0, kernel::create_equeue(&b, "b"));
	int tag = 0;
	ASSERT_EQ(0, add_eq_event(a, EQ_EVENT_GFX_EOP, &tag));
	ASSERT_EQ(0, add_eq_event(b, EQ_EVENT_GFX_EOP, nullptr));
	// One queue can register the event just once; the second attempt fails and leaves the first
	// registration, with its tag, in place.
	EXPECT_NE(0, add_eq_event(a, EQ_EVENT_GFX_EOP, nullptr));
	Submitted first;
	first.gfxc.trigger_end_of_pipe_interrupt(EOP_FLUSH_CB_DB_CACHES, CACHE_ACTION_NONE);
	first.gfxc.trigger_end_of_pipe_interrupt(EOP_FLUSH_CB_DB_CACHES, CACHE_ACTION_NONE);
	first.submit();
	kernel::KernelEvent events[4];
	int n = 0;
	// A null timeout waits until something arrives. The call may return after the first interrupt
	// or after both, so the number returned and the number still pending are added up below.
	ASSERT_EQ(0, kernel::wait_equeue(a, events, 4, &n, nullptr));
	wait_for_gpu_idle();
	EXPECT_EQ(2, n + kernel::pending_equeue_events(a));
	EXPECT_EQ(EQ_EVENT_GFX_EOP, events[0].ident);
	EXPECT_EQ(kernel::EVFILT_GRAPHICS_CORE, events[0].filter);
	EXPECT_EQ(&tag, events[0].udata);
	EXPECT_EQ(2, kernel::pending_equeue_events(b));

	ASSERT_EQ(0, delete_eq_event(b, EQ_EVENT_GFX_EOP));
	Submitted second;
	second.gfxc.trigger_end_of_pipe_interrupt(EOP_FLUSH_CB_DB_CACHES, CACHE_ACTION_NONE);
	second.submit();
	wait_for_gpu_idle();
	// Removing the registration stops new events but keeps those already queued: b still holds the
	// two from the first submission and gets none from the second.
	EXPECT_EQ(2, kernel::pending_equeue_events(b));
	// A timeout of 0 polls: it hands over what is pending and reports a timeout when there is
	// nothing.
	unsigned no_wait = 0;
	EXPECT_EQ(0, kernel::wait_equeue(b, events, 4, &n, &no_wait));
	EXPECT_EQ(2, n);
	EXPECT_EQ(kernel::ERROR_ETIMEDOUT, kernel::wait_equeue(b, events, 4, &n, &no_wait));
	EXPECT_EQ(0, delete_eq_event(a, EQ_EVENT_GFX_EOP));
	EXPECT_EQ(0, kernel::delete_equeue(a));
	EXPECT_EQ(0, kernel::delete_equeue(b));
}

TEST(GpuThreaded, a_paused_gpu_takes_no_new_submission_until_resumed)
{
	alignas(8) static uint64_t label = 0;
	write_label(&label, 0);
	wait_for_gpu_idle();
	pause_gpu();
	// Read once the GPU is idle and paused, so no earlier submission can still raise the count.
	uint64_t before = completed_submissions();
	Submitted b;
	write_label_at_end(b.gfxc, &label, 7);
	b.submit();
	// Gives the GPU time to run the buffer wrongly. Submitting succeeds during a pause; the work
	// just stays queued.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(before, completed_submissions());
	EXPECT_EQ(0u, read_label(&label));
	resume_gpu();
	wait_for_gpu_idle();
	EXPECT_EQ(before + 1, completed_submissions());
	EXPECT_EQ(7u, read_label(&label));
}

// Counts the packets it is handed and, at each finish, how many of the labels
// it watches were already written: none may be before the work is done.
struct WatchingExecutor : Executor {
	explicit WatchingExecutor(const std::vector<uint64_t*>& labels) : labels(labels) {}
	void execute(const uint32_t*) override
	{
		++packets;
		if (on_execute)
			on_execute();
	}
	// Runs before the labels of the finished work are written, so with labels reset to 0 any
	// nonzero value found here was signalled too early. The loads are atomic because the labels
	// are shared between threads.
	void finish() override
	{
		++finishes;
		for (uint64_t* l : labels)
			written_at_finish += __atomic_load_n(l, __ATOMIC_ACQUIRE) != 0;
	}
	std::vector<uint64_t*> labels;
	// Lets a test act in the middle of a submission, from inside execute.
	std::function<void()> on_execute;
	int packets = 0, finishes = 0, written_at_finish = 0;
};

TEST(GpuThreaded, submissions_queued_back_to_back_finish_once_and_then_write_every_label)
{
	constexpr int N = 5;
	alignas(8) static uint64_t labels[N];
	std::vector<uint64_t*> watched;
	for (uint64_t& l : labels) {
		write_label(&l, 0);
		watched.push_back(&l);
	}
	wait_for_gpu_idle();
	WatchingExecutor executor(watched);
	set_executor(&executor);
	// With the GPU paused all five are in the queue before the first is run, so they can be taken
	// up together.
	pause_gpu();
	const uint64_t before = completed_submissions();
	std::vector<std::unique_ptr<Submitted>> buffers;
	for (int i = 0; i < N; ++i) {
		buffers.push_back(std::make_unique<Submitted>());
		// Gives the executor a packet to count. The label write is not passed to execute, so five
		// buffers make exactly five packets.
		buffers.back()->gfxc.set_depth_clear_value(1.0f);
		write_label_at_end(buffers.back()->gfxc, &labels[i], uint64_t(i + 1));
		buffers.back()->submit();
	}
	resume_gpu();
	wait_for_gpu_idle();
	// The executor is a local object: it must be detached before it goes out of scope, and not
	// until the GPU is idle.
	set_executor(nullptr);
	EXPECT_EQ(N, executor.packets);
	// One piece of device work for the five, and no label before it was done.
	EXPECT_EQ(1, executor.finishes);
	EXPECT_EQ(0, executor.written_at_finish);
	for (int i = 0; i < N; ++i)
		EXPECT_EQ(uint64_t(i + 1), read_label(&labels[i])) << i;
	EXPECT_EQ(before + N, completed_submissions());
}

TEST(GpuThreaded, a_submission_queued_without_a_wake_runs_in_order_once_woken_or_waited_for)
{
	alignas(8) static uint64_t first = 0, second = 0, copied = 0;
	write_label(&first, 0);
	write_label(&second, 0);
	write_label(&copied, 0);
	wait_for_gpu_idle();
	// Queues without waking the GPU, unlike submit. The constant buffer is passed with size 0,
	// since nothing was recorded into it.
	auto queue = [](Submitted& b) {
		void* dcb = b.gfxc.m_dcb.m_beginptr;
		const uint32_t size = b.gfxc.m_dcb.get_size_in_bytes();
		void* ccb = b.gfxc.m_ccb.m_beginptr;
		const uint32_t ccb_size = 0;
		ASSERT_EQ(SUBMISSION_OK, queue_command_buffers(1, &dcb, &size, &ccb, &ccb_size));
	};
	const uint64_t before = completed_submissions();

	// Woken from another thread, as a worker does it.
	Submitted a;
	write_label_at_end(a.gfxc, &first, 1);
	queue(a);
	std::thread([] { wake_gpu(); }).join();
	// The limit turns a lost wake into a failed check instead of a test that never ends.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (read_label(&first) != 1 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	EXPECT_EQ(1u, read_label(&first));

	// Taken up by a wait, and run before a submission made after it.
	Submitted b, c;
	write_label_at_end(b.gfxc, &second, 2);
	queue(b);
	// Copies the label that b writes. A result of 2 proves that b ran first although nothing had
	// woken the GPU for it; 0 would mean c overtook it.
	c.gfxc.copy_data(&copied, &second, 8, DMA_DATA_BLOCKING_ENABLE);
	c.submit();
	wait_for_gpu_idle();
	EXPECT_EQ(2u, read_label(&second));
	EXPECT_EQ(2u, read_label(&copied));

	Submitted d;
	write_label_at_end(d.gfxc, &first, 3);
	// Neither a wake nor a later submission follows, so the wait alone has to get d run.
	queue(d);
	wait_for_gpu_idle();
	EXPECT_EQ(3u, read_label(&first));
	EXPECT_EQ(before + 4, completed_submissions());
}

TEST(GpuThreaded, a_pause_with_submissions_queued_leaves_nothing_unfinished)
{
	alignas(8) static uint64_t label = 0;
	write_label(&label, 0);
	wait_for_gpu_idle();
	std::vector<uint64_t*> watched{&label};
	WatchingExecutor executor(watched);
	// The GPU is paused while it runs the first submission, the second queued.
	executor.on_execute = [] { pause_gpu(); };
	set_executor(&executor);
	pause_gpu();
	Submitted first, second;
	first.gfxc.set_depth_clear_value(1.0f);
	write_label_at_end(first.gfxc, &label, 1);
	first.submit();
	second.gfxc.set_depth_clear_value(1.0f);
	second.submit();
	resume_gpu();
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (read_label(&label) != 1 && std::chrono::steady_clock::now() < give_up)
		std::this_thread::yield();
	// What ran is finished and signalled, though more work waits.
	EXPECT_EQ(1u, read_label(&label));
	EXPECT_EQ(1, executor.finishes);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(1, executor.packets);
	EXPECT_EQ(0, executor.written_at_finish);
	// Both members are changed while the GPU is paused and no execute or finish can be reading
	// them. Without the first change the second submission would pause the GPU again.
	executor.on_execute = nullptr;
	executor.labels.clear();  // written by now, rightly
	resume_gpu();
	wait_for_gpu_idle();
	set_executor(nullptr);
	EXPECT_EQ(2, executor.packets);
	EXPECT_EQ(2, executor.finishes);
}

TEST(GpuThreaded, the_null_executor_clears_the_slices_of_a_view_and_counts)
{
	// 4 x 2 texels of 4 bytes in 2 slices, 64 bytes. Slice 1 starts at byte 32, which is texel 8
	// in the loops below.
	alignas(256) static uint8_t memory[4 * 2 * 4 * 2];
	memset(memory, 0x11, sizeof(memory));
	RenderTarget rt;
	rt.init(4, 2, 2, DATA_FORMAT_B8G8R8A8_UNORM, TILE_MODE_THIN_1D_THIN, NUM_SAMPLES_1, NUM_FRAGMENTS_1, nullptr, nullptr);
	rt.set_base_address(memory);
	rt.set_array_view(1, 1);
	uint64_t clears = null_executor().count(OP_CLEAR_RENDER_TARGET);
	Submitted b;
	const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
	gnmx::toolkit::surface_util::clear_render_target(b.gfxc, &rt, color);
	b.submit();
	wait_for_gpu_idle();
	EXPECT_EQ(clears + 1, null_executor().count(OP_CLEAR_RENDER_TARGET));
	for (int i = 0; i < 8; ++i)
		EXPECT_EQ(0x11u, memory[i * 4]) << "slice 0 stays";
	// Blue, green, red, alpha in memory.
	const uint8_t texel[4] = {0x00, 0x80, 0xff, 0xff};
	for (int i = 8; i < 16; ++i)
		EXPECT_EQ(0, memcmp(memory + i * 4, texel, 4)) << i;
}

TEST(GpuThreaded, depth_and_stencil_clears_fill_their_surfaces)
{
	alignas(256) static float z[3 * 2];
	alignas(256) static uint8_t stencil[3 * 2];
	// Both surfaces start with values other than the clear values, so a texel that was missed
	// shows up.
	memset(z, 0, sizeof(z));
	memset(stencil, 0xff, sizeof(stencil));
	DepthRenderTarget d;
	SizeAlign s;
	d.init(3, 2, 1, Z_FORMAT_32_FLOAT, STENCIL_8, TILE_MODE_DEPTH_1D_THIN, NUM_FRAGMENTS_1, &s, nullptr);
	d.set_addresses(z, stencil);
	Submitted b;
	gnmx::toolkit::surface_util::clear_depth_stencil_target(b.gfxc, &d, 1.0f, 3);
	b.submit();
	wait_for_gpu_idle();
	for (int i = 0; i < 6; ++i) {
		EXPECT_EQ(1.0f, z[i]);
		EXPECT_EQ(3u, stencil[i]);
	}
}

TEST(NullExecutor, texels_are_encoded_as_their_format_stores_them)
{
	struct Case {
		DataFormat format;
		float color[4];
		std::vector<uint8_t> bytes;
	};
	// In the sRGB format 0.5 is stored as 0xbc in a color channel but as 0x80 in alpha, which
	// stays linear. Channels the format lacks are ignored, as the nines are. Wider values are
	// little-endian: half-float 1 is 0x3c00, stored as 00 3c.
	const Case cases[] = {
	    {DATA_FORMAT_R8G8B8A8_UNORM, {1, 0, 0.5f, 1}, {0xff, 0x00, 0x80, 0xff}},
	    {DATA_FORMAT_B8G8R8A8_UNORM_SRGB, {0.5f, 0, 0, 0.5f}, {0x00, 0x00, 0xbc, 0x80}},
	    {DATA_FORMAT_R32_FLOAT, {2.0f, 9, 9, 9}, {0x00, 0x00, 0x00, 0x40}},
	    {DATA_FORMAT_R16G16B16A16_FLOAT, {1, -2, 0, 0.5f}, {0x00, 0x3c, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x38}},
	    {DATA_FORMAT_R16_UNORM, {1, 0, 0, 0}, {0xff, 0xff}},
	    {DATA_FORMAT_R8G8_UNORM, {0, 1, 0, 0}, {0x00, 0xff}},
	};
	for (const Case& c : cases) {
		uint8_t out[16];
		uint32_t n = NullExecutor::encode_texel(c.format, c.color, out);
		EXPECT_EQ(c.bytes, std::vector<uint8_t>(out, out + n)) << c.format.value;
	}
	uint8_t out[16];
	const float zero[4] = {};
	// A block-compressed format has no single texel to encode, so no bytes are written.
	EXPECT_EQ(0u, NullExecutor::encode_texel(DATA_FORMAT_BC1_UNORM, zero, out));
}

TEST(GpuThreaded, a_command_buffer_with_a_wrong_packet_length_is_cut_there)
{
	alignas(8) static uint64_t label = 0;
	write_label(&label, 0);
	uint64_t corrupt = corrupt_command_buffers();
	// The second header claims 40 words, but the whole buffer has 12 once the tail is added.
	std::vector<uint32_t> words = {packet_header(OP_NOP, 1), packet_header(OP_NOP, 40), 0};
	Submitted tail;
	write_label_at_end(tail.gfxc, &label, 5);
	// Tail is recorded and never submitted itself; its words serve as commands behind the bad
	// packet. The label staying 0 shows that nothing after the bad header was run.
	words.insert(words.end(), tail.dcb.begin(), tail.dcb.begin() + 9);
	void* dcb = words.data();
	uint32_t size = static_cast<uint32_t>(words.size() * 4);
	// The submission is still accepted: packet lengths are looked at when the buffer is run, and
	// the damage appears in the counter.
	ASSERT_EQ(SUBMISSION_OK, submit_command_buffers(1, &dcb, &size, nullptr, nullptr));
	wait_for_gpu_idle();
	EXPECT_EQ(corrupt + 1, corrupt_command_buffers());
	EXPECT_EQ(0u, read_label(&label));

	// Sizes are in bytes and must be whole 4-byte words. This and an empty list of buffers are
	// refused at once.
	uint32_t odd = 6;
	EXPECT_EQ(SUBMISSION_ERROR_NOT_ALIGNED, submit_command_buffers(1, &dcb, &odd, nullptr, nullptr));
	EXPECT_EQ(SUBMISSION_ERROR_INVALID_ARGUMENT, submit_command_buffers(0, &dcb, &size, nullptr, nullptr));
}
