#pragma once
// Vorbis sounds held whole in memory, decoded while they play into chunks of
// 16-bit PCM, a chunk ahead of the voice, in jobs on the pool workers.
//
// Memory: the open job opens stb_vorbis in a buffer of its own, from the
// "vorbis_decoder" trace allocator, that holds everything the decoder keeps
// and the scratch memory of each decode (vorbis_memory.h says how the size is
// found). The streams stb_vorbis decodes wrongly are decoded by libvorbis,
// which keeps its state on the C library's heap.

#include "application/sound/sound_resource.h"
#include "application/sound/stream_source.h"
#include "application/sound/vorbis_memory.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/job.h"

#include <cstdint>

namespace kelvaron {

class JobManager;

class VorbisDecoder {
public:
	struct State {
		enum Enum { BOOT = 0, INITING = 1, READY = 2 };
	};

	// The resource must be Vorbis and 4-byte aligned (assertions).
	VorbisDecoder(JobManager& job_manager, const SoundResource& vorbis_resource, float chunk_length, bool loop);
	// Drives the open to its end when it is still pending, then closes.
	~VorbisDecoder();

	// The first call starts the open job; the next waits for it. True once open.
	bool ready();
	// Bytes a chunk needs: header and chunk_samples x channels 16-bit values.
	uint32_t chunk_size() const;
	const WaveFormat& format() const { return _format; }
	uint32_t chunk_samples() const { return _chunk_samples; }
	// The sound's name for logs (up to 32 characters, maybe unterminated).
	const char* debug_name() const { return _vorbis_resource.header.sound_data.debug_name; }
	// Decodes one chunk on the calling thread; false when nothing was left, or
	// when the stream broke (its stb_vorbis error code in *error, else 0).
	bool get_next_chunk(SoundResource* chunk, int* error);
	// Fills the job so that running it decodes one chunk into `chunk` and
	// stores the success in *res and the error code in *error.
	void get_next_chunk_async(Job& job, SoundResource* chunk, bool* res, int* error);

	VorbisDecoder(const VorbisDecoder&) = delete;
	VorbisDecoder& operator=(const VorbisDecoder&) = delete;

private:
	JobManager& _job_manager;
	const SoundResource& _vorbis_resource;
	TraceAllocator _allocator;
	VorbisBuffer _vorbis;
	WaveFormat _format;
	uint32_t _chunk_samples;
	bool _loop;
	State::Enum _state;
	uint32_t _init_task;
	Job _init_job;
};

// A VorbisDecoder with three chunk buffers: each get_next_chunk collects the
// chunk decoded in the background since the last call and starts the next.
// A stream that breaks while it plays ends with a warning, looping or not.
class VorbisPingPongDecoder : public StreamSource {
public:
	VorbisPingPongDecoder(JobManager& job_manager, const SoundResource& vorbis_resource, float chunk_length,
	                      bool loop, Allocator& allocator);
	// Waits for a running decode job, frees the chunks, then the decoder goes.
	~VorbisPingPongDecoder() override;

	GetNextChunkResult get_next_chunk() override;
	bool is_vorbis_stream() override { return true; }
	const WaveFormat& format() const { return _decoder.format(); }
	uint32_t chunk_size() const { return _decoder.chunk_size(); }

	void start_async();
	SoundResource* finish_async();

private:
	JobManager& _job_manager;
	VorbisDecoder _decoder;
	Allocator& _allocator;
	Job _job;
	SoundResource* _chunks[3];
	uint32_t _current_chunk;
	uint32_t _get_task;
	bool _get_result;
	int _get_error;
	// A collected chunk was null: the stream has ended and no job runs again.
	bool _finished;
};

}  // namespace kelvaron
