#include "foundation/io/file_queue.h"

#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_system.h"
#include "foundation/io/system_file.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/thread/thread_platform.h"

#include <cstring>
#include <immintrin.h>

namespace kelvaron {

namespace file_queue_internal {

struct RequestType {
	enum Enum { READ = 0, OPEN_INPUT = 1, CLOSE = 2 };
};

struct ReadRequestData {
	int64_t position;
	void* buffer;
	void* temp_buffer;
	unsigned size;
	unsigned bytes_read;
};

struct OpenInputRequestData {
	static constexpr unsigned MAX_FILENAME_LENGTH = 256;
	FileSystem* file_system;
	char file[MAX_FILENAME_LENGTH];
	InputBuffer* input_buffer;
	// Why the open failed, copied out of the worker's message buffers onto the
	// queue's allocator; null while nothing failed. Kept out of line because
	// every request is copied several times on its way through the queue.
	char* error;
};

// How long each side of the queue keeps looking for the other before it goes
// to sleep: a requester that waits for a read of a warm file, and the worker
// between the requests of a reader that submits the next one at once, are
// served without a wake-up through the kernel.
constexpr int64_t SPIN_MICROSECONDS = 20;
// For the first few microseconds only the processor's pause instruction: a
// yield is a system call that costs more than a small warm read, and the
// other side's signal goes unseen while it runs. After that the spinner
// yields between looks, in case the other side waits for this very processor.
constexpr int64_t PAUSE_ONLY_MICROSECONDS = 4;

void spin_then_wait(Semaphore& s)
{
	if (s.poll())
		return;
	int64_t start = thread_platform::read_counter();
	int64_t frequency = thread_platform::counter_frequency();
	int64_t pause_only_until = start + frequency * PAUSE_ONLY_MICROSECONDS / 1000000;
	int64_t until = start + frequency * SPIN_MICROSECONDS / 1000000;
	for (;;) {
		for (int i = 0; i < 32; ++i) {
			_mm_pause();
			if (s.poll())
				return;
		}
		int64_t now = thread_platform::read_counter();
		if (now >= until)
			break;
		if (now >= pause_only_until)
			thread_platform::yield();
	}
	s.wait();
}

// A request's completion signal. The worker hands a read's byte count over
// with the signal, so that it needs no lock after a read; the requester looks
// at the count only after it took the signal.
struct CompletionSemaphore : Semaphore {
	CompletionSemaphore() : Semaphore(0), bytes_read(0) {}
	unsigned bytes_read;
};

struct Request {
	unsigned id;
	CompletionSemaphore* semaphore;
	RequestType::Enum type;
	bool ready;
	bool cancelled;
	SystemFile file;
	union {
		ReadRequestData read;
		OpenInputRequestData open_input;
	};
};

// The queue and its worker. Bookkeeping happens under one re-entrant lock;
// file work runs unlocked on the worker.
class FileQueue {
public:
	explicit FileQueue(ThreadManager& tm);
	~FileQueue();

	unsigned read(SystemFile* file, int64_t position, void* buffer, unsigned size, bool temp);
	unsigned close(SystemFile& file);
	unsigned open_input(FileSystem* fs, const char* path);
	Error<SharedPtr<InputBuffer>> open_input_result(unsigned id);
	bool ready(unsigned id);
	void wait(unsigned id);
	void free(unsigned id);
	unsigned bytes_read(unsigned id);

private:
	Request allocate_request();
	Request request(unsigned id);
	Request* find(unsigned id);
	Request* find_or_report(unsigned id);
	void push_request(const Request& r);
	void add_request(const Request& r);
	Request deque_request();
	void* take_completion(Request& r);
	void set_request_ready(unsigned id);
	void observe_completion(unsigned id);
	void free_request(unsigned index);
	void check_for_cancelled_requests();
	CompletionSemaphore* allocate_semaphore();
	void free_semaphore(CompletionSemaphore* s);
	void* allocate_temp_buffer(unsigned size);
	void free_temp_buffer(void* p);
	void remove_temp_block(unsigned index);
	void set_input_buffer(unsigned id, InputBuffer* b, const char* error);
	void free_open_input(Request& r);
	void perform(Request& r);
	static void thread_entry(void* user_data);

	TraceAllocator _allocator;
	ThreadManager& _thread_manager;
	ThreadID _thread;
	CriticalSection _cs;
	unsigned _next_id;
	Array<Request> _requests;
	Semaphore _queue_semaphore;
	Array<Request> _queue;
	unsigned _queue_front;
	Array<CompletionSemaphore*> _semaphores;
	// Freed temp buffers kept for reuse, oldest first: streams read the same
	// chunk size over and over, and large blocks are expensive to map and unmap
	// each time.
	struct TempBlock {
		void* p;
		unsigned size;
	};
	static constexpr unsigned MAX_CACHED_TEMP_BUFFERS = 4;
	// A block comes back into use only when this many that fit are resting,
	// and then the one that rested longest. The requester has just read a
	// freed block, so its lines sit in the requester's processor cache; a read
	// into it at once makes the worker take every line back, which costs more
	// than the read itself at large sizes. A few blocks in turn give those
	// lines time to leave.
	static constexpr unsigned TEMP_BUFFERS_IN_TURN = 3;
	Array<TempBlock> _temp_buffers;
	bool _exit_thread;
};

FileQueue* _global_file_queue = nullptr;

FileQueue::FileQueue(ThreadManager& tm)
    : _allocator("FileQueue", memory_globals::default_allocator(), true), _thread_manager(tm), _thread(), _next_id(0),
      _requests(_allocator), _queue_semaphore(0), _queue(_allocator), _queue_front(0), _semaphores(_allocator),
      _temp_buffers(_allocator), _exit_thread(false)
{
	_thread = _thread_manager.create_thread("file_queue", &FileQueue::thread_entry, this, 1001, 0x3F);
}

FileQueue::~FileQueue()
{
	ThreadHandle h = _thread_manager.handle(_thread);
	{
		CriticalSectionHolder hold(_cs);
		_exit_thread = true;
	}
	_queue_semaphore.add();
	_thread_manager.wait_for_thread(h);

	for (unsigned i = 0; i < _requests.size(); ++i) {
		Request r = _requests[i];
		KV_ASSERT(r.cancelled, "");
		if (r.type == RequestType::READ && r.read.temp_buffer)
			free_temp_buffer(r.read.temp_buffer);
		if (r.type == RequestType::OPEN_INPUT)
			free_open_input(r);
		free_semaphore(r.semaphore);
	}
	_requests.clear();
	for (CompletionSemaphore* s : _semaphores)
		_allocator.make_delete(s);
	for (const TempBlock& b : _temp_buffers)
		_allocator.deallocate(static_cast<char*>(b.p) - 16);
}

CompletionSemaphore* FileQueue::allocate_semaphore()
{
	CriticalSectionHolder hold(_cs);
	if (_semaphores.empty())
		return _allocator.make_new<CompletionSemaphore>();
	CompletionSemaphore* s = _semaphores.back();
	_semaphores.pop_back();
	return s;
}

void FileQueue::free_semaphore(CompletionSemaphore* s)
{
	CriticalSectionHolder hold(_cs);
	_semaphores.push_back(s);
}

void* FileQueue::allocate_temp_buffer(unsigned size)
{
	CriticalSectionHolder hold(_cs);
	unsigned fitting = 0;
	unsigned oldest = 0;
	for (unsigned i = 0; i < _temp_buffers.size(); ++i) {
		if (_temp_buffers[i].size < size)
			continue;
		if (fitting == 0)
			oldest = i;
		++fitting;
	}
	if (fitting >= TEMP_BUFFERS_IN_TURN) {
		void* p = _temp_buffers[oldest].p;
		remove_temp_block(oldest);
		return p;
	}
	// The block's size is recorded in front of it, so that it can be reused.
	unsigned bytes = size ? size : 1;
	unsigned* block = static_cast<unsigned*>(_allocator.allocate(bytes + 16, 16));
	block[0] = bytes;
	return reinterpret_cast<char*>(block) + 16;
}

void FileQueue::free_temp_buffer(void* p)
{
	CriticalSectionHolder hold(_cs);
	unsigned* block = reinterpret_cast<unsigned*>(static_cast<char*>(p) - 16);
	_temp_buffers.push_back(TempBlock{p, block[0]});
	if (_temp_buffers.size() <= MAX_CACHED_TEMP_BUFFERS)
		return;
	unsigned smallest = 0;
	for (unsigned i = 1; i < _temp_buffers.size(); ++i)
		if (_temp_buffers[i].size < _temp_buffers[smallest].size)
			smallest = i;
	_allocator.deallocate(static_cast<char*>(_temp_buffers[smallest].p) - 16);
	remove_temp_block(smallest);
}

// Keeps the others in the order they were freed.
void FileQueue::remove_temp_block(unsigned index)
{
	for (unsigned i = index; i + 1 < _temp_buffers.size(); ++i)
		_temp_buffers[i] = _temp_buffers[i + 1];
	_temp_buffers.pop_back();
}

Request FileQueue::allocate_request()
{
	CriticalSectionHolder hold(_cs);
	Request r;
	memset(static_cast<void*>(&r), 0, sizeof(r));
	r.id = _next_id++;
	r.semaphore = allocate_semaphore();
	r.ready = false;
	r.cancelled = false;
	return r;
}

void FileQueue::push_request(const Request& r)
{
	CriticalSectionHolder hold(_cs);
	_requests.push_back(r);
	_queue.push_back(r);
}

// The worker is woken after the lock is let go, so that it does not wake only
// to wait for the lock.
void FileQueue::add_request(const Request& r)
{
	push_request(r);
	_queue_semaphore.add();
}

Request FileQueue::deque_request()
{
	CriticalSectionHolder hold(_cs);
	Request r = _queue[_queue_front++];
	// The queue drains to empty often; reset it then instead of shifting.
	if (_queue_front == _queue.size()) {
		_queue.clear();
		_queue_front = 0;
	}
	return r;
}

Request* FileQueue::find(unsigned id)
{
	for (Request& r : _requests)
		if (r.id == id)
			return &r;
	return nullptr;
}

Request* FileQueue::find_or_report(unsigned id)
{
	Request* r = find(id);
	if (!r)
		KV_ERROR("Internal error: request not found");
	return r;
}

Request FileQueue::request(unsigned id)
{
	CriticalSectionHolder hold(_cs);
	Request* r = find_or_report(id);
	if (!r) {
		Request empty;
		memset(static_cast<void*>(&empty), 0, sizeof(empty));
		return empty;
	}
	return *r;
}

unsigned FileQueue::read(SystemFile* file, int64_t position, void* buffer, unsigned size, bool temp)
{
	unsigned id;
	{
		// One hold for the whole submission; the steps below take the lock again.
		CriticalSectionHolder hold(_cs);
		Request r = allocate_request();
		r.type = RequestType::READ;
		r.file = *file;
		r.read.position = position;
		r.read.buffer = buffer;
		r.read.size = size;
		r.read.temp_buffer = temp ? allocate_temp_buffer(size) : nullptr;
		push_request(r);
		id = r.id;
	}
	_queue_semaphore.add();
	return id;
}

unsigned FileQueue::close(SystemFile& file)
{
	Request r = allocate_request();
	r.type = RequestType::CLOSE;
	r.file = file;
	add_request(r);
	return r.id;
}

unsigned FileQueue::open_input(FileSystem* fs, const char* path)
{
	unsigned length = static_cast<unsigned>(strlen(path));
	KV_ASSERT_TEXT(length + 1 < OpenInputRequestData::MAX_FILENAME_LENGTH,
	               "strlen32(file) + 1 < OpenInputRequestData::MAX_FILENAME_LENGTH", "");
	Request r = allocate_request();
	r.type = RequestType::OPEN_INPUT;
	r.open_input.file_system = fs;
	if (length + 1 > OpenInputRequestData::MAX_FILENAME_LENGTH)
		length = OpenInputRequestData::MAX_FILENAME_LENGTH - 1;
	memcpy(r.open_input.file, path, length);
	r.open_input.file[length] = 0;
	r.open_input.input_buffer = nullptr;
	r.open_input.error = nullptr;
	add_request(r);
	return r.id;
}

void FileQueue::set_input_buffer(unsigned id, InputBuffer* b, const char* error)
{
	CriticalSectionHolder hold(_cs);
	Request* r = find(id);
	if (!r) {
		KV_ERROR("Internal error: request not found");
		return;
	}
	r->open_input.input_buffer = b;
	if (error) {
		size_t length = strlen(error);
		char* copy = static_cast<char*>(_allocator.allocate(static_cast<unsigned>(length + 1), 1));
		memcpy(copy, error, length + 1);
		r->open_input.error = copy;
	}
}

// An open whose result nobody took still owns its buffer; destroying it
// closes its file through this queue.
void FileQueue::free_open_input(Request& r)
{
	if (r.open_input.input_buffer)
		_allocator.make_delete(r.open_input.input_buffer);
	r.open_input.input_buffer = nullptr;
	if (r.open_input.error)
		_allocator.deallocate(r.open_input.error);
	r.open_input.error = nullptr;
}

Error<SharedPtr<InputBuffer>> FileQueue::open_input_result(unsigned id)
{
	CriticalSectionHolder hold(_cs);
	Request* r = find(id);
	if (!r) {
		KV_ERROR("Internal error: request not found");
		return Error<SharedPtr<InputBuffer>>("Internal error: request not found");
	}
	KV_ASSERT(r->ready, "");
	if (r->open_input.error)
		return Error<SharedPtr<InputBuffer>>(eprintf("%s", r->open_input.error));
	InputBuffer* b = r->open_input.input_buffer;
	// The requester owns the buffer from here on.
	r->open_input.input_buffer = nullptr;
	if (!b)
		return Error<SharedPtr<InputBuffer>>("Open result already taken");
	return SharedPtr<InputBuffer>(b, _allocator);
}

unsigned FileQueue::bytes_read(unsigned id)
{
	CriticalSectionHolder hold(_cs);
	Request* r = find_or_report(id);
	return r ? r->read.bytes_read : 0;
}

// Marks a finished request as observed and hands a read's temp buffer, if it
// has one, to the caller, who copies from it and frees it. Called under `_cs`.
void* FileQueue::take_completion(Request& r)
{
	r.ready = true;
	if (r.type != RequestType::READ)
		return nullptr;
	r.read.bytes_read = r.semaphore->bytes_read;
	void* temp = r.read.temp_buffer;
	r.read.temp_buffer = nullptr;
	return temp;
}

void FileQueue::set_request_ready(unsigned id)
{
	CriticalSectionHolder hold(_cs);
	Request* r = find_or_report(id);
	if (!r)
		return;
	if (void* temp = take_completion(*r)) {
		if (!r->cancelled && r->read.bytes_read)
			memcpy(r->read.buffer, temp, r->read.bytes_read);
		free_temp_buffer(temp);
	}
}

void FileQueue::free_request(unsigned index)
{
	// Taken out first: destroying an open's buffer queues the close of its
	// file, which adds a record.
	Request r = _requests[index];
	unsigned last = _requests.size() - 1;
	if (index != last)
		_requests[index] = _requests[last];
	_requests.pop_back();
	free_semaphore(r.semaphore);
	if (r.type == RequestType::OPEN_INPUT)
		free_open_input(r);
}

// The requester's side of a finished request. A read's bytes go from the temp
// buffer to the destination outside the lock: the worker needs the lock
// between reads, and a large copy would hold it up.
void FileQueue::observe_completion(unsigned id)
{
	void* temp = nullptr;
	void* destination = nullptr;
	unsigned bytes = 0;
	{
		CriticalSectionHolder hold(_cs);
		Request* r = find_or_report(id);
		if (!r)
			return;
		temp = take_completion(*r);
		if (temp) {
			destination = r->read.buffer;
			bytes = r->read.bytes_read;
		}
	}
	if (bytes)
		memcpy(destination, temp, bytes);
	CriticalSectionHolder hold(_cs);
	if (temp)
		free_temp_buffer(temp);
	check_for_cancelled_requests();
}

void FileQueue::check_for_cancelled_requests()
{
	CriticalSectionHolder hold(_cs);
	for (unsigned i = 0; i < _requests.size();) {
		Request& r = _requests[i];
		if (r.cancelled && r.semaphore->poll()) {
			set_request_ready(r.id);
			free_request(i);
			continue;
		}
		++i;
	}
}

bool FileQueue::ready(unsigned id)
{
	Semaphore* s;
	{
		CriticalSectionHolder hold(_cs);
		Request* r = find_or_report(id);
		if (!r)
			return false;
		if (r->ready)
			return true;
		s = r->semaphore;
	}
	if (!s->poll())
		return false;
	observe_completion(id);
	return true;
}

void FileQueue::wait(unsigned id)
{
	Semaphore* s;
	{
		CriticalSectionHolder hold(_cs);
		Request* r = find_or_report(id);
		if (!r || r->ready)
			return;
		s = r->semaphore;
	}
	spin_then_wait(*s);
	observe_completion(id);
}

void FileQueue::free(unsigned id)
{
	CriticalSectionHolder hold(_cs);
	for (unsigned i = 0; i < _requests.size(); ++i) {
		Request& r = _requests[i];
		if (r.id != id)
			continue;
		if (r.ready) {
			free_request(i);
			return;
		}
		KV_ASSERT(!r.cancelled, "");
		r.cancelled = true;
		return;
	}
}

void FileQueue::perform(Request& r)
{
	switch (r.type) {
	case RequestType::READ: {
		// A positioned read: one kernel call instead of a seek and a read.
		void* destination = r.read.temp_buffer ? r.read.temp_buffer : r.read.buffer;
		r.semaphore->bytes_read = r.file.read_at(r.read.position, destination, r.read.size);
		break;
	}
	case RequestType::OPEN_INPUT: {
		// A failed open goes back to the requester as its result; the worker
		// must not stop the program for a file that is missing or unreadable.
		FileSystem& fs = *r.open_input.file_system;
		const char* path = r.open_input.file;
		if (!fs.exists(path)) {
			set_input_buffer(r.id, nullptr, eprintf("File does not exist %s", path));
			break;
		}
		Error<SharedPtr<InputBuffer>> opened = fs.open_input(path, _allocator, true);
		if (opened.is_error())
			set_input_buffer(r.id, nullptr, opened.error());
		else
			set_input_buffer(r.id, opened.value().detach(), nullptr);
		break;
	}
	case RequestType::CLOSE: r.file.close(); break;
	default: KV_ERROR("Unknown request type."); break;
	}
}

void FileQueue::thread_entry(void* user_data)
{
	FileQueue& q = *static_cast<FileQueue*>(user_data);
	for (;;) {
		spin_then_wait(q._queue_semaphore);
		Request r;
		{
			CriticalSectionHolder hold(q._cs);
			if (q._exit_thread)
				break;
			r = q.deque_request();
		}
		q.perform(r);
		r.semaphore->add();
	}
}

}  // namespace file_queue_internal

using namespace file_queue_internal;

namespace file_queue {

void init(Allocator& a, ThreadManager& tm)
{
	KV_ASSERT(_global_file_queue == nullptr, "");
	_global_file_queue = a.make_new<FileQueue>(tm);
}

void shutdown(Allocator& a)
{
	KV_ASSERT(_global_file_queue != nullptr, "");
	// Buffers destroyed during the shutdown close their files directly.
	FileQueue* q = _global_file_queue;
	_global_file_queue = nullptr;
	a.make_delete(q);
}

unsigned read(SystemFile& f, int64_t position, void* buffer, unsigned size)
{
	KV_ASSERT(_global_file_queue, "");
	return _global_file_queue->read(&f, position, buffer, size, true);
}

unsigned read_wait_and_free(SystemFile& f, int64_t position, void* buffer, unsigned size)
{
	if (!_global_file_queue) {
		return f.read_at(position, buffer, size);
	}
	unsigned id = _global_file_queue->read(&f, position, buffer, size, false);
	_global_file_queue->wait(id);
	unsigned n = _global_file_queue->bytes_read(id);
	_global_file_queue->free(id);
	return n;
}

void close(SystemFile& f)
{
	if (!_global_file_queue) {
		f.close();
		return;
	}
	_global_file_queue->free(_global_file_queue->close(f));
}

bool ready(unsigned id)
{
	KV_ASSERT(_global_file_queue, "");
	return _global_file_queue->ready(id);
}

void wait(unsigned id)
{
	KV_ASSERT(_global_file_queue, "");
	_global_file_queue->wait(id);
}

void free(unsigned id)
{
	KV_ASSERT(_global_file_queue, "");
	_global_file_queue->free(id);
}

unsigned bytes_read(unsigned id)
{
	KV_ASSERT(_global_file_queue, "");
	return _global_file_queue->bytes_read(id);
}

unsigned open_input(FileSystem& fs, const char* path)
{
	KV_ASSERT(_global_file_queue, "");
	return _global_file_queue->open_input(&fs, path);
}

Error<SharedPtr<InputBuffer>> open_input_result(unsigned id)
{
	KV_ASSERT(_global_file_queue, "");
	return _global_file_queue->open_input_result(id);
}

}  // namespace file_queue

}  // namespace kelvaron
