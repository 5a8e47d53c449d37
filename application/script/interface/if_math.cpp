// The Lua module "Math": ray, point and frustum tests against oriented boxes,
// merging boxes, the engine's random numbers and a finiteness test; and the
// loader of all math modules.

#include "application/script/interface/if_math.h"

#include "application/script/lua_environment.h"
#include "foundation/math/oobb.h"
#include "foundation/math/random.h"

#include <cfloat>
#include <cmath>

namespace kelvaron {

namespace if_math_internal {

// The box {pose, -extents, +extents}.
OOBB box(const Matrix4x4& pose, const Vector3& extents) { return oobb(pose, -extents, extents); }

}  // namespace if_math_internal

namespace script_math {

int ray_box_intersection(lua_State* L)
{
	LuaStack s(L);
	const Vector3& from = *s.get_vector3(1);
	const Vector3& direction = *s.get_vector3(2);
	Matrix4x4 inv = inverse(*s.get_matrix4x4(3));
	const Vector3& extents = *s.get_vector3(4);
	Vector3 o = transform(inv, from);
	Vector3 dir = transform_without_translation(inv, direction);
	float tmin = -FLT_MAX;
	float tmax = FLT_MAX;
	for (unsigned i = 0; i < 3; ++i) {
		float e = element(extents, i);
		float oi = element(o, i);
		float di = element(dir, i);
		if (-1e-6f < di && di < 1e-6f) {
			// Parallel to the slab: inside it the axis sets no limit.
			if (oi < -e || oi > e) {
				s.push_float(-1.0f);
				return 1;
			}
			continue;
		}
		float t1 = (-e - oi) / di;
		float t2 = (e - oi) / di;
		if (t2 > t1) {
			tmin = math::max(tmin, t1);
			tmax = math::min(tmax, t2);
		} else {
			tmin = math::max(tmin, t2);
			tmax = math::min(tmax, t1);
		}
	}
	if (tmin > tmax || tmax < 0.0f)
		s.push_float(-1.0f);
	else
		s.push_float(tmin < 0.0f ? tmax : tmin);
	return 1;
}

int point_in_box(lua_State* L)
{
	LuaStack s(L);
	const Vector3& point = *s.get_vector3(1);
	Matrix4x4 inv = inverse(*s.get_matrix4x4(2));
	const Vector3& e = *s.get_vector3(3);
	Vector3 l = transform(inv, point);
	s.push_bool(-e.x < l.x && l.x < e.x && -e.y < l.y && l.y < e.y && -e.z < l.z && l.z < e.z);
	return 1;
}

// Planes are read as they are tested: a normal at k and its distance at k + 1.
int box_in_frustum(lua_State* L)
{
	LuaStack s(L);
	const Matrix4x4& pose = *s.get_matrix4x4(1);
	const Vector3& extents = *s.get_vector3(2);
	OOBB b = if_math_internal::box(pose, extents);
	Vector3 corners[8];
	for (unsigned i = 0; i < 8; ++i)
		corners[i] = corner(b, i);
	int n = s.size();
	for (int k = 3; k < n; k += 2) {
		Vector3 normal = *s.get_vector3(k);
		float d = s.get_float(k + 1);
		for (const Vector3& c : corners) {
			if (dot(normal, c) - d > 0.0f) {
				s.push_bool(false);
				return 1;
			}
		}
	}
	s.push_bool(true);
	return 1;
}

// The box of the first pose's axes around every box given; a trailing single
// argument is ignored.
int merge_boxes(lua_State* L)
{
	LuaStack s(L);
	Matrix4x4 frame = *s.get_matrix4x4(1);
	Matrix4x4 inv = inverse(frame);
	OOBB acc = oobb(frame);
	while (s.size() >= 2) {
		Matrix4x4 pose = *s.get_matrix4x4(1);
		Vector3 extents = *s.get_vector3(2);
		s.consume(2);
		acc = extend(acc, inv, if_math_internal::box(pose, extents));
	}
	OOBB result = center(acc);
	s.push_matrix4x4(result.tm);
	s.push_vector3(result.max);
	return 2;
}

// One draw from r with the range arguments from stack position first on: a
// float in [0, 1], or an integer in [1, max] or [min, max] (as a float).
float get_random(Random& r, LuaStack& s, int first)
{
	constexpr double TO_UNIT = 1.0 / 4294967296.0;
	int n = s.size();
	if (n < first) {
		float f = static_cast<float>(r.next()) * 2.3283064e-10f;
		return 0.0f + (1.0f - 0.0f) * f;
	}
	long long lo = 1;
	long long hi = 0;
	if (n == first) {
		hi = s.get_int(first);
		if (hi < 1)
			luaL_error(s.state(), "Integer random max range must be >= 1.");
	} else {
		lo = s.get_int(first);
		hi = s.get_int(first + 1);
		if (hi < lo)
			luaL_error(s.state(), "Integer random max value must be >= min value.");
	}
	// The count in 64 bits: the whole 32-bit range has 2^32 values.
	long long count = hi - lo + 1;
	double v = std::floor(static_cast<double>(lo) + static_cast<double>(count) * (r.next() * TO_UNIT));
	return static_cast<float>(v);
}

int random(lua_State* L)
{
	LuaStack s(L);
	s.push_float(get_random(global_random(), s, 1));
	return 1;
}

// The seed is the generator's state; the advanced state comes back as a signed
// 32-bit integer, so passing it in again continues the sequence.
int next_random(lua_State* L)
{
	LuaStack s(L);
	Random r(static_cast<unsigned>(s.get_int(1)));
	float v = get_random(r, s, 2);
	s.push_int(static_cast<int>(r.seed()));
	s.push_float(v);
	return 2;
}

int is_valid(lua_State* L)
{
	LuaStack s(L);
	int n = s.size();
	for (int i = 1; i <= n; ++i) {
		float v = s.get_float(i);
		if (v != v || v >= FLT_MAX || v <= -FLT_MAX) {
			s.push_bool(false);
			return 1;
		}
	}
	s.push_bool(true);
	return 1;
}

void load(LuaEnvironment& env)
{
	env.add_module_function("Math", "ray_box_intersection", ray_box_intersection);
	env.add_module_function("Math", "point_in_box", point_in_box);
	env.add_module_function("Math", "box_in_frustum", box_in_frustum);
	env.add_module_function("Math", "merge_boxes", merge_boxes);
	env.add_module_function("Math", "random", random);
	env.add_module_function("Math", "next_random", next_random);
	env.add_module_function("Math", "is_valid", is_valid);
}

}  // namespace script_math

namespace script_interface_math {

void load(LuaEnvironment& environment)
{
	script_vector3::load(environment);
	script_quaternion::load(environment);
	script_matrix4x4::load(environment);
	script_math::load(environment);
}

}  // namespace script_interface_math

}  // namespace kelvaron
