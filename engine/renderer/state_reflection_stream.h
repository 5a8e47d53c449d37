#pragma once
// The set of package streams that carries one world's render state to the
// render thread in one frame: a creation stream, update streams (stream 0 for
// the main thread, others reserved for jobs) and a destruction stream.
//
// A consumer applies them in this order: the creation stream, then the update
// streams 0 .. n_active_streams() - 1 (in parallel if it likes, one writer per
// stream), then the destruction stream; within a stream in write order. So an
// object created and updated in one frame exists before its first update, and
// one destroyed in the same frame receives its last updates first.

#include "engine/renderer/device/render_package_stream.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class StateReflectionStream {
public:
	// Capacity of each stream of a new set; streams only grow.
	static constexpr unsigned INITIAL_STREAM_SIZE = RenderPackageStream::DEFAULT_SIZE;

	explicit StateReflectionStream(Allocator& allocator);
	~StateReflectionStream();

	// The allocator render-side objects are made in: main thread allocates,
	// render thread frees. Asserts when none has been set.
	void set_object_allocator(Allocator* allocator) { _object_allocator = allocator; }
	Allocator& object_allocator();

	RenderPackageStream& create_package_stream() { return _create_rps; }
	RenderPackageStream& destroy_package_stream() { return _destroy_rps; }
	// Update stream `index`: 0 is the main thread's, others come from alloc_streams.
	RenderPackageStream& render_package_stream(unsigned index) { return _rps[index]; }

	// Reserves `n_streams` further update streams (main thread, before the jobs
	// that write them start) and returns the index of the first; job i then
	// writes stream first + i alone.
	unsigned alloc_streams(unsigned n_streams);
	unsigned n_active_streams() const { return _n_active_streams; }
	// The bytes written into every active stream since the last reset.
	uint64_t written_bytes() const;

	// Empties every active stream and returns to one active update stream; the
	// streams keep their buffers.
	void reset();

	StateReflectionStream(const StateReflectionStream&) = delete;
	StateReflectionStream& operator=(const StateReflectionStream&) = delete;

private:
	TraceAllocator _create_destroy_allocator;
	TraceAllocator _rps_allocator;
	Allocator* _object_allocator;
	unsigned _n_active_streams;
	Vector<RenderPackageStream> _rps;
	RenderPackageStream _create_rps;
	RenderPackageStream _destroy_rps;
};

// What every reflected main-thread object of a world points at: the world's
// current stream set.
struct StateReflectionInterface {
	StateReflectionStream* srs;
};

}  // namespace kelvaron
