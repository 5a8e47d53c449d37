#pragma once
// Vorbis sounds held whole in memory, decoded while they play into chunks of
// 16-bit PCM, a chunk ahead of the voice, in jobs on the pool workers.
//
// Memory: stb_vorbis takes its memory from one buffer given at open, with no
// way to know the size before a successful open. The open job therefore opens
// the stream once with the library's own allocation to read the sizes it needs
// (set-up, set-up scratch and per-call scratch), closes it, and opens it again
// in a buffer of that size from the "vorbis_decoder" trace allocator: all the
// memory the decoder keeps comes from there, and the scratch memory of each
// decode from the end of the same buffer.

#include "application/sound/sound_resource.h"
#include "application/sound/stream_source.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/job.h"

#include <cstdint>

struct stb_vorbis;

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
	// Decodes one chunk on the calling thread; false when nothing was left.
	bool get_next_chunk(SoundResource* chunk);
	// Fills the job so that running it decodes one chunk into `chunk` and
	// stores the success in *res.
	void get_next_chunk_async(Job& job, SoundResource* chunk, bool* res);

	VorbisDecoder(const VorbisDecoder&) = delete;
	VorbisDecoder& operator=(const VorbisDecoder&) = delete;

	// What the open job fills: the decoder and the buffer it lives in.
	struct Opened {
		stb_vorbis* vorbis = nullptr;
		void* buffer = nullptr;
	};

private:
	JobManager& _job_manager;
	const SoundResource& _vorbis_resource;
	TraceAllocator _allocator;
	Opened _vorbis;
	WaveFormat _format;
	uint32_t _chunk_samples;
	bool _loop;
	State::Enum _state;
	uint32_t _init_task;
	Job _init_job;
};

// A VorbisDecoder with three chunk buffers: each get_next_chunk collects the
// chunk decoded in the background since the last call and starts the next.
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
};

}  // namespace kelvaron
