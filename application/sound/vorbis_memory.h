#pragma once
// stb_vorbis decoders that keep every byte of their memory in one buffer from
// an engine allocator.
//
// The decoders want two allocators, one for what lives as long as the
// decoder and one for the scratch memory of a call; stb_vorbis takes either
// the C library's allocation or one fixed buffer, from whose start it places
// what it keeps and from whose end it takes (and gives back) the scratch of
// each call. It cannot say how large that buffer must be before a successful
// open. So an open is made twice: a probe in a generous buffer (grown while
// the library runs out of room) reads the sizes the stream needs (set-up,
// set-up scratch and per-call scratch, `stb_vorbis_get_info`) and is closed
// again; the real open then runs in a buffer of that size. Both buffers come
// from the allocator given (the library's own allocation is never used: it
// leaks when an open fails half way). Everything the decoder keeps is in the
// second buffer, and so is every call's scratch. Before either open the
// header packets are read here for what stb_vorbis would trust or read with
// an overflow (lengths past their packet, codebooks it cannot decode
// safely): such a stream is not opened.
//
// stb_vorbis reads an interleaved residue of more than two channels only as
// far as it would reach for two: past that its channels come out silent (the
// front channels of a 5.1 stream, which share one such residue, play far too
// quiet, in bursts). A stream whose setup header holds a residue that reaches
// further is decoded by libvorbis instead (libvorbis_decoder.h), behind the
// same calls; every other stream by stb_vorbis.

#include <cstdint>

struct stb_vorbis;

namespace kelvaron {

class Allocator;
class LibvorbisDecoder;

// An open decoder: stb_vorbis in its buffer, or libvorbis; neither when the
// stream could not be opened.
struct VorbisBuffer {
	stb_vorbis* vorbis = nullptr;
	void* buffer = nullptr;
	LibvorbisDecoder* libvorbis = nullptr;
};

namespace vorbis_memory {

// A stream held whole in memory; no decoder (null) when stb_vorbis cannot open
// it.
VorbisBuffer open_memory(const unsigned char* data, uint32_t len, Allocator& allocator);
// The start of a stream whose data is pushed in later: `data` must hold its
// header packets; *consumed is how many bytes of it they took. No decoder
// (null) when stb_vorbis cannot open it from these bytes.
VorbisBuffer open_pushdata(const unsigned char* data, uint32_t len, int* consumed, Allocator& allocator);
// Closes the decoder and frees its buffer; nothing for one never opened.
// `allocator` is the one it was opened with.
void close(VorbisBuffer& v, Allocator& allocator);

bool is_open(const VorbisBuffer& v);

// What the decoders ask of an open decoder, as stb_vorbis's functions of the
// same names answer; the libvorbis decoder reports no errors (it skips what
// it cannot decode).
int get_samples_short_interleaved(VorbisBuffer& v, int channels, short* out, int values);
void seek_start(VorbisBuffer& v);
// The last error (stb_vorbis's codes) and no error from now on.
int get_error(VorbisBuffer& v);
int decode_frame_pushdata(VorbisBuffer& v, const unsigned char* data, int len, int* channels, float*** output,
                          int* samples);
void flush_pushdata(VorbisBuffer& v);

}  // namespace vorbis_memory

}  // namespace kelvaron
