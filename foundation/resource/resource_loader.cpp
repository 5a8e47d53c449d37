/*
 * Moves load requests from the main thread to one worker thread and back through two queues.
 * add_request fills _input, the worker takes one record at a time, reads it from a bundle or the
 * loose database, and puts the same record with its result into _output for get_result or
 * wait_result. _cs guards both queues and the count of open requests, while each semaphore counts
 * records ready to be taken. A record is pushed before its semaphore is raised, so a successful
 * wait means there is something at the front.
 */
#include "foundation/resource/resource_loader.h"

#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/temp_pool.h"
#include "foundation/profiler/loading_profiler.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/exploded_database.h"

namespace kelvaron {

ResourceLoader::ResourceLoader(ThreadManager& thread_manager, IExplodedDatabase* database)
    : _database(database), _thread_manager(thread_manager),
      _allocator("resource_loader", memory_globals::default_allocator(), true), _disabled_resources(_allocator),
      _open_requests(0), _input(_allocator), _output(_allocator), _thread(0), _exit_thread(false),
      _exit(false, false, "resource loader exited")
{
	// Started in the constructor body, when every member exists, because the thread uses the
	// semaphore and queues at once.
	_thread = _thread_manager.create_thread("resource_loader", &ResourceLoader::thread_trampoline, this, 1001, 0x30);
}

ResourceLoader::~ResourceLoader()
{
	ThreadHandle handle = _thread_manager.handle(_thread);
	// The flag must be set before the semaphore is raised, or the woken thread could miss it and
	// take from an empty queue. A load in progress is completed first, but records still in _input
	// are left unread.
	_exit_thread.store(true);
	_input_semaphore.add();
	_exit.wait();
	_thread_manager.wait_for_thread(handle);
}

void ResourceLoader::disable_resource_type(ResourceID type)
{
	if (!resource_type_disabled(type))
		_disabled_resources.push_back(type);
}

bool ResourceLoader::resource_type_disabled(ResourceID type) const
{
	for (unsigned i = 0; i < _disabled_resources.size(); ++i)
		if (_disabled_resources[i] == type)
			return true;
	return false;
}

void ResourceLoader::add_request(const Request& r)
{
	{
		CriticalSectionHolder holder(_cs);
		_input.push_back(r);
		// Counted under the same lock as the push, so wait_result sees the record as outstanding
		// from the moment it is queued.
		++_open_requests;
	}
	_input_semaphore.add();
}

bool ResourceLoader::cancel_request(ResourceID type, ResourceID name, uint32_t sentinel)
{
	CriticalSectionHolder holder(_cs);
	// Only _input is searched, so a record the thread has taken is not found. The sentinel is part
	// of the match because the same resource may be queued in another batch. The cancelled record
	// keeps its place and still comes back in order.
	for (unsigned i = 0; i < _input.size(); ++i) {
		Request& r = _input[i];
		if (r.request_type != REQUEST || r.type != type || r.name != name || r.sentinel != sentinel)
			continue;
		KV_ASSERT_TEXT(!r.cancelled, "!r.cancelled", "");
		r.cancelled = true;
		return !r.skip;
	}
	return false;
}

bool ResourceLoader::get_result(Request& r)
{
	CriticalSectionHolder holder(_cs);
	if (!_output_semaphore.poll())
		return false;
	r = _output.front();
	_output.pop_front();
	--_open_requests;
	return true;
}

bool ResourceLoader::wait_result(Request& r)
{
	{
		CriticalSectionHolder holder(_cs);
		// Without this test the wait below would block forever when no record is on its way.
		if (_open_requests == 0)
			return false;
	}
	// Waits without holding _cs, because the worker needs that lock to push the record being
	// waited for.
	_output_semaphore.wait();
	CriticalSectionHolder holder(_cs);
	r = _output.front();
	_output.pop_front();
	--_open_requests;
	return true;
}

unsigned ResourceLoader::queued_requests() const
{
	CriticalSectionHolder holder(_cs);
	return _input.size();
}

unsigned ResourceLoader::completed_requests() const
{
	CriticalSectionHolder holder(_cs);
	return _output.size();
}

bool ResourceLoader::can_load(const ResourceID& type, const ResourceID& name)
{
	KV_ASSERT_TEXT(_database, "&_database", "Autoload not supported for bundles.");
	if (!_database)
		return false;
	return _database->has(type, name);
}

FutureInputArchive ResourceLoader::open_stream(const ResourceID& type, const ResourceID& name, Bundle* bundle,
                                               uint32_t offset, uint32_t size)
{
	if (bundle)
		return bundle->open_stream(offset, size);
	KV_ASSERT_TEXT(_database, "&_database", "Stream of %s %s asked for without loose data", type.to_id_hex(),
	               name.to_id_hex());
	FutureInputArchive future = _database->open_stream(type, name);
	// 0xFFFFFFFF is also what Request::zero stores in stream_offset. A record read from the
	// database keeps it, so passing it on here opens the whole stream.
	if (offset != 0xFFFFFFFFu)
		future.set_offset(offset, size);
	return future;
}

void ResourceLoader::thread_trampoline(void* loader) { static_cast<ResourceLoader*>(loader)->thread_entry(); }

void ResourceLoader::thread_get_input(Request& r)
{
	CriticalSectionHolder holder(_cs);
	r = _input.front();
	_input.pop_front();
}

void ResourceLoader::thread_write_output(const Request& r)
{
	{
		CriticalSectionHolder holder(_cs);
		_output.push_back(r);
	}
	_output_semaphore.add();
}

void ResourceLoader::thread_load(Request& request, Allocator& temp)
{
	ErrorContext package("package", request.debug_package);
	LoadingProfileScope read("read", ResourceLocator(request.type, request.name));
	KV_ASSERT_TEXT(request.allocator, "request.allocator", "ResourceLoader request has no allocator");
	KV_ASSERT_TEXT(request.bundle || _database, "request.bundle || &_database",
	               "Database load attempted in bundled mode");
	// Reports return during a recoverable load, so execution can get here after a failed
	// assertion. The record then goes back with its result still null.
	if (!request.allocator || (!request.bundle && !_database))
		return;

	bool disabled = resource_type_disabled(request.type);
	InputArchive archive;
	if (request.bundle) {
		// Called for a disabled type too, whereas the loose database is not opened for one.
		Bundle::OpenResult opened = request.bundle->open_next(request.type, request.name);
		if (opened.deleted) {
			request.deleted = true;
		} else {
			archive = opened.archive;
			request.stream_offset = opened.stream_offset;
			request.stream_size = opened.stream_size;
		}
	} else if (!disabled) {
		archive = InputArchive(_database->open(request.type, request.name, temp));
	}

	if (request.deleted)
		return;
	// Tested before disabled, so a type with its own load function has it called even when
	// disabled. For loose data it then receives a default-constructed archive.
	if (request.load) {
		request.result =
		    request.load(request.userdata, request.name, archive, *request.allocator, request.render_resource_context);
	} else if (disabled) {
		// Nothing was allocated for the marker, so the record must not name the request's
		// allocator as its owner.
		request.allocator = &_none_allocator;
		request.result = not_loaded_marker();
	} else {
		int64_t size = archive.size();
		// A raw object is one block: a size past 32 bits is broken data.
		KV_ASSERT_TEXT(size >= 0 && size <= 0xFFFFFFFFll, "size fits 32 bits", "Resource %s %s too large: %lld bytes",
		               request.type.to_id_hex(), request.name.to_id_hex(), static_cast<long long>(size));
		if (size < 0 || size > 0xFFFFFFFFll)
			return;
		unsigned n = static_cast<unsigned>(size);
		void* block = request.allocator->allocate(n, request.align);
		// An empty resource still gets the block that allocate returns for 0 bytes, but nothing is
		// read into it.
		if (n)
			archive.read(block, n);
		request.result = block;
	}
}

void ResourceLoader::thread_entry()
{
	TempPool pool(memory_globals::page_allocator(), 4096, 1);
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	for (;;) {
		// Made anew for each request, so scratch memory from one load is released before the next
		// begins.
		TempAllocatorWithStackBuffer<256> temp(pool);
		_input_semaphore.wait();
		if (_exit_thread.load())
			break;
		Request request;
		thread_get_input(request);
		// This is a private copy, so a cancel arriving after the take cannot change it. Sentinel
		// records match no branch below and pass straight through, which marks the point where all
		// earlier requests are done.
		if (!request.cancelled && !request.skip) {
			if (request.request_type == BUNDLE_RESOURCE_LIST) {
				ErrorContext package("package", request.debug_package);
				request.bundle->open(*request.resources_out);
			} else if (request.request_type == REQUEST && request.recoverable) {
				error_internal::ReturningReportsScope returning;
				// The count belongs to this thread, so errors logged elsewhere do not matter. If
				// it was 7 before the load and is 8 afterwards, the load failed; if it is still 7,
				// it did not.
				const unsigned errors = logging::errors_logged_on_this_thread();
				thread_load(request, temp);
				request.failed = logging::errors_logged_on_this_thread() != errors;
			} else if (request.request_type == REQUEST) {
				thread_load(request, temp);
			}
		}
		// Cancelled and skipped records are written too. _open_requests falls only when a record
		// is taken, so a dropped one would leave wait_result blocked.
		thread_write_output(request);
	}
	// Wakes the destructor, which then also waits on the thread handle, so the clean-up below ends
	// before the loader is gone.
	_exit.set();
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
}

}  // namespace kelvaron
