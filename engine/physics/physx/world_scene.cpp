/*
 * Builds and frees the kit scene of a world together with a heap block that also holds the filter
 * callback the scene points at, so the block is made before the scene and freed after it.
 */
#include "engine/physics/physx/world_scene.h"

#include "engine/physics/physx/physx_sdk.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

namespace world_scene {

WorldScene* create(Allocator& a, PhysxSdk& sdk, const PhysicsWorldSettings& settings)
{
	WorldScene* w = a.make_new<WorldScene>();
	px::SceneDesc desc(sdk.physics().get_tolerances_scale());
	desc.gravity = px::Vec3(0, 0, -9.82f);
	desc.filter_shader = SimulationFilterShader;
	desc.filter_callback = &w->filter_callback;
	desc.cpu_dispatcher = sdk.cpu_dispatcher();
	if (settings.swept_integration)
		desc.flags |= px::SceneFlag::ENABLE_SWEPT_INTEGRATION;
	w->scene = sdk.physics().create_scene(desc);
	if (!w->scene) {
		// The kit made no scene, so there is only the block to give back.
		a.make_delete(w);
		return nullptr;
	}
	return w;
}

void destroy(Allocator& a, WorldScene* w)
{
	if (!w)
		return;
	if (w->scene)
		w->scene->release();
	a.make_delete(w);
}

}  // namespace world_scene

}  // namespace kelvaron
