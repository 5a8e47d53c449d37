#pragma once
// A bounded first-in, first-out queue of records copied into one byte area, safe
// for any number of producers and consumers, with events to sleep on until
// records arrive or the queue has been drained.

#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/event.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

// With `custom_size` the record's 32-bit word at byte 4 is its whole size in
// bytes; otherwise every record is sizeof(T) bytes.
template <class T, bool custom_size>
class ConcurrentRingBuffer {
public:
	static constexpr unsigned LINK_SIZE = 8;

	// An area of size bytes; every record also takes LINK_SIZE. debug_name must not
	// be null.
	ConcurrentRingBuffer(Allocator& a, unsigned size, const char* debug_name)
	    : _allocator(a), _data(static_cast<unsigned char*>(a.allocate(size + LINK_SIZE, 4))), _size(size),
	      _put(_data), _get(_data), _empty_event(true, true, debug_name), _not_empty_event(true, false, debug_name)
	{
		KV_ASSERT(debug_name, "");
	}
	// Records still queued are dropped.
	~ConcurrentRingBuffer() { _allocator.deallocate(_data); }

	ConcurrentRingBuffer(const ConcurrentRingBuffer&) = delete;
	ConcurrentRingBuffer& operator=(const ConcurrentRingBuffer&) = delete;

	// Copies a record in; false, with nothing changed, when it does not fit.
	bool put(const T* item)
	{
		unsigned n = size(*item);
		CriticalSectionHolder hold(_cs);
		// The events change only when a get has found the queue empty since
		// they last did: a consumer that keeps up takes each record before the
		// next arrives, and the events would otherwise be set again on every
		// record, each a lock of its own inside this one.
		if (_get == _put && _drained) {
			_empty_event.reset();
			_not_empty_event.set();
			_drained = false;
		}
		bool wrap = false;
		if (_put < _get) {
			if (!fits_between_put_get(n))
				return false;
		} else if (!fits_between_put_end(n)) {
			if (!fits_between_begin_get(n))
				return false;
			wrap = true;
		}
		unsigned char* link = _put;
		_put = wrap ? _data : _put + LINK_SIZE;
		memcpy(_put, item, n);
		store_link(link, _put);
		_put += n;
		return true;
	}

	// Copies the oldest record out, removing it; false when the queue is empty.
	// item must have room for the largest record put.
	bool get(T* item)
	{
		CriticalSectionHolder hold(_cs);
		if (_get != _put) {
			_get = load_link(_get);
			unsigned n = stored_size(_get);
			memcpy(static_cast<void*>(item), _get, n);
			_get += n;
			return true;
		}
		if (!_drained) {
			_not_empty_event.reset();
			_empty_event.set();
			_drained = true;
		}
		return false;
	}

	// Blocks until a get found the queue empty, or until a put filled it; both
	// events are manual-reset, and only the queue sets or resets them.
	void wait_empty() { _empty_event.wait(); }
	void wait_not_empty() { _not_empty_event.wait(); }
	Event& not_empty_event() { return _not_empty_event; }
	Event& empty_event() { return _empty_event; }

	// Drops every record.
	void set_empty()
	{
		CriticalSectionHolder hold(_cs);
		_put = _data;
		_get = _data;
		_not_empty_event.reset();
		_empty_event.set();
		_drained = true;
	}

	// A record's size in bytes.
	static unsigned size(const T& item)
	{
		if constexpr (custom_size)
			return stored_size(reinterpret_cast<const unsigned char*>(&item));
		else
			return sizeof(T);
	}

	// Whether a record of n bytes and its link fit strictly between the writer and
	// the end, the writer and the reader, or the start and the reader.
	bool fits_between_put_end(unsigned n) const { return n + LINK_SIZE < _size - static_cast<unsigned>(_put - _data); }
	bool fits_between_put_get(unsigned n) const { return n + LINK_SIZE < static_cast<unsigned>(_get - _put); }
	bool fits_between_begin_get(unsigned n) const { return n + LINK_SIZE < static_cast<unsigned>(_get - _data); }

private:
	static unsigned stored_size(const unsigned char* record)
	{
		if constexpr (custom_size) {
			uint32_t n;
			memcpy(&n, record + 4, 4);
			return n;
		} else {
			return sizeof(T);
		}
	}
	static void store_link(unsigned char* link, unsigned char* payload) { memcpy(link, &payload, LINK_SIZE); }
	static unsigned char* load_link(const unsigned char* link)
	{
		unsigned char* payload;
		memcpy(&payload, link, LINK_SIZE);
		return payload;
	}

	Allocator& _allocator;
	unsigned char* _data;
	uint32_t _size;
	unsigned char* _put;
	unsigned char* _get;
	// Under `_cs`: whether the events say the queue is empty (the empty
	// event set, the other reset), as they do until the first put and after
	// a get that found it empty.
	bool _drained = true;
	CriticalSection _cs;
	Event _empty_event;
	Event _not_empty_event;
};

}  // namespace kelvaron
