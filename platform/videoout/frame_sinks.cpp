/*
 * Receives finished frames and either keeps them in memory for tests or writes them as PNG files.
 * A frame's pixels are borrowed for the length of the call, so a sink that needs them later makes
 * a packed copy. The program's own PNG and window sinks are made and registered by
 * configure_program_sinks and taken down by close_program_sinks, both under one lock.
 */
#include "platform/videoout/frame_sinks.h"

#include "platform/videoout/sdl_window_sink.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <sys/stat.h>

namespace platform::videoout {

namespace frame_sinks_internal {

// The pitch counts pixels, not bytes. With width 1920 and pitch 2048, source rows start 8192 bytes
// apart and the copy's rows 7680, so the padding is dropped.
SystemBytes packed_copy(const Frame& f)
{
	// Widened before multiplying, so the size is not computed in 32 bits.
	SystemBytes pixels(size_t(f.width) * f.height * 4);
	for (uint32_t y = 0; y < f.height; ++y)
		memcpy(pixels.data() + size_t(y) * f.width * 4, f.pixels + size_t(y) * f.pitch * 4, size_t(f.width) * 4);
	return pixels;
}

struct PngWrite {
	FILE* file = nullptr;
	png_structp png = nullptr;
	png_infop info = nullptr;
	// Cleans up on each return of write_png, whichever of the three members were set by then.
	~PngWrite()
	{
		if (png)
			png_destroy_write_struct(&png, info ? &info : nullptr);
		if (file)
			fclose(file);
	}
};

// libpng reports errors by a long jump out of the failing call; the rows and
// the stream are owned outside the jumping frame.
bool write_rows(PngWrite& w, const Frame& f, SystemBytes& row)
{
	// Returns 0 when first reached; a libpng error below comes back here with a nonzero value.
	// Create no object with a destructor in this function, as the jump would skip it.
	if (setjmp(png_jmpbuf(w.png)))
		return false;
	png_init_io(w.png, w.file);
	png_set_IHDR(w.png, w.info, f.width, f.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
	             PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_set_compression_level(w.png, 3);
	png_write_info(w.png, w.info);
	for (uint32_t y = 0; y < f.height; ++y) {
		const uint8_t* src = f.pixels + size_t(y) * f.pitch * 4;
		for (uint32_t x = 0; x < f.width; ++x) {
			// Swaps the first and third bytes and drops the fourth: 10 20 30 FF becomes 30 20 10.
			row[x * 3 + 0] = src[x * 4 + 2];
			row[x * 3 + 1] = src[x * 4 + 1];
			row[x * 3 + 2] = src[x * 4 + 0];
		}
		png_write_row(w.png, row.data());
	}
	png_write_end(w.png, nullptr);
	return true;
}

struct ProgramSinks {
	std::mutex lock;
	// A non-null pointer means that sink exists and has been registered, which keeps a repeated
	// configure from adding a second one.
	PngSink* png = nullptr;
	SdlWindowSink* window = nullptr;
};

ProgramSinks& program_sinks()
{
	static ProgramSinks s;
	return s;
}

}  // namespace frame_sinks_internal

using namespace frame_sinks_internal;

// --- KeepFramesSink ----------------------------------------------------------

void KeepFramesSink::frame(const Frame& f)
{
	Record r{f.buffer_index, f.sequence, f.flip_arg, f.width, f.height};
	std::lock_guard<std::mutex> hold(_lock);
	_records.push_back(r);
	// With no capacity the frame is still recorded, but its pixels are not copied.
	if (_capacity == 0)
		return;
	// Makes room by dropping the oldest: with capacity 2, frames 5, 6 and 7 leave 6 and 7.
	if (_kept.size() == _capacity)
		_kept.erase(_kept.begin());
	_kept.push_back(Kept{r, packed_copy(f)});
}

SystemVector<KeepFramesSink::Record> KeepFramesSink::records() const
{
	std::lock_guard<std::mutex> hold(_lock);
	return _records;
}

size_t KeepFramesSink::num_frames() const
{
	std::lock_guard<std::mutex> hold(_lock);
	return _records.size();
}

SystemVector<KeepFramesSink::Kept> KeepFramesSink::kept() const
{
	std::lock_guard<std::mutex> hold(_lock);
	return _kept;
}

// --- PngSink -----------------------------------------------------------------

PngSink::PngSink(const char* directory, unsigned every) : _directory(directory ? directory : ""), _every(every)
{
	_last = Frame{nullptr, 0, 0, 0, 0, 0, 0};
}

bool PngSink::write_png(const char* path, const Frame& f, SystemString* error)
{
	PngWrite w;
	w.file = fopen(path, "wb");
	if (!w.file) {
		*error = strerror(errno);
		return false;
	}
	w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	w.info = w.png ? png_create_info_struct(w.png) : nullptr;
	if (!w.png || !w.info) {
		*error = "out of memory";
		return false;
	}
	SystemBytes row(size_t(f.width) * 3);
	// The flush brings out errors, such as a full disk, that stdio's buffer would hide until the
	// file is closed, where the result is not looked at.
	if (!write_rows(w, f, row) || fflush(w.file) != 0) {
		*error = "the PNG could not be written";
		return false;
	}
	return true;
}

void PngSink::write(const Frame& f)
{
	// The result is ignored because the directory usually exists already; if it could not be made,
	// opening the file fails and is reported. Parent directories are not created.
	mkdir(_directory.c_str(), 0777);
	char name[32];
	// Sequence 42 gives "/frame_000042.png". The longest number has 20 digits, which with the
	// other 11 characters and the terminator fills the 32 bytes exactly.
	snprintf(name, sizeof(name), "/frame_%06llu.png", static_cast<unsigned long long>(f.sequence));
	SystemString path = _directory;
	path += name;
	SystemString error;
	if (write_png(path.c_str(), f, &error)) {
		++_written;
		_last_file = path;
	} else if (!_reported) {
		// Later failures stay silent, so a bad directory does not print a line for each frame.
		_reported = true;
		fprintf(stderr, "[VideoOut] Cannot write %s: %s\n", path.c_str(), error.c_str());
	}
}

void PngSink::frame(const Frame& f)
{
	std::lock_guard<std::mutex> hold(_lock);
	// With _every at 60, sequences 0, 60 and 120 are written. Zero writes nothing until close, and
	// testing it first avoids a division by zero.
	bool now = _every != 0 && f.sequence % _every == 0;
	// Cleared so that close names a file only if it holds the latest frame.
	_last_file.clear();
	if (now)
		write(f);
	_last_pixels = packed_copy(f);
	_last = f;
	// Set anew after each copy, since the assignment may have moved the storage; the pitch becomes
	// the width because the copy has no padding.
	_last.pixels = _last_pixels.data();
	_last.pitch = f.width;
	_have_last = true;
	_last_written = now;
}

void PngSink::close()
{
	std::lock_guard<std::mutex> hold(_lock);
	// Saves the final frame if its turn had not come. Marking it written makes a second close do
	// nothing.
	if (_have_last && !_last_written) {
		write(_last);
		_last_written = true;
	}
	if (!_last_file.empty()) {
		fprintf(stderr, "[VideoOut] The last frame is in %s\n", _last_file.c_str());
		_last_file.clear();
	}
}

unsigned PngSink::files_written() const
{
	std::lock_guard<std::mutex> hold(_lock);
	return _written;
}

// --- the program's sinks -----------------------------------------------------

void configure_program_sinks(const SinkOptions& options)
{
	ProgramSinks& s = program_sinks();
	std::lock_guard<std::mutex> hold(s.lock);
	// The first directory stays in force until close_program_sinks; a later call with another one
	// changes nothing.
	if (options.png_directory && options.png_directory[0] && !s.png) {
		s.png = system_new<PngSink>(options.png_directory, options.png_every);
		add_sink(s.png);
	}
	if (options.window && !s.window) {
		SystemString error;
		s.window = create_sdl_window_sink(&error);
		// On failure the pointer stays null, so a later configure tries again.
		if (s.window)
			add_sink(as_frame_sink(s.window));
		else
			fprintf(stderr, "[VideoOut] No window: %s; frames are not shown\n", error.c_str());
	}
}

void close_program_sinks()
{
	ProgramSinks& s = program_sinks();
	std::lock_guard<std::mutex> hold(s.lock);
	if (s.png) {
		// Unregistered before it is closed and deleted, so the list is not left with a pointer to
		// a dead sink.
		remove_sink(s.png);
		s.png->close();
		system_delete(s.png);
		s.png = nullptr;
	}
	if (s.window) {
		remove_sink(as_frame_sink(s.window));
		destroy_sdl_window_sink(s.window);
		s.window = nullptr;
	}
}

}  // namespace platform::videoout
