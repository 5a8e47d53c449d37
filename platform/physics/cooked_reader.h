#pragma once
// A bounds-checked little-endian cursor over a cooked stream, shared by the
// three readers. Not part of the kit's interface.

#include "platform/physics/cooked_data.h"
#include "platform/physics/math.h"

#include <cmath>
#include <cstring>

namespace platform::physics::detail {

// A position the kit can collide with: finite, and small enough that the
// bounds, extents and products of its shapes stay finite too (a vertex near
// the largest float gives infinite extents and NaN bounds).
inline bool cooked_position(const Vec3& v)
{
	return v.is_finite() && std::fabs(v.x) <= MAX_COOKED_COORDINATE && std::fabs(v.y) <= MAX_COOKED_COORDINATE &&
	       std::fabs(v.z) <= MAX_COOKED_COORDINATE;
}

class CookedReader {
public:
	CookedReader(const void* data, size_t size) : _data(static_cast<const uint8_t*>(data)), _size(data ? size : 0) {}

	// Reads and checks the header; on success the readable bytes shrink to the
	// object's own size.
	CookedStatus::Enum header(uint32_t magic)
	{
		uint32_t m, version, size;
		if (!u32(m) || !u32(version) || !u32(size))
			return CookedStatus::TRUNCATED;
		if (m != magic)
			return CookedStatus::BAD_MAGIC;
		if (version != COOKED_VERSION)
			return CookedStatus::BAD_VERSION;
		if (size < COOKED_HEADER_SIZE)
			return CookedStatus::BAD_SIZE;
		if (size > _size)
			return CookedStatus::TRUNCATED;
		_size = size;
		return CookedStatus::OK;
	}
	// The object's size from the header (after header() succeeded).
	size_t size() const { return _size; }
	size_t position() const { return _at; }
	size_t left() const { return _size - _at; }

	bool u32(uint32_t& v) { return bytes(&v, 4); }
	bool u16(uint16_t& v) { return bytes(&v, 2); }
	bool f32(float& v) { return bytes(&v, 4); }
	bool bytes(void* dest, size_t n)
	{
		if (n > _size - _at)
			return false;
		memcpy(dest, _data + _at, n);
		_at += n;
		return true;
	}
	// The next n bytes in place, or null when fewer are left.
	const uint8_t* take(size_t n)
	{
		if (n > _size - _at)
			return nullptr;
		const uint8_t* p = _data + _at;
		_at += n;
		return p;
	}

private:
	const uint8_t* _data;
	size_t _size;
	size_t _at = 0;
};

}  // namespace platform::physics::detail
