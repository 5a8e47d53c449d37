#pragma once
// Stand-in for the console's AV player: MP4 video decoded by libavformat and
// libavcodec on a thread of the player's own, every byte of the file read
// through the caller's file callbacks, and frames handed out when their time
// has come as one NV12 buffer (the luma plane, then the interleaved chroma
// plane at half size).
//
// Memory: only the ring of output frame buffers comes from the caller's
// memory callbacks (the texture allocator); libav's own allocations (the
// demuxer, the decoder, its pictures) go to libav's allocator, which cannot
// be replaced per player. Sound streams are listed but never decoded.
//
// Time: a frame is due when its time stamp is at most the playing time, the
// time since start less the time spent paused. The playing time runs on a
// process-wide clock that tests replace with one they step.

#include <cstddef>
#include <cstdint>

namespace platform::av_player {

struct Player;
using Handle = Player*;

// Events given to the event callback, from the player's thread.
constexpr int32_t EVENT_STATE_STOP = 0x01;
// The file is probed: its streams can be read and enabled, and playback started.
constexpr int32_t EVENT_STATE_READY = 0x02;
constexpr int32_t EVENT_STATE_PLAY = 0x03;
constexpr int32_t EVENT_STATE_PAUSE = 0x04;
constexpr int32_t EVENT_STATE_BUFFERING = 0x05;
// The file could not be read or decoded; the player does nothing more.
constexpr int32_t EVENT_ERROR = 0x40;

constexpr int ERROR_INVALID_PARAMS = static_cast<int>(0x806A0001u);
constexpr int ERROR_OPERATION_FAILED = static_cast<int>(0x806A0002u);
constexpr int ERROR_NOT_READY = static_cast<int>(0x806A0004u);

constexpr uint32_t STREAM_TYPE_VIDEO = 0;
constexpr uint32_t STREAM_TYPE_AUDIO = 1;
constexpr uint32_t STREAM_TYPE_TEXT = 2;
constexpr uint32_t STREAM_TYPE_UNKNOWN = 3;

// Reads at most this many bytes at a time through read_offset.
constexpr uint32_t MAX_READ = 32 * 1024;
// Videos larger than this either way are refused (EVENT_ERROR).
constexpr uint32_t MAX_DIMENSION = 4096;

struct MemoryReplacement {
	void* object_pointer;
	void* (*allocate)(void* p, uint32_t alignment, uint32_t size);
	void (*deallocate)(void* p, void* memory);
	// The output frame buffers.
	void* (*allocate_texture)(void* p, uint32_t alignment, uint32_t size);
	void (*deallocate_texture)(void* p, void* memory);
};

struct FileReplacement {
	void* object_pointer;
	int (*open)(void* p, const char* filename);
	int (*close)(void* p);
	// Reads `length` bytes at `position` into `buffer`: returns the bytes read,
	// 0 at or past the end, negative on failure.
	int (*read_offset)(void* p, uint8_t* buffer, uint64_t position, uint32_t length);
	uint64_t (*size)(void* p);
};

struct EventReplacement {
	void* object_pointer;
	void (*event_callback)(void* p, int32_t event_id, int32_t source_id, void* event_data);
};

struct InitData {
	MemoryReplacement memory_replacement;
	FileReplacement file_replacement;
	EventReplacement event_replacement;
	// libav's messages: 0 none, 1 errors, 2 warnings too, more: information too.
	int32_t debug_level;
	uint32_t base_priority;
	// Output frame buffers, 2 to 16 (others are refused): the decoder works
	// ahead into those the caller does not hold.
	int32_t num_output_video_frame_buffers;
	bool auto_start;
	const char* default_language;
};

struct PostInitData {
	uint32_t demux_video_buffer_size;
};

struct VideoInfo {
	uint32_t width;
	uint32_t height;
	float aspect_ratio;
	char language_code[4];
};

struct StreamInfo {
	uint32_t type;
	uint32_t reserved;
	uint64_t duration;  // milliseconds
	uint64_t start_time;  // milliseconds
	VideoInfo video;  // for video streams
};

struct VideoFrameInfo {
	uint32_t width;
	uint32_t height;
	float aspect_ratio;
	// Whole frames per second, rounded; 0 when the file does not say.
	uint32_t framerate;
};

struct FrameInfoEx {
	// width x height luma bytes, then (width / 2) x (height / 2) chroma pairs.
	void* data;
	uint64_t time_stamp;  // milliseconds from the start of the stream
	VideoFrameInfo video;
};

// Null when the data is unusable or the memory callbacks are missing. The
// player does nothing until a source is added.
Handle init(const InitData* data);
int post_init(Handle h, const PostInitData* data);
// Opens the file through the file callbacks (the name only goes to `open`)
// and probes it on the player's thread, which then sends EVENT_STATE_READY,
// or EVENT_ERROR when the file is not a video it can play. One source per player.
int add_source(Handle h, const char* filename);
// After EVENT_STATE_READY: the number of streams; ERROR_NOT_READY before.
int stream_count(Handle h);
int get_stream_info(Handle h, uint32_t index, StreamInfo* info);
// Only the first enabled video stream is decoded.
int enable_stream(Handle h, uint32_t index);
int start(Handle h);
// The next frame whose time has come: true and `info` filled, the buffer
// staying unchanged until the caller has taken two more frames. When several
// are due, the latest of them is given and the others skipped.
bool get_video_data_ex(Handle h, FrameInfoEx* info);
// True from start until the last frame has been given out and its time has
// passed (never while looping), or until stop.
bool is_active(Handle h);
int set_looping(Handle h, bool loop);
int pause(Handle h);
int resume(Handle h);
int stop(Handle h);
// Stops the thread and frees everything; the handle is gone.
int close(Handle h);

// The clock of every player, in milliseconds; null returns to the steady
// clock of the machine.
using Clock = uint64_t (*)();
void set_clock(Clock clock);
uint64_t now();

}  // namespace platform::av_player
