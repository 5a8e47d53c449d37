/*
 * Simulates a package that installs in chunks, answering from a list in memory that tests script;
 * no time passes and nothing is copied. Control runs from initialize to open, which gives the
 * handle the queries need, then to close and terminate. Each of these calls first goes through
 * injected, which counts it and may end it with a scripted error, before its arguments and state
 * are checked. The order of the chunk list is the install order, which prefetch rearranges and the
 * to-do list reports. One mutex guards the shared state.
 */
#include "platform/playgo/playgo.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"

#include <mutex>

namespace platform::playgo {

namespace playgo_internal {

constexpr Handle MAIN_PACKAGE = 1;

// Not recursive: helpers whose names end in _locked expect the caller to hold it and must not take
// it themselves.
std::mutex _lock;
fault::InjectedFailure _failures;
bool _initialized = false;
bool _open = false;
int _speed = INSTALL_SPEED_TRICKLE;
SystemVector<Chunk> _package;
SystemVector<ChunkId> _prefetched;
unsigned _calls = 0;

int injected(const char* call)
{
	{
		std::lock_guard<std::mutex> hold(_lock);
		++_calls;
	}
	// Zero lets the call go on; any other value is returned to the program as the call's result.
	// The call has been counted either way.
	return _failures.take(call);
}

int check_handle_locked(Handle handle)
{
	if (!_initialized)
		return ERROR_NOT_INITIALIZED;
	if (!_open || handle != MAIN_PACKAGE)
		return ERROR_BAD_HANDLE;
	return 0;
}

// The checks of a question about some chunks.
int check_query_locked(Handle handle, const ChunkId* ids, uint32_t n, const void* out)
{
	// The order of the checks decides which error is seen: null ids with n at 0 give
	// ERROR_BAD_POINTER, and n at 0 before initialize gives ERROR_BAD_SIZE.
	if (!ids || !out)
		return ERROR_BAD_POINTER;
	if (n == 0)
		return ERROR_BAD_SIZE;
	return check_handle_locked(handle);
}

// The pointer leads into _package, so it holds only while the lock is held and the list is
// unchanged.
const Chunk* find_locked(ChunkId id)
{
	for (const Chunk& c : _package)
		if (c.id == id)
			return &c;
	return nullptr;
}

bool waiting(const Chunk& c) { return c.locus != LOCUS_LOCAL_FAST; }

}  // namespace playgo_internal

using namespace playgo_internal;

int initialize(const InitParams* params)
{
	if (int r = injected("initialize"))
		return r;
	if (!params || !params->buf_addr)
		return ERROR_BAD_POINTER;
	// The buffer's address and size are only checked: nothing is stored in it and the pointer is
	// not kept.
	if (params->buf_size < MIN_BUFFER_SIZE)
		return ERROR_BAD_SIZE;
	std::lock_guard<std::mutex> hold(_lock);
	if (_initialized)
		return ERROR_ALREADY_INITIALIZED;
	_initialized = true;
	return 0;
}

int terminate()
{
	if (int r = injected("terminate"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (!_initialized)
		return ERROR_NOT_INITIALIZED;
	_initialized = false;
	// An open package is closed as well, so its handle fails even after a new initialize until
	// open is called. The speed and the chunk list stay as they are.
	_open = false;
	return 0;
}

int open(Handle* out_handle, const void* param)
{
	if (int r = injected("open"))
		return r;
	if (!out_handle)
		return ERROR_BAD_POINTER;
	if (param)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	if (!_initialized)
		return ERROR_NOT_INITIALIZED;
	if (_open)
		return ERROR_ALREADY_STARTED;
	_open = true;
	*out_handle = MAIN_PACKAGE;
	return 0;
}

int close(Handle handle)
{
	if (int r = injected("close"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = check_handle_locked(handle))
		return r;
	_open = false;
	return 0;
}

int get_to_do_list(Handle handle, ToDo* out_list, uint32_t n, uint32_t* out_entries)
{
	if (int r = injected("get_to_do_list"))
		return r;
	// A null list is accepted when n is 0; the call then reports 0 entries, not the number still
	// waiting.
	if (!out_entries || (n > 0 && !out_list))
		return ERROR_BAD_POINTER;
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = check_handle_locked(handle))
		return r;
	uint32_t k = 0;
	for (const Chunk& c : _package) {
		if (k == n)
			break;
		if (waiting(c))
			out_list[k++] = ToDo{c.id, c.locus, 0};
	}
	*out_entries = k;
	return 0;
}

int get_locus(Handle handle, const ChunkId* ids, uint32_t n, Locus* out_loci)
{
	if (int r = injected("get_locus"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = check_query_locked(handle, ids, n, out_loci))
		return r;
	for (uint32_t i = 0; i < n; ++i) {
		const Chunk* c = find_locked(ids[i]);
		// An id that is not in the list counts as installed, so it brings no error.
		out_loci[i] = c ? c->locus : LOCUS_LOCAL_FAST;
	}
	return 0;
}

int get_eta(Handle handle, const ChunkId* ids, uint32_t n, Eta* out_eta)
{
	if (int r = injected("get_eta"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = check_query_locked(handle, ids, n, out_eta))
		return r;
	Eta eta = 0;
	// Times add up as if chunks install one after another: waiting chunks of 30 and 45 with an
	// installed one give 75. Ids not in the list add nothing.
	for (uint32_t i = 0; i < n; ++i)
		if (const Chunk* c = find_locked(ids[i]))
			eta += waiting(*c) ? c->eta : 0;
	*out_eta = eta;
	return 0;
}

int get_progress(Handle handle, const ChunkId* ids, uint32_t n, Progress* out_progress)
{
	if (int r = injected("get_progress"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = check_query_locked(handle, ids, n, out_progress))
		return r;
	Progress p{0, 0};
	for (uint32_t i = 0; i < n; ++i) {
		if (const Chunk* c = find_locked(ids[i])) {
			// An installed chunk counts in full, whatever its installed_bytes says: 40 of 100
			// bytes waiting plus an installed chunk of 50 give 90 of 150.
			p.progress_size += waiting(*c) ? c->installed_bytes : c->total_bytes;
			p.total_size += c->total_bytes;
		}
	}
	*out_progress = p;
	return 0;
}

int set_install_speed(Handle handle, int speed)
{
	if (int r = injected("set_install_speed"))
		return r;
	if (speed < INSTALL_SPEED_SUSPENDED || speed > INSTALL_SPEED_FULL)
		return ERROR_BAD_SPEED;
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = check_handle_locked(handle))
		return r;
	// Kept only to be read back: it changes no chunk's progress or time.
	_speed = speed;
	return 0;
}

int get_install_speed(Handle handle, int* out_speed)
{
	if (int r = injected("get_install_speed"))
		return r;
	if (!out_speed)
		return ERROR_BAD_POINTER;
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = check_handle_locked(handle))
		return r;
	*out_speed = _speed;
	return 0;
}

int prefetch(Handle handle, const ChunkId* ids, uint32_t n, Locus minimum_ignorable)
{
	if (int r = injected("prefetch"))
		return r;
	if (n > 0 && !ids)
		return ERROR_BAD_POINTER;
	if (minimum_ignorable > LOCUS_LOCAL_FAST)
		return ERROR_BAD_LOCUS;
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = check_handle_locked(handle))
		return r;
	// Records every id asked for, even those that are not moved below. With n at 0 this empties
	// the record.
	_prefetched.assign(ids, ids + n);
	// The chunks asked for move to the front, in the order asked.
	SystemVector<Chunk> front, rest;
	// The outer loop runs over the ids, which gives the order asked: chunks 1, 2, 3, 4 with 4, 2
	// asked for become 4, 2, 1, 3. A chunk at minimum_ignorable or above keeps its place among the
	// rest, and a minimum of 0 moves nothing.
	for (uint32_t i = 0; i < n; ++i)
		for (const Chunk& c : _package)
			if (c.id == ids[i] && c.locus < minimum_ignorable)
				front.push_back(c);
	for (const Chunk& c : _package) {
		bool moved = false;
		for (const Chunk& f : front)
			moved = moved || f.id == c.id;
		if (!moved)
			rest.push_back(c);
	}
	front.insert(front.end(), rest.begin(), rest.end());
	_package.swap(front);
	return 0;
}

void script_package(const Chunk* chunks, unsigned n)
{
	std::lock_guard<std::mutex> hold(_lock);
	_package.assign(chunks, chunks + n);
}

void install(ChunkId id)
{
	std::lock_guard<std::mutex> hold(_lock);
	// The chunk stays in the list, where its new locus hides it from the to-do list. An unknown id
	// changes nothing.
	for (Chunk& c : _package) {
		if (c.id == id) {
			c.locus = LOCUS_LOCAL_FAST;
			c.installed_bytes = c.total_bytes;
			c.eta = 0;
		}
	}
}

// The test hooks do not pass through injected, so they never raise this count.
unsigned calls()
{
	std::lock_guard<std::mutex> hold(_lock);
	return _calls;
}

bool initialized()
{
	std::lock_guard<std::mutex> hold(_lock);
	return _initialized;
}

unsigned last_prefetch(ChunkId* out, unsigned max)
{
	std::lock_guard<std::mutex> hold(_lock);
	unsigned n = 0;
	for (ChunkId id : _prefetched)
		if (n < max)
			out[n++] = id;
	// The full count, even when fewer were written: 5 ids with max at 3 write 3 and return 5.
	return static_cast<unsigned>(_prefetched.size());
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void clear_injected_failures() { _failures.clear(); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	_initialized = false;
	_open = false;
	_speed = INSTALL_SPEED_TRICKLE;
	_package.clear();
	_prefetched.clear();
	_calls = 0;
	// A failure still waiting to be taken is dropped too, so it cannot reach a call made after the
	// reset.
	_failures.clear();
}

}  // namespace platform::playgo
