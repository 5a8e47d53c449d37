#include "foundation/network/frame_queue.h"

#include <cstring>

namespace kelvaron {

FrameQueue::FrameQueue(Allocator& a, unsigned capacity)
    : _allocator(a), _data(static_cast<char*>(a.allocate(capacity, 4))), _capacity(_data ? capacity : 0), _read(0),
      _write(0)
{
}

FrameQueue::~FrameQueue() { _allocator.deallocate(_data); }

bool FrameQueue::write(const void* data, unsigned n)
{
	if (!can_fit(n))
		return false;
	if (n == 0)
		return true;
	if (_capacity - _write < n) {
		// The queued bytes move to the front so that the new block stays whole.
		memmove(_data, _data + _read, size());
		_write -= _read;
		_read = 0;
	}
	memcpy(_data + _write, data, n);
	_write += n;
	return true;
}

void FrameQueue::consume(unsigned n)
{
	if (n > size())
		n = size();
	_read += n;
	if (_read == _write)
		_read = _write = 0;
}

}  // namespace kelvaron
