// Ogg Vorbis data from outside, as the decoders open and decode it: the input
// is either the stream itself or, with its first byte odd, edits of a stream
// from our writer (a stereo one, or with the first byte's second bit set a
// 5.1 one, which libvorbis decodes). It is opened whole from memory and
// decoded to its end, and opened for pushed data from a start whose length
// the input picks, then fed the rest frame by frame and interleaved as the
// stream decoder does.

#include "application/sound/vorbis_memory.h"
#include "application/sound/vorbis_stream_decoder.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/ogg_vorbis_writer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

// Made once: encoding is slow.
const std::vector<uint8_t>& written_stream()
{
	static const std::vector<uint8_t> stream = datagen::small_noisy_stereo_ogg_vorbis();
	return stream;
}

const std::vector<uint8_t>& written_surround_stream()
{
	static const std::vector<uint8_t> stream = [] {
		std::vector<float> pcm(6 * 3000);
		uint32_t noise = 11;
		for (size_t i = 0; i < pcm.size(); ++i) {
			noise = noise * 1664525u + 1013904223u;
			pcm[i] = 0.4f * float(std::sin(double(i / 6) * 0.05 * double(1 + i % 6))) +
			         float(noise >> 8) / float(1 << 24) * 0.1f - 0.05f;
		}
		return datagen::ogg_vorbis(pcm, 6, 48000, 0.4f, 512);
	}();
	return stream;
}

// Bounds the work a hostile stream can ask for.
constexpr int MAX_CALLS = 4096;

void decode_from_memory(const std::vector<uint8_t>& bytes, Allocator& a)
{
	VorbisBuffer v = vorbis_memory::open_memory(bytes.data(), uint32_t(bytes.size()), a);
	if (!vorbis_memory::is_open(v))
		return;
	short out[4096];
	for (int call = 0; call < MAX_CALLS; ++call)
		if (vorbis_memory::get_samples_short_interleaved(v, 2, out, 4096) <= 0)
			break;
	vorbis_memory::get_error(v);
	vorbis_memory::seek_start(v);
	vorbis_memory::get_samples_short_interleaved(v, 2, out, 4096);
	vorbis_memory::close(v, a);
}

void decode_pushed(const std::vector<uint8_t>& bytes, size_t start, Allocator& a)
{
	int consumed = 0;
	VorbisBuffer v = vorbis_memory::open_pushdata(bytes.data(), uint32_t(start), &consumed, a);
	if (!vorbis_memory::is_open(v))
		return;
	size_t at = size_t(consumed);
	// What the decoder has not taken yet, with the next piece appended, as the
	// stream decoder keeps it.
	std::vector<uint8_t> pending;
	short out[8 * 4096];
	bool looped = false;
	for (int call = 0; call < MAX_CALLS; ++call) {
		int channels = 0, samples = 0, used = 0;
		float** output = nullptr;
		if (!pending.empty())
			used = vorbis_memory::decode_frame_pushdata(v, pending.data(), int(pending.size()), &channels, &output,
			                                            &samples);
		if (used > 0)
			pending.erase(pending.begin(), pending.begin() + used);
		if (samples > 0 && channels > 0 && channels <= 8 && samples <= 4096)
			VorbisPingPongStreamDecoder::interleave_data(channels, output, out, samples);
		if (used == 0 && samples == 0) {
			// Once through, the stream starts again from its first page, as a
			// looping stream decoder pushes it.
			if (at >= bytes.size() && looped)
				break;
			if (at >= bytes.size()) {
				vorbis_memory::flush_pushdata(v);
				pending.clear();
				at = 0;
				looped = true;
			}
			const size_t n = bytes.size() - at < 1024 ? bytes.size() - at : 1024;
			pending.insert(pending.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
			at += n;
		}
	}
	vorbis_memory::close(v, a);
}

}  // namespace

// libvorbisenc's 5.1 set-up allocates a residue twice and frees one: the
// writer's leak, not the decoders'.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_encode_setup_init\n"; }

// Edits of the written stream once decoded with an int overflow: a codebook
// of a few entries given a 31-bit codeword; samples far out of range made
// 16-bit.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	fuzz::write_seeds(*argc, *argv, {{0x41, 0xbd, 0x00, 0xbd}, {0x41, 0x41, 0xf4, 0x99}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	const bool surround = size > 0 && (data[0] & 2) != 0;
	const std::vector<uint8_t> bytes =
	    fuzz::edited_or_raw(data, size, surround ? written_surround_stream() : written_stream());
	if (bytes.empty())
		return 0;
	Allocator& a = memory_globals::default_allocator();
	decode_from_memory(bytes, a);
	const size_t start = 64 + (size > 2 ? (size_t(data[size - 1]) << 8 | data[size - 2]) : 0) % 8192;
	decode_pushed(bytes, start < bytes.size() ? start : bytes.size(), a);
	return 0;
}
