/*
 * Turns sound data into chunks that a voice can queue, each a SoundResource header with its
 * samples behind it. The feed source copies every accepted piece, header first, into a ring, and
 * get_next_chunk copies the oldest entry out into one of two buffers it owns. The file source
 * hands out the resident blob, then fills three rotating chunks from the archive, going on only
 * when the input buffer can be flushed without a stall. Its archive comes from an open started in
 * the constructor and collected by polling. The functions at the end build both sources.
 */
#include "application/sound/stream_source.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/future_input_archive.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/input_buffer.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>
#include <new>

namespace kelvaron {

namespace stream_source_internal {

// Ring entries keep a multiple of 4 bytes, so that every entry's header stays
// aligned for the voice that reads it.
unsigned entry_size(unsigned bytes) { return (bytes + 3u) & ~3u; }

// Chunks are whole multiples of this many bytes; a multiple stays as it is.
constexpr uint32_t CHUNK_SIZE_ALIGN = 2048;
// The format tag whose chunks keep a 2048-byte header area.
constexpr uint16_t FORMAT_TAG_2048 = 358;

}  // namespace stream_source_internal

using namespace stream_source_internal;

FeedStreamSource::FeedStreamSource(Allocator& allocator, unsigned num_channels, unsigned frequency,
                                   unsigned num_bits, unsigned length_in_sec, unsigned ring_size)
    : _source_allocator(allocator), _allocator("FeedStreamSource", allocator, true), _handed_out(), _num_handed_out(0),
      _buffer(_allocator, ring_size), _is_finished(false), _resource(nullptr), _destructor_callback(nullptr),
      _callback_data(nullptr), _callback_object(nullptr)
{
	// Serves as the template header: feed_data sets its size and sample count for each piece and
	// copies it in front of the samples. The length set here therefore stands only until the first
	// piece is fed.
	_resource = new (_allocator.allocate(sizeof(SoundResource), 4)) SoundResource();
	_resource->format.format_tag = WAVE_FORMAT_PCM;
	_resource->format.num_channels = uint16_t(num_channels);
	_resource->format.samples_per_second = frequency;
	_resource->format.bits_per_sample = uint16_t(num_bits);
	// Bytes of one frame over all channels: 16 bits x 2 channels / 8 = 4.
	_resource->format.block_align = uint16_t(num_bits * num_channels / 8);
	_resource->header.offset = sizeof(SoundResource);
	_resource->header.num_samples = length_in_sec == 0xFFFFFFFFu ? 0xFFFFFFFFu : length_in_sec * frequency;
}

FeedStreamSource::~FeedStreamSource()
{
	_allocator.deallocate(_resource);
	for (HandedOut& h : _handed_out)
		_allocator.deallocate(h.chunk);
	// Runs last, when the header and the handed out chunks are already freed, so the callback can
	// use the source pointer to identify the source but not to read its sound data.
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
	// A format the maker refuses has no frame size: nothing is a whole frame.
	const unsigned block_align = _resource->format.block_align;
	// Rounds down to whole frames: with 4-byte frames 1000 bytes are 250 samples, and 3 bytes are
	// none.
	_resource->header.num_samples = block_align ? size / block_align : 0;
	KV_ASSERT(_resource->header.num_samples, "");
	if (size == 0 || _resource->header.num_samples == 0)
		return;
	// The padding belongs to the entry: 68 + 1001 = 1069 bytes take up 1072.
	const unsigned total = entry_size(_resource->header.offset + size);
	// The size is compared with the capacity first because offset + size can wrap: 0xFFFFFFF0 + 68
	// gives 52, which would seem to fit. A piece that does not fit is dropped whole, with nothing
	// of it in the ring.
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
	if (_is_finished) {
		result.is_finished = true;
		return result;
	}
	if (_buffer.empty())
		return result;
	// How long the entry is stands in its own header, so the header is peeked at before anything
	// is consumed.
	SoundResource header;
	memcpy(&header, _buffer.peek(sizeof(SoundResource)), sizeof(header));
	// Must round exactly as feed_data does. Consuming 1069 bytes instead of 1072 would make the
	// next header start 3 bytes early.
	const unsigned total_size = entry_size(header.header.offset + header.header.size);
	KV_ASSERT(_buffer.ready_size() >= total_size, "");
	// The voice may still play the chunk handed out last, not the one before.
	HandedOut& h = _handed_out[_num_handed_out++ % 2];
	// Capacity starts at 0, so the first use of each buffer allocates. Later it only grows, and
	// the old contents need no copying because the whole entry overwrites them.
	if (h.capacity < total_size) {
		_allocator.deallocate(h.chunk);
		h.chunk = static_cast<SoundResource*>(_allocator.allocate(total_size, 4));
		h.capacity = total_size;
	}
	memcpy(h.chunk, _buffer.read(total_size), total_size);
	result.data = h.chunk;
	return result;
}

// --- FileStreamSource ----------------------------------------------------------

FileStreamSource::FileStreamSource(Allocator& allocator, ResourceManager& resource_manager,
                                   const SoundResource* resident, unsigned, IdString64 bank_name,
                                   unsigned stream_offset, unsigned stream_size, float quantum, bool loop)
    : _allocator("FileStreamSource", allocator, true), _resident(resident), _future_file(nullptr), _file(nullptr),
      _chunk_size(0), _loop(loop), _current_chunk(0), _chunks(), _resident_chunk(false), _last_chunk(false),
      _bytes_per_sample(0), _failed(false)
{
	const WaveFormat& f = resident->format;
	// Bytes per second: 48000 Hz x 2 channels x 16 bits / 8 = 192000.
	const uint32_t byte_rate = f.samples_per_second * f.num_channels * f.bits_per_sample / 8;
	const uint32_t size = uint32_t(float(byte_rate) * quantum);
	// Rounds up: a quantum of 0.5 s at 192000 bytes per second is 96000 bytes, which becomes 47 x
	// 2048 = 96256. A size of 0 becomes one full unit, since reads of no bytes would never reach
	// the end of the file.
	_chunk_size = size == 0 ? CHUNK_SIZE_ALIGN : (size + CHUNK_SIZE_ALIGN - 1) / CHUNK_SIZE_ALIGN * CHUNK_SIZE_ALIGN;
	_bytes_per_sample = f.bits_per_sample * f.num_channels / 8;
	const bool wide = f.format_tag == FORMAT_TAG_2048;
	// In the wide case both the header area and the alignment are 2048, so the samples themselves
	// also start on a 2048-byte boundary.
	const uint32_t chunk_offset = wide ? 2048 : resident->header.offset;
	const uint32_t chunk_align = wide ? 2048 : 4;
	// Copies no more than the header area holds and no more than the header itself; the rest of a
	// wide area stays zero from the memset.
	const uint32_t copied = chunk_offset < sizeof(SoundResource) ? chunk_offset : sizeof(SoundResource);
	for (SoundResource*& c : _chunks) {
		char* bytes = static_cast<char*>(_allocator.allocate(_chunk_size + chunk_offset, chunk_align));
		memset(bytes, 0, chunk_offset);
		memcpy(bytes, resident, copied);
		c = reinterpret_cast<SoundResource*>(bytes);
		// The copied header still has the resident blob's offset, which differs in the wide case.
		// Size and sample count are set by read_chunk for each chunk.
		c->header.offset = chunk_offset;
	}
	_resident_chunk = resident->header.size != 0;
	_future_file = _allocator.make_new<FutureInputArchive>(
	    resource_manager.open_sub_stream(stream_source::bank_type(), bank_name, stream_offset, stream_size));
}

FileStreamSource::~FileStreamSource()
{
	// Still set only when the open was never collected, as take_opened_stream deletes the future
	// and nulls the pointer.
	if (_future_file) {
		_future_file->cancel();
		_allocator.make_delete(_future_file);
	}
	if (_file)
		_allocator.make_delete(_file);
	for (SoundResource* c : _chunks)
		_allocator.deallocate(c);
}

bool FileStreamSource::stream_is_ready()
{
	// Must come first: once the open has been collected the future is null, and take_opened_stream
	// would dereference it. A failed open also counts as ready, so that get_next_chunk can go on
	// to report the end.
	if (_file || _failed)
		return true;
	return stream_source::take_opened_stream(_future_file, _allocator, _chunk_size, "FileStreamSource", _file, _failed);
}

GetNextChunkResult FileStreamSource::get_next_chunk()
{
	Profile profile("FileStreamSource::get_next_chunk()");
	GetNextChunkResult result;
	if (!stream_is_ready())
		return result;
	if (_failed) {
		result.is_finished = true;
		return result;
	}
	InputBuffer& buffer = *_file->buffer();
	// A loop restarts on the call after the last chunk was handed out. If the flush would stall,
	// _last_chunk stays set and the next call tries again.
	if (_last_chunk && _loop) {
		if (!buffer.can_flush_without_stalling())
			return result;
		_file->set_position(0);
		// Flushing right after the rewind gets the start of the file under way while the resident
		// chunk, if there is one, is handed out below.
		buffer.flush(0);
		_last_chunk = false;
		_resident_chunk = _resident->header.size != 0;
	}
	// The end is reported one call after the last chunk, not together with it. A looping source
	// has either returned or cleared the flag above.
	if (_last_chunk) {
		KV_ASSERT(!_loop, "");
		result.is_finished = true;
		return result;
	}
	if (_resident_chunk) {
		_resident_chunk = false;
		// The blob is handed out in place, without a copy, so it has to stay in memory as long as
		// the voice may read it.
		result.data = _resident;
		return result;
	}
	if (buffer.can_flush_without_stalling())
		return read_chunk();
	return result;
}

GetNextChunkResult FileStreamSource::read_chunk()
{
	GetNextChunkResult result;
	InputBuffer& buffer = *_file->buffer();
	{
		Profile profile("test-flush");
		buffer.flush(0);
	}
	const int64_t remaining = _file->size() - _file->position();
	// Compared in 64 bits, so a large remainder is not cut before the comparison. With chunks of
	// 96256 bytes, a 200000-byte stream is read as 96256, 96256 and 7488.
	const uint32_t to_read = remaining < int64_t(_chunk_size) ? uint32_t(remaining) : _chunk_size;
	// Leaves before the rotation and the file position move, so a later call repeats the same
	// read.
	if (to_read > buffer.available())
		return result;
	// Starting from 0, the chunks are filled in the order 1, 2, 0, and each is overwritten on the
	// third read after its own.
	_current_chunk = (_current_chunk + 1) % 3;
	SoundResource* chunk = _chunks[_current_chunk];
	{
		Profile profile("test-read");
		_file->read(reinterpret_cast<char*>(chunk) + chunk->header.offset, to_read);
	}
	chunk->header.size = to_read;
	// Formats with less than one byte per sample frame, such as 4 bits mono, give 0 here instead
	// of a division by zero.
	chunk->header.num_samples = _bytes_per_sample ? to_read / _bytes_per_sample : 0;
	// `remaining` was taken before the read, so a stream that is an exact multiple of the chunk
	// size ends with its last full chunk and no empty one after it.
	if (int64_t(to_read) == remaining)
		_last_chunk = true;
	result.data = chunk;
	return result;
}

const IdString64& stream_source::bank_type()
{
	static const IdString64 type("zozazed_bank");
	return type;
}

bool stream_source::take_opened_stream(FutureInputArchive*& future, Allocator& allocator, unsigned read_chunk,
                                       const char* system, InputArchive*& file, bool& failed)
{
	// `future` must not be null: a caller stops calling once this has returned true.
	if (!future->ready())
		return false;
	Error<InputArchive> opened = future->archive();
	allocator.make_delete(future);
	future = nullptr;
	if (opened.is_error()) {
		logging::warning(system, "The stream of a sound could not be opened: %s", opened.error());
		failed = true;
		return true;
	}
	file = allocator.make_new<InputArchive>(opened.value());
	InputBuffer& buffer = *file->buffer();
	// Set before the first flush, so that reading ahead starts with the caller's chunk size.
	buffer.set_read_chunk(read_chunk);
	buffer.flush(0);
	return true;
}

StreamSource* stream_source::make_file_stream_source(Allocator& allocator, Allocator& parent,
                                                     ResourceManager& resource_manager, const SoundResource* resident,
                                                     unsigned resident_size, IdString64 bank_name,
                                                     unsigned stream_offset, unsigned stream_size, float quantum,
                                                     bool loop)
{
	// The object itself comes from `allocator` and has to be destroyed with it; its chunks and
	// archive come from the source's trace allocator under `parent`.
	return allocator.make_new<FileStreamSource>(parent, resource_manager, resident, resident_size, bank_name,
	                                            stream_offset, stream_size, quantum, loop);
}

StreamSource* stream_source::make_feed_stream_source(Allocator& allocator, unsigned num_channels, unsigned frequency,
                                                     unsigned num_bits, unsigned length_in_sec, unsigned ring_size)
{
	// Whole-byte widths and at least one channel keep block_align from being 0. A negative script
	// value arrives as a huge unsigned one and fails the upper limits.
	const bool bits_ok = num_bits == 8 || num_bits == 16 || num_bits == 24 || num_bits == 32;
	if (num_channels < 1 || num_channels > 8 || !bits_ok || frequency < 1 || frequency > 192000) {
		logging::warning("FeedStreamSource", "A fed stream of %u channels, %u bits at %u Hz cannot be played.",
		                 num_channels, num_bits, frequency);
		return nullptr;
	}
	// One allocator serves as both the object's and the parent, which is why the source can return
	// it from allocator() for its own destruction.
	return allocator.make_new<FeedStreamSource>(allocator, num_channels, frequency, num_bits, length_in_sec,
	                                            ring_size);
}

}  // namespace kelvaron
