#pragma once
// Bone poses: a rotation and a position per bone, parent-relative. `Pose` owns
// its arrays; `PoseInterface` is the view that players, blenders and
// constraints hand each other.

#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class Allocator;

// Bone i is (q[i], p[i]). The arrays are written through the view even where
// the view itself is passed as const.
struct PoseInterface {
	unsigned n;
	Quaternion* q;
	Vector3* p;
};

// Copies n rotations and n positions from src to dst.
void copy(const PoseInterface& dst, const PoseInterface& src, unsigned n);

// A pose that can grow: assignment reallocates only for more bones than it has
// room for. Both arrays are 16-byte aligned; a new pose is at rest (identity
// rotations, zero positions).
struct Pose {
	Pose(Allocator& allocator, int num_bones);
	~Pose();
	Pose& operator=(const Pose& o);
	Pose(const Pose&) = delete;

	PoseInterface pose_interface() const { return {static_cast<unsigned>(bones), q, p}; }

	Allocator& a;
	int bones;
	int allocated;
	Quaternion* q;
	Vector3* p;

private:
	void allocate_arrays(int n);
	void free_arrays();
};

}  // namespace kelvaron
