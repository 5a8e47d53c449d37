/*
 * Serves a file through a window on _buffer that flush() moves forward: consumed bytes are
 * dropped, the rest slides to the front and the next chunk is read in behind it. In asynchronous
 * mode _buffer already counts the chunk in flight, but the reader's window leaves it out until the
 * read has finished. At most one read is in flight, described by _read_pos and _read_size, and
 * _buffer must not be resized or moved until its result is taken.
 */
#include "foundation/io/file_input_buffer.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/file_queue.h"

#include <cstring>

namespace kelvaron {

FileInputBuffer::FileInputBuffer(const SystemFile& file, Allocator& allocator, bool async)
    : InputBuffer(file.size()), _file(file), _async(async), _async_read_id(NO_READ), _read_chunk(32768),
      _buffer(allocator), _read_pos(0), _read_size(0)
{
	set_buffer(nullptr, 0, _file.position());
}

FileInputBuffer::~FileInputBuffer()
{
	// Giving up the read first keeps the queue from copying into _buffer once it is gone. The
	// worker takes requests in order, so the close runs after that read.
	cancel_fill_buffer();
	file_queue::close(_file);
}

void FileInputBuffer::take_read_result(unsigned bytes_read)
{
	if (bytes_read >= _read_size)
		return;
	logging::error("file_system", "Short read: %u of %u bytes at position %lld (the file changed while it was read)",
	               bytes_read, _read_size, static_cast<long long>(_read_pos));
	// If 1000 of 32768 bytes arrive at position 65536, _buffer loses 31768 bytes and the stream's
	// size becomes 66536.
	_buffer.resize(_buffer.size() - (_read_size - bytes_read));
	set_size(_read_pos + bytes_read);
}

void FileInputBuffer::start_fill_buffer()
{
	unsigned buffered = _buffer.size();
	int64_t read_pos = buffer_start_pos() + buffered;
	int64_t left_to_read = size() - read_pos;
	KV_ASSERT(left_to_read >= 0, "Reading past end of file");
	if (left_to_read < 0)
		return;
	// Two chunks leave room to read a full chunk ahead while up to one chunk is still unread.
	// Growing has to happen before the destination pointer is taken.
	_buffer.reserve(_async ? 2 * _read_chunk : _read_chunk);
	uint64_t to_read = _buffer.capacity() - buffered;
	if (to_read > _read_chunk)
		to_read = _read_chunk;
	if (to_read > static_cast<uint64_t>(left_to_read))
		to_read = static_cast<uint64_t>(left_to_read);
	if (to_read == 0)
		return;
	_buffer.resize(buffered + static_cast<unsigned>(to_read));
	char* destination = _buffer.begin() + buffered;
	_read_pos = read_pos;
	_read_size = static_cast<unsigned>(to_read);
	if (_async) {
		_async_read_id = file_queue::read(_file, read_pos, destination, _read_size);
		set_buffer(_buffer.begin(), buffered, buffer_start_pos());
	} else {
		take_read_result(file_queue::read_wait_and_free(_file, read_pos, destination, _read_size));
		set_buffer(_buffer.begin(), _buffer.size(), buffer_start_pos());
	}
}

void FileInputBuffer::finish_fill_buffer()
{
	if (_async_read_id == NO_READ)
		return;
	file_queue::wait(_async_read_id);
	take_read_result(file_queue::bytes_read(_async_read_id));
	file_queue::free(_async_read_id);
	_async_read_id = NO_READ;
}

void FileInputBuffer::cancel_fill_buffer()
{
	if (_async_read_id == NO_READ)
		return;
	file_queue::free(_async_read_id);
	_async_read_id = NO_READ;
}

void FileInputBuffer::flush(unsigned ensure)
{
	finish_fill_buffer();
	int64_t pos = position();
	unsigned used = consumed();
	unsigned rest = _buffer.size() - used;
	if (used && rest)
		memmove(_buffer.begin(), _buffer.begin() + used, rest);
	_buffer.resize(rest);
	// start_fill_buffer() works out its file position from the window's start, so the window must
	// begin at pos by now.
	set_buffer(_buffer.begin(), _buffer.size(), pos);
	start_fill_buffer();
	// Waits for the new chunk only when the bytes already held do not cover ensure.
	if (available() < ensure) {
		finish_fill_buffer();
		set_buffer(_buffer.begin(), _buffer.size(), position());
		KV_ASSERT(available() >= ensure, "");
	}
}

bool FileInputBuffer::can_flush_without_stalling()
{
	if (_async_read_id == NO_READ)
		return true;
	if (!file_queue::ready(_async_read_id))
		return false;
	// Leaves the window as it is; the next flush() brings the new bytes into view.
	take_read_result(file_queue::bytes_read(_async_read_id));
	file_queue::free(_async_read_id);
	_async_read_id = NO_READ;
	return true;
}

void FileInputBuffer::set_position(int64_t p)
{
	finish_fill_buffer();
	int64_t start = buffer_start_pos();
	unsigned held = _buffer.size();
	// With 500 bytes held from position 1000, a move to 1200 drops 200 and keeps 300 without
	// reading again.
	if (p > start && p < start + held) {
		unsigned drop = static_cast<unsigned>(p - start);
		memmove(_buffer.begin(), _buffer.begin() + drop, held - drop);
		_buffer.resize(held - drop);
	} else {
		_buffer.clear();
		_file.set_position(p);
	}
	set_buffer(_buffer.begin(), _buffer.size(), p);
}

}  // namespace kelvaron
