#include "engine/renderer/state_reflection_stream.h"

#include "foundation/error/error.h"

namespace kelvaron {

StateReflectionStream::StateReflectionStream(Allocator& allocator)
    : _create_destroy_allocator("create_destroy", allocator, true),
      _rps_allocator("update", allocator, true),
      _object_allocator(nullptr),
      _n_active_streams(1),
      _rps(_rps_allocator),
      _create_rps(_create_destroy_allocator, INITIAL_STREAM_SIZE),
      _destroy_rps(_create_destroy_allocator, INITIAL_STREAM_SIZE)
{
	_rps.resize(1);
}

// Members go in reverse order: the destruction, creation and update streams,
// then the two trace allocators that counted them.
StateReflectionStream::~StateReflectionStream() {}

Allocator& StateReflectionStream::object_allocator()
{
	if (!_object_allocator) {
		KV_ASSERT(_object_allocator, "");
		// There is no allocator to hand out: going on would make objects nowhere.
		panic_stop();
	}
	return *_object_allocator;
}

unsigned StateReflectionStream::alloc_streams(unsigned n_streams)
{
	unsigned first = _n_active_streams;
	if (first + n_streams > _rps.size())
		_rps.resize(first + n_streams);
	_n_active_streams += n_streams;
	return first;
}

uint64_t StateReflectionStream::written_bytes() const
{
	uint64_t bytes = uint64_t(_create_rps.write_head()) + _destroy_rps.write_head();
	for (unsigned i = 0; i < _n_active_streams; ++i)
		bytes += _rps[i].write_head();
	return bytes;
}

void StateReflectionStream::reset()
{
	for (unsigned i = 0; i < _n_active_streams; ++i) {
		_rps[i].reset_write_head();
		_rps[i].reset_read_head();
	}
	_n_active_streams = 1;
	_create_rps.reset_write_head();
	_create_rps.reset_read_head();
	_destroy_rps.reset_write_head();
	_destroy_rps.reset_read_head();
}

}  // namespace kelvaron
