/*
 * Encodes a still picture of colour bars into an MP4 held in memory. mp4_video opens the muxer and
 * encoder, writes the header, sends each frame through fill_bars and write_packets, flushes the
 * encoder and writes the trailer before it takes the buffer. The bar functions define the picture,
 * so a test can compute the expected colour of a pixel from the same code that drew it.
 */
#include "tools/datagen/mp4_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace datagen {

namespace mp4_writer_internal {

// Full-intensity bars in the classic order.
const uint32_t BAR_RGB[COLOUR_BARS] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// Adding 0.5 before the cast rounds to nearest, since the cast drops the fraction: 81.6 gives 82.
uint8_t clamp_byte(double v) { return uint8_t(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v + 0.5); }

// Owns the libav objects, so each early return in mp4_video releases what exists by then. The
// stream belongs to the format context and is not freed by itself.
struct Encoder {
	AVFormatContext* format = nullptr;
	AVCodecContext* codec = nullptr;
	AVFrame* frame = nullptr;
	AVPacket* packet = nullptr;
	AVStream* stream = nullptr;
	bool header_written = false;

	~Encoder()
	{
		av_packet_free(&packet);
		av_frame_free(&frame);
		avcodec_free_context(&codec);
		if (format) {
			// pb is a dynamic buffer, which the format context does not free; closing it hands
			// over the memory, freed here. mp4_video clears pb once it has taken the buffer, so it
			// is not closed twice.
			if (format->pb) {
				uint8_t* data = nullptr;
				avio_close_dyn_buf(format->pb, &data);
				av_free(data);
			}
			avformat_free_context(format);
		}
	}
};

bool write_packets(Encoder& e)
{
	for (;;) {
		const int r = avcodec_receive_packet(e.codec, e.packet);
		// EAGAIN means the encoder wants another frame, EOF that it is fully drained. Both end the
		// loop normally.
		if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
			return true;
		if (r < 0)
			return false;
		if (e.packet->duration == 0)
			e.packet->duration = 1;
		// The muxer may choose its own stream time base when the header is written, so the
		// packet's times are converted from the codec's units.
		av_packet_rescale_ts(e.packet, e.codec->time_base, e.stream->time_base);
		e.packet->stream_index = e.stream->index;
		if (av_interleaved_write_frame(e.format, e.packet) < 0)
			return false;
	}
}

void fill_bars(AVFrame& f, uint32_t w, uint32_t h)
{
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x)
			f.data[0][y * f.linesize[0] + x] = bar_yuv(bar_at(x, w)).y;
	// 4:2:0 chroma has half the width and height, so a sample takes the bar of the left column of
	// its pair: sample 5 looks at column 10.
	for (uint32_t y = 0; y < h / 2; ++y)
		for (uint32_t x = 0; x < w / 2; ++x) {
			const Yuv c = bar_yuv(bar_at(2 * x, w));
			f.data[1][y * f.linesize[1] + x] = c.u;
			f.data[2][y * f.linesize[2] + x] = c.v;
		}
}

}  // namespace mp4_writer_internal

using namespace mp4_writer_internal;

uint32_t bar_rgb(unsigned bar) { return BAR_RGB[bar % COLOUR_BARS]; }

Yuv bar_yuv(unsigned bar)
{
	// BT.601, studio range.
	const uint32_t c = bar_rgb(bar);
	const double r = ((c >> 16) & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = (c & 0xFF) / 255.0;
	const double y = 0.299 * r + 0.587 * g + 0.114 * b;
	// White has y = 1 and gives 235, 128, 128. Dividing by 1.772 and 1.402 scales the differences
	// to -0.5..0.5, so chroma spans 16 to 240.
	return Yuv{clamp_byte(16.0 + 219.0 * y), clamp_byte(128.0 + 224.0 * (b - y) / 1.772),
	           clamp_byte(128.0 + 224.0 * (r - y) / 1.402)};
}

// For x below the width the result is 0 to 7: column 63 of 64 gives 504 / 64 = 7. The 64-bit
// product cannot overflow, and width 0 gives bar 0.
unsigned bar_at(uint32_t x, uint32_t width) { return width ? unsigned(uint64_t(x) * COLOUR_BARS / width) : 0; }

Bytes mp4_video(const Mp4Video& v)
{
	Encoder e;
	const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
	if (!codec || avformat_alloc_output_context2(&e.format, nullptr, "mp4", nullptr) < 0 || !e.format)
		return {};
	e.format->flags |= AVFMT_FLAG_BITEXACT;
	if (avio_open_dyn_buf(&e.format->pb) < 0)
		return {};
	e.stream = avformat_new_stream(e.format, nullptr);
	e.codec = avcodec_alloc_context3(codec);
	if (!e.stream || !e.codec)
		return {};
	e.codec->width = int(v.width);
	e.codec->height = int(v.height);
	e.codec->time_base = AVRational{1, int(v.frames_per_second)};
	e.codec->framerate = AVRational{int(v.frames_per_second), 1};
	e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
	e.codec->gop_size = v.intra_only ? 0 : 12;
	e.codec->max_b_frames = 0;
	e.codec->thread_count = 1;
	// A fixed fine quantiser: flat bars come back within a step or two.
	e.codec->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
	e.codec->global_quality = FF_QP2LAMBDA * 2;
	// MP4 keeps the codec setup in its header. The flag must be set before the encoder opens, and
	// the parameters are copied after, when that setup exists.
	if (e.format->oformat->flags & AVFMT_GLOBALHEADER)
		e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	if (avcodec_open2(e.codec, codec, nullptr) < 0)
		return {};
	if (avcodec_parameters_from_context(e.stream->codecpar, e.codec) < 0)
		return {};
	e.stream->time_base = e.codec->time_base;
	e.stream->avg_frame_rate = e.codec->framerate;
	if (avformat_write_header(e.format, nullptr) < 0)
		return {};
	e.frame = av_frame_alloc();
	e.packet = av_packet_alloc();
	if (!e.frame || !e.packet)
		return {};
	e.frame->format = AV_PIX_FMT_YUV420P;
	e.frame->width = int(v.width);
	e.frame->height = int(v.height);
	if (av_frame_get_buffer(e.frame, 0) < 0)
		return {};
	for (uint32_t i = 0; i < v.frames; ++i) {
		// The encoder may still hold a reference to the last frame's buffer, so it must be made
		// writable before it is drawn on again.
		if (av_frame_make_writable(e.frame) < 0)
			return {};
		fill_bars(*e.frame, v.width, v.height);
		// Times count in frames, as the time base is one frame: at 30 per second, pts 30 is one
		// second.
		e.frame->pts = int64_t(i);
		if (avcodec_send_frame(e.codec, e.frame) < 0 || !write_packets(e))
			return {};
	}
	// A null frame starts the flush, which brings out packets the encoder still holds; they must
	// be written before the trailer.
	if (avcodec_send_frame(e.codec, nullptr) < 0 || !write_packets(e))
		return {};
	if (av_write_trailer(e.format) < 0)
		return {};
	uint8_t* data = nullptr;
	const int size = avio_close_dyn_buf(e.format->pb, &data);
	e.format->pb = nullptr;
	Bytes out(data, data + (size > 0 ? size : 0));
	av_free(data);
	return out;
}

Bytes mp4_resource(uint32_t version)
{
	Bytes out;
	put_u32(out, version);
	return out;
}

}  // namespace datagen
