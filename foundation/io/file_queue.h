#pragma once
// The asynchronous file queue: one worker thread, "file_queue", performs file
// reads, opens and closes in submission order for any requester, who gets a
// request id at once and later polls, waits for or gives up the request.

#include "foundation/collection/error_result.h"
#include "foundation/io/input_buffer.h"
#include "foundation/memory/allocator.h"

#include <cstdint>

namespace kelvaron {

class FileSystem;
class SystemFile;
class ThreadManager;

// Any thread may request. Every id is freed exactly once: after its result was
// taken (a wait, or a ready that answered true) or instead of taking it.
namespace file_queue {

// The one queue and its worker, made and destroyed on a.
void init(Allocator& a, ThreadManager& tm);
void shutdown(Allocator& a);

// Queues a read through a buffer of the queue's own; `buffer` is written only
// in the requester's own ready() or wait() that observes completion.
unsigned read(SystemFile& f, int64_t position, void* buffer, unsigned size);
// Reads on the worker (or on the calling thread without a queue) and returns
// the bytes read, fewer than `size` only at the end of the file.
unsigned read_wait_and_free(SystemFile& f, int64_t position, void* buffer, unsigned size);
// Closes f on the worker, in order after the reads before it; no id to free.
// Without a queue it closes at once.
void close(SystemFile& f);
// Whether request id is done; never blocks.
bool ready(unsigned id);
// Blocks until request id is done.
void wait(unsigned id);
// Releases id; a request not yet seen done is cancelled, and its destination is
// never written.
void free(unsigned id);
// The bytes a completed read brought, to be taken before free().
unsigned bytes_read(unsigned id);

// Queues the opening of `path` for asynchronous reading.
unsigned open_input(FileSystem& fs, const char* path);
// The buffer of a completed open, or the error that made it fail. Taken at
// most once, after completion was observed and before free().
Error<SharedPtr<InputBuffer>> open_input_result(unsigned id);

}  // namespace file_queue

}  // namespace kelvaron
