/*
 * Exercises the service that wraps the physics kit: the order of its start and shutdown, the kit's
 * errors, cooked meshes, parameters that reach the scenes, and the metadata sent to console
 * clients. Each test builds a Services first, because the SDK runs on its job manager, and the SDK
 * goes before the Services do. Whatever a test creates in the kit it has to release before the SDK
 * shuts down, since leftovers are fatal there. Fatal paths run in child processes and are judged
 * by exit code 1 and their message.
 */
#include "engine/physics/physx/physics_sdk.h"

#include "engine/physics/physics_world.h"
#include "engine/physics/physx/physx_metadata.h"
#include "engine/physics/physx/physx_sdk.h"
#include "engine/mover/vehicle.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_server.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/foundation.h"
#include "platform/physics/height_field.h"
#include "platform/physics/scene.h"
#include "platform/physics/triangle_mesh.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

struct Services {
	// Members are built in the order of their declarations, whatever the order here. Threading has
	// to come first, because the profiler and the pool take its manager, and the pool has to
	// precede the job manager. Moving a member would hand out something not yet built.
	Services()
	    : profiler(memory_globals::debug_allocator(), *threading.manager), pool(1, *threading.manager, profiler),
	      jobs(pool), drawer(memory_globals::default_allocator(), false, 0.95f, IdString32())
	{
	}
	test::ThreadingSetup threading;
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
	LineObjectDrawer drawer;
};

PhysicsSDKSettings with_threads(int threads)
{
	PhysicsSDKSettings s;
	s.cpu_dispatcher_threads = threads;
	return s;
}

// Built once, on the first call, and kept; the reference lets a caller take data() and size() in
// two calls and get the same bytes.
const datagen::Bytes& triangle_bytes()
{
	static const datagen::Bytes b = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {});
	return b;
}

const datagen::Bytes& hull_bytes()
{
	static const datagen::Bytes b = datagen::cooked_convex_hull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
	                                                            {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
	return b;
}

// Samples of rows x columns: height, material, material and tessellation byte.
std::vector<uint8_t> samples(unsigned rows, unsigned columns, int16_t height)
{
	std::vector<uint8_t> s(rows * columns * 4, 0);
	for (unsigned i = 0; i < rows * columns; ++i) {
		// Low byte first: a height of 2 is stored as 2, 0. The material and tessellation bytes
		// keep the 0 they were filled with.
		s[4 * i] = static_cast<uint8_t>(height);
		s[4 * i + 1] = static_cast<uint8_t>(height >> 8);
	}
	return s;
}

// A scene on the service's kit, as a world makes.
platform::physics::Scene* make_scene(PhysicsSDK& sdk)
{
	// The caller has to release the scene before the SDK shuts down.
	platform::physics::SceneDesc desc(sdk.physx().physics().get_tolerances_scale());
	desc.cpu_dispatcher = sdk.physx().cpu_dispatcher();
	return sdk.physx().physics().create_scene(desc);
}

// The kit's calls, with the vehicle library's start and stop put where they happened.
struct CallLog {
	std::vector<std::string> calls;
	// The counters may already have moved in earlier tests, so the log starts from their present
	// values and looks only for changes.
	unsigned inits = Vehicle::physx_init_calls();
	unsigned closes = Vehicle::physx_close_calls();

	static void observe(const char* call, void* user)
	{
		CallLog& log = *static_cast<CallLog*>(user);
		// The kit does not report the vehicle library's calls, so a changed counter is noticed at
		// the next kit call and entered ahead of it. The start, made after init_extensions, shows
		// when default_cpu_dispatcher_create is reported. A change after the last kit call would
		// not be entered.
		if (Vehicle::physx_init_calls() != log.inits)
			log.calls.push_back("Vehicle::physx_init");
		if (Vehicle::physx_close_calls() != log.closes)
			log.calls.push_back("Vehicle::physx_close");
		log.inits = Vehicle::physx_init_calls();
		log.closes = Vehicle::physx_close_calls();
		log.calls.push_back(call);
	}
};

}  // namespace

TEST(PhysicsSDK, sets_up_and_shuts_down_the_kit_in_order)
{
	Services s;
	CallLog log;
	// A kit that starts and stops as it should says nothing.
	test::ScopedConsole console;
	platform::physics::observe_kit_calls_for_test(&CallLog::observe, &log);
	auto sdk = std::make_unique<PhysicsSDK>(s.jobs, with_threads(3));
	EXPECT_EQ(3u, sdk->physx().cpu_dispatcher()->get_worker_count());
	EXPECT_EQ(3, sdk->settings().cpu_dispatcher_threads);
	EXPECT_EQ(&sdk->physx().physics(), Vehicle::physics());
	sdk.reset();
	// Taken off before the second SDK below starts, which would otherwise add its calls to the
	// log.
	platform::physics::observe_kit_calls_for_test(nullptr, nullptr);
	EXPECT_EQ(nullptr, Vehicle::physics());
	// Apart from the vehicles, shutdown runs against the order of creation: the dispatcher was
	// made last and is released before the extensions and the physics, and the foundation, made
	// first, goes last.
	const std::vector<std::string> expected = {
	    "create_foundation",  "create_profile_zone_manager", "create_base_physics",
	    "register_height_fields", "init_extensions",        "Vehicle::physx_init",
	    "default_cpu_dispatcher_create",
	    // Shut-down: the vehicles first.
	    "Vehicle::physx_close", "DefaultCpuDispatcher::release", "close_extensions", "Physics::release",
	    "ProfileZoneManager::release", "Foundation::release"};
	EXPECT_EQ(expected, log.calls);
	EXPECT_EQ(std::vector<std::string>(), test::ConsoleRecorder::messages);

	PhysicsSDK inline_steps(s.jobs, with_threads(0));
	EXPECT_EQ(0u, inline_steps.physx().cpu_dispatcher()->get_worker_count());
	EXPECT_FALSE(inline_steps.debug_draw() || inline_steps.debug_draw_raycasts() || inline_steps.debug_draw_overlaps() ||
	             inline_steps.debug_draw_movers() || inline_steps.debug_draw_vehicles() ||
	             inline_steps.log_posted_events());
}

TEST(PhysicsSDK, a_kit_object_forgotten_at_shutdown_is_fatal)
{
	struct Case {
		const char* text;
		void (*forget)(PhysicsSDK& sdk, Services& s);
	};
	const Case cases[] = {
	    {"Found active PxScenes. Did you forget to release a World\\?",
	     [](PhysicsSDK& sdk, Services&) { make_scene(sdk); }},
	    {"Triangle meshes still exist at shutdown of PhysicsSDK",
	     [](PhysicsSDK& sdk, Services&) { sdk.create_mesh(triangle_bytes().data(), triangle_bytes().size()); }},
	    {"Convex meshes still exist at shutdown of PhysicsSDK",
	     [](PhysicsSDK& sdk, Services&) { sdk.create_convex(hull_bytes().data(), hull_bytes().size()); }},
	    {"Height fields still exist at shutdown of PhysicsSDK",
	     [](PhysicsSDK& sdk, Services&) {
		     const std::vector<uint8_t> h = samples(2, 2, 1);
		     sdk.create_height_field(h.data(), h.size(), 2, 2);
	     }},
	    {"Materials still exist at shutdown of PhysicsSDK",
	     [](PhysicsSDK& sdk, Services&) { sdk.physx().physics().create_material(0.5f, 0.5f, 0.1f); }},
	    {"Cloths still exist at shutdown of PhysicsSDK",
	     [](PhysicsSDK& sdk, Services&) { sdk.physx().physics().create_cloth_fabric_for_test(); }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		// Kit and services are made inside the child process, so the leftover object goes with it.
		// The explicit reset puts the shutdown, and with it the fatal message, within the tested
		// statement.
		EXPECT_EXIT(
		    {
			    Services s;
			    auto sdk = std::make_unique<PhysicsSDK>(s.jobs, PhysicsSDKSettings());
			    c.forget(*sdk, s);
			    sdk.reset();
		    },
		    testing::ExitedWithCode(1), c.text);
	}
}

TEST(PhysicsSDK, kit_errors_are_logged_or_fatal_by_code)
{
	Services s;
	PhysicsSDK sdk(s.jobs, PhysicsSDKSettings());
	platform::physics::Foundation& f = sdk.physx().foundation();
	{
		// The recorder is in place for the logged half only; in the second half the message is
		// read from the child's error output.
		test::ScopedConsole console;
		// Codes 4 and 32 are fatal as a rule, as the second table shows, but these two messages
		// are let through as warnings because of their text.
		const struct {
			int code;
			const char* message;
			const char* logged;
		} logged[] = {
		    {1, "hello", "info|PhysX|PhysX: hello kit.cpp 7"},
		    {2, "careful", "warning|PhysX|PhysX: careful kit.cpp 7"},
		    {128, "slow", "warning|PhysX|PhysX: [performance warning] slow kit.cpp 7"},
		    {4, "x: This asset contains regular collision volumes and new ones. y",
		     "warning|PhysX|PhysX: x: This asset contains regular collision volumes and new ones. y kit.cpp 7"},
		    {32, "Dropping contacts in sphere vs mesh: too many", 
		     "warning|PhysX|PhysX: Dropping contacts in sphere vs mesh: too many kit.cpp 7"},
		};
		for (const auto& l : logged) {
			test::ConsoleRecorder::messages.clear();
			platform::physics::report_error_for_test(f, l.code, l.message, "kit.cpp", 7);
			ASSERT_EQ(1u, test::ConsoleRecorder::messages.size()) << l.code;
			EXPECT_EQ(l.logged, test::ConsoleRecorder::messages[0]);
		}
	}
	// Codes are matched as whole values and not as bits: 3 is not taken for 1 and 2 together but
	// is unknown, and so are 0 and 256.
	const struct {
		int code;
		const char* fatal;
	} fatal[] = {
	    {4, "PhysX: \\[invalid parameter\\] bad kit.cpp 7"}, {8, "PhysX: \\[invalid operation\\] bad kit.cpp 7"},
	    {16, "PhysX: \\[out of memory\\] bad kit.cpp 7"},    {32, "PhysX: \\[internal error\\] bad kit.cpp 7"},
	    {64, "PhysX: \\[abort\\] bad kit.cpp 7"},            {0, "PhysX: \\[unknown error\\] bad kit.cpp 7"},
	    {3, "PhysX: \\[unknown error\\] bad kit.cpp 7"},     {256, "PhysX: \\[unknown error\\] bad kit.cpp 7"},
	};
	for (const auto& e : fatal)
		EXPECT_EXIT(platform::physics::report_error_for_test(f, e.code, "bad", "kit.cpp", 7), testing::ExitedWithCode(1),
		            e.fatal)
		    << e.code;
}

TEST(PhysicsSDK, cooked_objects_come_from_their_bytes_and_go_back_by_kind)
{
	Services s;
	PhysicsSDK sdk(s.jobs, PhysicsSDKSettings());
	const platform::physics::Physics& physics = sdk.physx().physics();
	// The create calls return untyped pointers, so nothing stops a caller from mixing up the
	// kinds; the release calls check the object itself.
	void* mesh = sdk.create_mesh(triangle_bytes().data(), triangle_bytes().size());
	void* hull = sdk.create_convex(hull_bytes().data(), hull_bytes().size());
	std::vector<uint8_t> h = samples(3, 4, 2);
	void* field = sdk.create_height_field(h.data(), h.size(), 3, 4);
	ASSERT_TRUE(mesh && hull && field);
	EXPECT_EQ(1u, physics.get_nb_triangle_meshes());
	EXPECT_EQ(1u, physics.get_nb_convex_meshes());
	auto* hf = static_cast<platform::physics::HeightField*>(field);
	EXPECT_EQ(3u, hf->get_nb_rows());
	EXPECT_EQ(4u, hf->get_nb_columns());
	EXPECT_EQ(2, hf->get_sample(2, 3).height);

	// A 2 x 1 patch (two columns of one row) at row 1, column 2.
	const std::vector<uint8_t> patch = samples(1, 2, 9);
	// Columns come before rows in this call: first column 2, first row 1, then 2 columns and 1
	// row. create_height_field takes rows before columns, so the arguments cannot simply be
	// carried over.
	PhysicsSDK::update_sub_height_field(field, 2, 1, 2, 1, patch.data(), patch.size());
	EXPECT_EQ(9, hf->get_sample(1, 2).height);
	EXPECT_EQ(9, hf->get_sample(1, 3).height);
	EXPECT_EQ(2, hf->get_sample(1, 1).height);
	EXPECT_EQ(2, hf->get_sample(2, 2).height);

	EXPECT_EXIT(sdk.release_mesh(hull), testing::ExitedWithCode(1), "triangle_mesh->is<PxTriangleMesh>\\(\\)");
	EXPECT_EXIT(sdk.release_convex(field), testing::ExitedWithCode(1), "convex_mesh->is<PxConvexMesh>\\(\\)");
	EXPECT_EXIT(sdk.release_height_field(mesh), testing::ExitedWithCode(1), "height_field->is<PxHeightField>\\(\\)");
	EXPECT_EXIT(sdk.release_mesh(nullptr), testing::ExitedWithCode(1), "resource != nullptr");
	sdk.release_mesh(mesh);
	sdk.release_convex(hull);
	sdk.release_height_field(field);
	EXPECT_EQ(0u, physics.get_nb_triangle_meshes() + physics.get_nb_convex_meshes() + physics.get_nb_height_fields());

	// Data the kit refuses is reported as an invalid parameter, which is fatal.
	const datagen::Bytes cut(triangle_bytes().begin(), triangle_bytes().end() - 2);
	EXPECT_EXIT(sdk.create_mesh(cut.data(), cut.size()), testing::ExitedWithCode(1), "PhysX: \\[invalid parameter\\]");
	EXPECT_EXIT(sdk.create_height_field(h.data(), h.size() - 4, 3, 4), testing::ExitedWithCode(1),
	            "PhysX: \\[invalid parameter\\]");
	// 48 bytes are right for 1 x 12 samples, so it is the shape that is refused: a height field
	// needs at least two rows.
	EXPECT_EXIT(sdk.create_height_field(h.data(), h.size(), 1, 12), testing::ExitedWithCode(1),
	            "PhysX: \\[invalid parameter\\]");
}

TEST(PhysicsSDK, visualisation_parameters_reach_every_scene)
{
	Services s;
	PhysicsSDK sdk(s.jobs, PhysicsSDKSettings());
	// The value is read back from a scene, so asking for it without any scene is fatal.
	EXPECT_EXIT(sdk.visualization_parameter(0), testing::ExitedWithCode(1), "num_scenes > 0");
	platform::physics::Scene* a = make_scene(sdk);
	platform::physics::Scene* b = make_scene(sdk);
	// The list of scenes is the call's own temporary memory, never the SDK's.
	const size_t peak = static_cast<TraceAllocator&>(sdk.allocator()).peak_allocations();
	sdk.set_visualization_parameter(platform::physics::VisualizationParameter::SCALE, 2.5f);
	EXPECT_EQ(peak, static_cast<TraceAllocator&>(sdk.allocator()).peak_allocations());
	EXPECT_EQ(2.5f, sdk.visualization_parameter(platform::physics::VisualizationParameter::SCALE));
	platform::physics::Scene* scenes[2] = {};
	ASSERT_EQ(2u, sdk.physx().physics().get_scenes(scenes, 2));
	for (platform::physics::Scene* scene : scenes)
		EXPECT_EQ(2.5f, scene->get_visualization_parameter(platform::physics::VisualizationParameter::SCALE));
	a->release();
	b->release();
	EXPECT_EQ(0u, sdk.physx().physics().get_nb_scenes());
}

TEST(PhysicsSDK, metadata_goes_to_console_clients_as_a_named_binary_file)
{
	char name[64];
	// Ten characters for "physx_324_", three for the platform and fifteen for the extension make
	// 28, the terminator not counted. The cut call below returns 28 as well: the full length, not
	// what was written.
	EXPECT_EQ(28, physx_metadata::printf_file_name_with_extension(name, sizeof(name), 0, "ps4", ""));
	EXPECT_STREQ("physx_324_ps4.physx_metadata", name);
	physx_metadata::printf_file_name_with_extension(name, sizeof(name), 2, "win32", "_64bit");
	EXPECT_STREQ("physx_324_win32_64bit.physx_metadata", name + 2);
	// Cut to the buffer, always terminated.
	char small[12];
	EXPECT_EQ(28, physx_metadata::printf_file_name_with_extension(small, sizeof(small), 0, "ps4", ""));
	EXPECT_STREQ("physx_324_", small);
	// The offset has to be below size - 1, which leaves room for a character and the terminator.
	// In 12 bytes, 10 is the last offset allowed and 11 is refused.
	EXPECT_EXIT(physx_metadata::printf_file_name_with_extension(small, sizeof(small), 11, "ps4", ""),
	            testing::ExitedWithCode(1), "offset < buffer_size - 1");

	Services s;
	PhysicsSDK sdk(s.jobs, PhysicsSDKSettings());
	sdk.dump_metadata();  // no console server: nothing is sent
	// Port 0 lets the system pick a free port, so the client has to ask the server for the real
	// one.
	console_server::init(0);
	ConsoleServer& server = *console_server::get();
	test::LoopbackPeer tool = test::LoopbackPeer::connect_to(server.socket_address().port());
	// The server takes in a client during update, so it is updated until it counts one. 2000 tries
	// with 200 microseconds between them keep a failed connection from hanging the test.
	for (int i = 0; i < 2000 && server.no_connected_clients(); ++i) {
		server.update();
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	sdk.dump_metadata();
	std::string frame, json;
	bool found = false;
	// Other frames may come first and are passed over. The callback keeps the server updating
	// while the client waits, so that what it has queued gets sent; the loop ends without a find
	// once no frame can be read.
	while (!found && tool.read_frame(frame, [&] { server.update(); })) {
		json = test::LoopbackPeer::json_of(frame);
		found = json.find("\"binary_file_data\"") != std::string::npos;
	}
	EXPECT_TRUE(found) << json;
	EXPECT_NE(std::string::npos, json.find("\"physx_324_ps4.physx_metadata\"")) << json;
	EXPECT_GT(frame.size(), json.size() + 16) << "the dump follows the message";
	console_server::shutdown();
}
