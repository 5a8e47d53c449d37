#pragma once
// What the blender and node-player tests share: a job system of a chosen
// width, a player on it, a skeleton, and clips that hold one pose.

#include "engine/animation/animation_player.h"
#include "engine/animation/bones_resource.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/engine/animation/animation_test_support.h"
#include "tests/engine/scene/scene_test_support.h"
#include "tests/foundation/thread/job_setup.h"
#include "tools/datagen/bones_resource_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kelvaron::test {

using AnimationJobs = Jobs;

struct ReleaseBones {
	void operator()(const BonesResource* r) const
	{
		bones_resource::destroy(nullptr, const_cast<BonesResource*>(r), memory_globals::default_allocator(), nullptr);
	}
};
using Bones = std::unique_ptr<const BonesResource, ReleaseBones>;

inline Quaternion about_z(float radians) { return {0.0f, 0.0f, std::sin(radians / 2), std::cos(radians / 2)}; }
inline Quaternion about_x(float radians) { return {std::sin(radians / 2), 0.0f, 0.0f, std::cos(radians / 2)}; }

inline testing::AssertionResult quaternions_near(const Quaternion& a, const Quaternion& b, float tolerance = 1e-5f)
{
	if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance &&
	    std::fabs(a.w - b.w) <= tolerance)
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x
	                                   << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// A pose of n bones at rest, held by the test.
struct TestPose {
	explicit TestPose(unsigned n) : q(n, Quaternion{0, 0, 0, 1}), p(n, Vector3{0, 0, 0}) {}
	PoseInterface view() { return {static_cast<unsigned>(q.size()), q.data(), p.data()}; }
	std::vector<Quaternion> q;
	std::vector<Vector3> p;
};

inline Bones load_bones(const std::vector<std::string>& names)
{
	return Bones(load_with<BonesResource>(&bones_resource::load, datagen::bones_resource(names)));
}

// A clip of one key per bone: every bone holds its pose for `length` seconds.
// Triggers fire at their times.
struct HeldBone {
	datagen::Float3 position = {0, 0, 0};
	datagen::Float4 rotation = {0, 0, 0, 1};
};
inline Clip held_clip(const std::vector<HeldBone>& bones, float length = 1.0f,
                      const std::vector<datagen::AnimationTrigger>& triggers = {})
{
	std::vector<datagen::AnimationTrack> tracks;
	for (const HeldBone& b : bones) {
		datagen::AnimationTrack t;
		t.start_position = b.position;
		t.start_rotation = b.rotation;
		tracks.push_back(t);
	}
	return load_clip(datagen::animation_from_tracks(length, tracks, false, triggers));
}

}  // namespace kelvaron::test
