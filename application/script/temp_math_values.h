#pragma once
// The slots of the Lua environment's rings of temporary math values: a marker
// that tells live from stale values, then the value itself.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"
#include "foundation/utility/script_type_markers.h"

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

// Whether ring slot `slot` holds one of the live entries begin to end - 1.
// Entry n lives in slot n % buffer_size and n wraps at 2^32, which the ring
// size does not divide: the live entries fill one run of slots from begin, and
// a second run from slot 0 when their numbers wrap.
inline bool in_live_window(unsigned slot, unsigned begin, unsigned end, unsigned buffer_size)
{
	unsigned count = end - begin;
	unsigned first = begin % buffer_size;
	unsigned before_wrap = 0u - begin;
	unsigned run = before_wrap != 0 && before_wrap < count ? before_wrap : count;
	unsigned from_first = slot >= first ? slot - first : slot + buffer_size - first;
	return from_first < run || slot < count - run;
}

}  // namespace kelvaron
