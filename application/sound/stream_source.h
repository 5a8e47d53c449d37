#pragma once
// Sources that hand a voice its sound data piece by piece: each chunk is a
// sound resource in memory (the 68-byte header, then PCM), owned by the source
// and reused in rotation, so a chunk stays valid while the voice plays it and
// a few chunks after. The owner of a streamed voice asks for the next chunk
// whenever the voice holds few queued buffers.

#include "application/sound/sound_resource.h"
#include "foundation/collection/raw_ring_buffer.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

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

// PCM that the program pushes in (a custom stream, video sound): every fed
// piece becomes one chunk. Feeding and reading must not run at once.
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
	TraceAllocator _allocator;
	unsigned _prev_read_size;
	RawRingBuffer _buffer;
	bool _is_finished;
	SoundResource* _resource;
	DestructorCallback _destructor_callback;
	void* _callback_data;
	void* _callback_object;
};

namespace stream_source {

// Null when the allocation fails, or (with a warning) when the format is not
// one a voice plays: 1 to 8 channels of 8, 16, 24 or 32 bits at 1 to 192000 Hz.
// The parameters may come from a script.
StreamSource* make_feed_stream_source(Allocator& allocator, unsigned num_channels, unsigned frequency,
                                      unsigned num_bits, unsigned length_in_sec, unsigned ring_size);

}  // namespace stream_source

}  // namespace kelvaron
