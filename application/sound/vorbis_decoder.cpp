/*
 * Decodes Vorbis held in memory into 16-bit PCM chunks on job workers. VorbisDecoder opens the
 * stream in one job and can decode a chunk directly or fill in a job that does; both ways run
 * get_next_chunk_static. VorbisPingPongDecoder keeps one decode job running ahead and rotates
 * three chunk buffers. Jobs write through pointers into these objects, so the results may be read,
 * and the objects destroyed, only after waiting for the job.
 */
#include "application/sound/vorbis_decoder.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"

#include <cstring>

namespace kelvaron {

namespace vorbis_decoder_internal {

// Stands for "no job running", which the ping-pong decoder tests before it waits or starts.
constexpr uint32_t NO_TASK_ID = 0xFFFFFFFFu;
constexpr uint32_t HEADER_BYTES = sizeof(SoundResource);

// Slot numbers shared by the code that fills a job and the kernel that reads it. The type set for
// a slot and the type read from it must agree, hence the casts where the constants are set.
struct InitVorbisArg {
	enum Enum { VORBIS = 0, DATA = 1, LEN = 2, ALLOCATOR = 3 };
};

struct GetNextChunkArg {
	enum Enum { VORBIS = 0, FORMAT = 1, CHUNK_SAMPLES = 2, LOOP = 3, CHUNK = 4, RESULT = 5, ERROR = 6 };
};

void init_vorbis_kernel(KernelWorkload wl)
{
	FpuUnsafeScope fpu;
	KV_ASSERT(wl.count() == 1, "");
	auto* opened = wl.constant<VorbisBuffer*>(InitVorbisArg::VORBIS);
	const auto* data = wl.constant<const unsigned char*>(InitVorbisArg::DATA);
	const uint32_t len = wl.constant<uint32_t>(InitVorbisArg::LEN);
	Allocator* allocator = wl.constant<Allocator*>(InitVorbisArg::ALLOCATOR);
	*opened = vorbis_memory::open_memory(data, len, *allocator);
	// If the open fails and execution goes on, get_next_chunk_static finds the buffer not open and
	// returns false, which ends the stream without an error code.
	KV_ASSERT_TEXT(vorbis_memory::is_open(*opened), "*vorbis", "");
}

// A stream that yields nothing ends, looping or not, when stb_vorbis found it
// broken: a loop would only find the same fault again. A loop whose start
// yields nothing either ends too, rather than seek without end.
bool get_next_chunk_static(VorbisBuffer* vorbis, const WaveFormat* format, uint32_t chunk_samples, const bool* loop,
                           SoundResource* chunk, int* error)
{
	Profile profile("VorbisDecoder::get_next_chunk");
	FpuUnsafeScope fpu;
	// The chunk buffers are allocated without being initialised, so format and offset are written
	// on each call. Size and sample count are set only on success; after a false return the chunk
	// must not be used.
	chunk->format = *format;
	chunk->header.offset = HEADER_BYTES;
	*error = 0;
	if (!vorbis_memory::is_open(*vorbis))
		return false;
	const int channels = format->num_channels;
	short* output = reinterpret_cast<short*>(reinterpret_cast<char*>(chunk) + HEADER_BYTES);
	// Counts 16-bit values over all channels, not frames: 24000 samples in stereo are 48000
	// values.
	const int values = int(chunk_samples) * channels;
	// Only what this chunk finds counts (the library keeps its last error).
	vorbis_memory::get_error(*vorbis);
	int samples = vorbis_memory::get_samples_short_interleaved(*vorbis, channels, output, values);
	if (samples == 0)
		*error = vorbis_memory::get_error(*vorbis);
	// Reached when the previous chunk used up the stream exactly or came out short. The restart
	// fills a chunk of its own; the short one is not topped up from the start.
	if (samples == 0 && *error == 0 && *loop) {
		vorbis_memory::seek_start(*vorbis);
		samples = vorbis_memory::get_samples_short_interleaved(*vorbis, channels, output, values);
		if (samples == 0)
			*error = vorbis_memory::get_error(*vorbis);
	}
	if (samples <= 0)
		return false;
	// The decoder returns samples per channel: 24000 x 2 bytes x 2 channels = 96000 bytes.
	chunk->header.size = uint32_t(samples) * 2u * uint32_t(channels);
	chunk->header.num_samples = uint32_t(samples);
	return true;
}

void get_next_chunk_kernel(KernelWorkload wl)
{
	KV_ASSERT(wl.count() == 1, "");
	bool* result = wl.constant<bool*>(GetNextChunkArg::RESULT);
	*result = get_next_chunk_static(wl.constant<VorbisBuffer*>(GetNextChunkArg::VORBIS),
	                                wl.constant<const WaveFormat*>(GetNextChunkArg::FORMAT),
	                                wl.constant<uint32_t>(GetNextChunkArg::CHUNK_SAMPLES),
	                                wl.constant<const bool*>(GetNextChunkArg::LOOP),
	                                wl.constant<SoundResource*>(GetNextChunkArg::CHUNK),
	                                wl.constant<int*>(GetNextChunkArg::ERROR));
}

}  // namespace vorbis_decoder_internal

using namespace vorbis_decoder_internal;

// --- VorbisDecoder ---------------------------------------------------------------

VorbisDecoder::VorbisDecoder(JobManager& job_manager, const SoundResource& vorbis_resource, float chunk_length,
                             bool loop)
    : _job_manager(job_manager), _vorbis_resource(vorbis_resource),
      _allocator("vorbis_decoder", memory_globals::default_allocator(), true), _loop(loop), _state(State::BOOT),
      _init_task(NO_TASK_ID), _init_job("init_vorbis_kernel")
{
	Profile profile("VorbisDecoder::VorbisDecoder");
	KV_ASSERT_TEXT(reinterpret_cast<uintptr_t>(&vorbis_resource) % 4 == 0, "(uintptr_t)&vorbis_resource % 4 == 0", "");
	KV_ASSERT(vorbis_resource.format.format_tag == WAVE_FORMAT_VORBIS, "");
	_format = sound_resource::decoded_vorbis_format(vorbis_resource.format);
	// The fraction is cut off: 0.25 s at 11025 Hz is 2756 samples.
	_chunk_samples = uint32_t(chunk_length * float(_format.samples_per_second));
}

VorbisDecoder::~VorbisDecoder()
{
	// Takes at most two calls: one starts the open if it was never started, the next waits for it.
	// The job writes _vorbis and uses _allocator, so neither may go while it runs.
	while (!ready()) {
	}
	vorbis_memory::close(_vorbis, _allocator);
}

bool VorbisDecoder::ready()
{
	switch (_state) {
	case State::BOOT: {
		_init_job.set_kernel(&init_vorbis_kernel);
		_init_job.set_count(1);
		_init_job.set_inline_constant(InitVorbisArg::VORBIS, &_vorbis);
		// The worker reads the compressed data in place, so the resource must stay in memory for
		// as long as the decoder exists.
		_init_job.set_inline_constant(InitVorbisArg::DATA,
		                              reinterpret_cast<const unsigned char*>(&_vorbis_resource) +
		                                  _vorbis_resource.header.offset);
		_init_job.set_inline_constant(InitVorbisArg::LEN, _vorbis_resource.header.size);
		_init_job.set_inline_constant(InitVorbisArg::ALLOCATOR, static_cast<Allocator*>(&_allocator));
		_init_task = _job_manager.run_job(_init_job, default_slice_settings());
		_state = State::INITING;
		return false;
	}
	case State::INITING:
		// Blocks if the job is still running. Callers that leave an update between the two calls
		// give it time to finish.
		_job_manager.wait(_init_task);
		_init_task = NO_TASK_ID;
		_state = State::READY;
		return true;
	default: return true;
	}
}

// 24000 stereo samples need 24000 x 2 x 2 + 68 = 96068 bytes. Depends on format and chunk length
// alone, so it can be used before the stream is open.
uint32_t VorbisDecoder::chunk_size() const { return _chunk_samples * 2u * _format.num_channels + HEADER_BYTES; }

bool VorbisDecoder::get_next_chunk(SoundResource* chunk, int* error)
{
	// Uses the same decoder state as the job version, so it must not run while such a job does,
	// and ready() must have returned true before.
	return get_next_chunk_static(&_vorbis, &_format, _chunk_samples, &_loop, chunk, error);
}

void VorbisDecoder::get_next_chunk_async(Job& job, SoundResource* chunk, bool* res, int* error)
{
	// The job holds pointers to the decoder's members and to the caller's chunk, result and error,
	// which must all stay in place until the job has been waited for.
	job.set_kernel(&get_next_chunk_kernel);
	job.set_count(1);
	job.set_inline_constant(GetNextChunkArg::VORBIS, &_vorbis);
	job.set_inline_constant(GetNextChunkArg::FORMAT, static_cast<const WaveFormat*>(&_format));
	job.set_inline_constant(GetNextChunkArg::CHUNK_SAMPLES, _chunk_samples);
	job.set_inline_constant(GetNextChunkArg::LOOP, static_cast<const bool*>(&_loop));
	job.set_inline_constant(GetNextChunkArg::CHUNK, chunk);
	job.set_inline_constant(GetNextChunkArg::RESULT, res);
	job.set_inline_constant(GetNextChunkArg::ERROR, error);
}

// --- VorbisPingPongDecoder ---------------------------------------------------------

VorbisPingPongDecoder::VorbisPingPongDecoder(JobManager& job_manager, const SoundResource& vorbis_resource,
                                             float chunk_length, bool loop, Allocator& allocator)
    : _job_manager(job_manager), _decoder(job_manager, vorbis_resource, chunk_length, loop), _allocator(allocator),
      _job("vorbis_ping_pong_decoder_job"), _current_chunk(0), _get_task(NO_TASK_ID), _get_result(false),
      _get_error(0), _finished(false)
{
	for (SoundResource*& c : _chunks)
		c = static_cast<SoundResource*>(_allocator.allocate(_decoder.chunk_size(), 4));
}

VorbisPingPongDecoder::~VorbisPingPongDecoder()
{
	// A running job still writes to a chunk and to the result members. The decoder member is
	// destroyed after this body, when no job uses it any more.
	if (_get_task != NO_TASK_ID)
		_job_manager.wait(_get_task);
	for (SoundResource* c : _chunks)
		_allocator.deallocate(c);
}

void VorbisPingPongDecoder::start_async()
{
	// While chunk 2 is handed out the job fills 0, and chunk 1 may still be playing. Chunk 1 is
	// written again only once 0 has been handed out.
	_current_chunk = (_current_chunk + 1) % 3;
	_decoder.get_next_chunk_async(_job, _chunks[_current_chunk], &_get_result, &_get_error);
	_get_task = _job_manager.run_job(_job, default_slice_settings());
}

SoundResource* VorbisPingPongDecoder::finish_async()
{
	// Waits until the decode is done, so a slow job holds up the caller. The result and error are
	// valid only from here on.
	_job_manager.wait(_get_task);
	_get_task = NO_TASK_ID;
	if (_get_error != 0)
		logging::warning("VorbisDecoder", "The Vorbis stream of sound \"%.32s\" is broken (decoder error %d); it ends here.",
		                 _decoder.debug_name(), _get_error);
	return _get_result ? _chunks[_current_chunk] : nullptr;
}

GetNextChunkResult VorbisPingPongDecoder::get_next_chunk()
{
	GetNextChunkResult result;
	if (_finished) {
		result.is_finished = true;
		return result;
	}
	// The first call starts the open, the second waits for it and starts decoding, and the third
	// is the first to return data.
	if (_get_task == NO_TASK_ID) {
		if (_decoder.ready())
			start_async();
		return result;
	}
	SoundResource* chunk = finish_async();
	result.data = chunk;
	// The end comes in a result of its own with null data, after the last chunk was handed out by
	// an earlier call.
	result.is_finished = chunk == nullptr;
	_finished = result.is_finished;
	// Started only after the finished chunk was collected, because the job object, result and
	// error are reused for the next decode.
	if (!_finished)
		start_async();
	return result;
}

}  // namespace kelvaron
