/*
 * Runs a real application with its render thread and checks the message ring between them,
 * together with fences, contexts, presented frames and statistics. `SetUp` builds the game data
 * and the application, but nothing boots until a test calls `init`, and `ri` is null before that.
 * Where a test needs the render thread to stand still, it posts a message whose callback waits in
 * a `Gate`, acts while the thread is held, and then releases it. What callbacks have gathered is
 * read after `wait_until_idle`, and locals handed to the render thread have to live until then.
 */
#include "application/rendering/render_interface.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/application_options.h"
#include "application/plugin/engine_api.h"
#include "application/plugin/plugin_interface.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/raw_buffer.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/error/console_link.h"
#include "foundation/memory/memory_globals.h"
#include "platform/gnm/gpu.h"
#include "platform/videoout/frame_sinks.h"
#include "platform/videoout/video_out.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

// Shared by the tests in one process and read at each update, so a test sets it before its update
// loop. Left at 0, the game quits on its first update.
unsigned frames_to_run = 0;

// A game that does nothing and quits after `frames_to_run` updates.
class QuietGame : public Game {
public:
	explicit QuietGame(Application& app) : _app(app) {}
	void update(float) override
	{
		// Counts the current update first: with 10 to run, the tenth update is the one that quits.
		if (++_updates >= frames_to_run)
			_app.quit();
	}

private:
	Application& _app;
	unsigned _updates = 0;
};

// Passed to the application as its game factory; the game is made from the allocator that the
// application supplies.
Game& make_quiet_game(Allocator& a, Application& app) { return *a.make_new<QuietGame>(app); }

// An application booted over a small game whose settings give the GPU heaps
// 64 and 32 MiB.
class RenderInterfaceThreaded : public testing::Test {
protected:
	void SetUp() override
	{
		std::string error;
		std::vector<datagen::SourceFile> sample = {
		    {"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"
		                     "ps4 = { renderer = { gnm_memory = { garlic_size = 64 onion_size = 32 } } }\n"},
		    {"boot.package", "lua boot\nphysics_properties global\n"},
		    {"default.package", "render_config default\n"},
		    {"default.render_config", "ps4_caps = {}\nviewports = {}\n"},
		    {"global.physics_properties", ""},
		    {"boot.lua", "function update(dt) end\n"},
		};
		// A failed build stops here and leaves `options` and `app` null, which `TearDown` can
		// still delete.
		ASSERT_TRUE(datagen::build_game_data(sample, dir / "loose", dir / "bundle", error)) << error;
		args.push_back("program");
		for (std::string a : {std::string("-port"), std::string("0"), std::string("-data-dir"), dir / "loose",
		                      std::string("-bundle-dir"), std::string("")})
			args.push_back(a.c_str());
		// The application is built on a reference to these options, so they are kept on the heap
		// beside it and deleted after it.
		options = new ApplicationOptions(args);
		app = new Application(*options, make_quiet_game);
	}
	void TearDown() override
	{
		// The application goes before the options it was given. A test that has already deleted it
		// sets the pointer to null, which makes this a no-op.
		delete app;
		delete options;
	}
	// Kept apart from `SetUp` so that a test can add a sink or set the frame count before the
	// boot.
	void init()
	{
		app->init();
		ri = app->render_interface();
	}

	// Holds the render thread inside a user callback until opened.
	struct Gate {
		std::mutex m;
		std::condition_variable cv;
		bool open = false;
		bool entered = false;
		// Runs on the render thread and blocks it there. The wait gives up the mutex, so
		// `wait_entered` and `release` can take it meanwhile. Once opened, the gate stays open and
		// later messages pass straight through.
		static void callback(void* user, uint32_t, const void*)
		{
			Gate& g = *static_cast<Gate*>(user);
			std::unique_lock<std::mutex> hold(g.m);
			g.entered = true;
			g.cv.notify_all();
			g.cv.wait(hold, [&g] { return g.open; });
		}
		void wait_entered()
		{
			std::unique_lock<std::mutex> hold(m);
			// The condition also covers a callback that got there first; its notification alone
			// would have been lost.
			cv.wait(hold, [this] { return entered; });
		}
		// Has to come before anything that waits for the render thread, such as `wait_until_idle`,
		// or both sides would wait forever.
		void release()
		{
			std::lock_guard<std::mutex> hold(m);
			open = true;
			cv.notify_all();
		}
	};

	io_test::TempDirectory dir;
	test::ScopedErrorContextStack error_contexts;
	Vector<DynamicString> args{memory_globals::default_allocator()};
	ApplicationOptions* options = nullptr;
	Application* app = nullptr;
	RenderInterface* ri = nullptr;
};

struct Record {
	uint32_t producer;
	uint32_t sequence;
};

// Per-producer order of what the render thread received.
struct OrderLog {
	// Indexed by producer number, which must stay below 4; the test uses 0 to 2.
	std::vector<uint32_t> next = std::vector<uint32_t>(4, 0);
	unsigned out_of_order = 0;
	unsigned received = 0;
	// Needs no lock: it runs on the render thread, and the test reads the log after the ring has
	// gone idle.
	static void callback(void* user, uint32_t, const void* payload)
	{
		OrderLog& log = *static_cast<OrderLog*>(user);
		const Record& r = *static_cast<const Record*>(payload);
		if (r.sequence != log.next[r.producer])
			++log.out_of_order;
		// Takes up from the record that came, so one gap is counted once: expecting 5 and getting
		// 7 adds one to `out_of_order`, and 8 is expected next.
		log.next[r.producer] = r.sequence + 1;
		++log.received;
	}
};

}  // namespace

TEST_F(RenderInterfaceThreaded, ten_frames_reach_the_sink_from_display_buffers_filled_grey)
{
	// Keeps the pixels of a single frame while recording the particulars of all ten.
	platform::videoout::KeepFramesSink sink(1);
	// Added before the boot so that the very first frame is seen, and removed after the
	// application is gone, as the sink lives on this stack.
	platform::videoout::add_sink(&sink);
	frames_to_run = 10;
	init();
	while (app->update()) {
	}
	GNMMemoryStatistics memory = ri->gnm_memory_statistics();
	// The sizes in the settings are in MiB: 64 shifted left by 20 gives the bytes that are mapped.
	EXPECT_EQ(64ull << 20, memory.total_garlic_mapped);
	EXPECT_EQ(32ull << 20, memory.total_onion_mapped);
	// Ends the application before the records are read, so no frame is still on its way. The
	// pointer is cleared to keep `TearDown` from deleting it again.
	delete app;
	app = nullptr;
	platform::videoout::remove_sink(&sink);

	auto records = sink.records();
	ASSERT_EQ(10u, records.size());
	for (unsigned i = 0; i < 10; ++i) {
		// Three display buffers take turns, so frame 4 comes from buffer 1 and frame 9 from buffer
		// 0.
		EXPECT_EQ(static_cast<int>(i % 3), records[i].buffer_index) << i;
		EXPECT_EQ(i, records[i].sequence);
		EXPECT_EQ(1920u, records[i].width);
		EXPECT_EQ(1080u, records[i].height);
	}
	auto kept = sink.kept();
	ASSERT_EQ(1u, kept.size());
	size_t grey = 0;
	for (uint8_t b : kept[0].pixels)
		grey += b == 0x80;
	// Four bytes for each pixel make 8,294,400, and that many must be 0x80, alpha bytes included.
	EXPECT_EQ(size_t(1920) * 1080 * 4, grey);
	// The device closed video out on its way out.
	int port = platform::videoout::open(platform::videoout::USER_ID_SYSTEM, platform::videoout::BUS_TYPE_MAIN, 0, nullptr);
	EXPECT_GT(port, 0);
	platform::videoout::close(port);
}

TEST_F(RenderInterfaceThreaded, fences_take_the_lowest_free_slot)
{
	init();
	int first = ri->create_fence();
	int second = ri->create_fence();
	EXPECT_EQ(0, first);
	EXPECT_EQ(1, second);
	// Waiting frees slot 0 while slot 1 is still held, so the next fence gets 0 and not 2. Once
	// both are free, the lowest is again 0.
	ri->wait_for_fence(first);
	EXPECT_EQ(0, ri->create_fence());
	ri->wait_for_fence(0);
	ri->wait_for_fence(second);
	EXPECT_EQ(0, ri->create_fence());
	ri->wait_for_fence(0);
}

// A plug-in's fences are the render interface's own: they share its slots,
// and waiting on one returns only once the render thread has passed it.
TEST_F(RenderInterfaceThreaded, plugin_fences_are_the_render_threads_fences)
{
	init();
	auto* api = static_cast<RenderInterfaceApi*>(plugin_interface::get_engine_api(engine_api_id::RENDER_INTERFACE));
	ASSERT_NE(nullptr, api);
	Gate gate;
	uint32_t type = ri->register_user_callback(&Gate::callback, &gate);
	uint32_t nothing = 0;
	ri->post_message(type, &nothing);
	// Without this the fence could be passed before the render thread reaches the gate, and the
	// check that `passed` is still false would fail.
	gate.wait_entered();

	const int fence = api->create_fence();
	EXPECT_EQ(0, fence);
	EXPECT_EQ(1, ri->create_fence()) << "the plug-in's fence holds slot 0";
	std::atomic<bool> passed{false};
	std::thread waiter([&] {
		api->wait_for_fence(fence);
		passed = true;
	});
	// Gives a wait that wrongly returns early the time to show itself. A slow machine cannot make
	// the check below fail, since the gate is still closed.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(passed) << "the render thread is held before the fence";
	gate.release();
	waiter.join();
	EXPECT_TRUE(passed);
	ri->wait_for_fence(1);
	EXPECT_EQ(0, ri->create_fence()) << "waiting gave the slot back";
	ri->wait_for_fence(0);
	// Without an application there is no render thread to wait for.
	Application* running = application_globals::application();
	// The plug-in call looks the application up each time: without one, `create_fence` gives -1
	// and waiting on it returns at once. The pointer is put back below, before the fixture takes
	// the application down.
	application_globals::set_application(nullptr);
	EXPECT_EQ(-1, api->create_fence());
	api->wait_for_fence(-1);
	application_globals::set_application(running);
}

TEST_F(RenderInterfaceThreaded, user_callbacks_get_their_types_and_whole_payloads)
{
	init();
	struct Seen {
		void* user = nullptr;
		uint32_t type = 0;
		std::vector<uint8_t> payload;
		// `user` is the address of a one-element array that holds the `Seen` pointer. Two arrays
		// can thus lead to the same `Seen` while their addresses still tell which registration was
		// used. It copies 2048 bytes regardless, so its type may be posted with `Big` alone.
		static void f(void* user, uint32_t type, const void* payload)
		{
			Seen& s = *static_cast<Seen**>(user)[0];
			s.user = user;
			s.type = type;
			s.payload.assign(static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + 2048);
		}
		static void g(void*, uint32_t, const void*) {}
	};
	Seen seen;
	Seen* first_user[1] = {&seen};
	Seen* second_user[1] = {&seen};
	// User types are handed out from 23 upwards, one for each function: registering `f` again
	// gives back 23 and does not replace its user pointer.
	EXPECT_EQ(23u, ri->register_user_callback(&Seen::f, first_user));
	EXPECT_EQ(24u, ri->register_user_callback(&Seen::g, nullptr));
	EXPECT_EQ(23u, ri->register_user_callback(&Seen::f, second_user));

	struct Big {
		uint8_t bytes[2048];
	};
	Big big;
	// 13 is odd, so 256 neighbouring bytes all differ before the pattern repeats (1, 14, 27 and so
	// on), and a payload that arrives shifted by a few bytes does not compare equal.
	for (int i = 0; i < 2048; ++i)
		big.bytes[i] = static_cast<uint8_t>(i * 13 + 1);
	// Records of any length keep the ones behind them whole.
	struct Odd {
		uint8_t bytes[5];
	};
	Odd odd{{1, 2, 3, 4, 5}};
	// The callback for 24 does nothing; these two 5-byte records are there to push the big one to
	// an uneven place in the ring.
	ri->post_message(24, &odd);
	ri->post_message(24, &odd);
	ri->post_message(23, &big);
	// Types nothing posts are taken out and ignored.
	for (uint32_t type : {2u, 3u, 4u, 13u})
		ri->post_message(type, &big);
	ri->wait_until_idle();
	EXPECT_EQ(23u, seen.type);
	EXPECT_EQ(static_cast<void*>(first_user), seen.user) << "the first user pointer stays";
	EXPECT_EQ(std::vector<uint8_t>(big.bytes, big.bytes + 2048), seen.payload);
}

TEST_F(RenderInterfaceThreaded, three_producers_keep_their_order_through_the_ring)
{
	init();
	OrderLog log;
	uint32_t type = ri->register_user_callback(&OrderLog::callback, &log);
	// Three times 100,000 records of 8 bytes are 2.4 million bytes of payload, over nine times the
	// 256 KiB ring, so it wraps repeatedly.
	constexpr uint32_t N = 100000;
	std::vector<std::thread> producers;
	for (uint32_t p = 0; p < 3; ++p) {
		producers.emplace_back([this, p, type] {
			for (uint32_t i = 0; i < N; ++i) {
				Record r{p, i};
				ri->post_message(type, &r);
			}
		});
	}
	for (std::thread& t : producers)
		t.join();
	// Comes after the joins: only when all producers have finished does an idle ring mean that all
	// records were received.
	ri->wait_until_idle();
	EXPECT_EQ(3 * N, log.received);
	EXPECT_EQ(0u, log.out_of_order);
	for (uint32_t p = 0; p < 3; ++p)
		EXPECT_EQ(N, log.next[p]);
}

TEST_F(RenderInterfaceThreaded, a_full_ring_makes_producers_wait_and_loses_nothing)
{
	init();
	Gate gate;
	uint32_t gate_type = ri->register_user_callback(&Gate::callback, &gate);
	// Counted up on the render thread through the plain user pointer, so it has to outlive the
	// wait for idle at the end.
	std::atomic<unsigned> received{0};
	uint32_t type = ri->register_user_callback(
	    [](void* user, uint32_t, const void*) { static_cast<std::atomic<unsigned>*>(user)->fetch_add(1); }, &received);
	int zero = 0;
	ri->post_message(gate_type, &zero);
	gate.wait_entered();
	// Each record takes 520 bytes of the 256 KiB ring: it fills several times over.
	struct Payload {
		uint8_t bytes[512];
	};
	std::vector<std::thread> producers;
	for (int p = 0; p < 3; ++p) {
		producers.emplace_back([this, type] {
			Payload payload{};
			for (int i = 0; i < 1500; ++i)
				ri->post_message(type, &payload);
		});
	}
	// Lets the producers run into the full ring while the thread is held: 262,144 bytes hold about
	// 504 records of 520 bytes, and 4,500 are to be posted.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	gate.release();
	for (std::thread& t : producers)
		t.join();
	ri->wait_until_idle();
	EXPECT_EQ(4500u, received.load());
}

TEST_F(RenderInterfaceThreaded, a_dispatched_resource_context_is_protected_until_the_device_applied_it)
{
	init();
	Gate gate;
	int zero = 0;
	ri->post_message(ri->register_user_callback(&Gate::callback, &gate), &zero);
	gate.wait_entered();
	RenderResourceContext* rrc = ri->new_resource_context();
	Array<char> bytes(memory_globals::default_allocator());
	bytes.resize(32);
	// Describes 32 bytes, two groups of four floats, and points at `bytes`. Both are locals, hence
	// the last wait for idle before they go out of scope.
	RawBuffer rb;
	rb.size = 32;
	rb.view_type = raw_buffer::VT_FLOAT4;
	rb.buffer_data = &bytes;
	rrc->alloc(&rb);
	ri->dispatch(*rrc);
	// With 0 the call must answer at once: the gate is still closed, so a blocking wait would
	// never return.
	EXPECT_FALSE(rrc->wait(0u));
	gate.release();
	ri->wait_until_idle();
	EXPECT_TRUE(rrc->wait(0u));
	// The same context is filled again, which is allowed once the wait above has reported that the
	// device is done with it.
	rrc->dealloc(&rb);
	ri->dispatch(*rrc);
	ri->release_resource_context(*rrc);
	ri->wait_until_idle();
}

TEST_F(RenderInterfaceThreaded, releasing_a_render_context_returns_only_that_one)
{
	init();
	RenderContext* a = ri->new_render_context();
	RenderContext* b = ri->new_render_context();
	ri->release_render_context(*a);
	// The release goes by way of the render thread, so the context can be handed out again only
	// after this.
	ri->wait_until_idle();
	RenderContext* again = ri->new_render_context();
	EXPECT_EQ(a, again);
	RenderContext* fresh = ri->new_render_context();
	// `b` was never released and must not come back as a new one.
	EXPECT_NE(b, fresh);
	// `again` is the same context as `a`, so `a` is left out of the list to avoid releasing it
	// twice.
	for (RenderContext* rc : {again, b, fresh})
		ri->release_render_context(*rc);
	// Seven at once is the most a record carries.
	RenderContext* seven[7];
	for (RenderContext*& rc : seven)
		rc = ri->new_render_context();
	ri->dispatch(7, seven);
	for (RenderContext* rc : seven)
		ri->release_render_context(*rc);
	ri->wait_until_idle();
}

TEST_F(RenderInterfaceThreaded, counters_and_statistics_change_only_when_swap_chain_0_is_presented)
{
	init();
	// Added ahead of both frames: the first, on swap chain 1, must neither publish nor drop it, so
	// the second still shows 3.
	ri->culling_stats().add_counter("visible", 3);
	ri->begin_frame();
	ri->present_frame(1);
	ri->end_frame();
	ri->wait_until_idle();
	EXPECT_TRUE(ri->culling_counters().empty());
	EXPECT_EQ(0u, ri->gnm_memory_statistics().n_command_buffers);
	ri->begin_frame();
	ri->present_frame(0);
	ri->end_frame();
	ri->wait_until_idle();
	auto counters = ri->culling_counters();
	ASSERT_EQ(1u, counters.size());
	EXPECT_STREQ("visible", counters[0].name);
	EXPECT_EQ(3u, counters[0].value);
	EXPECT_GE(ri->gnm_memory_statistics().n_command_buffers, 1u);
	Array<culling::CullingStatistics::Counter> left(memory_globals::default_allocator());
	// Presenting swap chain 0 has taken the counters out of the collecting side, so nothing is
	// left to fetch.
	ri->culling_stats().retrieve_counters(&left);
	EXPECT_TRUE(left.empty());
}

// Each statement runs in a fresh run of the test up to it, so each boots the
// application; the console's hooks go first, or the report would wait for a
// connection.
TEST_F(RenderInterfaceThreaded, slow_misuse_fails_its_assertion_before_anything_is_posted)
{
	init();
	// Called inside each statement, so it takes effect in the child process and leaves the hooks
	// of this one alone.
	auto headless = [] { console_link::set_hooks(nullptr); };
	struct TooBig {
		uint8_t bytes[2049];
	};
	TooBig big{};
	// No callback is registered in this test, so type 23 is as unknown as 30 below; getting the
	// size message shows that the size is checked first.
	EXPECT_EXIT((headless(), ri->post_message(23, &big)), testing::ExitedWithCode(1),
	            "Assertion failed: size <= MAX_PAYLOAD_SIZE\n\nRender message payload of 2049 bytes, at most 2048 fit");
	int value = 0;
	EXPECT_EXIT((headless(), ri->post_message(30, &value)), testing::ExitedWithCode(1),
	            "Render message type 30 has no user callback");
	EXPECT_EXIT((headless(), ri->wait_for_fence(5)), testing::ExitedWithCode(1),
	            "Assertion failed: e != nullptr\n\nRender fence 5 is not outstanding");
	// The limit itself is excluded: seven contexts go through in the test above for render
	// contexts, and eight fail.
	EXPECT_EXIT(
	    {
		    headless();
		    RenderResourceContext* contexts[8];
		    for (auto*& c : contexts)
			    c = ri->new_resource_context();
		    ri->dispatch(8, contexts);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: n_contexts < ResourceContextsMsg::MAX_RESOURCE_CONTEXTS\n\n");
	EXPECT_EXIT(
	    {
		    headless();
		    RenderContext* contexts[8];
		    for (auto*& c : contexts)
			    c = ri->new_render_context();
		    ri->dispatch(8, contexts);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: n_contexts < RenderContextsMsg::MAX_RENDER_CONTEXTS\n\n");
}
