#include "foundation/io/file_queue.h"

#include "foundation/error/error.h"
#include "foundation/io/system_file.h"

namespace kelvaron {

namespace file_queue_internal {
void* _global_file_queue = nullptr;
}  // namespace file_queue_internal

using namespace file_queue_internal;

namespace file_queue {

unsigned read(SystemFile&, int64_t, void*, unsigned)
{
	KV_ASSERT(_global_file_queue, "");
	return 0;
}

unsigned read_wait_and_free(SystemFile& f, int64_t position, void* buffer, unsigned size)
{
	f.set_position(position);
	return f.read(buffer, size);
}

void close(SystemFile& f) { f.close(); }

bool ready(unsigned)
{
	KV_ASSERT(_global_file_queue, "");
	return false;
}

void wait(unsigned) { KV_ASSERT(_global_file_queue, ""); }
void free(unsigned) { KV_ASSERT(_global_file_queue, ""); }
unsigned bytes_read(unsigned)
{
	KV_ASSERT(_global_file_queue, "");
	return 0;
}
unsigned open_input(FileSystem&, const char*)
{
	KV_ASSERT(_global_file_queue, "");
	return 0;
}
Error<SharedPtr<InputBuffer>> open_input_result(unsigned)
{
	KV_ASSERT(_global_file_queue, "");
	return Error<SharedPtr<InputBuffer>>("no file queue");
}

}  // namespace file_queue

}  // namespace kelvaron
