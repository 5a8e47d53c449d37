// Per-field slots of { teleport, target time, target } and the step that moves
// a shown value towards its target.

#include "application/network/game_object_interpolation.h"

#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace kelvaron {

namespace game_object_interpolation_internal {

// What one interpolated field is heading for; the shown value itself stays in the object's data,
// not here. Slots lie in one raw byte block and are copied in and out whole with memcpy. The float
// puts the target at byte 8, after three bytes of padding, so a bool's slot takes 12 bytes.
template <class T>
struct FieldInterpolation {
	bool teleport;
	float target_t;
	T target;
};

// Bools are kept as a byte like the data block's first byte.
using BoolSlot = FieldInterpolation<bool>;
using IntSlot = FieldInterpolation<int32_t>;
using FloatSlot = FieldInterpolation<float>;
using Vector3Slot = FieldInterpolation<Vector3>;
using QuaternionSlot = FieldInterpolation<Quaternion>;

static_assert(alignof(Vector3Slot) <= 4 && alignof(QuaternionSlot) <= 4, "slots are packed at 4-byte alignment");

// Gives 0 for a type without a slot, which the constructor reports and reserves no bytes for.
unsigned interpolation_slot_size(unsigned type)
{
	switch (type) {
	case Parameter::BOOL_TYPE: return sizeof(BoolSlot);
	case Parameter::INT_TYPE: return sizeof(IntSlot);
	case Parameter::FLOAT_TYPE: return sizeof(FloatSlot);
	case Parameter::VECTOR3_TYPE: return sizeof(Vector3Slot);
	case Parameter::QUATERNION_TYPE: return sizeof(QuaternionSlot);
	default: return 0;
	}
}

void report_unsupported() { KV_ERROR("Field type does not support interpolation"); }

template <class T>
T slot_read(const char* p)
{
	// Tests the byte instead of copying it, since a bool must not hold a byte other than 0 or 1.
	if constexpr (std::is_same_v<T, bool>) {
		return p[0] != 0;
	} else {
		T v;
		memcpy(&v, p, sizeof(T));
		return v;
	}
}

template <class T>
void slot_write(char* p, const T& v)
{
	if constexpr (std::is_same_v<T, bool>)
		p[0] = v ? 1 : 0;
	else
		memcpy(p, &v, sizeof(T));
}

// The result is in the unit of the field's threshold: 0 or 1 for bools, the absolute difference
// for ints and floats, a length for vectors, an angle in radians for quaternions.
template <class T>
float distance_of(const T& a, const T& b)
{
	if constexpr (std::is_same_v<T, Vector3>) {
		const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
		return std::sqrt(x * x + y * y + z * z);
	} else {
		return distance(a, b);
	}
}

// Measures the jump from the previous target, not from the shown value. With target 10 and
// threshold 5, a sample of 16 teleports and one of 15 does not. The flag is only ever set here, so
// a close sample that follows does not cancel a teleport still waiting for evaluate_slot.
template <class T>
void add_slot_sample(char* slot_bytes, float t, const char* value, float threshold)
{
	FieldInterpolation<T> slot;
	memcpy(&slot, slot_bytes, sizeof(slot));
	const T v = slot_read<T>(value);
	if (distance_of(slot.target, v) > threshold)
		slot.teleport = true;
	slot.target_t = t;
	slot.target = v;
	memcpy(slot_bytes, &slot, sizeof(slot));
}

inline float blend_float(float value, float target, float a) { return value * (1.0f - a) + target * a; }

// Moves the value in place and returns true once it is the target. t is the time after the step of
// dt. From 0 towards 9 at time 3 with dt 1: t = 1 gives a = 1/3 and 3, t = 2 gives a = 1/2 and 6,
// and t = 3 writes 9, so equal steps make a straight line.
template <class T>
bool evaluate_slot(char* slot_bytes, char* value, float t, float dt)
{
	FieldInterpolation<T> slot;
	memcpy(&slot, slot_bytes, sizeof(slot));
	// Writes the target itself, so no rounding error is left, and uses up the teleport so that
	// later samples blend again. Past this test the time left is above zero, which keeps the
	// divisor below positive for any dt from 0 up.
	if (t >= slot.target_t || slot.teleport) {
		slot_write<T>(value, slot.target);
		slot.teleport = false;
		memcpy(slot_bytes, &slot, sizeof(slot));
		return true;
	}
	// The share of the time that was left before this step that the step used.
	const float a = dt / (slot.target_t - t + dt);
	if constexpr (std::is_same_v<T, float>) {
		slot_write<float>(value, blend_float(slot_read<float>(value), slot.target, a));
	} else if constexpr (std::is_same_v<T, Vector3>) {
		Vector3 v = slot_read<Vector3>(value);
		v.x = blend_float(v.x, slot.target.x, a);
		v.y = blend_float(v.y, slot.target.y, a);
		v.z = blend_float(v.z, slot.target.z, a);
		slot_write<Vector3>(value, v);
	} else if constexpr (std::is_same_v<T, Quaternion>) {
		const Quaternion v = slot_read<Quaternion>(value);
		const Quaternion& g = slot.target;
		Quaternion r;
		if (v.x * g.x + v.y * g.y + v.z * g.z + v.w * g.w < 0.0f) {
			// From the negated value: the same rotation, on the shorter arc.
			r = Quaternion{a * (g.x + v.x) - v.x, a * (g.y + v.y) - v.y, a * (g.z + v.z) - v.z,
			               a * (g.w + v.w) - v.w};
		} else {
			r = Quaternion{v.x + a * (g.x - v.x), v.y + a * (g.y - v.y), v.z + a * (g.z - v.z),
			               v.w + a * (g.w - v.w)};
		}
		// A straight blend between unit quaternions cuts inside the unit sphere, so the result is
		// scaled back to length 1; a zero result has no direction and becomes the identity.
		const float length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
		if (length == 0.0f) {
			r = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
		} else {
			const float inv = 1.0f / length;
			r = Quaternion{r.x * inv, r.y * inv, r.z * inv, r.w * inv};
		}
		slot_write<Quaternion>(value, r);
	}
	// Bools and ints hold their value until the target time.
	return false;
}

}  // namespace game_object_interpolation_internal

using namespace game_object_interpolation_internal;

float distance(bool a, bool b) { return a != b ? 1.0f : 0.0f; }
// Converted before subtracting, so that distant ints cannot overflow; beyond 2^24 neighbouring
// ints may come out 0 apart.
float distance(int a, int b) { return std::fabs(static_cast<float>(a) - static_cast<float>(b)); }
float distance(float a, float b) { return std::fabs(a - b); }
// The angle between two rotations, for quaternions of any length. The absolute dot product puts q
// and -q 0 apart; a quarter turn from the identity gives 2 * acos(0.7071), about 1.571. If just
// one has zero length, the answer is the largest angle, pi.
float distance(const Quaternion& a, const Quaternion& b)
{
	const float la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w);
	const float lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z + b.w * b.w);
	if (la == 0.0f || lb == 0.0f)
		return la == lb ? 0.0f : 3.14159265f;
	float c = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w) / (la * lb);
	// Rounding can take the quotient just past 1, where acos gives NaN, and NaN would never exceed
	// a threshold.
	if (c > 1.0f)
		c = 1.0f;
	return 2.0f * std::acos(c);
}

// Every configured field gets an entry, so that field indices match the config, but only
// interpolated ones take slot bytes. A bool, a field not interpolated and a Vector3 get offsets 0,
// 12 and 12.
GameObjectInterpolation::GameObjectInterpolation(const NetworkConfig& nc, const GameObjectConfig& config,
                                                 Allocator& a)
    : _network_config(nc), _config(config), _allocator(a), _data(nullptr), _fields(a)
{
	const unsigned n = config.fields.size();
	_fields.resize(n);
	unsigned offset = 0;
	for (unsigned i = 0; i < n; ++i) {
		const Parameter& p = nc.parameters[config.fields[i]];
		InterpolatedField& f = _fields[i];
		f.used = p.interpolated;
		f.offset = offset;
		f.threshold = p.interpolation_threshold;
		if (!p.interpolated)
			continue;
		const unsigned size = interpolation_slot_size(p.type);
		if (size == 0)
			report_unsupported();
		offset += size;
	}
	_data = static_cast<char*>(_allocator.allocate(offset > 0 ? offset : 4, 4));
	// Zeroed slots hold no teleport and a zero target, from which the first sample's distance is
	// measured.
	memset(_data, 0, offset > 0 ? offset : 4);
}

GameObjectInterpolation::~GameObjectInterpolation() { _allocator.deallocate(_data); }

void GameObjectInterpolation::add_sample(unsigned field, float t, const char* value)
{
	const InterpolatedField& f = _fields[field];
	KV_ASSERT_TEXT(f.used, "field.used", "");
	// An unused field's offset is where the next slot starts, so going on would write into another
	// field's slot.
	if (!f.used)
		return;
	char* slot = _data + f.offset;
	switch (_network_config.parameters[_config.fields[field]].type) {
	case Parameter::BOOL_TYPE: add_slot_sample<bool>(slot, t, value, f.threshold); break;
	case Parameter::INT_TYPE: add_slot_sample<int32_t>(slot, t, value, f.threshold); break;
	case Parameter::FLOAT_TYPE: add_slot_sample<float>(slot, t, value, f.threshold); break;
	case Parameter::VECTOR3_TYPE: add_slot_sample<Vector3>(slot, t, value, f.threshold); break;
	case Parameter::QUATERNION_TYPE: add_slot_sample<Quaternion>(slot, t, value, f.threshold); break;
	default: report_unsupported(); break;
	}
}

// data is the object's whole data block and carries the shown values from one call to the next.
// Returns true when no interpolated field is still on its way, so also when there are none.
bool GameObjectInterpolation::evaluate(char* data, float t, float dt)
{
	bool finished = true;
	for (unsigned i = 0; i < _fields.size(); ++i) {
		const InterpolatedField& f = _fields[i];
		if (!f.used)
			continue;
		char* slot = _data + f.offset;
		char* value = data + field_offset(_network_config, _config, i);
		bool done = true;
		switch (_network_config.parameters[_config.fields[i]].type) {
		case Parameter::BOOL_TYPE: done = evaluate_slot<bool>(slot, value, t, dt); break;
		case Parameter::INT_TYPE: done = evaluate_slot<int32_t>(slot, value, t, dt); break;
		case Parameter::FLOAT_TYPE: done = evaluate_slot<float>(slot, value, t, dt); break;
		case Parameter::VECTOR3_TYPE:
			done = evaluate_slot<Vector3>(slot, value, t, dt);
			break;
		case Parameter::QUATERNION_TYPE:
			done = evaluate_slot<Quaternion>(slot, value, t, dt);
			break;
		default: report_unsupported(); break;
		}
		// No early exit: the remaining fields must still make their step.
		if (!done)
			finished = false;
	}
	return finished;
}

// Points into the slot, so the bytes change with the field's next sample and go with this object.
// Null for a field that is not interpolated or has an unsupported type.
const char* GameObjectInterpolation::target_value(unsigned field) const
{
	const InterpolatedField& f = _fields[field];
	KV_ASSERT_TEXT(f.used, "field.used", "");
	if (!f.used)
		return nullptr;
	const char* slot = _data + f.offset;
	switch (_network_config.parameters[_config.fields[field]].type) {
	case Parameter::BOOL_TYPE: return slot + offsetof(BoolSlot, target);
	case Parameter::INT_TYPE: return slot + offsetof(IntSlot, target);
	case Parameter::FLOAT_TYPE: return slot + offsetof(FloatSlot, target);
	case Parameter::VECTOR3_TYPE: return slot + offsetof(Vector3Slot, target);
	case Parameter::QUATERNION_TYPE: return slot + offsetof(QuaternionSlot, target);
	default: report_unsupported(); return nullptr;
	}
}

}  // namespace kelvaron
