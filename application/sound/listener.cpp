/*
 * Converts source poses into directions and distances relative to the listener. Setting the pose
 * caches its inverse, and compute applies that to each source's translation, so a source's
 * rotation plays no part.
 */
#include "application/sound/listener.h"

#include <cmath>

namespace kelvaron {

Listener::Listener() : _mode(LISTENER_3D), _tm(matrix4x4_identity()), _tm_inv(matrix4x4_identity()), _size{0, 0, 0}
{
}

void Listener::set_pose(const Matrix4x4& tm)
{
	_tm = tm;
	Matrix4x4 inv = tm;
	for (unsigned i = 0; i < 3; ++i)
		for (unsigned j = 0; j < 3; ++j)
			element(inv, i, j) = element(tm, j, i);
	const Vector3& t = translation(tm);
	element(inv, 3, 0) = -dot(t, x_axis(tm));
	element(inv, 3, 1) = -dot(t, y_axis(tm));
	element(inv, 3, 2) = -dot(t, z_axis(tm));
	_tm_inv = inv;
}

void Listener::compute(int count, const Matrix4x4* sources, Result* results) const
{
	for (int i = 0; i < count; ++i) {
		const Vector3 p = transform(_tm_inv, translation(sources[i]));
		Result& r = results[i];
		if (_mode == LISTENER_3D) {
			r.direction = p;
			r.distance = length(p);
		} else if (_mode == LISTENER_2D) {
			const float sx = _size.x == 0.0f ? 1.0f : _size.x;
			float pan = p.x / sx;
			pan = pan < -1.0f ? -1.0f : (pan > 1.0f ? 1.0f : pan);
			// The direction stays unit length: p.x of 3 with a size of 5 gives pan 0.6 and a y of
			// 0.8. The size acts as half-extents, so the distance is zero anywhere inside the
			// area.
			r.direction = {pan, std::sqrt(1.0f - pan * pan), 0.0f};
			const Vector3 over = {std::fmax(std::fabs(p.x) - _size.x, 0.0f), std::fmax(std::fabs(p.y) - _size.y, 0.0f),
			                      std::fmax(std::fabs(p.z) - _size.z, 0.0f)};
			r.distance = length(over);
		}
	}
}

}  // namespace kelvaron
