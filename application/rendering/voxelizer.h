#pragma once
// The voxelizer a world makes for itself: this program has none, so a world's
// voxelizer is always null.

namespace kelvaron {

class Allocator;

class Voxelizer {
public:
	static Voxelizer* create(Allocator&) { return nullptr; }
	static void destroy(Allocator&, Voxelizer*) {}
};

}  // namespace kelvaron
