#pragma once
// A streamed Vorbis bank item decoded while it plays: its Ogg stream starts in
// the resident blob and goes on in the bank's stream data, which the decode
// jobs read in 32768-byte pieces and push into the decoder. Each get_next_chunk
// collects what the job since the last call decoded and starts the next one;
// a chunk is handed out once it is full (or the stream has ended). The jobs
// never wait for the disk: a read that is not there yet leaves the chunk to
// the next job.
//
// Memory: stb_vorbis runs in a buffer of its own from the process's default
// allocator (vorbis_memory.h; libvorbis, for the streams stb_vorbis decodes
// wrongly, on the C library's heap); the chunks, the file objects and the Ogg
// bytes read and not yet decoded come from the allocator given.

#include "application/sound/sound_resource.h"
#include "application/sound/stream_source.h"
#include "application/sound/vorbis_memory.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/memory/align_allocator.h"
#include "foundation/thread/job.h"

#include <cstdint>

namespace kelvaron {

class FutureInputArchive;
class InputArchive;
class JobManager;
class ResourceManager;

class VorbisPingPongStreamDecoder : public StreamSource {
public:
	struct State {
		enum Enum { BOOT = 0, INITING = 1, READY = 2 };
	};
	struct GetMoreDataResult {
		// DECODE_ERROR: stb_vorbis found the stream broken.
		enum Enum { NORMAL = 0, END_OF_FILE = 1, WAITING_FOR_IO = 2, DECODE_ERROR = 3 };
	};

	// The resident blob must be Vorbis (an assertion) and hold the stream's
	// header packets (the open job asserts when it cannot open from them).
	VorbisPingPongStreamDecoder(JobManager& job_manager, ResourceManager& resource_manager,
	                            const SoundResource& resident, unsigned resident_size, IdString64 bank_name,
	                            unsigned stream_offset, unsigned stream_size, float chunk_length, bool loop,
	                            Allocator& allocator);
	// Waits for a running decode job, then for the open job (starting it when
	// it never ran), closes the decoder and cancels or closes the file.
	~VorbisPingPongStreamDecoder() override;

	// Nothing before the decoder and the file are open; then a full chunk
	// when the job since the last call filled one; the last chunk (if it holds
	// anything) with the finished flag.
	GetNextChunkResult get_next_chunk() override;
	bool is_vorbis_stream() override { return true; }
	bool is_disk_stream() override { return true; }

	// The first call starts the open job; a later one waits for it, then
	// answers whether the streamed part is open as well.
	bool stream_is_ready();
	const WaveFormat& format() const { return _format; }
	// Bytes of a full chunk, its 68-byte header included.
	uint32_t chunk_size() const { return _chunk_size; }

	// The job's work: fills the current chunk until it is full, the stream
	// ends or a read would wait.
	void get_next_chunk_kernel();
	GetMoreDataResult::Enum get_more_data(Array<char>& chunk);

	// Writes num_samples frames of the channels' floats as interleaved 16-bit
	// values (rounded to the nearest, clamped) and returns the end.
	static short* interleave_data(int num_channels, float** source, short* dest, int num_samples);

	VorbisPingPongStreamDecoder(const VorbisPingPongStreamDecoder&) = delete;
	VorbisPingPongStreamDecoder& operator=(const VorbisPingPongStreamDecoder&) = delete;

private:
	// Appends the resident blob's data (the start of the Ogg stream).
	void append_resident();

	JobManager& _job_manager;
	Job _job;
	uint32_t _task;
	bool _job_submit_chunk;
	bool _job_is_finished;
	// stb_vorbis's error code when the job ended the stream on a fault.
	int _job_error;
	// Frames decoded since the stream last started from its beginning: a
	// looping stream that yields none in a whole pass ends.
	uint64_t _samples_this_pass;
	Allocator& _allocator;
	AlignAllocator _file_buffer_allocator;
	WaveFormat _format;
	Array<char> _file_buffer;
	Array<char>* _chunks[3];
	uint32_t _current_chunk;
	VorbisBuffer _vorbis;
	FutureInputArchive* _future_file;
	InputArchive* _file;
	// The streamed part could not be opened: the stream ends.
	bool _failed;
	bool _finished;
	uint32_t _chunk_size;
	bool _loop;
	const SoundResource& _resident;
	State::Enum _state;
	uint32_t _init_task;
	Job _init_job;
};

}  // namespace kelvaron
