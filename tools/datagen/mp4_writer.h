#pragma once
// MP4 test videos, encoded at test time with libavcodec's MPEG-4 part 2
// encoder and muxed by libavformat (test-data dependencies only: the engine
// reads MP4 through its AV player), and the "mp4" resource that names one.
//
// The picture is eight vertical colour bars (white, yellow, cyan, green,
// magenta, red, blue, black, at full intensity); bar_yuv gives the studio-range
// YUV of each, which a decoded frame holds within the encoder's loss.

#include "tools/datagen/bytes.h"

namespace datagen {

constexpr uint32_t MP4_RESOURCE_VERSION = 1;

struct Mp4Video {
	uint32_t width = 64;
	uint32_t height = 48;
	uint32_t frames_per_second = 30;
	uint32_t frames = 30;
	// Every frame an intra frame (larger files, but each frame decodes alone).
	bool intra_only = false;
};

struct Yuv {
	uint8_t y, u, v;
};
constexpr unsigned COLOUR_BARS = 8;
Yuv bar_yuv(unsigned bar);
// The full-range RGB the bar stands for, 0xRRGGBB.
uint32_t bar_rgb(unsigned bar);
// The bar under column x of a picture `width` wide.
unsigned bar_at(uint32_t x, uint32_t width);

// The whole file; empty when the encoder or muxer is not available.
Bytes mp4_video(const Mp4Video& v);

// The loaded part of an "mp4" resource: its u32 version. The file is the
// resource's stream.
Bytes mp4_resource(uint32_t version = MP4_RESOURCE_VERSION);

}  // namespace datagen
