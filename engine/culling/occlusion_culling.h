#pragma once
// Occlusion culling without a depth buffer: the camera-facing faces of the
// largest visible boxes become occluders (a face plane and four planes through
// the camera and the face's edges), and objects whose bounding spheres lie
// inside all five planes of some occluder lose PASSED_CULLING.

#include "engine/culling/culling_object.h"
#include "foundation/thread/job.h"

namespace kelvaron {

class JobManager;
class LineObject;

namespace culling {

// Five planes (n.x, n.y, n.z, d); a point x is inside a plane when n.x - d >= 0.
// Plane 0 is the face, its normal pointing into the box; planes 1 to 4 go
// through the camera and one face edge each.
struct Occluder {
	Vector4I planes[5];
};

struct PrepareOccludersIO {
	// Caller-owned; the selection keeps the frustum-culled candidates in it.
	Array<char>* scratch_pad;
	uint32_t n_wanted_occluders;
	// A face is used only when its first edge and its diagonal are at least this long.
	float min_edge_length;
	// Room for n_wanted_occluders.
	Occluder* occluders;
	uint32_t n_occluders;
	uint32_t n_src_occluders;
	const Object* src_occluders;
	Kernel vfc_cull_kernel;
	Matrix4x4I camera_world;
	Matrix4x4I camera_view_projection;
	bool debug_draw_occluders;
	bool debug_draw_occludees;
	LineObject* debug_permanent_lines;
	LineObject* debug_lines;
};

struct OcclusionCullIO {
	Object* dest;
	// Objects that passed the frustum test and were compacted.
	const Object* src;
	uint32_t n_objects;
	const Occluder* occluders;
	uint32_t n_occluders;
	bool debug_draw_occludees;
	LineObject* debug_lines;
};

// The test of n objects from src into dest against the occluders a
// preparation selected, with its debug drawing settings.
inline OcclusionCullIO occlusion_cull_io(Object* dest, const Object* src, uint32_t n, const PrepareOccludersIO& prepared)
{
	return OcclusionCullIO{dest,
	                       src,
	                       n,
	                       prepared.occluders,
	                       prepared.n_occluders,
	                       prepared.debug_draw_occludees,
	                       prepared.debug_lines};
}

// Frustum-culls the candidates and selects the occluders in a job after it;
// returns the selection's task. Everything io points to stays alive and
// untouched until that task is done.
TaskId prepare_occluders(PrepareOccludersIO* io, JobManager& job_manager);

// Tests the objects against the occluders in chunks of 512 (and draws their
// spheres after, when asked); returns the last task started, NO_TASK for no objects.
TaskId occlusion_cull(OcclusionCullIO* io, JobManager& job_manager);

}  // namespace culling

}  // namespace kelvaron
