/*
 * Encodes interleaved float samples into a complete Ogg Vorbis stream in memory and makes sine and
 * noise input for it. Samples pass from the analysis buffer through blocks, the bitrate stage and
 * packets into Ogg pages, whose bytes are appended to the result. The three header packets must go
 * in before any audio, and a write of zero samples ends the stream.
 */
#include "tools/datagen/ogg_vorbis_writer.h"

#include <vorbis/vorbisenc.h>

#include <cmath>

namespace datagen {

namespace ogg_vorbis_writer_internal {

// A page points into memory the stream state owns, so its bytes are copied out before the next
// call on the stream.
void append_page(Bytes& out, const ogg_page& page)
{
	out.insert(out.end(), page.header, page.header + page.header_len);
	out.insert(out.end(), page.body, page.body + page.body_len);
}

}  // namespace ogg_vorbis_writer_internal

using namespace ogg_vorbis_writer_internal;

Bytes ogg_vorbis(const std::vector<float>& interleaved, uint16_t channels, uint32_t rate, float quality,
                 int page_bytes)
{
	Bytes out;
	vorbis_info vi;
	vorbis_info_init(&vi);
	// The channel test comes first and also guards the division by channels below. On failure the
	// result is empty, and only the info struct needs clearing.
	if (channels == 0 || vorbis_encode_init_vbr(&vi, channels, long(rate), quality) != 0) {
		vorbis_info_clear(&vi);
		return out;
	}
	vorbis_comment vc;
	vorbis_comment_init(&vc);
	vorbis_dsp_state vd;
	vorbis_analysis_init(&vd, &vi);
	vorbis_block vb;
	vorbis_block_init(&vd, &vb);
	ogg_stream_state os;
	// A fixed serial number: the same input gives the same bytes.
	ogg_stream_init(&os, 0x4B56);

	ogg_packet header, comments, codebooks;
	vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
	ogg_stream_packetin(&os, &header);
	ogg_stream_packetin(&os, &comments);
	ogg_stream_packetin(&os, &codebooks);
	ogg_page page;
	// Flushing forces the header packets out, so the first audio packet starts on a fresh page, as
	// Vorbis in Ogg requires.
	while (ogg_stream_flush(&os, &page) != 0)
		append_page(out, page);

	const size_t frames = interleaved.size() / channels;
	const size_t step = 1024;
	bool eos = false;
	// 2500 frames go in as 1024, 1024 and 452, then a pass with n = 0 marks the end. Empty input
	// goes straight to that last pass.
	for (size_t at = 0; !eos;) {
		const size_t n = frames - at < step ? frames - at : step;
		if (n > 0) {
			float** buffer = vorbis_analysis_buffer(&vd, int(n));
			for (size_t i = 0; i < n; ++i)
				for (uint16_t c = 0; c < channels; ++c)
					buffer[c][i] = interleaved[(at + i) * channels + c];
			vorbis_analysis_wrote(&vd, int(n));
			at += n;
		} else {
			vorbis_analysis_wrote(&vd, 0);
		}
		while (vorbis_analysis_blockout(&vd, &vb) == 1) {
			// With a null packet the block's data goes through the bitrate stage, which hands the
			// packets out below.
			vorbis_analysis(&vb, nullptr);
			vorbis_bitrate_addblock(&vb);
			ogg_packet packet;
			while (vorbis_bitrate_flushpacket(&vd, &packet)) {
				ogg_stream_packetin(&os, &packet);
				while (!eos && ogg_stream_pageout_fill(&os, &page, page_bytes) != 0) {
					append_page(out, page);
					eos = ogg_page_eos(&page) != 0;
				}
			}
		}
		if (n == 0 && !eos) {
			while (ogg_stream_flush(&os, &page) != 0) {
				append_page(out, page);
				eos = eos || ogg_page_eos(&page) != 0;
			}
			// Set even if no page carried the end flag, so the loop cannot run again.
			eos = true;
		}
	}
	ogg_stream_clear(&os);
	vorbis_block_clear(&vb);
	vorbis_dsp_clear(&vd);
	vorbis_comment_clear(&vc);
	vorbis_info_clear(&vi);
	return out;
}

std::vector<float> sine_float(float frequency, float amplitude, uint32_t rate, uint16_t channels, uint32_t frames)
{
	std::vector<float> out(size_t(frames) * channels);
	for (uint32_t i = 0; i < frames; ++i) {
		const float v = amplitude * float(std::sin(2.0 * M_PI * double(frequency) * double(i) / double(rate)));
		for (uint16_t c = 0; c < channels; ++c)
			out[size_t(i) * channels + c] = v;
	}
	return out;
}

Bytes small_noisy_stereo_ogg_vorbis()
{
	std::vector<float> pcm(2 * 6000);
	uint32_t noise = 7;
	for (size_t i = 0; i < pcm.size(); ++i) {
		// Unsigned overflow wraps, so the sequence is the same on every platform.
		noise = noise * 1664525u + 1013904223u;
		// The top 24 bits fit a float exactly and give noise from -0.05 up to 0.05. The sine steps
		// per sample, not per frame, so the two channels differ slightly.
		pcm[i] = 0.4f * float(std::sin(double(i) * 0.05)) + float(noise >> 8) / float(1 << 24) * 0.1f - 0.05f;
	}
	return ogg_vorbis(pcm, 2, 48000, 0.4f, 512);
}

}  // namespace datagen
