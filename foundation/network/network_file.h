#pragma once
// NetworkFile: a file opened on the file server, read by position. A plain
// value: copying it opens or closes nothing.

#include "foundation/network/file_client_request.h"

#include <cstdint>

namespace kelvaron {

class FileClientImplementation;

class NetworkFile {
public:
	using HandleType = unsigned;

	NetworkFile(FileClientImplementation& client, HandleType handle, int64_t size)
	    : _file_client(&client), _handle(handle), _size(size), _position(0)
	{
	}

	// Asks for `size` bytes at `position` to land in `buffer`; does not wait.
	FileClientRequest async_read(int64_t position, void* buffer, unsigned size);
	// Waits for the read and returns the bytes it brought.
	unsigned async_read_finish(FileClientRequest& r);
	// Finishes the read when it has arrived; false at once otherwise.
	bool async_read_try_finish(FileClientRequest& r);
	void close();

	HandleType handle() const { return _handle; }
	int64_t size() const { return _size; }
	int64_t position() const { return _position; }
	void set_position(int64_t p) { _position = p; }
	FileClientImplementation& client() const { return *_file_client; }

private:
	FileClientImplementation* _file_client;
	HandleType _handle;
	int64_t _size;
	int64_t _position;
};

}  // namespace kelvaron
