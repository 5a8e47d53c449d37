/*
 * Checks the path of a frame from a registered buffer to the sinks, and the sinks on their own.
 * The port tests open a port, register pixel memory and submit flips through the GPU command
 * queue, then look at what a sink recorded. The PNG and SDL tests need no port: they hand frames
 * built by frame_of straight to a sink. A second open fails while a port is open, so a test must
 * close its port before another can open one. Sinks added with add_sink live on the test's stack
 * and are removed before they go out of scope, after the port has closed.
 */
#include "platform/gnm/gpu.h"
#include "platform/gnm/packets.h"
#include "platform/videoout/frame_sinks.h"
#include "platform/videoout/sdl_window_sink.h"
#include "platform/videoout/video_out.h"
#include "tests/support/png_reading.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::videoout;

namespace {

// An open port with `n` registered buffers of w x h pixels, each filled with
// its index.
class Port {
public:
	// The pixel memory belongs to _pixels and is registered by address, so the vectors must not be
	// resized afterwards. The destructor closes the port in its body, before the members holding
	// that memory are destroyed.
	Port(int n, uint32_t w, uint32_t h) : _pixels(n, std::vector<uint32_t>(w * h))
	{
		handle = open(USER_ID_SYSTEM, BUS_TYPE_MAIN, 0, nullptr);
		std::vector<void*> addresses;
		for (int i = 0; i < n; ++i) {
			// The four bytes of a pixel are equal, so a comparison does not depend on channel
			// order: buffer 0 is filled with 0x01 bytes, buffer 2 with 0x03.
			for (uint32_t& p : _pixels[i])
				p = 0x01010101u * static_cast<uint32_t>(i + 1);
			addresses.push_back(_pixels[i].data());
		}
		BufferAttribute a;
		set_buffer_attribute(&a, PIXEL_FORMAT_A8R8G8B8_SRGB, TILING_MODE_TILE, ASPECT_RATIO_16_9, w, h, w);
		registered = register_buffers(handle, 0, addresses.data(), n, &a);
	}
	~Port() { videoout::close(handle); }

	// Submits an empty command buffer with a flip of buffer `index`.
	void flip(uint32_t index, int64_t arg = 0)
	{
		uint32_t nop = gnm::packet_header(gnm::OP_NOP, 1);
		void* dcb = &nop;
		uint32_t size = 4;
		ASSERT_EQ(gnm::SUBMISSION_OK, gnm::submit_and_flip_command_buffers(1, &dcb, &size, nullptr, nullptr,
		                                                                   static_cast<uint32_t>(handle), index,
		                                                                   FLIP_MODE_VSYNC, arg));
		// The packet and the pointer to it are locals of this call, so it waits for the GPU before
		// they go out of scope.
		gnm::wait_for_gpu_idle();
	}

	int handle;
	// The result of register_buffers, 0 on success, kept for the test to assert because a
	// constructor cannot return it.
	int registered;

private:
	std::vector<std::vector<uint32_t>> _pixels;
};

}  // namespace

TEST(VideoOut, one_port_with_checked_buffers)
{
	int handle = open(USER_ID_SYSTEM, BUS_TYPE_MAIN, 0, nullptr);
	ASSERT_GT(handle, 0);
	EXPECT_EQ(ERROR_RESOURCE_BUSY, open(USER_ID_SYSTEM, BUS_TYPE_MAIN, 0, nullptr));
	EXPECT_EQ(0, set_flip_rate(handle, 0));
	EXPECT_EQ(ERROR_INVALID_HANDLE, set_flip_rate(handle + 1, 0));

	// Four pixels are exactly the 2 x 2 image with a pitch of 2 described below.
	uint32_t pixels[4];
	void* one[1] = {pixels};
	void* none[1] = {nullptr};
	BufferAttribute a;
	set_buffer_attribute(&a, PIXEL_FORMAT_A8R8G8B8_SRGB, TILING_MODE_TILE, ASPECT_RATIO_16_9, 2, 2, 2);
	EXPECT_EQ(ERROR_INVALID_ADDRESS, register_buffers(handle, 0, none, 1, &a));
	// Valid start indices end at MAX_BUFFERS - 1, so this is the first one out of range.
	EXPECT_EQ(ERROR_INVALID_INDEX, register_buffers(handle, MAX_BUFFERS, one, 1, &a));
	EXPECT_EQ(0, register_buffers(handle, 3, one, 1, &a));
	EXPECT_EQ(ERROR_SLOT_OCCUPIED, register_buffers(handle, 3, one, 1, &a));
	BufferAttribute narrow = a;
	// A row of 2 pixels does not fit a pitch of 1. Slot 4 is still free, so the pitch is what gets
	// refused.
	narrow.pitch_in_pixel = 1;
	EXPECT_EQ(ERROR_INVALID_VALUE, register_buffers(handle, 4, one, 1, &narrow));
	EXPECT_EQ(0, videoout::close(handle));
	EXPECT_EQ(ERROR_INVALID_HANDLE, videoout::close(handle));
	// The port can be opened again once closed.
	handle = open(USER_ID_SYSTEM, BUS_TYPE_MAIN, 0, nullptr);
	EXPECT_GT(handle, 0);
	EXPECT_EQ(0, videoout::close(handle));
}

TEST(VideoOutThreaded, flips_reach_the_sinks_in_order_with_their_pixels)
{
	KeepFramesSink sink(2);
	add_sink(&sink);
	{
		// The inner scope closes the port, which waits for submitted flips, before the sink is
		// removed and its records are read.
		Port port(3, 4, 2);
		ASSERT_EQ(0, port.registered);
		for (uint32_t i = 0; i < 5; ++i)
			port.flip(i % 3, 100 + i);
	}
	remove_sink(&sink);
	auto r = sink.records();
	ASSERT_EQ(5u, r.size());
	for (uint32_t i = 0; i < 5; ++i) {
		EXPECT_EQ(static_cast<int>(i % 3), r[i].buffer_index);
		EXPECT_EQ(i, r[i].sequence);
		EXPECT_EQ(100 + i, r[i].flip_arg);
	}
	auto kept = sink.kept();
	ASSERT_EQ(2u, kept.size());
	// Of sequences 0 to 4 the sink keeps the last two, 3 and 4. These showed buffers 3 % 3 = 0 and
	// 4 % 3 = 1, hence bytes 0x01 and 0x02, and 4 x 2 pixels of 4 bytes make 32.
	EXPECT_EQ(3u, kept[0].record.sequence);
	EXPECT_EQ(std::vector<uint8_t>(32, 0x01), std::vector<uint8_t>(kept[0].pixels.begin(), kept[0].pixels.end()));
	EXPECT_EQ(std::vector<uint8_t>(32, 0x02), std::vector<uint8_t>(kept[1].pixels.begin(), kept[1].pixels.end()));
}

TEST(VideoOutThreaded, closing_waits_for_the_flips_already_submitted)
{
	KeepFramesSink sink(0);
	add_sink(&sink);
	Port* port = new Port(1, 2, 2);
	// With the GPU paused, the flip is still pending when the port starts to close.
	gnm::pause_gpu();
	uint32_t nop = gnm::packet_header(gnm::OP_NOP, 1);
	void* dcb = &nop;
	uint32_t size = 4;
	ASSERT_EQ(gnm::SUBMISSION_OK, gnm::submit_and_flip_command_buffers(1, &dcb, &size, nullptr, nullptr,
	                                                                   static_cast<uint32_t>(port->handle), 0,
	                                                                   FLIP_MODE_VSYNC, 0));
	// Deleting the port blocks this thread until the flip is done, so another thread has to resume
	// the GPU.
	std::thread resume([] {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		gnm::resume_gpu();
	});
	delete port;
	// Read straight after the delete, with no further wait: a close that returned early could
	// leave the count at 0.
	EXPECT_EQ(1u, sink.num_frames());
	resume.join();
	remove_sink(&sink);
}

namespace {

using kelvaron::test::read_png;

// The frame points into the caller's vector without copying it, so the vector must outlive the
// frame's use.
Frame frame_of(const std::vector<uint32_t>& pixels, uint32_t w, uint32_t h, uint64_t sequence)
{
	return Frame{reinterpret_cast<const uint8_t*>(pixels.data()), w, h, w, 0, sequence, 0};
}

}  // namespace

TEST(PngSink, every_nth_frame_and_the_last_one_at_close)
{
	kelvaron::io_test::TempDirectory dir;
	std::string out = dir / "frames";
	// One pixel: blue 0x10, green 0x20, red 0x30 in memory.
	std::vector<uint32_t> pixels(3 * 2, 0xff302010u);
	{
		// With an interval of 2, frames 0 and 2 are written as they arrive, and close adds frame 3
		// because it is the last: three files.
		PngSink sink(out.c_str(), 2);
		for (uint64_t i = 0; i < 4; ++i)
			sink.frame(frame_of(pixels, 3, 2, i));
		sink.close();
		EXPECT_EQ(3u, sink.files_written());
	}
	for (const char* name : {"frame_000000.png", "frame_000002.png", "frame_000003.png"}) {
		uint32_t w = 0, h = 0;
		std::vector<uint8_t> rgb = read_png(out + "/" + name, w, h);
		// 3 x 2 pixels at 3 bytes each, since the PNG is read back as RGB without alpha.
		ASSERT_EQ(18u, rgb.size()) << name;
		EXPECT_EQ(3u, w);
		EXPECT_EQ(2u, h);
		EXPECT_EQ((std::vector<uint8_t>{0x30, 0x20, 0x10}), std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3));
	}
	uint32_t w, h;
	EXPECT_TRUE(read_png(out + "/frame_000001.png", w, h).empty());

	// Only at close: the last frame.
	std::string last = dir / "last";
	PngSink only_last(last.c_str(), 0);
	only_last.frame(frame_of(pixels, 3, 2, 7));
	only_last.frame(frame_of(pixels, 3, 2, 8));
	only_last.close();
	EXPECT_EQ(1u, only_last.files_written());
	// The file name carries the frame's sequence, 8, not the number of files written.
	EXPECT_FALSE(read_png(last + "/frame_000008.png", w, h).empty());
}

TEST(PngSink, closing_names_the_last_frames_file_once)
{
	struct Case {
		unsigned every;
		unsigned frames;
		const char* named;  // empty: no line
	};
	const Case cases[] = {
	    {2, 4, "frame_000003.png"},  // written at close
	    {2, 3, "frame_000002.png"},  // written as an n-th frame already
	    {0, 1, "frame_000000.png"},
	    {0, 0, ""},
	};
	std::vector<uint32_t> pixels(4, 0);
	for (const Case& c : cases) {
		kelvaron::io_test::TempDirectory dir;
		const std::string out = dir / "frames";
		PngSink sink(out.c_str(), c.every);
		for (uint64_t i = 0; i < c.frames; ++i)
			sink.frame(frame_of(pixels, 2, 2, i));
		// Capture begins after the frames, so it holds what the two close calls print. The whole
		// text is compared, so a second close that repeated the line would fail.
		testing::internal::CaptureStderr();
		sink.close();
		sink.close();
		const std::string err = testing::internal::GetCapturedStderr();
		const std::string line = *c.named ? "[VideoOut] The last frame is in " + out + "/" + c.named + "\n" : "";
		EXPECT_EQ(line, err) << c.every << " " << c.frames;
	}
}

TEST(PngSink, a_file_that_cannot_be_written_is_reported_once_and_frames_go_on)
{
	std::vector<uint32_t> pixels(4, 0);
	// Directories cannot be created under /proc, even by root, so the write fails whoever runs the
	// test.
	PngSink sink("/proc/no/such/place", 1);
	testing::internal::CaptureStderr();
	sink.frame(frame_of(pixels, 2, 2, 0));
	sink.frame(frame_of(pixels, 2, 2, 1));
	sink.close();
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(0u, sink.files_written());
	EXPECT_NE(std::string::npos, err.find("[VideoOut] Cannot write /proc/no/such/place/frame_000000.png"));
	// The first and last match coincide when the tag occurs once, although two frames were offered
	// at an interval of 1.
	EXPECT_EQ(err.find("[VideoOut]"), err.rfind("[VideoOut]"));
}

TEST(SdlWindowSink, shows_frames_on_sdl_and_refuses_without_a_display)
{
	setenv("SDL_VIDEODRIVER", "dummy", 1);
	SystemString error;
	SdlWindowSink* sink = create_sdl_window_sink(&error);
	// Unset again so that the second creation below does not pick up the dummy driver.
	unsetenv("SDL_VIDEODRIVER");
	ASSERT_NE(nullptr, sink) << error.c_str();
	std::vector<uint32_t> pixels(16 * 8, 0xff808080u);
	as_frame_sink(sink)->frame(frame_of(pixels, 16, 8, 0));
	// The frame may be shown after the call returns, so this polls for up to 500 x 10 ms, or 5
	// seconds.
	for (int i = 0; i < 500 && shown_frames(sink) == 0; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_GE(shown_frames(sink), 1u);
	destroy_sdl_window_sink(sink);

	// With a display the second creation could succeed, so the rest is skipped; the dummy driver
	// part has already run.
	if (getenv("DISPLAY") || getenv("WAYLAND_DISPLAY"))
		GTEST_SKIP() << "a display exists here";
	SdlWindowSink* headless = create_sdl_window_sink(&error);
	EXPECT_EQ(nullptr, headless);
	EXPECT_FALSE(error.empty());
	// The sink is expected to be null here, so this also covers destroying a null sink.
	destroy_sdl_window_sink(headless);
}
