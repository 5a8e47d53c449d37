#include "application/sound/stream_source.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"

#include <cstring>
#include <new>

namespace kelvaron {

namespace stream_source_internal {

// Ring entries keep a multiple of 4 bytes, so that every entry's header stays
// aligned for the voice that reads it.
unsigned entry_size(unsigned bytes) { return (bytes + 3u) & ~3u; }

}  // namespace stream_source_internal

using namespace stream_source_internal;

FeedStreamSource::FeedStreamSource(Allocator& allocator, unsigned num_channels, unsigned frequency,
                                   unsigned num_bits, unsigned length_in_sec, unsigned ring_size)
    : _source_allocator(allocator), _allocator("FeedStreamSource", allocator, true), _prev_read_size(0),
      _buffer(_allocator, ring_size), _is_finished(false), _resource(nullptr), _destructor_callback(nullptr),
      _callback_data(nullptr), _callback_object(nullptr)
{
	_resource = new (_allocator.allocate(sizeof(SoundResource), 4)) SoundResource();
	_resource->format.format_tag = WAVE_FORMAT_PCM;
	_resource->format.num_channels = uint16_t(num_channels);
	_resource->format.samples_per_second = frequency;
	_resource->format.bits_per_sample = uint16_t(num_bits);
	_resource->format.block_align = uint16_t(num_bits * num_channels / 8);
	_resource->header.offset = sizeof(SoundResource);
	_resource->header.num_samples = length_in_sec == 0xFFFFFFFFu ? 0xFFFFFFFFu : length_in_sec * frequency;
}

FeedStreamSource::~FeedStreamSource()
{
	_allocator.deallocate(_resource);
	if (_destructor_callback)
		_destructor_callback(_callback_object, this, _callback_data);
}

void FeedStreamSource::set_destructor_callback(void* object, DestructorCallback callback, void* data)
{
	_callback_object = object;
	_destructor_callback = callback;
	_callback_data = data;
}

void FeedStreamSource::feed_data(const void* data, unsigned size)
{
	if (!data) {
		_is_finished = true;
		return;
	}
	KV_ASSERT(size, "");
	_resource->header.size = size;
	_resource->header.num_samples = size / _resource->format.block_align;
	KV_ASSERT(_resource->header.num_samples, "");
	if (size == 0 || _resource->header.num_samples == 0)
		return;
	const unsigned total = entry_size(_resource->header.offset + size);
	if (size > _buffer.capacity() || !_buffer.can_fit(total)) {
		logging::warning("FeedStreamSource", "Audio stream buffer is to small!");
		return;
	}
	char* entry = _buffer.write(total);
	memcpy(entry, _resource, sizeof(SoundResource));
	memcpy(entry + _resource->header.offset, data, size);
}

GetNextChunkResult FeedStreamSource::get_next_chunk()
{
	GetNextChunkResult result;
	if (_prev_read_size) {
		KV_ASSERT(_buffer.ready_size() >= _prev_read_size, "");
		_buffer.read(_prev_read_size);
		_prev_read_size = 0;
	}
	if (_is_finished) {
		result.is_finished = true;
		return result;
	}
	if (_buffer.empty())
		return result;
	SoundResource header;
	memcpy(&header, _buffer.peek(sizeof(SoundResource)), sizeof(header));
	const unsigned total_size = entry_size(header.header.offset + header.header.size);
	KV_ASSERT(_buffer.ready_size() >= total_size, "");
	_prev_read_size = total_size;
	result.data = reinterpret_cast<const SoundResource*>(_buffer.peek(total_size));
	return result;
}

StreamSource* stream_source::make_feed_stream_source(Allocator& allocator, unsigned num_channels, unsigned frequency,
                                                     unsigned num_bits, unsigned length_in_sec, unsigned ring_size)
{
	const bool bits_ok = num_bits == 8 || num_bits == 16 || num_bits == 24 || num_bits == 32;
	if (num_channels < 1 || num_channels > 8 || !bits_ok || frequency < 1 || frequency > 192000) {
		logging::warning("FeedStreamSource", "A fed stream of %u channels, %u bits at %u Hz cannot be played.",
		                 num_channels, num_bits, frequency);
		return nullptr;
	}
	return allocator.make_new<FeedStreamSource>(allocator, num_channels, frequency, num_bits, length_in_sec,
	                                            ring_size);
}

}  // namespace kelvaron
