#pragma once
// Sources that hand a voice its sound data piece by piece: each chunk is a
// sound resource in memory (the 68-byte header, then PCM), owned by the source
// and reused in rotation, so a chunk stays valid while the voice plays it and
// a few chunks after. The owner of a streamed voice asks for the next chunk
// whenever the voice holds few queued buffers.

#include "application/sound/sound_resource.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/raw_ring_buffer.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class FutureInputArchive;
class InputArchive;
class ResourceManager;

// A chunk (data set, not finished); nothing ready yet (null, not finished: ask
// again at the next update); or the end (finished).
struct GetNextChunkResult {
	const SoundResource* data = nullptr;
	bool is_finished = false;
};

class StreamSource {
public:
	using DestructorCallback = void (*)(void* object, StreamSource* source, void* data);

	virtual ~StreamSource() {}
	virtual GetNextChunkResult get_next_chunk() = 0;
	// Pushes PCM into a fed stream; null data ends it.
	virtual void feed_data(const void* data, unsigned size) {}
	// The header describing a fed stream's format; null for the others.
	virtual SoundResource* get_resource() { return nullptr; }
	virtual bool is_vorbis_stream() { return false; }
	virtual bool is_disk_stream() { return false; }
	// The allocator to destroy the source with; null: the owner's.
	virtual Allocator* allocator() { return nullptr; }
	virtual void set_destructor_callback(void* object, DestructorCallback callback, void* data) {}
	virtual void set_destructor_callback_data(void* data) {}
	virtual void* get_destructor_callback_data() { return nullptr; }
};

// The streamed part of a bank item, read from the bank's stream data: the
// resident blob (header and the first stretch of data) is the first chunk,
// then the file in chunks of up to `quantum` seconds (a multiple of 2048
// bytes), each handed out only when it can be read without waiting. Nothing,
// not even the resident blob, is handed out before the file is open.
class FileStreamSource : public StreamSource {
public:
	FileStreamSource(Allocator& allocator, ResourceManager& resource_manager, const SoundResource* resident,
	                 unsigned resident_size, IdString64 bank_name, unsigned stream_offset, unsigned stream_size,
	                 float quantum, bool loop);
	// Cancels an open still pending.
	~FileStreamSource() override;

	GetNextChunkResult get_next_chunk() override;
	bool is_disk_stream() override { return true; }
	// True once the streamed part is open.
	bool stream_is_ready();
	uint32_t chunk_size() const { return _chunk_size; }

private:
	GetNextChunkResult read_chunk();

	TraceAllocator _allocator;
	const SoundResource* _resident;
	FutureInputArchive* _future_file;
	InputArchive* _file;
	uint32_t _chunk_size;
	bool _loop;
	uint32_t _current_chunk;
	SoundResource* _chunks[3];
	bool _resident_chunk;
	bool _last_chunk;
	uint32_t _bytes_per_sample;
	// The stream data could not be opened: the stream ends.
	bool _failed;
};

// PCM that the program pushes in (a custom stream, video sound): every fed
// piece becomes one chunk. A chunk handed out is a copy that the source keeps
// until two more have been handed out, as the voice asks for the next one
// while it still plays the last; the ring is free for feeding meanwhile.
// Feeding and reading must not run at once.
class FeedStreamSource : public StreamSource {
public:
	// num_channels 1 to 8 and num_bits 8, 16, 24 or 32 (checked by the maker);
	// length_in_sec 0xFFFFFFFF is endless.
	FeedStreamSource(Allocator& allocator, unsigned num_channels, unsigned frequency, unsigned num_bits,
	                 unsigned length_in_sec, unsigned ring_size);
	~FeedStreamSource() override;

	GetNextChunkResult get_next_chunk() override;
	void feed_data(const void* data, unsigned size) override;
	SoundResource* get_resource() override { return _resource; }
	Allocator* allocator() override { return &_source_allocator; }
	void set_destructor_callback(void* object, DestructorCallback callback, void* data) override;
	void set_destructor_callback_data(void* data) override { _callback_data = data; }
	void* get_destructor_callback_data() override { return _callback_data; }

private:
	Allocator& _source_allocator;
	// Memory of a chunk handed out, reused for the chunk after next.
	struct HandedOut {
		SoundResource* chunk;
		unsigned capacity;
	};

	TraceAllocator _allocator;
	HandedOut _handed_out[2];
	unsigned _num_handed_out;
	RawRingBuffer _buffer;
	bool _is_finished;
	SoundResource* _resource;
	DestructorCallback _destructor_callback;
	void* _callback_data;
	void* _callback_object;
};

namespace stream_source {

// The resource type whose stream data holds the streamed parts of bank items.
const IdString64& bank_type();

// Once `future` (an open of a bank's stream data) is done: deletes it, and
// makes `file` its archive from `allocator`, read ahead `read_chunk` bytes at a
// time and started reading, or, when the open failed, sets `failed` and warns
// (system `system`). False while the open is pending.
bool take_opened_stream(FutureInputArchive*& future, Allocator& allocator, unsigned read_chunk, const char* system,
                        InputArchive*& file, bool& failed);

// Null when the allocation fails; `parent` is the parent of the source's own
// trace allocator.
StreamSource* make_file_stream_source(Allocator& allocator, Allocator& parent, ResourceManager& resource_manager,
                                      const SoundResource* resident, unsigned resident_size, IdString64 bank_name,
                                      unsigned stream_offset, unsigned stream_size, float quantum, bool loop);

// Null when the allocation fails, or (with a warning) when the format is not
// one a voice plays: 1 to 8 channels of 8, 16, 24 or 32 bits at 1 to 192000 Hz.
// The parameters may come from a script.
StreamSource* make_feed_stream_source(Allocator& allocator, unsigned num_channels, unsigned frequency,
                                      unsigned num_bits, unsigned length_in_sec, unsigned ring_size);

}  // namespace stream_source

}  // namespace kelvaron
