#pragma once
// FileInputBuffer: an input buffer over an open file that reads in chunks
// (32768 bytes unless set), and in asynchronous mode one chunk ahead through
// the file queue so that a polling reader never waits for the disk.

#include "foundation/collection/array.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/system_file.h"

namespace kelvaron {

class FileInputBuffer : public InputBuffer {
public:
	// Takes the file over; async reads ahead through the file queue.
	FileInputBuffer(const SystemFile& file, Allocator& allocator, bool async);
	// Gives up a read in flight and closes the file.
	~FileInputBuffer() override;

	void set_position(int64_t position) override;
	void set_read_chunk(unsigned bytes) override { _read_chunk = bytes; }
	void flush(unsigned ensure) override;
	bool can_flush_without_stalling() override;

private:
	static constexpr unsigned NO_READ = 0xFFFFFFFFu;

	void start_fill_buffer();
	void finish_fill_buffer();
	void cancel_fill_buffer();
	// A read that brought fewer bytes than asked means the file shrank under
	// us: the missing bytes are not data, so the stream ends where it ended.
	void take_read_result(unsigned bytes_read);

	SystemFile _file;
	bool _async;
	unsigned _async_read_id;
	unsigned _read_chunk;
	Array<char> _buffer;
	int64_t _read_pos;
	unsigned _read_size;
};

}  // namespace kelvaron
