/*
 * Forwards positional reads to the file client; finishing a read waits for its reply, takes the
 * byte count from the reply header and moves the stored position on.
 */
#include "foundation/network/network_file.h"

#include "foundation/network/file_client_implementation.h"

namespace kelvaron {

FileClientRequest NetworkFile::async_read(int64_t position, void* buffer, unsigned size)
{
	return _file_client->read_block(_handle, buffer, position, size);
}

unsigned NetworkFile::async_read_finish(FileClientRequest& r)
{
	_file_client->wait_for_request(r);
	// Starts at zero so that the position stays put unless data_length writes a count.
	unsigned n = 0;
	FileReplyReader::data_length(r.header, n);
	_position += n;
	return n;
}

bool NetworkFile::async_read_try_finish(FileClientRequest& r)
{
	if (!_file_client->is_request_ready(r))
		return false;
	async_read_finish(r);
	return true;
}

void NetworkFile::close() { _file_client->close(_handle); }

}  // namespace kelvaron
