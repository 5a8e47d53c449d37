#pragma once
// NetworkFileInputBuffer: reads a file from the file server as an input
// buffer, keeping one read request in flight ahead of the reader.

#include "foundation/collection/array.h"
#include "foundation/io/input_buffer.h"
#include "foundation/network/file_client_request.h"
#include "foundation/network/network_file.h"

namespace kelvaron {

class NetworkFileInputBuffer : public InputBuffer {
public:
	static constexpr unsigned DEFAULT_READ_CHUNK = 65536;

	NetworkFileInputBuffer(NetworkFile& file, Allocator& allocator);
	~NetworkFileInputBuffer() override;

	void set_position(int64_t p) override;
	void set_read_chunk(unsigned size) override { _read_chunk = size; }
	void flush(unsigned ensure) override;
	bool can_flush_without_stalling() override;

	NetworkFileInputBuffer(const NetworkFileInputBuffer&) = delete;
	NetworkFileInputBuffer& operator=(const NetworkFileInputBuffer&) = delete;

private:
	void start_fill_buffer();
	void finish_fill_buffer();

	Allocator& _allocator;
	NetworkFile _file;
	bool _request_pending;
	FileClientRequest _request;
	unsigned _request_size;
	Array<char> _buffer;
	unsigned _read_chunk;
};

}  // namespace kelvaron
