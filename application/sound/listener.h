#pragma once
// The ear of a sound world: its pose, its mode (3D, or 2D over a listening
// area) and the area's size; turns source poses into a distance and a direction
// in listener space (+x right, +y ahead, +z up).

#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class Listener {
public:
	enum Modes : unsigned { LISTENER_3D = 0, LISTENER_2D = 1 };

	struct Result {
		float distance = 0.0f;
		Vector3 direction = {0, 0, 0};
	};

	Listener();

	// The pose is taken to be rigid: its inverse transposes the rotation.
	void set_pose(const Matrix4x4& tm);
	const Matrix4x4& pose() const { return _tm; }
	void set_mode(Modes mode) { _mode = mode; }
	Modes mode() const { return _mode; }
	void set_size(const Vector3& size) { _size = size; }

	void compute(int count, const Matrix4x4* sources, Result* results) const;

private:
	Modes _mode;
	Matrix4x4 _tm;
	Matrix4x4 _tm_inv;
	Vector3 _size;
};

}  // namespace kelvaron
