#pragma once
// FileOutputBuffer: an output buffer over an open file with a 32768-byte
// window; the file is written on the calling thread and closed on destruction.

#include "foundation/io/output_buffer.h"
#include "foundation/io/system_file.h"

namespace kelvaron {

class Allocator;

class FileOutputBuffer : public OutputBuffer {
public:
	static constexpr unsigned BUFFER_SIZE = 32768;

	// Takes the file over.
	FileOutputBuffer(const SystemFile& file, Allocator& allocator);
	// Flushes, then closes the file.
	~FileOutputBuffer() override;

	void flush() override;
	void set_position(int64_t p) override;

private:
	SystemFile _file;
	Allocator& _allocator;
};

}  // namespace kelvaron
