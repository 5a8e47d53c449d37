#pragma once
// What a scene's visualisation drew in its last step: lines, points and
// triangles in world space with 32-bit ARGB colours (alpha in the top byte).
// The scene fills it in each step from its visualisation parameters (scene.h)
// and it is read after fetch_results; with SCALE at 0 it stays empty.
//
// What is drawn, for actors and shapes with their VISUALIZATION flags set,
// when SCALE and the parameter are not 0:
// - COLLISION_SHAPES: each shape's wire frame (a box's 12 edges, ...): white
//   for statics, yellow for moving bodies, dark yellow for those asleep,
//   green for kinematic ones;
// - COLLISION_AABBS: each shape's world bounds, blue;
// - WORLD_AXES, ACTOR_AXES, BODY_AXES (at the centre of mass): three axes,
//   x red, y green, z blue, as long as SCALE times the parameter;
// - CONTACT_POINT: a point at each contact, red; CONTACT_NORMAL: the normal
//   from each contact, as long as SCALE times the parameter, red;
// - JOINT_LOCAL_FRAMES, JOINT_LIMITS: the frames and limits of joints with
//   their VISUALIZATION flag, of size SCALE times the parameter.
// The other parameters are kept and read back; nothing draws them here.

#include "platform/physics/kit_support.h"
#include "platform/physics/math.h"

namespace platform::physics {

struct DebugColor {
	enum Enum : uint32_t {
		BLACK = 0xFF000000,
		RED = 0xFFFF0000,
		GREEN = 0xFF00FF00,
		BLUE = 0xFF0000FF,
		YELLOW = 0xFFFFFF00,
		DARK_YELLOW = 0xFF808000,
		WHITE = 0xFFFFFFFF,
	};
};

struct DebugPoint {
	Vec3 pos;
	uint32_t color;
};

struct DebugLine {
	Vec3 pos0;
	uint32_t color0;
	Vec3 pos1;
	uint32_t color1;
};

struct DebugTriangle {
	Vec3 pos0;
	uint32_t color0;
	Vec3 pos1;
	uint32_t color1;
	Vec3 pos2;
	uint32_t color2;
};

class RenderBuffer {
public:
	uint32_t get_nb_points() const { return _points.size(); }
	const DebugPoint* get_points() const { return _points.begin(); }
	uint32_t get_nb_lines() const { return _lines.size(); }
	const DebugLine* get_lines() const { return _lines.begin(); }
	uint32_t get_nb_triangles() const { return _triangles.size(); }
	const DebugTriangle* get_triangles() const { return _triangles.begin(); }
	// Texts are never drawn here.
	uint32_t get_nb_texts() const { return 0; }

	// Kit-internal.
	void clear()
	{
		_points.clear();
		_lines.clear();
		_triangles.clear();
	}
	void free()
	{
		_points.free();
		_lines.free();
		_triangles.free();
	}
	void swap(RenderBuffer& other)
	{
		_points.swap(other._points);
		_lines.swap(other._lines);
		_triangles.swap(other._triangles);
	}
	void add_point(const Vec3& p, uint32_t color) { _points.push_back({p, color}); }
	void add_line(const Vec3& a, const Vec3& b, uint32_t color) { _lines.push_back({a, color, b, color}); }

private:
	detail::KitArray<DebugPoint> _points;
	detail::KitArray<DebugLine> _lines;
	detail::KitArray<DebugTriangle> _triangles;
};

}  // namespace platform::physics
