// One frame of the application: time, statistics, input, the game's update and
// render, resource bring-in, the hand-over to the render thread and profiling.

#include "application/application.h"
#include "application/application_options.h"
#include "application/frame_throttle.h"
#include "application/rendering/render_interface.h"
#include "application/script/interface/if_utility.h"
#include "application/world/world.h"
#include "application/zozazed/zozazed.h"
#include "engine/input/input_manager.h"
#include "foundation/error/log.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/network/console_port.h"
#include "foundation/os/quit_requests.h"
#include "foundation/profiler/loading_profiler.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/thread/thread_platform.h"
#include "ps4/application/playgo/play_go.h"
#include "ps4/application/save/save.h"

namespace kelvaron {

namespace application_frame_internal {

// Passed by address to throttle_frame_time in measure_frame_time, so its signature must stay the
// one that callback parameter takes.
void sleep_microseconds(unsigned microseconds) { thread_platform::sleep_microseconds(microseconds); }

// A request from outside to end the program is the quit that Lua asks for.
bool quit_requested_from_outside()
{
	if (!quit_requests::pending())
		return false;
	logging::info("Application", "Quit requested from outside; a second request ends the program at once");
	return true;
}

void update_console()
{
	console_port::server().update();
}

}  // namespace application_frame_internal

// Measures the time since the last call against _time and lets the throttle replace the result.
// The launch clock adds up this throttled value, and the policy is ticked with it before its own
// delta is read back as the smoothed one.
void Application::measure_frame_time()
{
	_delta_time = static_cast<float>(timer::delta(_time));
	_delta_time = throttle_frame_time(_time_step_policy, _delta_time, _time,
	                                  &application_frame_internal::sleep_microseconds);
	_time_since_launch += _delta_time;
	_time_step_policy.tick(_delta_time);
	_smoothed_delta_time = _time_step_policy.delta();
}

// Runs one frame and returns false once _quit is set. The flag is looked at only on return, so a
// quit asked for in mid-frame still lets that frame run to its end.
bool Application::update()
{
	// With _quit already set, the outside request is no longer polled, so its log line is not
	// repeated.
	if (!_quit && application_frame_internal::quit_requested_from_outside())
		quit();
	// Without a pump, a call serves the console and does nothing else. If a message pumps, the
	// call returns at once and the next call runs the frame; otherwise it sleeps 1 ms so that the
	// caller's loop does not spin.
	if (_options.pumped_mode() && !_pumped) {
		// A console message may run Lua that pumps one frame.
		application_frame_internal::update_console();
		if (!_pumped)
			thread_platform::sleep_microseconds(1000);
		return !_quit;
	}
	// Cleared before the console is served below: a pump arriving in this frame's messages stays
	// set and grants the next frame.
	_pumped = false;

	{
		Profile frame("Application::update");
		{
			// Every message is handled before anything else of the frame, so a
			// reboot it asks for already shows in this frame.
			Profile p("console_server::update");
			application_frame_internal::update_console();
		}
		{
			Profile p("timers");
			// Comes before the statistics, the input and the game, which all read the deltas
			// written here.
			measure_frame_time();
		}
		{
			Profile p("statistics");
			// Seconds become milliseconds: a delta of 0.02 is recorded as 20, and as 50 frames per
			// second below.
			record_statistics("application.delta_time", _delta_time * 1000.0f);
			record_statistics("application.smoothed_delta_time", _smoothed_delta_time * 1000.0f);
			record_statistics("application.fps", 1.0f / _delta_time);
			record_statistics("memory.default_allocator.size",
			                  static_cast<float>(memory_globals::default_allocator().total_allocated()) / 1048576.0f);
			record_statistics("memory.page_allocator.size",
			                  static_cast<float>(memory_globals::page_allocator().total_allocated()) / 1024.0f / 1024.0f);
			submit_statistics();
			save::manager->update();
			play_go::manager->update();
		}
		{
			Profile p("input_manager");
			_input_manager->update(_smoothed_delta_time);
		}
		{
			Profile p("entity_update");
			update_entities();
		}
		{
			Profile p("game_update");
			_game->update(_smoothed_delta_time);
		}
		{
			Profile p("debug_world");
			update_debug_world();
			update_performance_hud();
		}
		{
			Profile p("resource_manager::bring_in");
			bring_in_resources();
		}
		{
			Profile p("render");
			_render_interface->begin_frame();
			_game->render();
			render_debug_world();
			for (World* w : _worlds)
				w->hand_over_render_state_past_limit();
			_render_interface->present_frame(0);
			_render_interface->end_frame();
		}
		{
			Profile p("RI::wait_for_fence");
			// Waits for the fence made at the end of the frame before, then makes one for this
			// frame, so this thread gets no more than about a frame ahead of the render thread.
			// The value -1 means that no fence exists yet.
			if (_frame_fence != -1)
				_render_interface->wait_for_fence(_frame_fence);
			_frame_fence = _render_interface->create_fence();
		}
		{
			Profile p("zozazed");
			if (_zozazed)
				_zozazed->update(_delta_time);
		}
	}
	// The "Application::update" scope has closed by now, so the profiling work below is not
	// counted as frame time.
	if_utility_internal::profiler::end_frame();
	Profile profiling("profiling & statistics");
	{
		Profile p("profiler");
		_profiler->update();
	}
	{
		Profile p("statistics");
		_statistics->poll_profile_counters();
	}
	{
		Profile p("loading_profiler");
		LoadingProfiler::get().update();
	}
	return !_quit;
}

}  // namespace kelvaron
