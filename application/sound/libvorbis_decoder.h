#pragma once
// libvorbis's decoder, for the Vorbis streams that stb_vorbis decodes wrongly
// (vorbis_memory.h tells them apart), behind the calls the sound decoders
// make of stb_vorbis. It takes a stream's bytes as they come, a page at a
// time, as stb_vorbis's push mode does, and decodes a packet at a time; a
// stream held whole in memory is read piece by piece. Packets it cannot decode
// and bytes that are no page are skipped, as a player skips them: it reports
// no decoding errors.
//
// libvorbis and libogg take no allocator: what they keep comes from the C
// library's heap.

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>

namespace kelvaron {

class LibvorbisDecoder {
public:
	LibvorbisDecoder();
	~LibvorbisDecoder();

	// Reads the three header packets from the pages at the start of `data`;
	// *consumed is how many bytes the pages that held them took. False when
	// they are not all there or libvorbis refuses them.
	bool open(const unsigned char* data, uint32_t len, int* consumed);
	int channels() const { return _info.channels; }

	// A stream held whole in memory, from its first byte; open() has read its
	// headers from the first `audio_start` bytes. The bytes must outlive the
	// decoder.
	void set_memory(const unsigned char* data, uint32_t len, uint32_t audio_start);
	// Decodes up to values / channels frames of the memory stream as
	// interleaved 16-bit values (rounded to the nearest, clamped), `channels`
	// a frame: the stream's own, then silence for any it lacks. The frames
	// written; 0 at the end.
	int get_samples_short_interleaved(int channels, short* out, int values);
	// The memory stream starts again at its first audio page.
	void seek_start();

	// Decodes the next frame of the stream whose bytes not taken yet start
	// `data`, as stb_vorbis's push mode: the bytes taken (a page's once all
	// its frames are out, or bytes that are no page). A frame in *output (one
	// array of *samples floats for each of *channels channels, valid until
	// the next call); *samples 0 when there is none: with nothing taken, the
	// decoder needs more bytes.
	int decode_frame_pushdata(const unsigned char* data, int len, int* channels, float*** output, int* samples);
	// Forgets the bytes pushed in and the overlap of the last frame: decoding
	// goes on at the next page pushed, as after a jump in the stream.
	void flush_pushdata();

	LibvorbisDecoder(const LibvorbisDecoder&) = delete;
	LibvorbisDecoder& operator=(const LibvorbisDecoder&) = delete;

private:
	// One step of progress on what was pushed in: a packet decoded or
	// skipped, a page taken or bytes skipped. False when nothing is left to
	// take without more bytes.
	bool step();
	// Decodes the next packet of the pages taken in: false when there is none.
	bool decode_packet();
	void push(const unsigned char* data, uint32_t len);

	ogg_sync_state _sync;
	ogg_stream_state _stream;
	vorbis_info _info;
	vorbis_comment _comment;
	vorbis_dsp_state _dsp;
	vorbis_block _block;
	bool _synthesis;
	const unsigned char* _data;
	uint32_t _len;
	uint32_t _at;
	uint32_t _audio_start;
	// Bytes at the start of what the caller pushes that are in the stream
	// state already and not yet reported taken.
	uint32_t _page_taken;
};

}  // namespace kelvaron
