#include "application/sound/libvorbis_decoder.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace kelvaron {

namespace libvorbis_decoder_internal {

// The pieces a memory stream is pushed in: a few pages.
constexpr uint32_t MEMORY_PIECE = 16384;
// The longest Ogg page: its header, 255 lacing values and 255 segments of 255.
constexpr uint32_t MAX_PAGE = 27 + 255 + 255 * 255;

short to_short(float x)
{
	const float v = x * 32768.0f;
	if (v != v)
		return 0;
	if (v >= 32767.0f)
		return 32767;
	if (v <= -32768.0f)
		return -32768;
	return short(lrintf(v));
}

}  // namespace libvorbis_decoder_internal

using namespace libvorbis_decoder_internal;

LibvorbisDecoder::LibvorbisDecoder() : _synthesis(false), _data(nullptr), _len(0), _at(0), _audio_start(0), _page_taken(0)
{
	ogg_sync_init(&_sync);
	ogg_stream_init(&_stream, 0);
	vorbis_info_init(&_info);
	vorbis_comment_init(&_comment);
	memset(&_dsp, 0, sizeof(_dsp));
	memset(&_block, 0, sizeof(_block));
}

LibvorbisDecoder::~LibvorbisDecoder()
{
	if (_synthesis) {
		vorbis_block_clear(&_block);
		vorbis_dsp_clear(&_dsp);
	}
	vorbis_comment_clear(&_comment);
	vorbis_info_clear(&_info);
	ogg_stream_clear(&_stream);
	ogg_sync_clear(&_sync);
}

void LibvorbisDecoder::push(const unsigned char* data, uint32_t len)
{
	if (len == 0)
		return;
	char* to = ogg_sync_buffer(&_sync, long(len));
	if (!to)
		return;
	memcpy(to, data, len);
	ogg_sync_wrote(&_sync, long(len));
}

bool LibvorbisDecoder::open(const unsigned char* data, uint32_t len, int* consumed)
{
	*consumed = 0;
	if (_synthesis || !data || len > uint32_t(INT_MAX))
		return false;
	push(data, len);
	long used = 0;
	int headers = 0;
	bool first_page = true;
	while (headers < 3) {
		ogg_page page;
		const long n = ogg_sync_pageseek(&_sync, &page);
		if (n == 0)
			return false;
		used += n < 0 ? -n : n;
		if (n < 0)
			continue;
		if (first_page) {
			ogg_stream_reset_serialno(&_stream, ogg_page_serialno(&page));
			first_page = false;
		}
		// A page of another logical stream is not this sound's.
		if (ogg_stream_pagein(&_stream, &page) != 0)
			continue;
		ogg_packet packet;
		while (headers < 3) {
			const int r = ogg_stream_packetout(&_stream, &packet);
			if (r == 0)
				break;
			if (r < 0 || vorbis_synthesis_headerin(&_info, &_comment, &packet) != 0)
				return false;
			++headers;
		}
	}
	if (vorbis_synthesis_init(&_dsp, &_info) != 0)
		return false;
	vorbis_block_init(&_dsp, &_block);
	_synthesis = true;
	// What followed the headers is pushed in again by the caller.
	ogg_sync_reset(&_sync);
	*consumed = int(used);
	return true;
}

void LibvorbisDecoder::set_memory(const unsigned char* data, uint32_t len, uint32_t audio_start)
{
	_data = data;
	_len = len;
	_audio_start = audio_start < len ? audio_start : len;
	_at = _audio_start;
}

bool LibvorbisDecoder::step()
{
	if (decode_packet())
		return true;
	ogg_page page;
	const int g = ogg_sync_pageout(&_sync, &page);
	if (g > 0) {
		ogg_stream_pagein(&_stream, &page);
		return true;
	}
	return g < 0;
}

int LibvorbisDecoder::get_samples_short_interleaved(int channels, short* out, int values)
{
	if (!_synthesis || channels <= 0 || values <= 0)
		return 0;
	const int want = values / channels;
	const int own = _info.channels;
	int got = 0;
	while (got < want) {
		float** pcm = nullptr;
		const int ready = vorbis_synthesis_pcmout(&_dsp, &pcm);
		if (ready > 0) {
			const int n = ready < want - got ? ready : want - got;
			short* to = out + size_t(got) * size_t(channels);
			for (int s = 0; s < n; ++s)
				for (int c = 0; c < channels; ++c)
					*to++ = c < own ? to_short(pcm[c][s]) : 0;
			vorbis_synthesis_read(&_dsp, n);
			got += n;
			continue;
		}
		if (step())
			continue;
		if (_at >= _len)
			break;
		const uint32_t n = _len - _at < MEMORY_PIECE ? _len - _at : MEMORY_PIECE;
		push(_data + _at, n);
		_at += n;
	}
	return got;
}

void LibvorbisDecoder::seek_start()
{
	flush_pushdata();
	_at = _audio_start;
}

bool LibvorbisDecoder::decode_packet()
{
	ogg_packet packet;
	const int p = ogg_stream_packetout(&_stream, &packet);
	if (p > 0 && vorbis_synthesis(&_block, &packet) == 0)
		vorbis_synthesis_blockin(&_dsp, &_block);
	// A gap where pages were lost (p < 0): decoding goes on after it.
	return p != 0;
}

int LibvorbisDecoder::decode_frame_pushdata(const unsigned char* data, int len, int* channels, float*** output,
                                            int* samples)
{
	*samples = 0;
	if (!_synthesis)
		return 0;
	if (!data || len < 0)
		len = 0;
	int consumed = 0;
	for (;;) {
		float** pcm = nullptr;
		const int ready = vorbis_synthesis_pcmout(&_dsp, &pcm);
		if (ready > 0) {
			vorbis_synthesis_read(&_dsp, ready);
			*channels = _info.channels;
			*output = pcm;
			*samples = ready;
			return consumed;
		}
		if (decode_packet())
			continue;
		// Every packet of the page taken in last is decoded: the caller may
		// drop its bytes now, and not before, or it would stop calling while
		// the page still holds frames.
		consumed += int(_page_taken < uint32_t(len) ? _page_taken : uint32_t(len));
		_page_taken = 0;
		const uint32_t left = uint32_t(len - consumed);
		if (left == 0)
			return consumed;
		ogg_sync_reset(&_sync);
		push(data + consumed, left < MAX_PAGE ? left : MAX_PAGE);
		ogg_page page;
		const long n = ogg_sync_pageseek(&_sync, &page);
		if (n == 0) {
			// Not a whole page yet: the caller brings more.
			ogg_sync_reset(&_sync);
			return consumed;
		}
		if (n < 0) {
			// Bytes that are no page (or a page that fails its check).
			consumed += int(-n);
			continue;
		}
		// A page of another logical stream holds nothing of this one.
		ogg_stream_pagein(&_stream, &page);
		ogg_sync_reset(&_sync);
		_page_taken = uint32_t(n);
	}
}

void LibvorbisDecoder::flush_pushdata()
{
	_page_taken = 0;
	ogg_sync_reset(&_sync);
	ogg_stream_reset(&_stream);
	if (_synthesis)
		vorbis_synthesis_restart(&_dsp);
}

}  // namespace kelvaron
