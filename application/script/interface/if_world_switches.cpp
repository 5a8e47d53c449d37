#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/lua_stack.h"
#include "application/world/render_world.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/scene/camera.h"

namespace kelvaron::script_interface_world {

// The world owns the reference and lets the previous one go.
int set_flow_callback_object(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	luaL_checkany(L, stack.index(2));
	world.set_script_object_ref(stack.make_script_reference(2));
	return 0;
}

// Blocks until the render side has drained twice, so that the world's render
// objects exist and are current when the camera is looked up.
int set_frustum_inspector_camera(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	Camera* camera = stack.is_nil(2) ? nullptr : stack.get_object<Camera>(2);
	// The render side looks the handle up among this world's objects: another
	// world's camera would name some other object there.
	if (camera && camera->render_handle != RenderStateObject::NOT_INITIALIZED &&
	    !world.render_interface().assigned(*camera))
		return luaL_error(L, "The camera belongs to another world");
	RenderInterface* ri = application().render_interface();
	if (!ri)
		return 0;
	ri->wait_until_idle();
	ri->update_world(world, 0.0f, 0.0f);
	ri->wait_until_idle();
	RenderWorld* rw = ri->lookup_render_world(&world);
	if (!rw)
		return 0;
	rw->set_frustum_inspector_camera(camera ? static_cast<RenderCamera*>(rw->lookup_object(camera->render_handle))
	                                        : nullptr);
	return 0;
}

}  // namespace kelvaron::script_interface_world
