#pragma once
// A video-out sink that shows the frames in an SDL2 window. Everything SDL
// does runs on a thread of the sink's own; frames are handed over as the
// latest picture, so a slow window drops frames instead of holding the GPU.

#include "platform/kernel/system_allocator.h"
#include "platform/videoout/video_out.h"


namespace platform::videoout {

class SdlWindowSink;

// The sink, or null with the reason in *error when no display can be opened.
SdlWindowSink* create_sdl_window_sink(SystemString* error);
void destroy_sdl_window_sink(SdlWindowSink* sink);
FrameSink* as_frame_sink(SdlWindowSink* sink);
// Frames the window has shown so far.
uint64_t shown_frames(SdlWindowSink* sink);

}  // namespace platform::videoout
