#pragma once
// The Lua module "FrameCapture": screenshots of swap chain 0, sent over the
// developer console, written to raw files in a directory, or sent as a small
// thumbnail. The render interface draws the taps; the functions below turn
// each tap into console messages or files, on the thread that delivers it.

#include "application/rendering/frame_capture.h"

#include <cstdint>

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_frame_capture {

// A thumbnail's id and the most pixels it keeps of each row and column.
struct ThumbnailRequest {
	int32_t id;
	int32_t width;
	int32_t height;
};

// Above this many bytes a thumbnail is sent compressed.
constexpr unsigned THUMBNAIL_COMPRESSION_THRESHOLD = 196608;

void load(LuaEnvironment& env, Application& app);
Application* application();

// The tap functions, by mode. `user_data` is nothing ("console_send"), the
// directory text ("file_system") or a ThumbnailRequest ("thumbnail_send").
void send_tap_over_console(const FrameCapture& capture, uint32_t tap, const void* color, const void* depth,
                           void* user_data);
void write_tap_to_disk(const FrameCapture& capture, uint32_t tap, const void* color, const void* depth,
                       void* user_data);
void send_thumbnail(const FrameCapture& capture, uint32_t tap, const void* color, const void* depth,
                    void* user_data);

}  // namespace script_interface_frame_capture

}  // namespace kelvaron
