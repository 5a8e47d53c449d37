#pragma once
// The two kernels that record a world's visible objects in one view: the
// render job turns the frustum-culled list into the draw list (compaction,
// effects, occlusion, objects drawn without culling) and fans it out in
// chunks of 100 records, each recording into a render context of its own;
// the fan-out kernel drops records too small on screen and draws the rest by
// their kind.

#include "engine/culling/culling_object.h"
#include "foundation/collection/array.h"
#include "foundation/thread/workload.h"

#include <cstdint>

namespace kelvaron {

class JobManager;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderResourceContext;
class RenderResourceSet;
class RenderViewport;
class RenderWorld;
struct LayerConfiguration;
namespace shader_helper {
class ExternalVariableBinder;
}
namespace culling {
class CullingStatistics;
struct CulledChunk;
struct PrepareOccludersIO;
}  // namespace culling

namespace render_world_internal {

// Records per fan-out chunk.
constexpr unsigned RECORDS_PER_CHUNK = 100;
// An object is drawn when its box spans more than this many pixels in at
// least one direction.
constexpr float CONTRIBUTION_CULLING_PIXELS = 4.0f;

// Inline constant 2 of the render job.
struct RenderInput {
	RenderCamera* camera;
	RenderCamera* cull_camera;
	RenderViewport* viewport;
	RenderDevice* device;
	RenderResourceSet* rrs;
	JobManager* job_manager;
	LayerConfiguration* layer_config;
	shader_helper::ExternalVariableBinder* esc;
	RenderWorld* world;
	uint32_t shader_context;
	culling::PrepareOccludersIO* occluder_io;
	// Never null: the render job always adds its counters.
	culling::CullingStatistics* culling_stats;
	// Where the frustum cull of the visible list left its kept records, one
	// entry a chunk of the cull; null: the list is culled in place.
	const culling::CulledChunk* culled_chunks = nullptr;
	unsigned n_culled_chunks = 0;
};

// A view's kept records where the chunks of the cull left them: chunk i holds
// chunks[i].kept of them, the first of which is the starts[i]-th of the view.
// Each run's recording thread gathers its own records from them.
struct CulledRecords {
	const culling::Object* objects;
	const culling::CulledChunk* chunks;
	const unsigned* starts;
	unsigned n_chunks;
};

// Inline constant 1 of the fan-out job.
struct RenderWorldInput {
	RenderWorld* world;
	RenderCamera* camera;
	RenderViewport* viewport;
	RenderCamera* cull_camera;
	RenderDevice* device;
	RenderResourceSet* rrs;
	shader_helper::ExternalVariableBinder* esc;
	void** objects;
	float setting_lod_object_multiplier;
	culling::PrepareOccludersIO* occlusion_culling;
	JobManager* job_manager;
	culling::CullingStatistics* culling_stats;
	// Set: the records are gathered from here, and the fan-out's record
	// stream only gives their count.
	const CulledRecords* culled = nullptr;
};

// Streams of the render job, all inline constants: 0 the world's visible list
// (straight from frustum culling), 1 the non-cullable records, 2 the
// RenderInput, 3 the world's slot array, 4 and 5 the pass's lists of render and
// render resource contexts, 6 the compacted particle-effect records.
void render_culled_scene(KernelWorkload workload);
// Streams of the fan-out job: 0 the records (input), 1 the RenderWorldInput,
// 2 and 3 the chunk's render context and render resource context (per chunk).
void render_world_kernel(KernelWorkload workload);
// The fan-out of a view whose records take too little time for a worker each
// 100: each chunk records several runs of 100 records, each run still into
// a context pair of its own. Streams: 0 the records (input), 1 the
// RenderWorldInput, 2 and 3 the first of the view's render contexts and of its
// render resource contexts (inline constants, arrays of one a run; the run of
// records starting at offset o takes the pair o / 100).
void render_world_runs_kernel(KernelWorkload workload);

// Seconds of recording below which a chunk of the fan-out costs more in
// wake-ups and hand-overs than it saves: the recording of a view is cut into
// chunks of at least this much work, by the time a record took in the world's
// last view, and a view whose records take less is recorded by the render
// job's own thread. Views of a few hundred plugs take a few microseconds a
// chunk of 100; views of meshes take 100 microseconds and more, and keep a
// chunk a context.
constexpr double MIN_FAN_OUT_CHUNK_SECONDS = 0.00005;
// How many chunks of the fan-out record `contexts` runs of 100 records, which
// took `seconds_per_record` each in the last view (0: not yet known, and so
// one chunk a run).
unsigned fan_out_chunks(unsigned contexts, unsigned records, float seconds_per_record);

// Keeps the records that are VISIBLE and PASSED_CULLING, in order.
void compact(culling::Objects& records);
// The same for records a packing cull left in chunks, from what it wrote
// of them.
void compact_culled_chunks(culling::Objects& records, const culling::CulledChunk* chunks, unsigned n_chunks);
// Occlusion-culls the records against the view's occluders and compacts them.
void occlusion_cull(culling::Objects& records, const culling::PrepareOccludersIO& occluders, JobManager& job_manager);

// The debug-line colour of a light (A8R8G8B8): its colour scaled so that the
// largest component is full. A light without colour (all components 0 or
// less) is drawn black rather than divided by zero.
uint32_t debug_light_color(float r, float g, float b);

// Whether contribution culling drops the record in a view of that size.
bool too_small_on_screen(const culling::Object& o, float view_width, float view_height);

}  // namespace render_world_internal

}  // namespace kelvaron
