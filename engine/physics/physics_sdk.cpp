#include "engine/physics/physics_sdk.h"

namespace kelvaron {

PhysicsSDK::PhysicsSDK(JobManager& job_manager, const PhysicsSDKSettings& settings)
    : _job_manager(job_manager), _settings(settings)
{
}

PhysicsSDK::~PhysicsSDK() {}

}  // namespace kelvaron
