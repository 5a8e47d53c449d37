#pragma once
// Event streams: variable-length records {u32 size, u32 type, payload} packed
// back to back in a byte array, appended by producers during a frame and walked
// once by a consumer that dispatches on the type.

#include "foundation/collection/array.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kelvaron {

using EventStream = Array<char>;

namespace event {

// The bytes before a record's payload.
constexpr unsigned HEADER_SIZE = 8;

// Appends a record of `size` payload bytes copied from `data`; its size field
// counts `extra` bytes more, which the caller appends right after, before
// anything else is pushed.
void push(EventStream& stream, const void* data, unsigned type, unsigned size, unsigned extra);

template <class T>
void push(EventStream& stream, const T& e, unsigned extra = 0)
{
	static_assert(std::is_trivially_copyable_v<T>, "event payloads are copied bytewise");
	push(stream, &e, T::type, static_cast<unsigned>(sizeof(T)), extra);
}

// Records start wherever the previous one ended, so fields are read by copy.
inline uint32_t type(const char* record)
{
	uint32_t t;
	memcpy(&t, record + 4, sizeof(t));
	return t;
}

inline uint32_t size(const char* record)
{
	uint32_t s;
	memcpy(&s, record, sizeof(s));
	return s;
}

inline const char* event_pointer(const char* record) { return record + HEADER_SIZE; }
inline char* event_pointer(char* record) { return record + HEADER_SIZE; }
inline const char* next(const char* record) { return record + HEADER_SIZE + size(record); }

// The payload as a T, copied out so that an unaligned record reads safely. The
// record's type is not compared with T::type.
template <class T>
T event(const char* record)
{
	static_assert(std::is_trivially_copyable_v<T>, "event payloads are copied bytewise");
	T e;
	memcpy(static_cast<void*>(&e), event_pointer(record), sizeof(T));
	return e;
}

// Calls f(record) for each record from the first byte to the end, in order;
// the consumer handles the types it knows and the walk steps over the others
// by their size, unread. A record whose size runs past the end ends the walk.
template <class F>
void for_each(const EventStream& stream, F&& f)
{
	const char* end = stream.end();
	for (const char* r = stream.begin(); r && end - r >= static_cast<ptrdiff_t>(HEADER_SIZE); r = next(r)) {
		if (size(r) > static_cast<size_t>(end - r) - HEADER_SIZE)
			return;
		f(r);
	}
}

}  // namespace event

}  // namespace kelvaron
