#pragma once
// The physics kit's foundation and SDK objects. No kit is wired yet: the SDK
// keeps its settings and creates no worlds.

#include "engine/physics/physics_world_settings.h"

namespace kelvaron {

class JobManager;

class PhysicsSDK {
public:
	PhysicsSDK(JobManager& job_manager, const PhysicsSDKSettings& settings);
	~PhysicsSDK();

	const PhysicsSDKSettings& settings() const { return _settings; }

	PhysicsSDK(const PhysicsSDK&) = delete;
	PhysicsSDK& operator=(const PhysicsSDK&) = delete;

private:
	JobManager& _job_manager;
	PhysicsSDKSettings _settings;
};

}  // namespace kelvaron
