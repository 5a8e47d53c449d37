// Ogg Vorbis data from outside, as the decoders open and decode it: the input
// is either the stream itself or, with its first byte odd, edits of a stream
// from our writer. It is opened whole from memory and decoded to its end,
// and opened for pushed data from a start whose length the input picks, then
// fed the rest frame by frame and interleaved as the stream decoder does.

#include "application/sound/stb_vorbis_api.h"
#include "application/sound/vorbis_memory.h"
#include "application/sound/vorbis_stream_decoder.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/ogg_vorbis_writer.h"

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

// Bounds the work a hostile stream can ask for.
constexpr int MAX_CALLS = 4096;

void decode_from_memory(const std::vector<uint8_t>& bytes, Allocator& a)
{
	VorbisBuffer v = vorbis_memory::open_memory(bytes.data(), uint32_t(bytes.size()), a);
	if (!v.vorbis)
		return;
	short out[4096];
	for (int call = 0; call < MAX_CALLS; ++call)
		if (stb_vorbis_get_samples_short_interleaved(v.vorbis, 2, out, 4096) <= 0)
			break;
	stb_vorbis_get_error(v.vorbis);
	vorbis_memory::close(v, a);
}

void decode_pushed(const std::vector<uint8_t>& bytes, size_t start, Allocator& a)
{
	int consumed = 0;
	VorbisBuffer v = vorbis_memory::open_pushdata(bytes.data(), uint32_t(start), &consumed, a);
	if (!v.vorbis)
		return;
	size_t at = size_t(consumed);
	// What the decoder has not taken yet, with the next piece appended, as the
	// stream decoder keeps it.
	std::vector<uint8_t> pending;
	short out[8 * 4096];
	for (int call = 0; call < MAX_CALLS; ++call) {
		int channels = 0, samples = 0, used = 0;
		float** output = nullptr;
		if (!pending.empty())
			used = stb_vorbis_decode_frame_pushdata(v.vorbis, pending.data(), int(pending.size()), &channels, &output,
			                                        &samples);
		if (used > 0)
			pending.erase(pending.begin(), pending.begin() + used);
		if (samples > 0 && channels > 0 && channels <= 8 && samples <= 4096)
			VorbisPingPongStreamDecoder::interleave_data(channels, output, out, samples);
		if (used == 0 && samples == 0) {
			if (at >= bytes.size())
				break;
			const size_t n = bytes.size() - at < 1024 ? bytes.size() - at : 1024;
			pending.insert(pending.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
			at += n;
		}
	}
	vorbis_memory::close(v, a);
}

}  // namespace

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
	const std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, written_stream());
	if (bytes.empty())
		return 0;
	Allocator& a = memory_globals::default_allocator();
	decode_from_memory(bytes, a);
	const size_t start = 64 + (size > 2 ? (size_t(data[size - 1]) << 8 | data[size - 2]) : 0) % 8192;
	decode_pushed(bytes, start < bytes.size() ? start : bytes.size(), a);
	return 0;
}
