#pragma once
// The interpolation of a received game object's fields: each interpolated
// field keeps the last value received (its target) and the time by which it
// should be shown, and every frame the shown value moves a step towards it.
// A sample further from the previous target than the field's threshold is a
// jump: the next evaluation snaps to it. Only bool, int, float, Vector3 and
// Quaternion fields interpolate; bool and int switch at the target time.
// Used from the thread that updates the owning session only.

#include "application/network/network_config.h"
#include "foundation/collection/vector.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

class Allocator;

// How far apart two values are, to tell a jump from a step. Rotations are
// apart by the angle between them in radians (q and -q are the same
// rotation); the all-zero quaternion, no rotation at all, is pi from any other.
float distance(bool a, bool b);
float distance(int a, int b);
float distance(float a, float b);
float distance(const Quaternion& a, const Quaternion& b);

class GameObjectInterpolation {
public:
	struct InterpolatedField {
		bool used;
		// Of the field's slot in _data.
		uint32_t offset;
		float threshold;
	};

	// One allocation, sized from the type, holds every interpolated field's
	// slot, zero-filled: targets start at false, 0, the zero vector and the
	// all-zero quaternion, at time 0.
	GameObjectInterpolation(const NetworkConfig& nc, const GameObjectConfig& config, Allocator& a);
	~GameObjectInterpolation();
	GameObjectInterpolation(const GameObjectInterpolation&) = delete;
	GameObjectInterpolation& operator=(const GameObjectInterpolation&) = delete;

	// `value` in the field's in-memory form, to be shown at time t.
	void add_sample(unsigned field, float t, const char* value);
	// Moves every interpolated field of the data block towards its target for
	// time t after a step of dt. True when every one has arrived.
	bool evaluate(char* data, float t, float dt);
	// The field's last received value, in its in-memory form; null for a type
	// that does not interpolate.
	const char* target_value(unsigned field) const;

	unsigned num_fields() const { return _fields.size(); }
	const InterpolatedField& field(unsigned i) const { return _fields[i]; }

private:
	const NetworkConfig& _network_config;
	const GameObjectConfig& _config;
	Allocator& _allocator;
	char* _data;
	Vector<InterpolatedField> _fields;
};

}  // namespace kelvaron
