/*
 * Decodes a Vorbis sound in background jobs, turning the bytes held in memory and then those of a
 * bank's sub-stream into chunks of interleaved 16-bit samples. Compressed bytes pass through one
 * buffer: the resident part goes in first, a job opens the decoder on it, and further jobs erase
 * what each frame consumed and append from the file when the decoder needs more. A call for a
 * chunk collects the previous job's work and starts the next job. Job and caller share buffers,
 * decoder and result fields without a lock, so the caller must wait for the job before touching
 * them.
 */
#include "application/sound/vorbis_stream_decoder.h"

#include "application/sound/stb_vorbis_api.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/future_input_archive.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"

#include <cstring>

namespace kelvaron {

namespace vorbis_stream_decoder_internal {

constexpr uint32_t NO_STREAM_TASK = 0xFFFFFFFFu;
constexpr uint32_t CHUNK_HEADER_BYTES = sizeof(SoundResource);
// The pieces the streamed part is read in.
constexpr unsigned FILE_CHUNK_SIZE = 32768;
// Room past a full chunk for the frame that crosses its end: the longest
// frame Vorbis allows (a block of 8192) gives 4096 frames.
constexpr uint32_t CHUNK_EXTRA_FRAMES = 4096;

struct OpenPushDataArg {
	enum Enum { VORBIS = 0, ALLOCATOR = 1, FILE_BUFFER = 2 };
};

// Erases the header bytes the open consumed, so the buffer then starts at what follows them. It
// writes straight into the stream decoder's members through the pointers it is given. Without an
// open decoder the buffer stays whole; decoding then consumes nothing and reports no error.
void open_pushdata_kernel(KernelWorkload wl)
{
	FpuUnsafeScope fpu;
	KV_ASSERT(wl.count() == 1, "");
	auto* vorbis = wl.constant<VorbisBuffer*>(OpenPushDataArg::VORBIS);
	Allocator* allocator = wl.constant<Allocator*>(OpenPushDataArg::ALLOCATOR);
	auto* file_buffer = wl.constant<Array<char>*>(OpenPushDataArg::FILE_BUFFER);
	int consumed = 0;
	*vorbis = vorbis_memory::open_pushdata(reinterpret_cast<const unsigned char*>(file_buffer->begin()),
	                                       file_buffer->size(), &consumed, *allocator);
	KV_ASSERT_TEXT(vorbis_memory::is_open(*vorbis), "*vorbis", "");
	if (vorbis_memory::is_open(*vorbis) && consumed > 0)
		file_buffer->erase(file_buffer->begin(), file_buffer->begin() + consumed);
}

void get_next_chunk_kernel_static(KernelWorkload wl)
{
	KV_ASSERT(wl.count() == 1, "");
	wl.constant<VorbisPingPongStreamDecoder*>(0)->get_next_chunk_kernel();
}

}  // namespace vorbis_stream_decoder_internal

using namespace vorbis_stream_decoder_internal;

VorbisPingPongStreamDecoder::VorbisPingPongStreamDecoder(JobManager& job_manager, ResourceManager& resource_manager,
                                                         const SoundResource& resident, unsigned, IdString64 bank_name,
                                                         unsigned stream_offset, unsigned stream_size,
                                                         float chunk_length, bool loop, Allocator& allocator)
    : _job_manager(job_manager), _job("vorbis_ping_pong_stream_decoder"), _task(NO_STREAM_TASK),
      _job_submit_chunk(false), _job_is_finished(false), _job_error(0), _samples_this_pass(0), _allocator(allocator),
      _file_buffer_allocator("vorbis_ping_pong_stream_file_buffer", allocator, 8, true),
      _file_buffer(_file_buffer_allocator), _chunks(), _current_chunk(0), _future_file(nullptr), _file(nullptr),
      _failed(false), _finished(false), _chunk_size(0), _loop(loop), _resident(resident), _state(State::BOOT),
      _init_task(0), _init_job("stb_vorbis_open_pushdata")
{
	Profile profile("VorbisPingPongStreamDecoder::VorbisPingPongStreamDecoder");
	KV_ASSERT(resident.format.format_tag == WAVE_FORMAT_VORBIS, "");
	// Has to come before the open job starts, since that job reads the stream's headers from
	// _file_buffer.
	append_resident();

	_format = sound_resource::decoded_vorbis_format(resident.format);
	const unsigned channels = _format.num_channels;
	const unsigned rate = _format.samples_per_second;
	SoundResource header;
	memset(&header, 0, sizeof(header));
	// Size and sample count stay zero here; get_next_chunk fills them in once the chunk is
	// decoded.
	header.header.offset = CHUNK_HEADER_BYTES;
	header.format = _format;

	// In bytes, header included: 0.5 s of 44100 Hz stereo gives 22050 * 2 * 2 = 88200 bytes of
	// samples. Filling stops at the first frame that reaches this size, so a chunk may run past
	// it; the reserve below adds 4096 * 2 * 2 = 16384 bytes for that.
	_chunk_size = uint32_t(chunk_length * float(rate)) * 2 * channels + CHUNK_HEADER_BYTES;
	for (Array<char>*& c : _chunks) {
		c = _allocator.make_new<Array<char>>(_allocator);
		c->reserve(_chunk_size + CHUNK_EXTRA_FRAMES * 2 * channels);
		c->resize(CHUNK_HEADER_BYTES);
		memcpy(c->begin(), &header, sizeof(header));
	}
	_future_file = _allocator.make_new<FutureInputArchive>(
	    resource_manager.open_sub_stream(stream_source::bank_type(), bank_name, stream_offset, stream_size));
}

// Both jobs hold pointers into this object, so they must end before anything is freed. A decoder
// that was never asked for a chunk is still in BOOT: the loop then starts the open job with one
// call and waits for it with the next.
VorbisPingPongStreamDecoder::~VorbisPingPongStreamDecoder()
{
	if (_task != NO_STREAM_TASK)
		_job_manager.wait(_task);
	// The open job owns the decoder's fields while it runs.
	while (_state != State::READY)
		stream_is_ready();
	// The open job took this memory from the default allocator, not from _allocator, so it goes
	// back there.
	vorbis_memory::close(_vorbis, memory_globals::default_allocator());
	if (_future_file) {
		_future_file->cancel();
		_allocator.make_delete(_future_file);
	}
	if (_file)
		_allocator.make_delete(_file);
	for (Array<char>* c : _chunks)
		_allocator.make_delete(c);
}

// Appends rather than replaces: when a loop restarts, bytes left over from the previous pass stay
// in front.
void VorbisPingPongStreamDecoder::append_resident()
{
	const char* data = reinterpret_cast<const char*>(&_resident) + _resident.header.offset;
	const unsigned n = _resident.header.size;
	const unsigned at = _file_buffer.size();
	_file_buffer.resize(at + n);
	if (n)
		memcpy(_file_buffer.begin() + at, data, n);
}

// BOOT starts the open job and returns false at once; INITING blocks on that job instead of
// polling it; after that just the file is awaited. A failed file counts as ready too, so that
// get_next_chunk can report the end.
bool VorbisPingPongStreamDecoder::stream_is_ready()
{
	switch (_state) {
	case State::BOOT:
		_init_job.set_kernel(&open_pushdata_kernel);
		_init_job.set_count(1);
		_init_job.set_inline_constant(OpenPushDataArg::VORBIS, &_vorbis);
		_init_job.set_inline_constant(OpenPushDataArg::ALLOCATOR, &memory_globals::default_allocator());
		_init_job.set_inline_constant(OpenPushDataArg::FILE_BUFFER, &_file_buffer);
		_init_task = _job_manager.run_job(_init_job, default_slice_settings());
		_state = State::INITING;
		return false;
	case State::INITING:
		_job_manager.wait(_init_task);
		_init_task = NO_STREAM_TASK;
		_state = State::READY;
		break;
	default: break;
	}
	if (_file || _failed)
		return true;
	return stream_source::take_opened_stream(_future_file, _allocator, FILE_CHUNK_SIZE, "VorbisPingPongStreamDecoder",
	                                         _file, _failed);
}

// A result with neither data nor is_finished means nothing is ready yet and the caller should ask
// again.
GetNextChunkResult VorbisPingPongStreamDecoder::get_next_chunk()
{
	Profile profile("VorbisPingPongStreamDecoder::get_next_chunk()");
	GetNextChunkResult result;
	if (!stream_is_ready())
		return result;
	if (_failed || _finished) {
		result.is_finished = true;
		return result;
	}
	bool submit = false;
	if (_task != NO_STREAM_TASK) {
		_job_manager.wait(_task);
		_task = NO_STREAM_TASK;
		// False when the job ran short of input: the same chunk then stays current and the next
		// job goes on filling it where this one stopped.
		submit = _job_submit_chunk;
		result.is_finished = _job_is_finished;
		if (_job_error != 0)
			logging::warning("VorbisPingPongStreamDecoder",
			                 "The Vorbis stream of sound \"%.32s\" is broken (decoder error %d); it ends here.",
			                 _resident.header.sound_data.debug_name, _job_error);
	}
	if (submit) {
		Array<char>& chunk = *_chunks[_current_chunk];
		SoundResource* header = reinterpret_cast<SoundResource*>(chunk.begin());
		header->header.size = chunk.size() - CHUNK_HEADER_BYTES;
		header->header.num_samples = header->header.size / (_format.bits_per_sample / 8) / _format.num_channels;
		// A last chunk that holds nothing is no chunk: a voice takes no empty
		// block.
		if (header->header.size > 0)
			result.data = header;
		// With three chunks, one handed out stays untouched while the next is filled and handed
		// out: chunk 0 is cleared when chunk 2 is submitted.
		_current_chunk = (_current_chunk + 1) % 3;
		_chunks[_current_chunk]->resize(CHUNK_HEADER_BYTES);
	}
	// The last samples can arrive together with is_finished; later calls return the flag alone and
	// start no job.
	_finished = result.is_finished;
	if (!result.is_finished) {
		_job.set_kernel(&get_next_chunk_kernel_static);
		_job.set_count(1);
		_job.set_inline_constant(0, this);
		_task = _job_manager.run_job(_job, default_slice_settings());
	}
	return result;
}

// Reports through the _job_ fields, which get_next_chunk reads after its wait. At the end of the
// stream or on a decode error _job_submit_chunk stays true, so samples decoded before it are still
// handed out.
void VorbisPingPongStreamDecoder::get_next_chunk_kernel()
{
	FpuUnsafeScope fpu;
	_job_is_finished = false;
	_job_submit_chunk = true;
	_job_error = 0;
	Array<char>& chunk = *_chunks[_current_chunk];
	while (chunk.size() < _chunk_size) {
		const GetMoreDataResult::Enum e = get_more_data(chunk);
		if (e == GetMoreDataResult::END_OF_FILE) {
			// A pass without a sample would only repeat itself.
			if (!_loop || _samples_this_pass == 0) {
				_job_is_finished = true;
				break;
			}
			InputBuffer& buffer = *_file->buffer();
			// Tested before anything is rewound: file, buffer and decoder are unchanged on this
			// exit, so the next job meets END_OF_FILE again and retries.
			if (!buffer.can_flush_without_stalling()) {
				_job_submit_chunk = false;
				break;
			}
			append_resident();
			_file->set_position(0);
			_file->buffer()->flush(0);
			// The bytes now in the buffer do not continue the old ones, so stb_vorbis has to find
			// a page start again. The decoder itself stays open.
			vorbis_memory::flush_pushdata(_vorbis);
			_samples_this_pass = 0;
		} else if (e == GetMoreDataResult::WAITING_FOR_IO) {
			_job_submit_chunk = false;
			break;
		} else if (e == GetMoreDataResult::DECODE_ERROR) {
			_job_is_finished = true;
			break;
		}
	}
}

// Makes one step: decodes a frame or, when the decoder neither consumed nor produced anything,
// reads more input. NORMAL therefore does not promise new samples; the caller just calls again.
VorbisPingPongStreamDecoder::GetMoreDataResult::Enum VorbisPingPongStreamDecoder::get_more_data(Array<char>& chunk)
{
	int num_channels = 0;
	float** output = nullptr;
	int num_samples = 0;
	int consumed = 0;
	// Nothing held is nothing to decode (and no buffer to hand the library).
	if (_file_buffer.size() > 0) {
		// Only what this frame finds counts (the library keeps its last error).
		vorbis_memory::get_error(_vorbis);
		consumed = vorbis_memory::decode_frame_pushdata(_vorbis,
		                                                reinterpret_cast<const unsigned char*>(_file_buffer.begin()),
		                                                int(_file_buffer.size()), &num_channels, &output, &num_samples);
	}
	if (consumed > 0)
		_file_buffer.erase(_file_buffer.begin(), _file_buffer.begin() + consumed);
	// The sum is the buffer's size before the erase (60 left + 40 consumed = 100), so the error is
	// looked at only if the decoder was called.
	if (num_samples == 0 && _file_buffer.size() + unsigned(consumed) > 0) {
		// Needing more data is no fault; anything else stb_vorbis reports is.
		const int error = vorbis_memory::get_error(_vorbis);
		if (error != VORBIS__no_error && error != VORBIS_need_more_data) {
			_job_error = error;
			return GetMoreDataResult::DECODE_ERROR;
		}
	}
	if (consumed == 0 && num_samples == 0) {
		if (_file->position() >= _file->size())
			return GetMoreDataResult::END_OF_FILE;
		InputBuffer& buffer = *_file->buffer();
		const int64_t left = _file->size() - _file->position();
		const unsigned to_read = left < int64_t(buffer.available()) ? unsigned(left) : buffer.available();
		const unsigned at = _file_buffer.size();
		_file_buffer.resize(at + to_read);
		if (to_read)
			_file->read(_file_buffer.begin() + at, to_read);
		// The bytes just read are already in _file_buffer, so leaving here loses none of them.
		if (!buffer.can_flush_without_stalling())
			return GetMoreDataResult::WAITING_FOR_IO;
		buffer.flush(0);
	}
	if (num_samples > 0) {
		const unsigned n = unsigned(num_channels) * 2 * unsigned(num_samples);
		KV_ASSERT_TEXT(chunk.size() + n <= chunk.capacity(), "chunk.size() + size <= chunk.capacity()", "");
		// A frame without room is dropped whole and the chunk stays as it was.
		if (chunk.size() + n > chunk.capacity())
			return GetMoreDataResult::NORMAL;
		const unsigned at = chunk.size();
		chunk.resize(at + n);
		interleave_data(num_channels, output, reinterpret_cast<short*>(chunk.begin() + at), num_samples);
		_samples_this_pass += unsigned(num_samples);
	}
	return GetMoreDataResult::NORMAL;
}

short* VorbisPingPongStreamDecoder::interleave_data(int num_channels, float** source, short* dest, int num_samples)
{
	// 384 + x for |x| < 1 has an exponent that puts the last bit of its
	// mantissa at 2^-15: the low bits of its pattern are x x 32768, rounded.
	for (int s = 0; s < num_samples; ++s) {
		for (int c = 0; c < num_channels; ++c) {
			const float f = source[c][s] + 384.0f;
			int32_t bits;
			memcpy(&bits, &f, 4);
			// For 0.5 the sum 384.5 has the pattern 0x43C04000, which leaves 16384; 1.0 leaves
			// 32768 and is clamped to 32767. The subtraction is done in 64 bits because a sum
			// below zero has a negative pattern, from which it would overflow 32 bits.
			int64_t v = int64_t(bits) - 0x43C00000;
			if (v < -32768)
				v = -32768;
			else if (v > 32767)
				v = 32767;
			*dest++ = short(v);
		}
	}
	return dest;
}

}  // namespace kelvaron
