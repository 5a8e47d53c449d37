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

#include <cstring>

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
	static constexpr unsigned MAX_ERROR_LENGTH = 512;
	FileSystem* file_system;
	char file[MAX_FILENAME_LENGTH];
	InputBuffer* input_buffer;
	// Why the open failed, copied out of the worker's message buffers.
	char error[MAX_ERROR_LENGTH];
};

struct Request {
	unsigned id;
	Semaphore* semaphore;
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
	void add_request(const Request& r);
	Request deque_request();
	void set_request_ready(unsigned id);
	void free_request(unsigned index);
	void check_for_cancelled_requests();
	Semaphore* allocate_semaphore();
	void free_semaphore(Semaphore* s);
	void* allocate_temp_buffer(unsigned size);
	void free_temp_buffer(void* p);
	void set_input_buffer(unsigned id, InputBuffer* b, const char* error);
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
	Array<Semaphore*> _semaphores;
	// Freed temp buffers kept for reuse: streams read the same chunk size over
	// and over, and large blocks are expensive to map and unmap each time.
	struct TempBlock {
		void* p;
		unsigned size;
	};
	static constexpr unsigned MAX_CACHED_TEMP_BUFFERS = 4;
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
		if (r.type == RequestType::OPEN_INPUT && r.open_input.input_buffer)
			_allocator.make_delete(r.open_input.input_buffer);
		free_semaphore(r.semaphore);
	}
	_requests.clear();
	for (Semaphore* s : _semaphores)
		_allocator.make_delete(s);
	for (const TempBlock& b : _temp_buffers)
		_allocator.deallocate(static_cast<char*>(b.p) - 16);
}

Semaphore* FileQueue::allocate_semaphore()
{
	CriticalSectionHolder hold(_cs);
	if (_semaphores.empty())
		return _allocator.make_new<Semaphore>(0);
	Semaphore* s = _semaphores.back();
	_semaphores.pop_back();
	return s;
}

void FileQueue::free_semaphore(Semaphore* s)
{
	CriticalSectionHolder hold(_cs);
	_semaphores.push_back(s);
}

void* FileQueue::allocate_temp_buffer(unsigned size)
{
	CriticalSectionHolder hold(_cs);
	unsigned best = _temp_buffers.size();
	for (unsigned i = 0; i < _temp_buffers.size(); ++i)
		if (_temp_buffers[i].size >= size && (best == _temp_buffers.size() || _temp_buffers[i].size < _temp_buffers[best].size))
			best = i;
	if (best < _temp_buffers.size()) {
		TempBlock b = _temp_buffers[best];
		_temp_buffers[best] = _temp_buffers.back();
		_temp_buffers.pop_back();
		return b.p;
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
	_temp_buffers[smallest] = _temp_buffers.back();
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

void FileQueue::add_request(const Request& r)
{
	{
		CriticalSectionHolder hold(_cs);
		_requests.push_back(r);
		_queue.push_back(r);
	}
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

Request FileQueue::request(unsigned id)
{
	CriticalSectionHolder hold(_cs);
	Request* r = find(id);
	if (!r) {
		KV_ERROR("Internal error: request not found");
		Request empty;
		memset(static_cast<void*>(&empty), 0, sizeof(empty));
		return empty;
	}
	return *r;
}

unsigned FileQueue::read(SystemFile* file, int64_t position, void* buffer, unsigned size, bool temp)
{
	Request r = allocate_request();
	r.type = RequestType::READ;
	r.file = *file;
	r.read.position = position;
	r.read.buffer = buffer;
	r.read.size = size;
	r.read.temp_buffer = temp ? allocate_temp_buffer(size) : nullptr;
	add_request(r);
	return r.id;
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
	r.open_input.error[0] = 0;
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
		strncpy(r->open_input.error, error, OpenInputRequestData::MAX_ERROR_LENGTH - 1);
		r->open_input.error[OpenInputRequestData::MAX_ERROR_LENGTH - 1] = 0;
	}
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
	if (r->open_input.error[0])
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
	Request r = request(id);
	return r.read.bytes_read;
}

void FileQueue::set_request_ready(unsigned id)
{
	CriticalSectionHolder hold(_cs);
	Request* r = find(id);
	if (!r) {
		KV_ERROR("Internal error: request not found");
		return;
	}
	r->ready = true;
	if (r->type == RequestType::READ && r->read.temp_buffer) {
		if (!r->cancelled && r->read.bytes_read)
			memcpy(r->read.buffer, r->read.temp_buffer, r->read.bytes_read);
		free_temp_buffer(r->read.temp_buffer);
		r->read.temp_buffer = nullptr;
	}
}

void FileQueue::free_request(unsigned index)
{
	Request r = _requests[index];
	_requests[index] = _requests[_requests.size() - 1];
	_requests.pop_back();
	free_semaphore(r.semaphore);
	// An open whose result nobody took still owns its buffer; destroying it
	// closes its file through this queue.
	if (r.type == RequestType::OPEN_INPUT && r.open_input.input_buffer)
		_allocator.make_delete(r.open_input.input_buffer);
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
	Request r = request(id);
	if (r.ready)
		return true;
	if (!r.semaphore || !r.semaphore->poll())
		return false;
	set_request_ready(id);
	check_for_cancelled_requests();
	return true;
}

void FileQueue::wait(unsigned id)
{
	Request r = request(id);
	if (r.ready || !r.semaphore)
		return;
	r.semaphore->wait();
	set_request_ready(id);
	check_for_cancelled_requests();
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
		r.file.set_position(r.read.position);
		void* destination = r.read.temp_buffer ? r.read.temp_buffer : r.read.buffer;
		unsigned n = r.file.read(destination, r.read.size);
		CriticalSectionHolder hold(_cs);
		if (Request* live = find(r.id))
			live->read.bytes_read = n;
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
		q._queue_semaphore.wait();
		{
			CriticalSectionHolder hold(q._cs);
			if (q._exit_thread)
				break;
		}
		Request r = q.deque_request();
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
		f.set_position(position);
		return f.read(buffer, size);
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
