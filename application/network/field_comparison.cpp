/*
 * Compares two in-memory values of one parameter and, for the setters, copies the new value over
 * the old. Both switches hand scalars to the header's templates, which read the bytes and test a
 * field_error overload against the parameter's tolerance. Arrays recurse through their element
 * parameter. Nothing is kept between calls: the destination block itself is the record of the last
 * accepted value.
 */
#include "application/network/field_comparison.h"

#include "foundation/error/error.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kelvaron {

namespace field_comparison_internal {

constexpr float LARGEST_FLOAT = 3.40282347e38f;

float length(float x, float y, float z, float w) { return std::sqrt(x * x + y * y + z * z + w * w); }

// An array's element count, cut to the slots the parameter gives it so that a
// count that was never checked reads no slot beyond the field.
uint32_t element_count(const Parameter& p, const char* data)
{
	// Read as unsigned, so a negative count turns huge and is cut too: with max_size 8, a stored
	// -1 gives 8.
	uint32_t n;
	memcpy(&n, data, 4);
	const uint32_t slots = array_parameter(p).max_size;
	return n < slots ? n : slots;
}

}  // namespace field_comparison_internal

using namespace field_comparison_internal;

float field_error(bool a, bool b) { return a == b ? 0.0f : LARGEST_FLOAT; }
float field_error(int a, int b)
{
	// Widened first, since INT_MAX - INT_MIN does not fit an int.
	return static_cast<float>(std::llabs(static_cast<long long>(a) - static_cast<long long>(b)));
}
float field_error(float a, float b) { return std::fabs(a - b); }
float field_error(const Vector3& a, const Vector3& b) { return length(a.x - b.x, a.y - b.y, a.z - b.z, 0.0f); }
float field_error(const Quaternion& a, const Quaternion& b)
{
	// q and -q are the same rotation, so the nearer sign is measured: (0,0,0,1) against (0,0,0,-1)
	// has dot -1 and the sum's length, 0, is returned. At dot 0 both lengths are equal.
	const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
	if (dot > 0.0f)
		return length(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
	return length(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}
// The smaller is taken from the larger because an unsigned 3 - 5 would wrap.
float field_error(unsigned long long a, unsigned long long b) { return static_cast<float>(a > b ? a - b : b - a); }

bool has_changed(const NetworkConfig& config, const Parameter& p, const char* a, const char* b)
{
	const float t = p.tolerance;
	switch (p.type) {
	case Parameter::BOOL_TYPE: return field_is_updated<bool>(a, b, t);
	case Parameter::INT_TYPE: return field_is_updated<int>(a, b, t);
	case Parameter::FLOAT_TYPE: return field_is_updated<float>(a, b, t);
	case Parameter::VECTOR3_TYPE: return field_is_updated<Vector3>(a, b, t);
	case Parameter::QUATERNION_TYPE: return field_is_updated<Quaternion>(a, b, t);
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE: return field_is_updated<unsigned long long>(a, b, t);
	case Parameter::ARRAY_TYPE: {
		if (field_is_updated<int>(a, b, 0.0f))
			return true;
		const ArrayParameter ap = array_parameter(p);
		if (ap.element >= config.parameters.size())
			break;
		const Parameter& e = config.parameters[ap.element];
		const unsigned s = field_size(config, e);
		// The counts are equal by now, so b's bounds the reads of both sides.
		const uint32_t n = element_count(p, b);
		for (uint32_t i = 0; i < n; ++i)
			if (has_changed(config, e, a + 4 + i * s, b + 4 + i * s))
				return true;
		return false;
	}
	default: break;
	}
	KV_ERROR("Unknown parameter type");
	return false;
}

// A change within tolerance leaves dst alone, so small steps add up against the last written
// value: with tolerance 0.5 and dst 1.0, 1.3 is skipped and a later 1.6 is written.
bool set_field(const NetworkConfig& config, const Parameter& p, char* dst, const char* src)
{
	const float t = p.tolerance;
	switch (p.type) {
	case Parameter::BOOL_TYPE: return update_field<bool>(dst, src, t);
	case Parameter::INT_TYPE: return update_field<int>(dst, src, t);
	case Parameter::FLOAT_TYPE: return update_field<float>(dst, src, t);
	case Parameter::VECTOR3_TYPE: return update_field<Vector3>(dst, src, t);
	case Parameter::QUATERNION_TYPE: return update_field<Quaternion>(dst, src, t);
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE: return update_field<unsigned long long>(dst, src, t);
	case Parameter::ARRAY_TYPE: {
		bool changed = update_field<int>(dst, src, 0.0f);
		const ArrayParameter ap = array_parameter(p);
		if (ap.element >= config.parameters.size())
			break;
		const Parameter& e = config.parameters[ap.element];
		const unsigned s = field_size(config, e);
		// When the count shrinks, dst's elements past it keep their old bytes.
		const uint32_t n = element_count(p, src);
		for (uint32_t i = 0; i < n; ++i)
			if (set_field(config, e, dst + 4 + i * s, src + 4 + i * s))
				changed = true;
		return changed;
	}
	default: break;
	}
	KV_ERROR("Unknown parameter type");
	return false;
}

bool set_field(const NetworkConfig& config, const GameObjectConfig& goc, unsigned field, char* data, const char* src)
{
	// The field must be below the type's field count; data is the start of the block, src the
	// value alone.
	const Parameter& p = config.parameters[goc.fields[field]];
	return set_field(config, p, data + field_offset(config, goc, field), src);
}

}  // namespace kelvaron
