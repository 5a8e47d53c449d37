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
class alignas(64) ConcurrentRingBuffer {
public:
	static constexpr unsigned LINK_SIZE = 8;

	// An area of size bytes; every record also takes LINK_SIZE. debug_name must not
	// be null.
	ConcurrentRingBuffer(Allocator& a, unsigned size, const char* debug_name)
	    : _data(static_cast<unsigned char*>(a.allocate(size + LINK_SIZE, 4))), _size(size), _allocator(a),
	      _empty_event(true, true, debug_name), _not_empty_event(true, false, debug_name)
	{
		static_assert(sizeof(CriticalSection) + 2 * sizeof(uint32_t) + sizeof(unsigned char*) + sizeof(uint32_t) + 1 <= 64,
		              "the lock and the positions must share one cache line");
		KV_ASSERT(debug_name, "");
	}
	// Records still queued are dropped.
	~ConcurrentRingBuffer() { _allocator.deallocate(_data); }

	ConcurrentRingBuffer(const ConcurrentRingBuffer&) = delete;
	ConcurrentRingBuffer& operator=(const ConcurrentRingBuffer&) = delete;

	// Copies a record in; false, with nothing changed, when it does not fit.
	// Put and get are always inlined and their event changes kept out of line:
	// contended, a thread that comes back to the lock sooner after letting it
	// go more often takes it again while its line is still in its own cache,
	// and the calls' frames made the ring's producers and consumer a quarter
	// slower than the same work inlined.
	[[gnu::always_inline]] bool put(const T* item)
	{
		unsigned n = size(*item);
		CriticalSectionHolder hold(_cs);
		// The events change only when a get has found the queue empty since
		// they last did: a consumer that keeps up takes each record before the
		// next arrives, and the events would otherwise be set again on every
		// record, each a lock of its own inside this one.
		if (_get == _put && _drained) [[unlikely]]
			mark_filled();
		bool wrap = false;
		if (_put < _get) {
			if (!fits_between_put_get(n))
				return false;
		} else if (!fits_between_put_end(n)) {
			if (!fits_between_begin_get(n))
				return false;
			wrap = true;
		}
		uint32_t link = _put;
		uint32_t at = wrap ? 0 : _put + LINK_SIZE;
		copy_record(_data + at, item, n);
		store_link(_data + link, at);
		_put = at + n;
		return true;
	}

	// Copies the oldest record out, removing it; false when the queue is empty.
	// item must have room for the largest record put.
	[[gnu::always_inline]] bool get(T* item)
	{
		CriticalSectionHolder hold(_cs);
		if (_get != _put) {
			uint32_t at = load_link(_data + _get);
			unsigned n = stored_size(_data + at);
			copy_record(item, _data + at, n);
			_get = at + n;
			return true;
		}
		if (!_drained)
			mark_drained();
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
		_put = 0;
		_get = 0;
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
	bool fits_between_put_end(unsigned n) const { return n + LINK_SIZE < _size - _put; }
	bool fits_between_put_get(unsigned n) const { return n + LINK_SIZE < _get - _put; }
	bool fits_between_begin_get(unsigned n) const { return n + LINK_SIZE < _get; }

private:
	// Under `_cs`.
	[[gnu::noinline, gnu::cold]] void mark_filled()
	{
		_empty_event.reset();
		_not_empty_event.set();
		_drained = false;
	}
	[[gnu::noinline, gnu::cold]] void mark_drained()
	{
		_not_empty_event.reset();
		_empty_event.set();
		_drained = true;
	}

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
	// Copies run under the lock, and most records are a few words: for those,
	// memcpy's call and its dispatch on the size cost more than the copy.
	// Records of 8 to 32 bytes are copied as two overlapping halves.
	static void copy_record(void* to, const void* from, unsigned n)
	{
		struct Words {
			uint64_t w[2];
		};
		unsigned char* t = static_cast<unsigned char*>(to);
		const unsigned char* f = static_cast<const unsigned char*>(from);
		if constexpr (!custom_size) {
			memcpy(t, f, sizeof(T));
		} else if (n >= 8 && n <= 16) {
			uint64_t a, b;
			memcpy(&a, f, 8);
			memcpy(&b, f + n - 8, 8);
			memcpy(t, &a, 8);
			memcpy(t + n - 8, &b, 8);
		} else if (n > 16 && n <= 32) {
			Words a, b;
			memcpy(&a, f, 16);
			memcpy(&b, f + n - 16, 16);
			memcpy(t, &a, 16);
			memcpy(t + n - 16, &b, 16);
		} else {
			memcpy(t, f, n);
		}
	}

	// A link holds the offset of the record after it.
	static void store_link(unsigned char* link, uint32_t payload)
	{
		uint64_t v = payload;
		memcpy(link, &v, LINK_SIZE);
	}
	static uint32_t load_link(const unsigned char* link)
	{
		uint64_t v;
		memcpy(&v, link, LINK_SIZE);
		return static_cast<uint32_t>(v);
	}

	// The lock and everything a put or a get reads or writes under it share
	// one cache line, the first of the object: contended, each operation then
	// takes one line from the thread before it instead of two or three.
	CriticalSection _cs;
	// Offsets into _data of the next link to write and the next link to read.
	uint32_t _put = 0;
	uint32_t _get = 0;
	unsigned char* _data;
	uint32_t _size;
	// Under `_cs`: whether the events say the queue is empty (the empty
	// event set, the other reset), as they do until the first put and after
	// a get that found it empty.
	bool _drained = true;
	Allocator& _allocator;
	Event _empty_event;
	Event _not_empty_event;
};

}  // namespace kelvaron
