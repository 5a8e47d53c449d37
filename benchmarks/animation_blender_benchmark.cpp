// The blenders' update against what a user would otherwise write: 1000
// blenders of three layers over a 64-bone skeleton, the upper two layers half
// faded in, stepped, blended and written into their scene graphs in one job on
// 1, 2 and 4 threads; against a glm loop that lerps and nlerps the same poses
// layer over layer and writes each bone's rotation matrix and position, on
// the same job system with the same slicing. Ratios are ours over theirs.
// glm_in_place does glm's arithmetic on the data where the engine keeps it
// (poses in the shared player, nodes in each unit's scene graph).

#include "benchmarks/benchmark_support.h"
#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_blenders.h"
#include "engine/animation/animation_player.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/bones_resource.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/local_transform.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tools/datagen/animation_writer.h"
#include "tools/datagen/bones_resource_writer.h"

#include <benchmark/benchmark.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned BLENDERS = 1000;
constexpr unsigned LAYERS = 3;
constexpr unsigned BONES = 64;
constexpr unsigned CLIPS = 8;
constexpr float FRAME = 1.0f / 60.0f;
// Long enough that the upper layers stay part-way in for the whole run.
constexpr float FADE = 1.0e6f;

struct Jobs {
	Jobs(ThreadManager& manager, Profiler& profiler, unsigned threads) : pool(threads - 1, manager, profiler), jobs(pool) {}
	ThreadPool pool;
	JobManager jobs;
};

struct Engine {
	JobManager& jobs(unsigned threads)
	{
		std::unique_ptr<Jobs>& j = by_threads[threads];
		if (!j)
			j = std::make_unique<Jobs>(*threading.manager, *threading.profiler, threads);
		return j->jobs;
	}
	void end_frame() { threading.profiler->update(); }
	bench::Threading threading;
	std::map<unsigned, std::unique_ptr<Jobs>> by_threads;
};

Engine& engine()
{
	static Engine e;
	return e;
}

std::vector<std::string> bone_names()
{
	std::vector<std::string> names;
	for (unsigned b = 0; b < BONES; ++b)
		names.push_back("bone" + std::to_string(b));
	return names;
}

template <class T>
const T* load(void* (*loader)(void*, const IdString64&, InputArchive&, Allocator&, RenderResourceContext*),
              datagen::Bytes bytes)
{
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return static_cast<const T*>(loader(nullptr, IdString64("bench"), archive, a, nullptr));
}

// Skeleton and clips, loaded once for the process.
struct Assets {
	Assets()
	{
		bones = load<BonesResource>(&bones_resource::load, datagen::bones_resource(bone_names()));
		for (unsigned c = 0; c < CLIPS; ++c) {
			std::vector<datagen::AnimationTrack> tracks(BONES);
			for (unsigned b = 0; b < BONES; ++b) {
				const float phase = 0.37f * static_cast<float>(b + 11 * c);
				const glm::vec3 axis = glm::normalize(glm::vec3(std::sin(phase), std::cos(phase), 0.5f));
				const float angle = std::sin(phase);
				const glm::vec3 v = axis * std::sin(angle / 2);
				tracks[b].start_position = {std::sin(phase), 0.5f * std::cos(phase), 0.1f * static_cast<float>(b)};
				tracks[b].start_rotation = {v.x, v.y, v.z, std::cos(angle / 2)};
			}
			clips.push_back(load<AnimationResource>(&animation_resource::load,
			                                        datagen::animation_from_tracks(1.0f, tracks, false)));
		}
	}
	const BonesResource* bones;
	std::vector<const AnimationResource*> clips;
};

Assets& assets()
{
	static Assets a;
	return a;
}

std::unique_ptr<SceneGraph> graph()
{
	auto g = std::make_unique<SceneGraph>(BONES);
	for (unsigned i = 0; i < BONES; ++i) {
		g->data()._parent[i] = i == 0 ? SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0}
		                              : SceneGraphData::Parent{SceneGraphData::Parent::INTERNAL, static_cast<uint16_t>(i - 1)};
		g->data()._names[i] = IdString32(("bone" + std::to_string(i)).c_str());
		g->set_local(static_cast<int>(i), local_transform_identity());
	}
	return g;
}

// A world's worth of blenders: each a layer 0 in full and layers 1 and 2 part
// of the way in, over clips the player evaluated once.
struct Crowd {
	explicit Crowd(JobManager& jobs) : player(jobs), blenders(jobs, player)
	{
		const Assets& a = assets();
		for (unsigned i = 0; i < BLENDERS; ++i) {
			graphs.push_back(graph());
			AnimationBlender* b = blenders.new_blender(*graphs.back(), *a.bones, nullptr);
			for (unsigned l = 0; l < LAYERS; ++l)
				b->crossfade(a.clips[(i + l) % CLIPS], l, FADE, true, AnimationBlender::BT_NORMAL, nullptr, 0);
		}
		player.update(SizedCallback<24>());
		// Lift the upper layers to a weight in the middle.
		blenders.update(0.4f * FADE);
	}
	~Crowd()
	{
		while (blenders.num_blenders())
			blenders.release_blender(*blenders.blender(0));
	}
	AnimationPlayer player;
	AnimationBlenders blenders;
	std::vector<std::unique_ptr<SceneGraph>> graphs;
};

void blenders_update(benchmark::State& state)
{
	const unsigned threads = static_cast<unsigned>(state.range(0));
	Crowd crowd(engine().jobs(threads));
	for (auto _ : state) {
		crowd.blenders.update(FRAME);
		engine().end_frame();
		benchmark::DoNotOptimize(crowd.graphs.back()->local(BONES - 1).pos.x);
	}
	state.SetItemsProcessed(state.iterations() * BLENDERS * LAYERS * BONES);
}

// --- glm -------------------------------------------------------------------------------

struct GlmPose {
	glm::quat q[BONES];
	glm::vec3 p[BONES];
};

struct GlmLocal {
	glm::mat3 rot;
	glm::vec3 pos;
	glm::vec3 scale;
};

struct GlmBlender {
	GlmPose layers[LAYERS];
	float weight[LAYERS];
	GlmPose out;
	GlmLocal locals[BONES];
};

// Along the shorter arc, as the blender does.
inline glm::quat nlerp(const glm::quat& a, const glm::quat& b, float t)
{
	return glm::normalize(glm::lerp(glm::dot(a, b) < 0.0f ? -a : a, b, t));
}

void glm_kernel(KernelWorkload wl)
{
	GlmBlender* blenders = wl.inout<GlmBlender>(0);
	for (unsigned i = 0; i < wl.count(); ++i) {
		GlmBlender& b = blenders[i];
		b.out = b.layers[0];
		for (unsigned l = 1; l < LAYERS; ++l) {
			const float w = b.weight[l];
			for (unsigned k = 0; k < BONES; ++k) {
				b.out.p[k] = glm::mix(b.out.p[k], b.layers[l].p[k], w);
				b.out.q[k] = nlerp(b.out.q[k], b.layers[l].q[k], w);
			}
		}
		for (unsigned k = 1; k < BONES; ++k) {
			b.locals[k].rot = glm::mat3_cast(b.out.q[k]);
			b.locals[k].pos = b.out.p[k];
		}
	}
}

void glm_blend(benchmark::State& state)
{
	const unsigned threads = static_cast<unsigned>(state.range(0));
	JobManager& jobs = engine().jobs(threads);
	// The same poses the blenders read.
	Crowd crowd(jobs);
	std::vector<GlmBlender> blenders(BLENDERS);
	for (unsigned i = 0; i < BLENDERS; ++i) {
		const AnimationBlender& b = *crowd.blenders.blender(i);
		for (unsigned l = 0; l < LAYERS; ++l) {
			const AnimationBlender::State& s = b.layers()[l].states[0];
			const PoseInterface pose = crowd.player.pose(s.playing.handle[0]);
			for (unsigned k = 0; k < BONES; ++k) {
				blenders[i].layers[l].q[k] = glm::quat(pose.q[k].w, pose.q[k].x, pose.q[k].y, pose.q[k].z);
				blenders[i].layers[l].p[k] = glm::vec3(pose.p[k].x, pose.p[k].y, pose.p[k].z);
			}
			blenders[i].weight[l] = s.crossfade.blend();
		}
		for (GlmLocal& local : blenders[i].locals)
			local.scale = glm::vec3(1.0f);
	}
	Job job("glm_blend");
	job.set_kernel(&glm_kernel);
	job.set_inout(0, blenders.data(), BLENDERS);
	job.set_count(BLENDERS);
	for (auto _ : state) {
		jobs.wait(jobs.run_job(job, default_slice_settings()));
		engine().end_frame();
		benchmark::DoNotOptimize(blenders.back().locals[BONES - 1].pos.x);
	}
	state.SetItemsProcessed(state.iterations() * BLENDERS * LAYERS * BONES);
}

// The same glm arithmetic where the blenders' data lies: the clip poses read
// in place from the shared player and each bone's rotation and position
// stored into its unit's scene graph, marked dirty. What this costs over
// glm_blend is set by where the engine keeps poses and nodes, not by the
// blending.
struct GlmInPlace {
	const Quaternion* q[LAYERS];
	const Vector3* p[LAYERS];
	float weight[LAYERS];
	GlmPose out;
	SceneGraph* graph;
};

void glm_in_place_kernel(KernelWorkload wl)
{
	GlmInPlace* blenders = wl.inout<GlmInPlace>(0);
	for (unsigned i = 0; i < wl.count(); ++i) {
		GlmInPlace& b = blenders[i];
		for (unsigned k = 0; k < BONES; ++k) {
			b.out.q[k] = glm::quat(b.q[0][k].w, b.q[0][k].x, b.q[0][k].y, b.q[0][k].z);
			b.out.p[k] = glm::vec3(b.p[0][k].x, b.p[0][k].y, b.p[0][k].z);
		}
		for (unsigned l = 1; l < LAYERS; ++l) {
			const float w = b.weight[l];
			for (unsigned k = 0; k < BONES; ++k) {
				const Quaternion& q = b.q[l][k];
				const Vector3& p = b.p[l][k];
				b.out.p[k] = glm::mix(b.out.p[k], glm::vec3(p.x, p.y, p.z), w);
				b.out.q[k] = nlerp(b.out.q[k], glm::quat(q.w, q.x, q.y, q.z), w);
			}
		}
		LocalTransform* locals = b.graph->data()._local;
		for (unsigned k = 1; k < BONES; ++k) {
			const glm::mat3 m = glm::mat3_cast(b.out.q[k]);
			locals[k].rot = {{m[0][0], m[0][1], m[0][2]}, {m[1][0], m[1][1], m[1][2]}, {m[2][0], m[2][1], m[2][2]}};
			locals[k].pos = {b.out.p[k].x, b.out.p[k].y, b.out.p[k].z};
			b.graph->set_dirty(static_cast<int>(k));
		}
	}
}

void glm_in_place(benchmark::State& state)
{
	const unsigned threads = static_cast<unsigned>(state.range(0));
	JobManager& jobs = engine().jobs(threads);
	Crowd crowd(jobs);
	std::vector<GlmInPlace> blenders(BLENDERS);
	for (unsigned i = 0; i < BLENDERS; ++i) {
		const AnimationBlender& b = *crowd.blenders.blender(i);
		for (unsigned l = 0; l < LAYERS; ++l) {
			const AnimationBlender::State& s = b.layers()[l].states[0];
			const PoseInterface pose = crowd.player.pose(s.playing.handle[0]);
			blenders[i].q[l] = pose.q;
			blenders[i].p[l] = pose.p;
			blenders[i].weight[l] = s.crossfade.blend();
		}
		blenders[i].graph = crowd.graphs[i].get();
	}
	Job job("glm_in_place");
	job.set_kernel(&glm_in_place_kernel);
	job.set_inout(0, blenders.data(), BLENDERS);
	job.set_count(BLENDERS);
	for (auto _ : state) {
		jobs.wait(jobs.run_job(job, default_slice_settings()));
		engine().end_frame();
		benchmark::DoNotOptimize(crowd.graphs.back()->local(BONES - 1).pos.x);
	}
	state.SetItemsProcessed(state.iterations() * BLENDERS * LAYERS * BONES);
}

}  // namespace

BENCHMARK(blenders_update)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(glm_blend)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(glm_in_place)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The memory system is built in main, as in the program.
int main(int argc, char** argv)
{
	memory_globals::init();
	// The loaders report through the thread's error context.
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
