#pragma once
// The growable byte stream in which render data crosses threads: packages of a
// 16-byte header and a payload placed at the alignment it needs.
//
//   offset 0   type         owner-defined package number
//          4   size         16 + alignment gap + payload length
//          8   data_offset  16 + alignment gap
//         12   unused
//          data_offset      payload
//
// Headers start at multiples of 4; alignment is measured from the start of the
// buffer, which is itself 16-aligned. Every pointer handed out into the stream
// is invalid after the buffer grows.

#include "foundation/memory/allocator.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kelvaron {

class RenderPackageStream {
public:
	struct MessageHeader {
		unsigned type;
		unsigned size;
		unsigned data_offset;
		unsigned unused;
	};
	static_assert(sizeof(MessageHeader) == 16);

	using ResizeCallback = void (*)(void* user);
	struct Callback {
		ResizeCallback callback;
		void* user;
	};

	// The capacity of a stream made without one (the streams of state reflection).
	static constexpr unsigned DEFAULT_SIZE = 1024;

	explicit RenderPackageStream(Allocator& allocator, unsigned initial_size = DEFAULT_SIZE);
	~RenderPackageStream();

	void reset_write_head() { _write_head = 0; }
	void reset_read_head() { _read_head = 0; }
	unsigned write_head() const { return _write_head; }
	unsigned read_head() const { return _read_head; }
	// The capacity in bytes and the buffer all offsets are taken from.
	unsigned size() const { return _size; }
	char* data() { return _data; }
	const char* data() const { return _data; }

	// Called with `user_data` before the buffer moves; null removes it.
	void set_resize_callback(ResizeCallback rcb, void* user_data) { _resize_callback = Callback{rcb, user_data}; }

	// Appends a package whose payload is `size` bytes, or `obj_size` when `size`
	// is 0, aligned to `obj_align`, and stores the payload's address in `data`.
	// The payload is not initialised.
	void alloc_message(unsigned type, void** data, unsigned size, unsigned obj_size, unsigned obj_align)
	{
		unsigned payload = size ? size : obj_size;
		unsigned gap = alignment_gap(_write_head, obj_align);
		uint64_t total = 16ull + gap + payload;
		uint64_t end = _write_head + total;
		if (end > _size)
			grow_for(end);
		MessageHeader* header = reinterpret_cast<MessageHeader*>(_data + _write_head);
		header->type = type;
		header->size = static_cast<unsigned>(total);
		header->data_offset = 16 + gap;
		*data = _data + _write_head + 16 + gap;
		_write_head = static_cast<unsigned>((end + 3) & ~3ull);
	}

	// The typed form: the payload is a T (or `size` bytes when non-zero) at
	// `alignment`, T's natural alignment unless the caller asks for more.
	template <class T>
	void alloc_message(unsigned type, T** data, unsigned size = 0, unsigned alignment = alignof(T))
	{
		void* p;
		alloc_message(type, &p, size, static_cast<unsigned>(sizeof(T)), alignment);
		*data = static_cast<T*>(p);
	}

	// alloc_message followed by a copy of the payload bytes from `data`.
	template <class T>
	void post_message(unsigned type, const T* data, unsigned size = 0)
	{
		T* p;
		alloc_message(type, &p, size);
		memcpy(static_cast<void*>(p), data, size ? size : sizeof(T));
	}

	// Plans a payload of a fixed part followed by arrays: on entry *size is the
	// length planned so far; on exit *offset is where an array of n_elements T
	// starts (aligned as a payload offset of this stream) and *size includes it.
	template <class T>
	static void calc_size_and_offset(unsigned* size, unsigned* offset, unsigned n_elements, unsigned alignment)
	{
		unsigned gap = alignment_gap(*size, alignment);
		uint64_t start = uint64_t(*size) + gap;
		uint64_t end = start + uint64_t(n_elements) * sizeof(T);
		*offset = static_cast<unsigned>(start);
		*size = checked_size(end);
	}

	// Room for `bytes` more at the write head, grown at once, and the write
	// head's address: a writer of many packages of sizes it knows frames them
	// there itself, as alloc_message would, then moves the head past them.
	char* reserve(uint64_t bytes)
	{
		const uint64_t end = uint64_t(_write_head) + bytes;
		if (end > _size)
			grow_for(end);
		return _data + _write_head;
	}
	void advance_write_head(unsigned bytes) { _write_head += bytes; }

	// Reads the package at the read head; false when there is none left.
	bool get_message(MessageHeader** header, void** data);

	// Grows the buffer to hold at least `wanted_size` bytes.
	void resize(unsigned wanted_size);
	// Copies the written part of `rps` behind this stream's packages.
	void append(RenderPackageStream& rps);

	// A pointer stored in a payload that is only 4-aligned.
	static const void* read_pointer(const void* at)
	{
		const void* p;
		memcpy(&p, at, sizeof(p));
		return p;
	}

	// Copies a descriptor into package memory, which holds no object yet.
	template <class T>
	static void copy_into(T& to, const T& from)
	{
		static_assert(std::is_trivially_copyable_v<T>, "packages hold plain copies");
		memcpy(static_cast<void*>(&to), &from, sizeof(T));
	}

	// Sizes, heads and offsets are 32-bit: a package or payload that would end
	// past them is a fatal error, never a wrap. Returns `end` when it fits.
	static unsigned checked_size(uint64_t end);

	// The gap that puts a payload at `alignment` behind a header written at `head`.
	static unsigned alignment_gap(unsigned head, unsigned alignment)
	{
		if (alignment == 0)
			alignment = zero_alignment();
		uint64_t start = uint64_t(head) + 16;
		if ((alignment & (alignment - 1)) == 0)
			return static_cast<unsigned>(-start & (alignment - 1));
		return static_cast<unsigned>((alignment - start % alignment) % alignment);
	}

	RenderPackageStream(const RenderPackageStream&) = delete;
	RenderPackageStream& operator=(const RenderPackageStream&) = delete;

private:
	void grow_for(uint64_t end);
	// Reports an alignment of 0 and answers 1.
	static unsigned zero_alignment();

	Allocator& _allocator;
	char* _data;
	unsigned _size;
	unsigned _write_head;
	unsigned _read_head;
	Callback _resize_callback;
};

// Reads the packages of one slice of a stream: those from `offset` while the
// read position is below `offset + size`.
class RenderPackageSubStream {
public:
	RenderPackageSubStream(RenderPackageStream& rps, unsigned offset, unsigned size)
	    : _rps(&rps), _write_head(offset + size), _read_head(offset)
	{
	}

	bool get_message(RenderPackageStream::MessageHeader** header, void** data);

private:
	RenderPackageStream* _rps;
	unsigned _write_head;
	unsigned _read_head;
};

}  // namespace kelvaron
