#pragma once
// Frustum culling of oriented boxes as a job over chunks of 512 objects: each
// chunk copies its objects, ORs PASSED_CULLING into those that may be in view
// and writes every object's projected screen extent.

#include "engine/culling/culling_object.h"
#include "foundation/thread/job.h"

namespace kelvaron {

class JobManager;

namespace culling {

// Starts the job "culling" and returns its task at once (NO_TASK for no
// objects). The caller waits before reading dest and keeps the matrix alive
// until then; dest may equal src.
TaskId camera_frustum_cull(Object* dest, const Object* src, uint32_t n_objects, const Matrix4x4I* view_projection,
                           JobManager& job_manager, Kernel cull_kernel);

// Where one chunk of a packing cull left its kept objects: `kept` of them, in
// order, from `offset` on (the chunk's first object).
struct CulledChunk {
	uint32_t offset;
	uint32_t kept;
};

// How many chunks camera_frustum_cull cuts n objects into.
unsigned cull_chunks(uint32_t n_objects);

// camera_frustum_cull whose chunks also move their kept objects, in order, to
// their own start and write where they are into chunks[i] (cull_chunks(n) of
// them), so that no one thread need walk the whole list for the kept ones.
TaskId camera_frustum_cull_packed(Object* dest, const Object* src, uint32_t n_objects,
                                  const Matrix4x4I* view_projection, JobManager& job_manager, Kernel cull_kernel,
                                  CulledChunk* chunks);

// The frustum kernel: stream 0 input objects, 1 output objects, 2 a pointer to
// the view-projection matrix.
void vfc_kernel(KernelWorkload workload);

// The test over one run of objects. A box is culled only when all eight of its
// corners lie outside one and the same plane of the clip volume.
void vfc_oobb_cull(Object* output, const Object* input, uint32_t n_objects, const Matrix4x4I& view_proj);

// Keeps, in order, the objects holding VISIBLE and PASSED_CULLING; returns the new end.
Object* remove_culled_objects(Object* begin, Object* end);

}  // namespace culling

}  // namespace kelvaron
