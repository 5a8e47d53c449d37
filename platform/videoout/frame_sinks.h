#pragma once
// The sinks of video out: a keeper of the last frames for tests, a PNG writer,
// and the program's choice of sinks from its command line.

#include "platform/kernel/system_allocator.h"
#include "platform/videoout/video_out.h"

#include <cstdint>
#include <mutex>

namespace platform::videoout {

// Keeps a record of every frame and copies of the pixels of the last
// `capacity` frames. Safe to read from any thread.
class KeepFramesSink : public FrameSink {
public:
	struct Record {
		int buffer_index;
		uint64_t sequence;
		int64_t flip_arg;
		uint32_t width;
		uint32_t height;
	};
	struct Kept {
		Record record;
		SystemBytes pixels;  // width x height 4-byte pixels, rows packed
	};

	explicit KeepFramesSink(unsigned capacity) : _capacity(capacity) {}
	void frame(const Frame& f) override;

	SystemVector<Record> records() const;
	size_t num_frames() const;
	// The kept frames, oldest first.
	SystemVector<Kept> kept() const;

private:
	unsigned _capacity;
	mutable std::mutex _lock;
	SystemVector<Record> _records;
	SystemVector<Kept> _kept;
};

// Writes frames as PNG files "frame_<sequence>.png" (six digits) into a
// directory: every `every`-th frame when `every` is not 0, and the last frame
// when the sink closes unless it was written already; closing names the last
// frame's file on the error stream, so that a run's log says where its picture
// is. A file that cannot be written is reported on the error stream once and
// the frames go on.
class PngSink : public FrameSink {
public:
	PngSink(const char* directory, unsigned every);
	void frame(const Frame& f) override;
	void close() override;

	unsigned files_written() const;
	// Writes one frame; false and a message when the file cannot be written.
	static bool write_png(const char* path, const Frame& f, SystemString* error);

private:
	void write(const Frame& f);

	SystemString _directory;
	unsigned _every;
	mutable std::mutex _lock;
	Frame _last;
	SystemBytes _last_pixels;
	bool _have_last = false;
	bool _last_written = false;
	// The file of the last frame while it has one and closing has not named it.
	SystemString _last_file;
	bool _reported = false;
	unsigned _written = 0;
};

// The sinks the program was asked for on its command line.
struct SinkOptions {
	const char* png_directory = nullptr;  // null or empty: no PNG files
	unsigned png_every = 0;               // with a directory: also every n-th frame
	bool window = false;                  // an SDL2 window, when a display exists
};

// Makes and adds the sinks; a window without a display is reported on the
// error stream and left out.
void configure_program_sinks(const SinkOptions& options);
// Closes, removes and deletes them (the PNG of the last frame is written here).
void close_program_sinks();

}  // namespace platform::videoout
