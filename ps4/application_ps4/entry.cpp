#include "ps4/application_ps4/entry.h"

#include "application/application.h"
#include "application/application_options.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/exception_handler.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/os/command_line.h"
#include "foundation/os/quit_requests.h"
#include "game/my_game.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pthread.h"
#include "platform/pad/back_end.h"
#include "platform/pad/virtual_pad.h"
#include "platform/system/system.h"
#include "platform/audio_out/audio_sinks.h"
#include "platform/videoout/frame_sinks.h"

#include <cstdio>

using namespace kelvaron;

namespace entry_internal {

void checked(int err)
{
	KV_ASSERT_TEXT(err == 0, "!err", "%x", static_cast<unsigned>(err));
}

}  // namespace entry_internal

using entry_internal::checked;

namespace modules {

void load_default()
{
	namespace sys = platform::system;
	checked(sys::load_module(7));
	checked(sys::ult_initialize());
	checked(sys::user_service_initialize(nullptr));
	checked(sys::load_module(11));
	checked(sys::load_module(172));
	checked(sys::load_module(164));
	checked(sys::common_dialog_initialize());
}

void unload_default()
{
	namespace sys = platform::system;
	checked(sys::unload_module(164));
	checked(sys::unload_module(172));
	checked(sys::unload_module(11));
	checked(sys::user_service_terminate());
	checked(sys::ult_finalize());
	checked(sys::unload_module(7));
}

}  // namespace modules

namespace pads {

// The pads' back end the options ask for. What cannot be had is said, and the
// virtual pad stands in without a script.
void configure(const ApplicationOptions& options)
{
	const char* script = options.virtual_pad_script();
	if (options.sdl_pad()) {
		if (*script)
			logging::error("Input", "-virtual-pad and -sdl-pad exclude each other: the script %s is not played", script);
		char error[256];
		if (!platform::pad::use_sdl_game_controllers(error, sizeof(error)))
			logging::error("Input", "-sdl-pad: %s; the virtual pad stands in", error);
		return;
	}
	if (*script) {
		platform::SystemString error;
		if (!platform::pad::virtual_pad::load_script_file(script, error))
			logging::error("Input", "-virtual-pad: %s; the virtual pad plays no script", error.c_str());
	}
}

}  // namespace pads

int run(Vector<DynamicString>& argv)
{
	new_delete_guard::mark_engine_thread();
	_assert_on_new_delete = true;
	modules::load_default();
	ApplicationOptions& options = *memory_globals::default_allocator().make_new<ApplicationOptions>(argv);

	if (options.request_version() || options.request_help()) {
		if (options.request_help()) {
			fputs(ApplicationOptions::help_text(), stdout);
		} else {
			const char* id = Application::build_identifier();
			printf("Version: %s\n", id[0] ? id : "Unknown");
		}
		fflush(stdout);
		modules::unload_default();
		_assert_on_new_delete = false;
		memory_globals::default_allocator().make_delete(&options);
		return 0;
	}

	error_internal::set_console_wait_time(options.console_wait_time_after_error());
	error_internal::set_build_identifier(Application::build_identifier());
	exception_handler::install();

	if (options.hold()) {
		while (!escape_hold)
			platform::kernel::usleep(100 * 1000);
	}

	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	pads::configure(options);

	// Ctrl-C and terminate requests end the game the way Application.quit() does.
	quit_requests::catch_requests();

	platform::videoout::SinkOptions sinks;
	sinks.png_directory = options.png_directory();
	sinks.png_every = options.png_every();
	sinks.window = options.window();
	platform::videoout::configure_program_sinks(sinks);
	platform::audio_out::SinkOptions audio_sinks;
	audio_sinks.wav_directory = options.wav_directory();
	audio_sinks.sdl = options.sdl_audio();
	platform::audio_out::configure_program_sinks(audio_sinks);
	platform::gnm::VulkanExecutor* vulkan = nullptr;
	if (options.vulkan()) {
		// The driver and its shader compiler allocate with the global new while
		// they start, here, and later on the GPU thread, which is the platform's.
		DisableNewDeleteAssertScope driver_allocates;
		char error[512];
		vulkan = platform::gnm::VulkanExecutor::create(error, sizeof(error));
		if (vulkan) {
			platform::gnm::set_executor(vulkan);
			logging::info("Renderer", "Drawing with Vulkan on %s", vulkan->device_name());
		} else {
			logging::error("Renderer", "-vulkan: %s; frames are cleared, not drawn", error);
		}
	}

	Allocator& a = memory_globals::application_static_allocator();
	Application* app = a.make_new<Application>(options, make_game);
	app->run();
	a.make_delete(app);
	quit_requests::release();
	platform::pad::close_back_end();
	platform::videoout::close_program_sinks();
	platform::audio_out::close_program_sinks();
	if (vulkan) {
		DisableNewDeleteAssertScope driver_frees;
		platform::gnm::wait_for_gpu_idle();
		platform::gnm::set_executor(nullptr);
		platform::gnm::VulkanExecutor::destroy(vulkan);
	}
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
	exception_handler::uninstall();

	modules::unload_default();
	_assert_on_new_delete = false;
	memory_globals::default_allocator().make_delete(&options);
	return 0;
}

namespace entry_internal {

// The stack the program runs on. Flow graphs may nest 4096 in-events inside
// one another before the depth limit stops them; an optimised build's frames
// take under 2 MiB for that, an unoptimised, sanitized build's some 18 MiB,
// more than the process's own 8 MiB.
constexpr size_t MAIN_LOOP_STACK_SIZE = size_t(64) << 20;
constexpr uint64_t MAIN_LOOP_PROCESSORS = 0x0F;

struct MainLoop {
	Vector<DynamicString>* args;
	int result;
};

void* main_loop(void* p)
{
	MainLoop* m = static_cast<MainLoop*>(p);
	m->result = run(*m->args);
	return nullptr;
}

}  // namespace entry_internal

int program_main(int argc, const char** argv)
{
	namespace kernel = platform::kernel;
	kernel::thread_set_affinity(kernel::thread_self(), entry_internal::MAIN_LOOP_PROCESSORS);
	memory_globals::init();
	command_line::set(argc, argv);
	int result;
	{
		Vector<DynamicString> args(memory_globals::default_allocator());
		command_line::get(args);
		// The process's first thread only waits for the one that runs the program.
		entry_internal::MainLoop loop{&args, 1};
		kernel::Thread thread;
		if (kernel::thread_create(&thread, &entry_internal::main_loop, &loop, "main",
		                          entry_internal::MAIN_LOOP_PROCESSORS, entry_internal::MAIN_LOOP_STACK_SIZE) == 0)
			kernel::thread_join(thread, nullptr);
		else
			loop.result = run(args);
		result = loop.result;
	}
	memory_globals::shutdown();
	return result;
}
