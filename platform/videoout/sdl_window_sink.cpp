/*
 * Shows flipped frames in a desktop window from a dedicated thread that makes every SDL call. The
 * flipping thread copies its picture into a shared buffer and sets a flag; the window thread swaps
 * that buffer out under the same lock and paints it after letting go. Creation blocks until the
 * thread reports whether a window opened. Take a sink off the video-out list before destroying it,
 * since frame calls use its members.
 */
#include "platform/videoout/sdl_window_sink.h"

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace platform::videoout {

class SdlWindowSink : public FrameSink {
public:
	bool start(SystemString* error)
	{
		pthread_create(&_thread, nullptr, &SdlWindowSink::entry, this);
		std::unique_lock<std::mutex> hold(_lock);
		// The predicate covers a thread that reports before this wait begins: its notification is
		// gone by then, but _started is already set.
		_changed.wait(hold, [this] { return _started; });
		if (!_ok) {
			*error = _error;
			hold.unlock();
			// The thread must have ended before the caller deletes this object, whose members it
			// uses.
			pthread_join(_thread, nullptr);
		}
		return _ok;
	}

	void stop()
	{
		{
			std::lock_guard<std::mutex> hold(_lock);
			_quit = true;
		}
		_changed.notify_all();
		if (_started)
			pthread_join(_thread, nullptr);
	}

	void frame(const Frame& f) override
	{
		std::lock_guard<std::mutex> hold(_lock);
		_width = f.width;
		_height = f.height;
		_pixels.resize(size_t(f.width) * f.height * 4);
		// Rows are packed on the way in: at width 1920 and pitch 2048, row 1 is read from byte
		// 8192 and stored at byte 7680.
		for (uint32_t y = 0; y < f.height; ++y)
			memcpy(_pixels.data() + size_t(y) * f.width * 4, f.pixels + size_t(y) * f.pitch * 4, size_t(f.width) * 4);
		_fresh = true;
		_changed.notify_all();
	}

	uint64_t shown() const { return _shown.load(); }

private:
	static void* entry(void* sink)
	{
		static_cast<SdlWindowSink*>(sink)->run();
		return nullptr;
	}

	void run()
	{
		bool ok = SDL_Init(SDL_INIT_VIDEO) == 0;
		const char* no_display = nullptr;
		// Without a display SDL falls back to drivers that show nothing; those
		// count only when asked for by name.
		if (ok && !getenv("SDL_VIDEODRIVER")) {
			const char* driver = SDL_GetCurrentVideoDriver();
			if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) {
				ok = false;
				no_display = "no display to open a window on";
			}
		}
		SDL_Window* window = nullptr;
		if (ok) {
			window = SDL_CreateWindow("Tarnvel2", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 960, 540,
			                          SDL_WINDOW_RESIZABLE);
			ok = window != nullptr;
		}
		{
			std::lock_guard<std::mutex> hold(_lock);
			_started = true;
			_ok = ok;
			if (!ok)
				_error = no_display ? no_display : SDL_GetError();
		}
		_changed.notify_all();
		if (!ok) {
			SDL_Quit();
			return;
		}
		SystemBytes pixels;
		uint32_t width = 0, height = 0;
		for (;;) {
			{
				std::unique_lock<std::mutex> hold(_lock);
				// The 16 ms limit keeps events polled and the window repainted while no frames
				// arrive.
				_changed.wait_for(hold, std::chrono::milliseconds(16), [this] { return _quit || _fresh; });
				if (_quit)
					break;
				if (_fresh) {
					// Swapping keeps the lock short: the slow scaling below never holds up the
					// flipping thread.
					pixels.swap(_pixels);
					width = _width;
					height = _height;
					_fresh = false;
				}
			}
			SDL_Event e;
			while (SDL_PollEvent(&e)) {
			}
			if (!pixels.empty())
				show(window, pixels, width, height);
		}
		SDL_DestroyWindow(window);
		SDL_Quit();
	}

	void show(SDL_Window* window, SystemBytes& pixels, uint32_t width, uint32_t height)
	{
		// Fetched again at every paint because resizing the window invalidates the surface.
		SDL_Surface* target = SDL_GetWindowSurface(window);
		// Borrows the pixels, so it is freed before the next swap replaces them. ARGB8888 names a
		// 32-bit word, stored on a little-endian machine as blue, green, red, alpha.
		SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), static_cast<int>(width),
		                                                         static_cast<int>(height), 32,
		                                                         static_cast<int>(width * 4), SDL_PIXELFORMAT_ARGB8888);
		if (target && source) {
			SDL_BlitScaled(source, nullptr, target, nullptr);
			SDL_UpdateWindowSurface(window);
			_shown.fetch_add(1);
		}
		if (source)
			SDL_FreeSurface(source);
	}

	pthread_t _thread;
	std::mutex _lock;
	std::condition_variable _changed;
	bool _started = false;
	bool _ok = false;
	bool _quit = false;
	bool _fresh = false;
	SystemString _error;
	SystemBytes _pixels;
	uint32_t _width = 0;
	uint32_t _height = 0;
	std::atomic<uint64_t> _shown{0};
};

SdlWindowSink* create_sdl_window_sink(SystemString* error)
{
	SdlWindowSink* sink = system_new<SdlWindowSink>();
	if (!sink->start(error)) {
		system_delete(sink);
		return nullptr;
	}
	return sink;
}

void destroy_sdl_window_sink(SdlWindowSink* sink)
{
	if (!sink)
		return;
	sink->stop();
	system_delete(sink);
}

FrameSink* as_frame_sink(SdlWindowSink* sink) { return sink; }

uint64_t shown_frames(SdlWindowSink* sink) { return sink ? sink->shown() : 0; }

}  // namespace platform::videoout
