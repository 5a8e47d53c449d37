#pragma once
// Settings of a new physics world, and of the physics SDK itself.

namespace kelvaron {

struct PhysicsWorldSettings {
	bool apex_cloth = true;
	float apex_lod_resource_budget = 1.0f;
	int step_frequency = 60;
	int max_substeps = 4;
	bool async_timestep = false;
	bool swept_integration = true;
};

struct PhysicsSDKSettings {
	int cpu_dispatcher_threads = 2;
	bool gpu_acceleration = false;
	float apex_cloth_lod_unit_cost = 0.0001f;
};

}  // namespace kelvaron
