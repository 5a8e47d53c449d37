#include "application/world/render_world_jobs.h"

#include "application/gui/render_gui.h"
#include "application/particle/particle_system.h"
#include "application/particle/render_particle_world.h"
#include "application/rendering/render_lod_object.h"
#include "application/terrain/render_terrain_object.h"
#include "application/world/render_plug_interface.h"
#include "application/world/render_world.h"
#include "engine/culling/culling_statistics.h"
#include "engine/culling/frustum_culling.h"
#include "engine/culling/occlusion_culling.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/scene/render_line_object_drawer.h"
#include "engine/scene/renderable.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_mesh_object.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/matrix4x4i.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_platform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvaron::render_world_internal {

namespace {

enum RenderJobStreams : unsigned {
	VISIBLE = 0,
	NON_CULLABLE = 1,
	INPUT = 2,
	OBJECTS = 3,
	RENDER_CONTEXTS = 4,
	RESOURCE_CONTEXTS = 5,
	EFFECTS = 6,
};

enum FanOutStreams : unsigned { RECORDS = 0, WORLD_INPUT = 1, CHUNK_RC = 2, CHUNK_RRC = 3 };
enum RunsStreams : unsigned { FIRST_RC = 2, FIRST_RRC = 3 };

constexpr unsigned COMMANDS_RESERVED_PER_RECORD = 3;
// A record that took more than this (a GUI's vertex data, say) does not make
// every chunk of the next view take room for as much.
constexpr unsigned MAX_PACKAGE_BYTES_RESERVED_PER_RECORD = 4096;

float saturate(float v) { return std::min(1.0f, std::max(0.0f, v)); }

float lod_object_multiplier()
{
	const RenderSettings* settings = render_globals::render_settings();
	return settings ? (*settings)["lod_object_multiplier"] || 1.0f : 1.0f;
}

// The meshes a LOD object selects for this view, each drawn when it is viewport
// visible in the first visibility context. A slot that does not hold a mesh
// (its kind has no render side here, or it is gone) draws nothing.
void draw_lod_object(const RenderLODObject& lod, const RenderWorldInput& in, RenderContext* rc,
                     const Matrix4x4I& cull_view_proj, Array<unsigned>& selected)
{
	selected.resize(0);
	lod.select(&cull_view_proj, selected, in.setting_lod_object_multiplier);
	if (!in.device || !in.rrs)
		return;
	const Vector<uint32_t>& types = in.world->object_types();
	for (unsigned slot : selected) {
		if (slot >= types.size() || types[slot] != RenderMeshObject::TYPE || !in.objects[slot])
			continue;
		const RenderMeshObject& mesh = *static_cast<const RenderMeshObject*>(in.objects[slot]);
		if ((mesh.flags() & renderable::VIEWPORT_VISIBLE) && (mesh.visibility_contexts() & 1))
			mesh.render(rc, in.camera, *in.device, *in.rrs, 0, in.esc);
	}
}

// A particle system's record names the system by its index among the
// particle world's playing ones, not by a slot of the world's table. Its
// billboards face, and sort for, the camera the view is seen through.
void draw_particle_system(uint32_t index, const RenderWorldInput& in, RenderContext* rc)
{
	RenderParticleWorld* pw = in.world->particle_world();
	if (!pw || !in.device || !in.rrs)
		return;
	if (ParticleSystem* system = pw->lookup_particle_system()[index])
		system->render(rc, in.camera, in.camera, *in.device, *in.rrs, 0, in.esc, false);
}

// One run of at most 100 records into its own context pair: contribution
// culling, then each record drawn by its kind.
void record_run(const culling::Object* records, unsigned count, const RenderWorldInput& input, RenderContext* rc,
                RenderResourceContext* rrc)
{
	const RenderWorldInput* in = &input;
	const float width = in->camera->width();
	const float height = in->camera->height();
	RenderPlugInterface::RenderParameters plug_params;
	plug_params.rc = rc;
	plug_params.camera = in->camera;
	plug_params.cull_camera = in->cull_camera;
	plug_params.viewport = in->viewport;
	plug_params.world = in->world;
	plug_params.device = in->device;
	plug_params.rrs = in->rrs;
	plug_params.occlusion_culling = in->occlusion_culling;
	plug_params.sort_key = 0;
	plug_params.external_constants = in->esc;
	plug_params.job_manager = in->job_manager;

	RenderTerrainObject::RenderParams terrain_params;
	terrain_params.rc = rc;
	terrain_params.device = in->device;
	terrain_params.rrs = in->rrs;
	terrain_params.view_camera = in->camera;
	terrain_params.cull_camera = in->cull_camera;
	terrain_params.lod_camera = in->cull_camera;
	terrain_params.sort_key = 0;
	terrain_params.external_constants = in->esc;
	terrain_params.job_manager = in->job_manager;
	terrain_params.occlusion_culling = in->occlusion_culling;

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> selected(ta);
	const Matrix4x4I cull_view_proj = matrix4x4i(in->cull_camera->view() * in->cull_camera->projection());

	// Room for the run's commands (a mesh of three batches records three)
	// in one allocation: growing step by step takes the device's allocator
	// lock again and again, and every chunk recording at the same time
	// contends for it.
	rc->commands().reserve(rc->commands().size() + COMMANDS_RESERVED_PER_RECORD * count);
	// The same for its packages, at the size a record took in the last view:
	// each step of growth copies the whole stream. A context the device made
	// anew starts small; one it reuses usually has the room already.
	if (in->world) {
		RenderPackageStream& rps = rc->render_package_stream();
		const uint64_t wanted = rps.write_head() + uint64_t(in->world->package_bytes_per_record()) * count;
		if (wanted > rps.size())
			rps.resize(RenderPackageStream::checked_size(wanted));
	}
	uint32_t skipped = 0;
	for (unsigned i = 0; i < count; ++i) {
		const culling::Object& o = records[i];
		if (too_small_on_screen(o, width, height)) {
			++skipped;
			continue;
		}
		if (o.type == ParticleSystem::TYPE) {
			draw_particle_system(o.id, *in, rc);
			continue;
		}
		void* object = in->objects[o.id];
		if (o.type == RenderMeshObject::TYPE) {
			const RenderMeshObject* mesh = static_cast<const RenderMeshObject*>(object);
			if (mesh && in->rrs)
				mesh->render(rc, in->camera, *in->device, *in->rrs, 0, in->esc);
		} else if (o.type == RenderPlugInterface::TYPE) {
			RenderPlug* plug = static_cast<RenderPlug*>(object);
			if (plug && plug->plug_interface.render)
				plug->plug_interface.render(plug->user_data, &plug_params);
		} else if (o.type == RenderLODObject::TYPE && object) {
			draw_lod_object(*static_cast<const RenderLODObject*>(object), *in, rc, cull_view_proj, selected);
		} else if (o.type == RenderTerrainObject::TYPE && object) {
			static_cast<RenderTerrainObject*>(object)->render(&terrain_params);
		} else if (o.type == RenderGui::TYPE && object) {
			static_cast<RenderGui*>(object)->render(rc, rrc, in->camera, in->viewport, in->device, in->rrs, 0,
			                                        in->esc);
		} else if (o.type == RenderLineObjectDrawer::TYPE && object) {
			static_cast<const RenderLineObjectDrawer*>(object)->render(rc, in->camera);
		}
		// Kinds without a render-side class here draw nothing yet.
	}
	if (in->culling_stats)
		in->culling_stats->add_counter("Contribution Culled Objects", skipped);
}

// Copies `count` kept records from the `first` on into `out`.
void gather(const CulledRecords& culled, unsigned first, unsigned count, culling::Object* out)
{
	unsigned c =
	    static_cast<unsigned>(std::upper_bound(culled.starts, culled.starts + culled.n_chunks, first) - culled.starts) - 1;
	while (count) {
		const unsigned from = first - culled.starts[c];
		const unsigned n = std::min(count, culled.chunks[c].kept - from);
		memcpy(static_cast<void*>(out), culled.objects + culled.chunks[c].offset + from, sizeof(culling::Object) * n);
		out += n;
		first += n;
		count -= n;
		++c;
	}
}

// The runs of `count` records from `first` (a multiple of 100) on, each into
// the context pair of its place from `offset` on, timed for the next view's
// cut.
void record_runs(const culling::Object* records, unsigned first, unsigned offset, unsigned count,
                 const RenderWorldInput& in, RenderContext* const* rcs, RenderResourceContext* const* rrcs)
{
	const int64_t start = thread_platform::read_counter();
	culling::Object gathered[RECORDS_PER_CHUNK];
	for (unsigned done = 0; done < count; done += RECORDS_PER_CHUNK) {
		const unsigned run = (offset + done) / RECORDS_PER_CHUNK;
		const unsigned n = std::min(RECORDS_PER_CHUNK, count - done);
		const culling::Object* run_records = records + done;
		if (in.culled) {
			gather(*in.culled, first + done, n, gathered);
			run_records = gathered;
		}
		record_run(run_records, n, in, rcs[run], rrcs ? rrcs[run] : nullptr);
		// In key order while the recording thread still has them in its cache:
		// the device then merges the frame's runs on every thread instead of
		// sorting all of them on the render thread after the last run.
		rcs[run]->sort_commands();
	}
	if (in.world)
		in.world->add_recording_ticks(static_cast<uint64_t>(thread_platform::read_counter() - start));
}

}  // namespace

uint32_t debug_light_color(float r, float g, float b)
{
	const float m = std::max(r, std::max(g, b));
	if (!(m > 0.0f) || !std::isfinite(m))
		return 0xFF000000u;
	const float s = 1.0f / m + 0.000001f;
	auto channel = [s](float c) { return static_cast<uint32_t>(std::max(0.0f, s * c * 255.0f)) & 0xFFu; };
	return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

void compact(culling::Objects& records)
{
	culling::Object* end = culling::remove_culled_objects(records.begin(), records.end());
	records.resize(static_cast<uint32_t>(end - records.begin()));
}

void compact_culled_chunks(culling::Objects& records, const culling::CulledChunk* chunks, unsigned n_chunks)
{
	culling::Object* out = records.begin();
	for (unsigned i = 0; i < n_chunks; ++i) {
		const culling::Object* kept = records.begin() + chunks[i].offset;
		if (out != kept)
			memmove(static_cast<void*>(out), kept, sizeof(culling::Object) * chunks[i].kept);
		out += chunks[i].kept;
	}
	records.resize(static_cast<uint32_t>(out - records.begin()));
}

void occlusion_cull(culling::Objects& records, const culling::PrepareOccludersIO& occluders, JobManager& job_manager)
{
	culling::Objects culled(records.allocator());
	culled.resize(records.size());
	culling::OcclusionCullIO io = culling::occlusion_cull_io(culled.begin(), records.begin(), records.size(), occluders);
	job_manager.wait(culling::occlusion_cull(&io, job_manager));
	records.swap(culled);
	compact(records);
}

bool too_small_on_screen(const culling::Object& o, float view_width, float view_height)
{
	if (o.visibility_flag & culling::ALWAYS_VISIBLE)
		return false;
	const Vector4I& e = o.screen_extents_ndc;
	const float min_x = saturate(get_x(e) * 0.5f + 0.5f);
	const float min_y = saturate(get_y(e) * 0.5f + 0.5f);
	const float max_x = saturate(get_z(e) * 0.5f + 0.5f);
	const float max_y = saturate(get_w(e) * 0.5f + 0.5f);
	return (max_x - min_x) * view_width <= CONTRIBUTION_CULLING_PIXELS &&
	       (max_y - min_y) * view_height <= CONTRIBUTION_CULLING_PIXELS;
}

void render_culled_scene(KernelWorkload workload)
{
	Profile p("render_culled_scene");
	culling::Objects* visible = workload.inline_constant<culling::Objects*>(VISIBLE);
	const culling::Objects* non_cullable = workload.inline_constant<const culling::Objects*>(NON_CULLABLE);
	const RenderInput* input = workload.inline_constant<const RenderInput*>(INPUT);
	void** objects = workload.inline_constant<void**>(OBJECTS);
	Array<RenderContext*>* rcs = workload.inline_constant<Array<RenderContext*>*>(RENDER_CONTEXTS);
	Array<RenderResourceContext*>* rrcs = workload.inline_constant<Array<RenderResourceContext*>*>(RESOURCE_CONTEXTS);
	const culling::Objects* effects = workload.inline_constant<const culling::Objects*>(EFFECTS);
	if (!visible || !non_cullable || !input || !rcs || !rrcs)
		return;
	culling::Objects& v = *visible;
	culling::CullingStatistics& stats = *input->culling_stats;

	stats.add_counter("VFC Tested Objects", v.size());
	const culling::PrepareOccludersIO* occluders = input->occluder_io;
	const bool occlusion = occluders && occluders->n_occluders > 0;
	// With nothing to add to the kept records or take from them, each run's
	// recording thread gathers its own from where the cull's chunks left
	// them, and no thread walks the whole list first.
	const bool gathered = input->culled_chunks && (!effects || effects->empty()) && !occlusion && non_cullable->empty();
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	CulledRecords culled{v.begin(), input->culled_chunks, nullptr, input->n_culled_chunks};
	unsigned n_records = 0;
	if (gathered) {
		// The same steps as below, each of them all but empty here.
		{
			Profile pr("remove_culled");
			unsigned* starts =
			    static_cast<unsigned*>(ta.allocate(sizeof(unsigned) * culled.n_chunks, alignof(unsigned)));
			for (unsigned i = 0; i < culled.n_chunks; ++i) {
				starts[i] = n_records;
				n_records += culled.chunks[i].kept;
			}
			culled.starts = starts;
		}
		{
			Profile pe("append_effects & occlusion cull");
			stats.add_counter("Occlusion Tested Objects", n_records);
		}
		stats.add_counter("Visible Objects", n_records);
		Profile pn("append non_cullable");
	} else {
		{
			Profile pr("remove_culled");
			if (input->culled_chunks)
				compact_culled_chunks(v, input->culled_chunks, input->n_culled_chunks);
			else
				compact(v);
		}
		{
			Profile pe("append_effects & occlusion cull");
			if (effects)
				for (const culling::Object& o : *effects)
					v.push_back(o);
			stats.add_counter("Occlusion Tested Objects", v.size());
			if (!v.empty() && occlusion)
				occlusion_cull(v, *occluders, *input->job_manager);
		}
		stats.add_counter("Visible Objects", v.size());
		{
			Profile pn("append non_cullable");
			for (const culling::Object& o : *non_cullable)
				v.push_back(o);
		}
		n_records = v.size();
	}
	if (n_records == 0)
		return;

	Profile pa("async_rendering");
	RenderWorldInput rwi{input->world,
	                     input->camera,
	                     input->viewport,
	                     input->cull_camera,
	                     input->device,
	                     input->rrs,
	                     input->esc,
	                     objects,
	                     lod_object_multiplier(),
	                     input->occluder_io,
	                     input->job_manager,
	                     input->culling_stats,
	                     gathered ? &culled : nullptr};
	const SliceSettings slices = slice_settings(0, RECORDS_PER_CHUNK, 1);
	const unsigned n_chunks = num_chunks(n_records, slices);
	// The pass's own render context comes before this job's, with no resource
	// context beside it: each list has its own start.
	const unsigned first = rcs->size();
	const unsigned first_rrc = rrcs->size();
	for (unsigned i = 0; i < n_chunks; ++i) {
		RenderContext* rc = input->device->new_context();
		rcs->push_back(rc);
		rc->set_shader_context(input->shader_context);
		if (input->layer_config && input->rrs)
			rc->setup(*input->layer_config, *input->rrs);
		rrcs->push_back(input->device->new_resource_context());
	}
	RenderContext* const* chunk_rcs = rcs->begin() + first;
	RenderResourceContext* const* chunk_rrcs = rrcs->begin() + first_rrc;
	const unsigned n_job_chunks =
	    fan_out_chunks(n_chunks, n_records, input->world ? input->world->recording_seconds_per_record() : 0.0f);
	if (n_job_chunks == 1) {
		// Less work than pays for a worker: this thread records every run,
		// as the one chunk of the fan-out would.
		Profile pk("render_kernel");
		record_runs(v.begin(), 0, 0, n_records, rwi, chunk_rcs, chunk_rrcs);
	} else {
		Job job("render_kernel");
		// Gathered, the records of the stream are not the view's: the list
		// holds at least as many, and the runs read theirs through rwi.
		job.set_input(RECORDS, v.begin(), n_records);
		job.set_inline_constant(WORLD_INPUT, &rwi);
		job.set_count(n_records);
		SliceSettings job_slices = slices;
		if (n_job_chunks == n_chunks) {
			job.set_kernel(&render_world_kernel);
			job.set_per_chunk_data(CHUNK_RC, chunk_rcs, n_chunks);
			job.set_per_chunk_data(CHUNK_RRC, chunk_rrcs, n_chunks);
		} else {
			const unsigned runs_per_chunk = (n_chunks + n_job_chunks - 1) / n_job_chunks;
			job.set_kernel(&render_world_runs_kernel);
			job.set_inline_constant(FIRST_RC, chunk_rcs);
			job.set_inline_constant(FIRST_RRC, chunk_rrcs);
			job_slices = slice_settings(0, runs_per_chunk * RECORDS_PER_CHUNK, RECORDS_PER_CHUNK);
		}
		input->job_manager->wait(input->job_manager->run_job(job, job_slices));
	}

	if (input->world) {
		const double seconds = static_cast<double>(input->world->take_recording_ticks()) /
		                       static_cast<double>(thread_platform::counter_frequency());
		input->world->set_recording_seconds_per_record(static_cast<float>(seconds / n_records));
		uint64_t bytes = 0;
		for (unsigned i = 0; i < n_chunks; ++i)
			bytes += (*rcs)[first + i]->render_package_stream().write_head();
		input->world->set_package_bytes_per_record(
		    static_cast<unsigned>(std::min<uint64_t>(bytes / n_records, MAX_PACKAGE_BYTES_RESERVED_PER_RECORD)));
	}
}

unsigned fan_out_chunks(unsigned contexts, unsigned records, float seconds_per_record)
{
	if (!(seconds_per_record > 0.0f) || contexts <= 1)
		return contexts;
	const double chunks = static_cast<double>(seconds_per_record) * records / MIN_FAN_OUT_CHUNK_SECONDS;
	if (chunks >= contexts)
		return contexts;
	return chunks < 1.0 ? 1u : static_cast<unsigned>(chunks);
}

void render_world_kernel(KernelWorkload workload)
{
	const culling::Object* records = workload.input<culling::Object>(RECORDS);
	const RenderWorldInput* in = workload.inline_constant<const RenderWorldInput*>(WORLD_INPUT);
	RenderContext* const* rc = workload.per_chunk<RenderContext*>(CHUNK_RC);
	RenderResourceContext* const* rrc = workload.per_chunk<RenderResourceContext*>(CHUNK_RRC);
	if (!records || !in || !rc)
		return;
	// The chunk's own pair, as the one run of at most 100 records at its start.
	record_runs(records, workload.offset(), 0, workload.count(), *in, rc, rrc);
}

void render_world_runs_kernel(KernelWorkload workload)
{
	const culling::Object* records = workload.input<culling::Object>(RECORDS);
	const RenderWorldInput* in = workload.inline_constant<const RenderWorldInput*>(WORLD_INPUT);
	RenderContext* const* rcs = workload.inline_constant<RenderContext* const*>(FIRST_RC);
	RenderResourceContext* const* rrcs = workload.inline_constant<RenderResourceContext* const*>(FIRST_RRC);
	if (!records || !in || !rcs)
		return;
	record_runs(records, workload.offset(), workload.offset(), workload.count(), *in, rcs, rrcs);
}

}  // namespace kelvaron::render_world_internal
