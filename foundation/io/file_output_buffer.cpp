/*
 * Collects output in a memory window and writes it to the file on a flush, a change of position or
 * destruction.
 */
#include "foundation/io/file_output_buffer.h"

#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

FileOutputBuffer::FileOutputBuffer(const SystemFile& file, Allocator& allocator)
    : OutputBuffer(9223372036854775807LL), _file(file), _allocator(allocator)
{
	set_buffer(static_cast<char*>(_allocator.allocate(BUFFER_SIZE, 4)), BUFFER_SIZE, _file.position());
}

FileOutputBuffer::~FileOutputBuffer()
{
	// Comes first, as it needs both the window and the open file.
	flush();
	_allocator.deallocate(set_buffer(nullptr, 0, 0));
	_file.close();
}

void FileOutputBuffer::flush()
{
	KV_ASSERT(position() <= size(), "Writing past end of file");
	// Taken before the reset, so that the emptied window continues where the written bytes ended.
	int64_t p = position();
	if (buffer_written())
		_file.write(buffer(), buffer_written());
	reset_buffer(p);
}

void FileOutputBuffer::set_position(int64_t p)
{
	flush();
	_file.set_position(p);
	reset_buffer(p);
}

}  // namespace kelvaron
