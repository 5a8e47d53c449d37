/*
 * Decides by the angle to up whether a surface can be walked on, and closes off triangles that
 * cannot with upright walls along their edges.
 */
#include "physx_cct/invisible_walls.h"

namespace kelvaron::cct {

bool walkable(const px::Vec3& normal, const px::Vec3& up_direction, float slope_limit)
{
	const float dp = normal.dot(up_direction);
	// At a limit of 0.707 a slope of 40 degrees (0.766) passes and one of 50 degrees (0.643) does
	// not.
	return 0 > dp || dp >= slope_limit;
}

uint32_t create_invisible_walls(const WallGenerationParams& params, const px::Triangle& triangle,
                                TriArray& world_triangles)
{
	if (params.height == 0 || params.slope_limit == 0)
		return 0;
	const px::Vec3& p0 = triangle.verts[0];
	const px::Vec3& p1 = triangle.verts[1];
	const px::Vec3& p2 = triangle.verts[2];
	// The winding of the vertices decides which way the normal points, and so whether the triangle
	// counts as floor or ceiling.
	const px::Vec3 normal = (p1 - p0).cross(p2 - p0).get_normalized();
	if (walkable(normal, params.up_direction, params.slope_limit))
		return 0;
	const px::Vec3 u = params.up_direction * params.height;
	const px::Vec3 q0 = p0 + u, q1 = p1 + u, q2 = p2 + u;
	// Two triangles close each edge: p0-p1, p1-p2, p2-p0.
	world_triangles.push_back({{p0, p1, q0}});
	world_triangles.push_back({{q0, p1, q1}});
	world_triangles.push_back({{q1, p1, q2}});
	world_triangles.push_back({{q2, p1, p2}});
	world_triangles.push_back({{q0, p2, p0}});
	world_triangles.push_back({{q0, q2, p2}});
	return 6;
}

}  // namespace kelvaron::cct
