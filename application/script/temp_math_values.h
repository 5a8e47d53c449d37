#pragma once
// The slots of the Lua environment's rings of temporary math values: a marker
// that tells live from stale values, then the value itself.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"
#include "foundation/utility/script_type_markers.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

struct TempVector3 {
	static constexpr unsigned MARKER = script_type_markers::VECTOR3_MARKER;
	static constexpr unsigned STALE_MARKER = script_type_markers::VECTOR3_STALE_MARKER;
	int marker;
	Vector3 data;

	TempVector3() : marker(static_cast<int>(MARKER)), data{} {}
	explicit TempVector3(const Vector3& v) : marker(static_cast<int>(MARKER)), data(v) {}
};

struct TempQuaternion {
	static constexpr unsigned MARKER = script_type_markers::QUATERNION_MARKER;
	static constexpr unsigned STALE_MARKER = script_type_markers::QUATERNION_STALE_MARKER;
	int marker;
	Quaternion data;

	TempQuaternion() : marker(static_cast<int>(MARKER)), data{} {}
	explicit TempQuaternion(const Quaternion& q) : marker(static_cast<int>(MARKER)), data(q) {}
};

struct TempMatrix4x4 {
	static constexpr unsigned MARKER = script_type_markers::MATRIX_MARKER;
	static constexpr unsigned STALE_MARKER = script_type_markers::MATRIX_STALE_MARKER;
	int marker;
	Matrix4x4 data;

	TempMatrix4x4() : marker(static_cast<int>(MARKER)), data{} {}
	explicit TempMatrix4x4(const Matrix4x4& m) : marker(static_cast<int>(MARKER)), data(m) {}
};

// Ring sizes: twice the live limit, so a slot is not reused until at least the
// limit of newer temporaries of its type has been made.
constexpr unsigned TEMP_VECTOR3_BUFFER_SIZE = 100000;
constexpr unsigned MAX_TEMP_VECTOR3_PER_FRAME = 50000;
constexpr unsigned TEMP_QUATERNION_BUFFER_SIZE = 100000;
constexpr unsigned MAX_TEMP_QUATERNION_PER_FRAME = 50000;
constexpr unsigned TEMP_MATRIX4X4_BUFFER_SIZE = 100000;
constexpr unsigned MAX_TEMP_MATRIX4X4_PER_FRAME = 50000;

// A ring of temporaries. The live entries are those numbered begin to end - 1
// (both counters wrap at 2^32); the slots of begin and end are kept alongside,
// so the live entries are the count slots from begin_slot on, around the ring.
template <class Temp, unsigned SIZE>
struct TempRing {
	Temp entries[SIZE];
	unsigned begin = 0, end = 0;
	unsigned begin_slot = 0, end_slot = 0;

	unsigned count() const { return end - begin; }

	// The next entry, holding value; null when limit - 1 entries are live, in
	// which case nothing changes.
	template <class Value>
	Temp* take(const Value& value, unsigned limit)
	{
		if (end - begin >= limit - 1)
			return nullptr;
		Temp* t = &entries[end_slot];
		t->marker = static_cast<int>(Temp::MARKER);
		t->data = value;
		++end;
		end_slot = end_slot + 1 == SIZE ? 0 : end_slot + 1;
		return t;
	}

	// Whether p points at an entry of the ring, live or not: only then may
	// the memory at p be read without knowing what it is.
	bool holds(const void* p) const
	{
		uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(entries);
		return offset < sizeof(entries) && offset % sizeof(Temp) == 0;
	}

	// The entry p points at when it is live: inside the ring, on an entry,
	// carrying the live marker and among the live entries. Null otherwise.
	Temp* live(const void* p)
	{
		if (!holds(p))
			return nullptr;
		uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(entries);
		unsigned slot = static_cast<unsigned>(offset / sizeof(Temp));
		Temp* t = entries + slot;
		if (t->marker != static_cast<int>(Temp::MARKER))
			return nullptr;
		unsigned from_begin = slot >= begin_slot ? slot - begin_slot : slot + SIZE - begin_slot;
		return from_begin < end - begin ? t : nullptr;
	}

	// Moves end to begin + n (n below SIZE), marking nothing.
	void set_count(unsigned n)
	{
		end = begin + n;
		end_slot = (begin_slot + n) % SIZE;
	}

	// Every live entry becomes stale, its first float +infinity; none is live after.
	void expire()
	{
		unsigned n = end - begin;
		// The walk never passes more than the ring, whatever the counters say.
		if (n > SIZE)
			n = SIZE;
		unsigned slot = begin_slot;
		for (unsigned i = 0; i < n; ++i) {
			Temp& t = entries[slot];
			t.marker = static_cast<int>(Temp::STALE_MARKER);
			unsigned infinity = 0x7F800000u;
			memcpy(&t.data, &infinity, sizeof(infinity));
			slot = slot + 1 == SIZE ? 0 : slot + 1;
		}
		begin = end;
		begin_slot = end_slot;
	}
};

}  // namespace kelvaron
