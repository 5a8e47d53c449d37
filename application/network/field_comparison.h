#pragma once
// Whether a field value has changed enough to replicate, per parameter type
// with its tolerance, and the copy that goes with it. Values are read from and
// written to data blocks as laid out by the network configuration: a bool is
// the lowest bit of its first byte; other values are native little-endian.

#include "application/network/network_config.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <cstring>
#include <type_traits>

namespace kelvaron {

// The difference of two values as a non-negative float. Bools differ by the
// largest float or not at all; q and -q are 0 apart.
float field_error(bool a, bool b);
float field_error(int a, int b);
float field_error(float a, float b);
float field_error(const Vector3& a, const Vector3& b);
float field_error(const Quaternion& a, const Quaternion& b);
float field_error(unsigned long long a, unsigned long long b);

namespace field_comparison_internal {

template <class T>
T read_field(const char* p)
{
	if constexpr (std::is_same_v<T, bool>) {
		return (static_cast<unsigned char>(*p) & 1) != 0;
	} else {
		T v;
		memcpy(&v, p, sizeof(T));
		return v;
	}
}

template <class T>
void write_field(char* p, const char* src)
{
	if constexpr (std::is_same_v<T, bool>)
		*p = static_cast<char>(static_cast<unsigned char>(*src) & 1);
	else
		memmove(p, src, sizeof(T));
}

}  // namespace field_comparison_internal

// Strictly more than the tolerance apart.
template <class T>
bool field_is_updated(const char* a, const char* b, float tolerance)
{
	using namespace field_comparison_internal;
	return field_error(read_field<T>(a), read_field<T>(b)) > tolerance;
}

// Copies src over dst when they are more than the tolerance apart; the bool
// form writes one byte, 0 or 1.
template <class T>
bool update_field(char* dst, const char* src, float tolerance)
{
	if (!field_is_updated<T>(dst, src, tolerance))
		return false;
	field_comparison_internal::write_field<T>(dst, src);
	return true;
}

// By the parameter's type with its tolerance. An array has changed when the
// counts differ at all or when any of the first n elements (n the count of b)
// has, each by its element parameter. A type without a comparison is an error
// report and no change.
bool has_changed(const NetworkConfig& config, const Parameter& p, const char* a, const char* b);
// Writes src into dst where it has changed; true when anything was written.
// Every element of an array is visited, not just up to the first change.
bool set_field(const NetworkConfig& config, const Parameter& p, char* dst, const char* src);
// The field's value at its offset in the object's data block.
bool set_field(const NetworkConfig& config, const GameObjectConfig& goc, unsigned field, char* data, const char* src);

}  // namespace kelvaron
