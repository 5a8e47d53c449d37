/*
 * Copies poses and manages the two arrays behind an owning pose, which keeps its room when a
 * smaller pose is assigned.
 */
#include "engine/animation/pose.h"

#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

void copy(const PoseInterface& dst, const PoseInterface& src, unsigned n)
{
	// A pose of no bones has null arrays, which memmove must not be given even for 0 bytes.
	if (n == 0)
		return;
	memmove(dst.q, src.q, sizeof(Quaternion) * n);
	memmove(dst.p, src.p, sizeof(Vector3) * n);
}

Pose::Pose(Allocator& allocator, int num_bones) : a(allocator), bones(0), allocated(0), q(nullptr), p(nullptr)
{
	allocate_arrays(num_bones > 0 ? num_bones : 0);
	bones = allocated;
	for (int i = 0; i < bones; ++i) {
		q[i] = quaternion_identity();
		p[i] = Vector3{0.0f, 0.0f, 0.0f};
	}
}

Pose::~Pose() { free_arrays(); }

Pose& Pose::operator=(const Pose& o)
{
	if (this == &o)
		return *this;
	if (o.bones > allocated) {
		// The old contents need not survive, since the copy below overwrites all the bones.
		free_arrays();
		allocate_arrays(o.bones);
	}
	bones = o.bones;
	copy(pose_interface(), o.pose_interface(), static_cast<unsigned>(bones));
	return *this;
}

void Pose::allocate_arrays(int n)
{
	allocated = n;
	if (n == 0)
		return;
	q = static_cast<Quaternion*>(a.allocate(sizeof(Quaternion) * n, 16));
	// Rounded up so that vector code may read whole 16-byte blocks.
	const size_t position_bytes = (sizeof(Vector3) * n + 15) & ~size_t(15);
	// Three bones take 36 bytes, rounded up to 48; four take 48 exactly.
	p = static_cast<Vector3*>(a.allocate(position_bytes, 16));
}

void Pose::free_arrays()
{
	if (q)
		a.deallocate(q);
	if (p)
		a.deallocate(p);
	q = nullptr;
	p = nullptr;
	allocated = 0;
}

}  // namespace kelvaron
