/*
 * Presents a file on the server as a sliding window of buffered bytes. flush drops what the reader
 * has consumed, moves the rest to the front and starts the next read behind it; those bytes become
 * visible once finish_fill_buffer has run and set_buffer is called again. While a request is
 * pending the array's size already includes its bytes, so flush and set_position finish the
 * request before they move the array.
 */
#include "foundation/network/network_file_input_buffer.h"

#include "foundation/error/error.h"
#include "foundation/network/file_client_implementation.h"

#include <cstring>

namespace kelvaron {

NetworkFileInputBuffer::NetworkFileInputBuffer(NetworkFile& file, Allocator& allocator)
    : InputBuffer(file.size()), _allocator(allocator), _file(file), _request_pending(false),
      _request(file.client().allocator()), _request_size(0), _buffer(allocator), _read_chunk(DEFAULT_READ_CHUNK)
{
	set_buffer(nullptr, 0, file.position());
}

NetworkFileInputBuffer::~NetworkFileInputBuffer()
{
	// The pending read writes into _buffer, so it has to end before the handle is closed and the
	// array destroyed.
	finish_fill_buffer();
	_file.close();
}

void NetworkFileInputBuffer::start_fill_buffer()
{
	unsigned n = _buffer.size();
	int64_t window = buffer_start_pos();
	int64_t left_to_read = size() - (window + n);
	KV_ASSERT(left_to_read >= 0, "Reading past end of file");
	if (left_to_read <= 0) {
		set_buffer(_buffer.begin(), n, window);
		return;
	}
	// The buffer never moves while a read writes into it.
	if (_buffer.capacity() < 2 * _read_chunk)
		_buffer.set_capacity(2 * _read_chunk);
	// Reads the least of the free room, the chunk and what the file has left. In a 100000-byte
	// file with the window at 60000 and 5536 bytes kept, 34464 bytes are read from offset 65536.
	unsigned read = _buffer.capacity() - n;
	if (read > _read_chunk)
		read = _read_chunk;
	if (static_cast<int64_t>(read) > left_to_read)
		read = static_cast<unsigned>(left_to_read);
	if (read > 0) {
		_buffer.resize(n + read);
		_request = _file.async_read(window + n, _buffer.begin() + n, read);
		_request_size = read;
		_request_pending = true;
	}
	// Shows the reader the n bytes already here and leaves out those still on their way.
	set_buffer(_buffer.begin(), n, window);
}

void NetworkFileInputBuffer::finish_fill_buffer()
{
	if (!_request_pending)
		return;
	unsigned got = _file.async_read_finish(_request);
	_request_pending = false;
	// A short or failed read leaves only the bytes that came.
	if (got < _request_size)
		_buffer.resize(_buffer.size() - (_request_size - got));
	_request_size = 0;
}

void NetworkFileInputBuffer::flush(unsigned ensure)
{
	finish_fill_buffer();
	unsigned used = consumed();
	int64_t p = position();
	if (used > 0) {
		memmove(_buffer.begin(), _buffer.begin() + used, _buffer.size() - used);
		_buffer.resize(_buffer.size() - used);
	}
	set_buffer(_buffer.begin(), _buffer.size(), p);
	start_fill_buffer();
	if (available() < ensure) {
		finish_fill_buffer();
		set_buffer(_buffer.begin(), _buffer.size(), p);
		KV_ASSERT(available() >= ensure, "");
	}
}

bool NetworkFileInputBuffer::can_flush_without_stalling()
{
	if (!_request_pending)
		return true;
	if (!_file.client().is_request_ready(_request))
		return false;
	// Saved because set_buffer starts the view at the window's first byte again; consuming the
	// same count afterwards restores the reader's place.
	unsigned used = consumed();
	finish_fill_buffer();
	set_buffer(_buffer.begin(), _buffer.size(), buffer_start_pos());
	InputBuffer::consume(used);
	return true;
}

void NetworkFileInputBuffer::set_position(int64_t p)
{
	finish_fill_buffer();
	int64_t window = buffer_start_pos();
	if (p > window && p < window + static_cast<int64_t>(_buffer.size())) {
		// With the window at 1000 and 500 bytes held, p = 1200 drops 200 bytes and keeps 300.
		unsigned keep_from = static_cast<unsigned>(p - window);
		memmove(_buffer.begin(), _buffer.begin() + keep_from, _buffer.size() - keep_from);
		_buffer.resize(_buffer.size() - keep_from);
	} else {
		_buffer.clear();
	}
	_file.set_position(p);
	set_buffer(_buffer.begin(), _buffer.size(), p);
}

}  // namespace kelvaron
