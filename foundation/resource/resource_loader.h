#pragma once
// The "resource_loader" thread: reads the resource manager's requests from
// bundles or loose data, one at a time and strictly in order, and hands the
// finished records back to the main thread.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/io/future_input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/request_queue.h"
#include "foundation/resource/resource_locator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/event.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_manager.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

class Bundle;
class IExplodedDatabase;
class InputArchive;
class RenderResourceContext;

// Builds a resource's object from its compiled data (on the loader thread).
using LoadFunction = void* (*)(void* user_data, const ResourceID& name, InputArchive& archive, Allocator& allocator,
                               RenderResourceContext* rrc);

// The pointer value of a resource that is known but not loaded: a deleted
// record or a type the loader has disabled. The 32-bit all-ones value.
inline void* not_loaded_marker() { return reinterpret_cast<void*>(static_cast<uintptr_t>(0xFFFFFFFFu)); }

// True for the pointer of a loaded resource: neither null nor the marker above.
inline bool is_loaded_object(const void* p) { return p != nullptr && p != not_loaded_marker(); }

// Every record added comes back exactly once, in the order added, through
// get_result or wait_result; cancelled and skipped records come back unread.
// Load functions run on the loader thread, one at a time, with no loader lock
// held. The other calls are the main thread's.
class ResourceLoader {
public:
	enum RequestType : uint32_t { NONE = 0, REQUEST = 1, BUNDLE_RESOURCE_LIST = 2, SENTINEL = 3 };

	struct Request {
		Request() { zero(); }
		explicit Request(uint32_t sentinel_number)
		{
			zero();
			request_type = SENTINEL;
			sentinel = sentinel_number;
		}
		Request(IdString32 package, Bundle& b, Array<ResourceLocator>& out, uint32_t sentinel_number)
		{
			zero();
			request_type = BUNDLE_RESOURCE_LIST;
			debug_package = package;
			bundle = &b;
			resources_out = &out;
			sentinel = sentinel_number;
		}
		Request(IdString32 package, const ResourceID& t, const ResourceID& n, Bundle* b, Allocator& a,
		        uint32_t alignment, RenderResourceContext* rrc, uint32_t sentinel_number, LoadFunction f, void* ud)
		{
			zero();
			request_type = REQUEST;
			debug_package = package;
			type = t;
			name = n;
			bundle = b;
			allocator = &a;
			align = alignment;
			render_resource_context = rrc;
			sentinel = sentinel_number;
			load = f;
			userdata = ud;
		}

		void zero()
		{
			request_type = NONE;
			debug_package = IdString32(0u);
			type = ResourceID();
			name = ResourceID();
			bundle = nullptr;
			allocator = nullptr;
			align = 4;
			render_resource_context = nullptr;
			load = nullptr;
			userdata = nullptr;
			skip = false;
			sentinel = 0;
			cancelled = false;
			deleted = false;
			result = nullptr;
			stream_offset = 0xFFFFFFFFu;
			stream_size = 0xFFFFFFFFu;
			resources_out = nullptr;
			recoverable = false;
			failed = false;
		}

		uint32_t request_type;
		IdString32 debug_package;
		ResourceID type;
		ResourceID name;
		Bundle* bundle;
		Allocator* allocator;
		uint32_t align;
		RenderResourceContext* render_resource_context;
		LoadFunction load;
		void* userdata;
		bool skip;
		uint32_t sentinel;
		bool cancelled;
		bool deleted;
		void* result;
		uint32_t stream_offset;
		uint32_t stream_size;
		Array<ResourceLocator>* resources_out;
		// A load of data that changed while the game runs: its reports return
		// instead of ending the program, and `failed` says whether the load
		// reported or logged an error.
		bool recoverable;
		bool failed;
	};

	// `database` is null when every resource comes from bundles.
	ResourceLoader(ThreadManager& thread_manager, IExplodedDatabase* database);
	~ResourceLoader();

	// At set-up, before the first request; no lock.
	void disable_resource_type(ResourceID type);
	bool resource_type_disabled(ResourceID type) const;

	// Queues a copy of r for the thread.
	void add_request(const Request& r);
	// Marks the queued load of (type, name) in batch sentinel cancelled; false when
	// the thread has taken it already (or it is a skip request).
	bool cancel_request(ResourceID type, ResourceID name, uint32_t sentinel);
	// Takes a finished record without blocking.
	bool get_result(Request& r);
	// Blocks for the next finished record; false at once when none is outstanding.
	bool wait_result(Request& r);
	// Records waiting for the thread, and finished ones not yet taken.
	unsigned queued_requests() const;
	unsigned completed_requests() const;

	// Whether the loose database holds it; without a database, an assertion.
	bool can_load(const ResourceID& type, const ResourceID& name);
	// size bytes at offset of the bundle's stream companion, or (no bundle) of
	// the database's stream, the whole of it for offset 0xFFFFFFFF. Any thread.
	FutureInputArchive open_stream(const ResourceID& type, const ResourceID& name, Bundle* bundle, uint32_t offset,
	                               uint32_t size);
	IExplodedDatabase* database() const { return _database; }

	ResourceLoader(const ResourceLoader&) = delete;
	ResourceLoader& operator=(const ResourceLoader&) = delete;

private:
	static void thread_trampoline(void* loader);
	void thread_entry();
	void thread_get_input(Request& r);
	void thread_write_output(const Request& r);
	void thread_load(Request& r, Allocator& temp);

	IExplodedDatabase* _database;
	ThreadManager& _thread_manager;
	TraceAllocator _allocator;
	Vector<IdString64> _disabled_resources;
	unsigned _open_requests;
	RequestQueue<Request> _input;
	RequestQueue<Request> _output;
	CriticalSection _cs;
	ThreadID _thread;
	std::atomic<bool> _exit_thread;
	Event _exit;
	Semaphore _input_semaphore;
	Semaphore _output_semaphore;
	NoneAllocator _none_allocator;
};

}  // namespace kelvaron
