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

#include <cstdint>

struct stb_vorbis;

namespace kelvaron {

class Allocator;

struct VorbisBuffer {
	stb_vorbis* vorbis = nullptr;
	void* buffer = nullptr;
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
void close(VorbisBuffer& v, Allocator& allocator);

}  // namespace vorbis_memory

}  // namespace kelvaron
