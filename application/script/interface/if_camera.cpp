/*
 * Gives Lua the settings of a camera and converts points between the screen and the world. A
 * screen point has pixels in x and z and depth in y. Both conversions check the projection type,
 * read the back buffer's size on each call and then take a perspective or an orthographic path,
 * while inside_frustum builds a RenderCamera and measures against its planes. Simple accessors
 * come from the getter and setter templates, with a reader that refuses bad values where one is
 * needed. load stores the pointer that application() dereferences, so it must come first.
 */
#include "application/script/interface/if_camera.h"

#include "application/script/interface/if_application_functions.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/utility/script_scene_graph_helper.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_camera.h"

#include <cfloat>
#include <cmath>

namespace kelvaron::script_interface_camera {

namespace if_camera_internal {

Application* _application = nullptr;

// The camera is argument 1 throughout this module; the getter and setter templates in load are
// given this function for the same purpose.
Camera& camera(LuaStack& stack) { return stack.get_reference<Camera>(1); }

// The projection's sums use the back buffer's size as floats.
struct Screen {
	float w, h;
};

Screen screen()
{
	unsigned w = 0, h = 0;
	script_interface_application::screen_size(w, h);
	return Screen{static_cast<float>(w), static_cast<float>(h)};
}

// The camera's orthographic projection as 16 values row by row: local x to
// clip x, local z to clip y, local y (depth) to clip z = (y - near) / (far - near).
struct Ortho {
	float p[16];
};

// The aspect ratio scales x only. For a view from -10 to 10 and an aspect of 2, p[0] is 2 / 20 / 2
// = 0.05, so local x = 20 lands on clip 1. Elements not set here stay 0.
Ortho orthographic(Camera& c, float aspect)
{
	float min_x = 0, max_x = 0, min_z = 0, max_z = 0;
	c.orthographic_view(min_x, max_x, min_z, max_z);
	const float n = c.near_range(), f = c.far_range();
	Ortho o = {};
	o.p[0] = 2.0f / (max_x - min_x) / aspect;
	o.p[9] = 2.0f / (max_z - min_z);
	o.p[6] = 1.0f / (f - n);
	// These offsets bring the middle of the view to clip 0. For x from 0 to 10 and an aspect of 1,
	// p[0] is 0.2 and p[12] is -1, so 0 maps to -1 and 10 maps to 1.
	o.p[12] = (max_x + min_x) / (min_x - max_x);
	o.p[13] = (max_z + min_z) / (min_z - max_z);
	// Together with p[6] this maps depth to 0..1. For near 1 and far 101, p[6] is 0.01 and p[14]
	// is -0.01, so y = 1 gives 0 and y = 101 gives 1.
	o.p[14] = n / (n - f);
	o.p[15] = 1.0f;
	return o;
}

Matrix4x4 matrix(const Ortho& o)
{
	Matrix4x4 m;
	for (unsigned i = 0; i < 16; ++i)
		m.v[i] = o.p[i];
	return m;
}

// Projection types are stored as scripts give them; only these two project.
void check_projection(LuaStack& stack, Camera& c)
{
	const unsigned type = c.projection_type();
	if (type != CameraData::PERSPECTIVE_PROJECTION && type != CameraData::ORTHOGRAPHIC_PROJECTION)
		luaL_error(stack.state(), "Unknown projection type %d", static_cast<int>(type));
}

// The meaning of p.y depends on the projection: a distance along the camera's y axis in
// perspective, a clip depth from 0 at near to 1 at far in orthographic. world_to_screen returns y
// in the same terms.
Vector3 screen_to_world(Camera& c, const Vector3& p, Screen s)
{
	const Matrix4x4& world = c.world();
	if (c.projection_type() == CameraData::PERSPECTIVE_PROJECTION) {
		const float t = std::tan(c.vertical_fov() * 0.5f);
		// Both coordinates are divided by the height, because the field of view is vertical. On a
		// 1920 by 1080 screen, x = 960 gives 0 and x = 1920 gives about 1.78, while z = 1080 gives
		// 1.
		const float sx = (2.0f * p.x - s.w) / s.h;
		const float sz = (2.0f * p.z - s.h) / s.h;
		// Half the height of the view at this depth. With a 90 degree field of view and a depth of
		// 10 it is 10, so a point on the top edge gets local z = 10.
		const float k = p.y * t;
		return transform(world, Vector3{k * sx, p.y, k * sz});
	}
	const Ortho o = orthographic(c, s.w / s.h);
	// Here each axis is divided by its own size, since the aspect ratio is already in the
	// projection. Screen z moves to clip y and depth to clip z, the order orthographic() sets up.
	const Vector3 clip = {(2.0f * p.x - s.w) / s.w, (2.0f * p.z - s.h) / s.h, p.y};
	// Works from the inside out: the inverse projection turns clip into camera space, then the
	// camera's pose turns that into world space.
	return transform(world, transform(inverse(matrix(o)), clip));
}

Vector3 world_to_screen(Camera& c, const Vector3& p, Screen s)
{
	const Matrix4x4& world = c.world();
	const Vector3& X = x_axis(world);
	const Vector3& Y = y_axis(world);
	const Vector3& Z = z_axis(world);
	const Vector3& T = translation(world);
	// Brings p into camera space by projecting it on the camera's axes. This equals the inverse of
	// the world transform as long as the axes are perpendicular and of unit length.
	const Vector3 v = {dot(p, X) - dot(T, X), dot(p, Y) - dot(T, Y), dot(p, Z) - dot(T, Z)};
	if (c.projection_type() == CameraData::PERSPECTIVE_PROJECTION) {
		const float t = std::tan(c.vertical_fov() * 0.5f);
		// Nudged off zero so that a point in the camera's plane still divides.
		const float d = v.y < 0.0f ? v.y - 0.0000001f : v.y + 0.0000001f;
		// Gives -1 to 1 between the bottom and top edges. With a 90 degree field of view on 1920
		// by 1080, the local point (5, 10, 5) gives 0.5 for both, which becomes x = (540 + 1920) /
		// 2 = 1230 and z = (540 + 1080) / 2 = 810.
		const float ax = (v.x / t) / d;
		const float az = (v.z / t) / d;
		// The y returned is the depth after the nudge; it is negative for a point behind the
		// camera, which still gets x and z values.
		return Vector3{(ax * s.h + s.w) * 0.5f, d, (az * s.h + s.h) * 0.5f};
	}
	const Ortho o = orthographic(c, s.w / s.h);
	// The product with the projection matrix written out, keeping only the terms that are not
	// zero.
	const float cx = o.p[0] * v.x + o.p[12];
	const float cy = o.p[9] * v.z + o.p[13];
	const float cz = o.p[6] * v.y + o.p[14];
	return Vector3{(cx * s.w + s.w) * 0.5f, cz, (cy * s.h + s.h) * 0.5f};
}

// The camera refuses zero ranges and angles; scripts hear it as an error.
float non_zero(LuaStack& stack, int i, const char* refusal)
{
	// A negative zero compares equal to 0 and is refused as well. The refusal goes through "%s" so
	// that its text is never read as a format.
	const float v = stack.get_finite_float(i);
	if (v == 0.0f)
		luaL_error(stack.state(), "%s", refusal);
	return v;
}

int projection_type(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(camera(stack).projection_type()));
	return 1;
}

int set_projection_type(lua_State* L)
{
	LuaStack stack(L);
	Camera& c = camera(stack);
	c.set_projection_type(static_cast<CameraData::ProjectionType>(stack.get_int(2)));
	return 0;
}

int set_orthographic_view(lua_State* L)
{
	LuaStack stack(L);
	Camera& c = camera(stack);
	const float min_x = stack.get_finite_float(2), max_x = stack.get_finite_float(3);
	const float min_z = stack.get_finite_float(4), max_z = stack.get_finite_float(5);
	// Equal bounds are refused too, since orthographic() divides by max - min.
	if (!(max_x > min_x))
		return luaL_error(L, "max_x > min_x");
	if (!(max_z > min_z))
		return luaL_error(L, "max_z > min_z");
	c.set_orthographic_view(min_x, max_x, min_z, max_z);
	return 0;
}

int set_data(lua_State* L)
{
	LuaStack stack(L);
	return script_render_objects::set_data(stack, camera(stack).dynamic_data());
}

int get_data(lua_State* L)
{
	LuaStack stack(L);
	return script_render_objects::get_data(stack, camera(stack).dynamic_data());
}

int has_data(lua_State* L)
{
	LuaStack stack(L);
	return script_render_objects::has_data(stack, camera(stack).dynamic_data());
}

int screen_to_world_function(lua_State* L)
{
	LuaStack stack(L);
	Camera& c = camera(stack);
	const Vector3 p = *stack.get_vector3(2);
	// Has to come before the conversion, which treats whatever is not perspective as orthographic.
	check_projection(stack, c);
	stack.push_vector3(screen_to_world(c, p, screen()));
	return 1;
}

int world_to_screen_function(lua_State* L)
{
	LuaStack stack(L);
	Camera& c = camera(stack);
	const Vector3 p = *stack.get_vector3(2);
	check_projection(stack, c);
	stack.push_vector3(world_to_screen(c, p, screen()));
	return 1;
}

// The smallest signed distance to the six planes of the view volume; a NaN
// distance never replaces the starting largest float.
int inside_frustum(lua_State* L)
{
	LuaStack stack(L);
	Camera& c = camera(stack);
	const Vector3 p = *stack.get_vector3(2);
	const Screen s = screen();
	// A temporary view built from the camera's present data and pose; the update with the back
	// buffer's size comes before its planes are read.
	RenderCamera view(c.camera_data(), c.world());
	view.update(s.w, s.h, -1.0f);
	float nearest = FLT_MAX;
	for (const CameraFrustum::Plane& plane : view.frustum().planes) {
		// Keeping the least value means that one plane is enough to decide the sign: distances of
		// 4, 9 and -2 give -2, however far the point lies on the positive side of the others.
		const float d = dot(plane.n, p) - plane.d;
		if (d < nearest)
			nearest = d;
	}
	stack.push_float(nearest);
	return 1;
}

}  // namespace if_camera_internal

using namespace if_camera_internal;

Application& application() { return *_application; }

void load(LuaEnvironment& env, Application& app)
{
	_application = &app;
	const char* const M = "Camera";
	script_scene_graph_helper::SceneGraphNode<Camera>::load(env, M);
	using lua_binding::getter;
	using lua_binding::setter;
	env.add_module_function(M, "near_range", &getter<camera, &Camera::near_range>);
	// The lambda is the reader for the new value: it raises on zero or a value that is not finite,
	// so the camera's own setter is not reached with one.
	env.add_module_function(
	    M, "set_near_range",
	    &setter<camera, &Camera::set_near_range, [](LuaStack& s, int i) { return non_zero(s, i, "near_range != 0.f"); }>);
	env.add_module_function(M, "far_range", &getter<camera, &Camera::far_range>);
	env.add_module_function(
	    M, "set_far_range",
	    &setter<camera, &Camera::set_far_range, [](LuaStack& s, int i) { return non_zero(s, i, "far_range != 0.f"); }>);
	env.add_module_function(M, "vertical_fov", &getter<camera, &Camera::vertical_fov>);
	env.add_module_function(
	    M, "set_vertical_fov",
	    &setter<camera, &Camera::set_vertical_fov, [](LuaStack& s, int i) { return non_zero(s, i, "fov != 0.f"); }>);
	env.add_module_function(M, "projection_type", projection_type);
	env.add_module_function(M, "set_projection_type", set_projection_type);
	env.add_module_function(M, "set_orthographic_view", set_orthographic_view);
	env.add_module_function(M, "set_data", set_data);
	env.add_module_function(M, "get_data", get_data);
	env.add_module_function(M, "has_data", has_data);
	env.add_module_function(M, "set_post_projection_transform",
	                        &setter<camera, &Camera::set_post_projection_transform, &LuaStack::get_finite_matrix4x4>);
	// Scripts compare these with projection_type and pass them to set_projection_type.
	env.set_module_number(M, "PERSPECTIVE", CameraData::PERSPECTIVE_PROJECTION);
	env.set_module_number(M, "ORTHOGRAPHIC", CameraData::ORTHOGRAPHIC_PROJECTION);
	env.add_module_function(M, "screen_to_world", screen_to_world_function);
	env.add_module_function(M, "world_to_screen", world_to_screen_function);
	env.add_module_function(M, "inside_frustum", inside_frustum);
}

}  // namespace kelvaron::script_interface_camera
