// A whole 1280 x 720 frame sent as a thumbnail (above the threshold, so it is
// compressed) by the FrameCapture module's tap function, with a console
// server that has no tool connected, against zlib's compress2 at the default
// level on the same buffer into a buffer of compressBound bytes. The image is
// a gradient with some noise, as a rendered frame compresses. Ratios are our
// MB/s over the peer's.

#include "application/script/interface/if_frame_capture.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_server.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdint>
#include <vector>

using namespace kelvaron;

namespace {

constexpr uint32_t WIDTH = 1280, HEIGHT = 720, BYTES = WIDTH * HEIGHT * 4;

struct Frame {
	Frame() : pixels(BYTES)
	{
		memory_globals::init();
		console_server::init(0);
		uint32_t noise = 12345;
		for (uint32_t y = 0; y < HEIGHT; ++y)
			for (uint32_t x = 0; x < WIDTH; ++x) {
				noise = noise * 1664525u + 1013904223u;
				uint8_t* p = &pixels[(size_t(y) * WIDTH + x) * 4];
				p[0] = static_cast<uint8_t>(x / 5 + (noise >> 29));
				p[1] = static_cast<uint8_t>(y / 3);
				p[2] = static_cast<uint8_t>((x + y) / 8);
				p[3] = 255;
			}
	}
	std::vector<uint8_t> pixels;
};

Frame& frame()
{
	static Frame f;
	return f;
}

void BM_Thumbnail_Ours(benchmark::State& state)
{
	Frame& f = frame();
	FrameCapture capture;
	capture.num_taps = 1;
	capture.color_buffer_size = BYTES;
	capture.stride = WIDTH;
	script_interface_frame_capture::ThumbnailRequest request{1, int32_t(WIDTH), int32_t(HEIGHT)};
	for (auto _ : state)
		script_interface_frame_capture::send_thumbnail(capture, 0, f.pixels.data(), nullptr, &request);
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BYTES);
}

void BM_Thumbnail_Compress2(benchmark::State& state)
{
	Frame& f = frame();
	std::vector<Bytef> out(compressBound(BYTES));
	for (auto _ : state) {
		uLongf n = out.size();
		if (compress2(out.data(), &n, f.pixels.data(), BYTES, Z_DEFAULT_COMPRESSION) != Z_OK)
			state.SkipWithError("compress2 failed");
		benchmark::DoNotOptimize(n);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BYTES);
}

BENCHMARK(BM_Thumbnail_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail_Compress2)->Unit(benchmark::kMillisecond);

void print_ratios(const bench::RatioReporter& r)
{
	const double t = r.ratio("BM_Thumbnail_Ours", "BM_Thumbnail_Compress2");
	printf("thumbnail of a 1280 x 720 frame: MB/s ours / compress2 = %.2f (goal >= 0.9)\n", t > 0 ? 1.0 / t : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
	int r = bench::run_with_ratios(argc, argv, &print_ratios);
	console_server::shutdown();
	return r;
}
