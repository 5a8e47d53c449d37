#pragma once
// Stand-in for the console's video output: a port that shows registered
// display buffers, one at each flip. The frames go to sinks: a keeper of the
// last frames (tests), a PNG writer (every N frames and at exit) and an SDL2
// window (when a display exists). Flips are not paced to a refresh rate here.

#include <cstdint>

namespace platform::videoout {

constexpr int USER_ID_SYSTEM = 0xFF;
constexpr int BUS_TYPE_MAIN = 0;

constexpr uint32_t PIXEL_FORMAT_A8R8G8B8_SRGB = 0x80000000;
constexpr uint32_t PIXEL_FORMAT_A8B8G8R8_SRGB = 0x80002200;
constexpr uint32_t TILING_MODE_TILE = 0;
constexpr uint32_t TILING_MODE_LINEAR = 1;
constexpr uint32_t ASPECT_RATIO_16_9 = 0;
constexpr int FLIP_MODE_VSYNC = 1;
constexpr int FLIP_MODE_HSYNC = 2;

constexpr int MAX_BUFFERS = 16;

constexpr int ERROR_INVALID_VALUE = static_cast<int>(0x80290001);
constexpr int ERROR_INVALID_ADDRESS = static_cast<int>(0x80290002);
constexpr int ERROR_RESOURCE_BUSY = static_cast<int>(0x80290009);
constexpr int ERROR_INVALID_INDEX = static_cast<int>(0x8029000A);
constexpr int ERROR_INVALID_HANDLE = static_cast<int>(0x8029000B);
constexpr int ERROR_SLOT_OCCUPIED = static_cast<int>(0x80290010);

struct BufferAttribute {
	uint32_t pixel_format;
	uint32_t tiling_mode;
	uint32_t aspect_ratio;
	uint32_t width;
	uint32_t height;
	uint32_t pitch_in_pixel;
	uint32_t option;
};

// A handle above 0, or an error (one port: ERROR_RESOURCE_BUSY while open).
int open(int user_id, int bus_type, int index, const void* param);
// Waits for the flips already submitted to the port, which still read their
// buffers, then forgets the buffers.
int close(int handle);
void set_buffer_attribute(BufferAttribute* attribute, uint32_t pixel_format, uint32_t tiling_mode,
                          uint32_t aspect_ratio, uint32_t width, uint32_t height, uint32_t pitch_in_pixel);
// 0 is every vertical blank; accepted and kept.
int set_flip_rate(int handle, int rate);
// Registers `count` buffers of 4-byte pixels at slots start_index and on.
int register_buffers(int handle, int start_index, void* const* addresses, int count,
                     const BufferAttribute* attribute);

// For the GPU: a flip has been submitted; close waits for it.
int note_flip_submitted(int handle);
// For the GPU: where display buffer `index` lies (`size` bytes: pitch x height
// pixels of 4 bytes) and whether a flip of it would be read by any sink; false
// when no buffer is registered there.
bool display_buffer_memory(int handle, int index, const void** address, uint64_t* size, bool* read_by_sinks);
// For the GPU: shows display buffer `index` now. Runs the sinks on the calling
// thread.
int flip_from_gpu(int handle, int index, int64_t flip_arg);

// One shown frame. The pixels are only valid during the sink's call.
struct Frame {
	const uint8_t* pixels;  // rows of pitch 4-byte pixels, blue, green, red, alpha in memory
	uint32_t width;
	uint32_t height;
	uint32_t pitch;  // pixels between rows
	int buffer_index;
	uint64_t sequence;  // flips since the port opened, from 0
	int64_t flip_arg;
};

class FrameSink {
public:
	virtual ~FrameSink() {}
	virtual void frame(const Frame& f) = 0;
	// The program is about to end: write what is kept.
	virtual void close() {}
};

// Sinks receive every frame flipped from now on, on the GPU's thread.
void add_sink(FrameSink* sink);
void remove_sink(FrameSink* sink);
// Frames flipped since the process started.
uint64_t flipped_frames();

}  // namespace platform::videoout
