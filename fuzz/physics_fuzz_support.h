#pragma once
// Shared set-up of the physics kit's fuzz targets: one foundation and physics
// object for the whole run, memory that must come back after every input, and
// a scene of an input's own where a sphere falls onto its cooked object.

#include "fuzz/fuzz_support.h"
#include "platform/physics/cpu_dispatcher.h"
#include "platform/physics/foundation.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

#include <atomic>
#include <cstdlib>
#include <vector>

namespace physics_fuzz {

namespace px = platform::physics;

class CountingAllocator final : public px::AllocatorCallback {
public:
	void* allocate(size_t size, const char*, const char*, int) override
	{
		void* p = std::aligned_alloc(16, (size + 15) / 16 * 16);
		if (p)
			live.fetch_add(1);
		return p;
	}
	void deallocate(void* ptr) override
	{
		if (ptr)
			live.fetch_sub(1);
		std::free(ptr);
	}
	std::atomic<long> live{0};
};

// Reports of refused streams are expected; anything worse than a warning that
// is not an invalid parameter is a finding.
class Errors final : public px::ErrorCallback {
public:
	void report_error(int code, const char*, const char*, int) override
	{
		if (code != px::ErrorCode::INVALID_PARAMETER && code != px::ErrorCode::DEBUG_WARNING &&
		    code != px::ErrorCode::DEBUG_INFO)
			abort();
	}
};

struct Kit {
	CountingAllocator allocator;
	Errors errors;
	px::Foundation* foundation;
	px::Physics* physics;
	px::DefaultCpuDispatcher* dispatcher;
	px::Material* material;
	long baseline;
};

inline Kit& kit()
{
	static Kit* k = [] {
		Kit* made = new Kit;
		made->foundation = px::create_foundation(px::KIT_VERSION, made->allocator, made->errors);
		made->physics = px::create_base_physics(px::KIT_VERSION, *made->foundation, px::TolerancesScale());
		made->dispatcher = px::default_cpu_dispatcher_create(0);
		made->material = made->physics->create_material(0.5f, 0.5f, 0.1f);
		return made;
	}();
	return *k;
}

// Drops a sphere onto the actors for a few steps in a scene of their own,
// which takes them with it; without `collide`, only releases them.
inline void collide_with_sphere(px::RigidActor* const* actors, int count, const px::Vec3& above, bool collide)
{
	Kit& k = kit();
	if (!collide) {
		for (int i = 0; i < count; ++i)
			actors[i]->release();
		return;
	}
	px::SceneDesc desc(k.physics->get_tolerances_scale());
	desc.gravity = px::Vec3(0, 0, -9.82f);
	desc.cpu_dispatcher = k.dispatcher;
	px::Scene* scene = k.physics->create_scene(desc);
	px::RigidDynamic* ball = k.physics->create_rigid_dynamic(px::Transform(above));
	ball->create_shape(px::SphereGeometry(0.5f), *k.material);
	for (int i = 0; i < count; ++i)
		scene->add_actor(*actors[i]);
	scene->add_actor(*ball);
	for (int i = 0; i < 4; ++i) {
		scene->simulate(1.0f / 30.0f);
		scene->fetch_results(true);
	}
	scene->release();
}

// Runs `target` (bytes, whether to collide what it reads) on the input, after
// running it once on the seed: the physics object keeps the room of its lists
// of objects, so the memory the input must give back is counted from after
// that first run. A scene is costly to make: only every other input collides,
// so that the readers see many more inputs.
template <class Target>
void run_input(const std::vector<uint8_t>& seed, const uint8_t* data, size_t size, Target target)
{
	Kit& k = kit();
	static bool warmed = false;
	if (!warmed) {
		target(seed, true);
		k.baseline = k.allocator.live.load();
		warmed = true;
	}
	target(kelvaron::fuzz::edited_or_raw(data, size, seed), size > 1 && (data[size / 2] & 1));
	if (k.allocator.live.load() != k.baseline)
		abort();
}

}  // namespace physics_fuzz
