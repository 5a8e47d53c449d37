// Scene graphs and culling against what a user would otherwise write with glm:
// frustum culling of 100k boxes against a scalar glm box-vs-planes loop (and
// ours on 1, 2 and 4 threads), a 1023-node transform pass against a recursive
// glm hierarchy, and occlusion of 10k boxes by 15 occluders against a
// brute-force scalar sphere test. Ratios are ours over theirs.

#include "benchmarks/benchmark_support.h"
#include "engine/culling/frustum_culling.h"
#include "engine/culling/occlusion_culling.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/scene_graph.h"
#include "engine/scene/scene_graph_transform.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"

#include <benchmark/benchmark.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;
using culling::Object;

namespace {

// Every case runs on a scene built once from a fixed seed in a function-local static, so both
// sides of a ratio work on the same boxes, nodes or walls and setup stays outside the timed loops.
// The engine cases get their job managers from engine(), the glm and scalar cases run on the
// calling thread. register_benchmarks gives each case its name and arguments, and print_ratios
// looks the results up by those names after the run. The scenes depend on the memory system, so
// main has to start it before any of them is first touched.
constexpr unsigned FRUSTUM_OBJECTS = 100000;
constexpr unsigned NODES = 1023;
constexpr unsigned OCCLUDEES = 10000;
constexpr unsigned OCCLUDERS = 15;

// A job manager whose pool has threads - 1 workers: the waiting thread runs chunks too.
struct Jobs {
	// The count includes the waiting thread, so 1 gives a pool without workers and 4 gives three.
	// It must be at least 1, because threads - 1 is unsigned.
	explicit Jobs(ThreadManager& manager, Profiler& profiler, unsigned threads)
	    : pool(threads - 1, manager, profiler), jobs(pool)
	{
	}
	// The pool is declared before the manager that is built on it, so it is constructed first and
	// destroyed last.
	ThreadPool pool;
	JobManager jobs;
};

// Owns the threading support and one job manager per thread count. The managers are kept between
// benchmarks, so a pool is started once and not inside a measurement that follows.
struct Engine {
	JobManager& jobs(unsigned threads)
	{
		// Indexing the map inserts an empty pointer for a new thread count, which the check below
		// then fills. Later calls with the same count return the same manager.
		std::unique_ptr<Jobs>& j = by_threads[threads];
		if (!j)
			j = std::make_unique<Jobs>(*threading.manager, *threading.profiler, threads);
		return j->jobs;
	}
	// Once per frame the profiler drops what the workers recorded.
	void end_frame() { threading.profiler->update(); }
	// The job managers use the manager and profiler held here, so this member comes first and
	// outlives them.
	bench::Threading threading;
	std::map<unsigned, std::unique_ptr<Jobs>> by_threads;
};

// Built on first use, after main has started the memory system. The object is never deleted, so no
// pool is torn down during static destruction.
Engine& engine()
{
	static Engine* e = new Engine();
	return *e;
}

glm::mat4 to_glm(const Matrix4x4& m)
{
	// The same memory read column-major is the column-vector form of a row-vector pose.
	glm::mat4 g;
	memcpy(&g[0][0], m.v, sizeof(m.v));
	return g;
}

// Rotates by pitch about x, then by yaw about z, with the axes stored as rows for row vectors.
// Both angles at 0 give the identity rotation. The rows stay orthonormal, so lengths survive the
// transform, which the sphere radius in occlusion_brute_force relies on.
Matrix4x4 pose(float yaw, float pitch, const Vector3& position)
{
	const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
	Matrix4x4 m = matrix4x4_identity();
	axis(m, 0) = {cy, sy, 0.0f};
	axis(m, 1) = {-sy * cp, cy * cp, sp};
	axis(m, 2) = {sy * sp, -cy * sp, cp};
	translation(m) = position;
	return m;
}

// Both scenes use this camera and differ only in its pose. The update comes before the return, so
// callers read view() and projection() from an updated camera.
RenderCamera camera(const Matrix4x4& world)
{
	CameraData cd = {};
	cd.near_range = 0.5f;
	cd.far_range = 300.0f;
	cd.vertical_fov = 1.0f;
	cd.type = CameraData::PERSPECTIVE_PROJECTION;
	RenderCamera c(cd, world);
	c.update(1280, 720, -1);
	return c;
}

// The box is centred on its local origin, and half holds half the edge lengths: half.x = 2 spans
// -2 to 2. The corners have w = 1 so that the translation in m applies to them. The object starts
// as visible but without PASSED_CULLING.
Object make_object(const Matrix4x4& m, const Vector3& half, uint32_t id)
{
	Object o = {};
	o.m = matrix4x4i(m);
	o.min = vector4i(-half.x, -half.y, -half.z, 1.0f);
	o.max = vector4i(half.x, half.y, half.z, 1.0f);
	o.id = id;
	o.type = 2;
	o.visibility_flag = culling::VISIBLE;
	return o;
}

// ---------------------------------------------------------------------------
// Frustum culling

struct FrustumScene {
	// vp is computed from cam, which works because cam is declared first. dest gets its full size
	// here, since the cull writes through a raw pointer.
	FrustumScene() : cam(camera(pose(0.3f, 0.0f, {0, 0, 2}))), vp(matrix4x4i(cam.view() * cam.projection())),
	                 dest(FRUSTUM_OBJECTS), visible(FRUSTUM_OBJECTS)
	{
		std::mt19937 rng(5);
		std::uniform_real_distribution<float> u(-1.0f, 1.0f), s(0.2f, 3.0f);
		for (uint32_t i = 0; i < FRUSTUM_OBJECTS; ++i) {
			// Centres spread 400 units either way in x and y while the far range is 300, so boxes
			// are found both inside and outside the view.
			const Matrix4x4 m = pose(u(rng) * 3.14159f, u(rng) * 0.5f, {u(rng) * 400.0f, u(rng) * 400.0f, u(rng) * 20.0f});
			const Vector3 half = {s(rng), s(rng), s(rng)};
			// Both representations come from the same m and half and share the index i, so the two
			// sides cull the same boxes in the same order.
			objects.push_back(make_object(m, half, i));
			glm_boxes.push_back({to_glm(m), glm::vec3(-half.x, -half.y, -half.z), glm::vec3(half.x, half.y, half.z)});
		}
		// World-space planes from the rows of the column-vector view-projection:
		// a point is inside a plane when dot(plane, (p, 1)) > 0.
		const glm::mat4 g = to_glm(cam.view() * cam.projection());
		// glm indexes column first, so g[0][0], g[1][0], g[2][0], g[3][0] is a row. Its dot
		// product with (p, 1) is the clip-space x of p, and r3 gives w.
		const glm::vec4 r0 = glm::vec4(g[0][0], g[1][0], g[2][0], g[3][0]);
		const glm::vec4 r1 = glm::vec4(g[0][1], g[1][1], g[2][1], g[3][1]);
		const glm::vec4 r2 = glm::vec4(g[0][2], g[1][2], g[2][2], g[3][2]);
		const glm::vec4 r3 = glm::vec4(g[0][3], g[1][3], g[2][3], g[3][3]);
		// Each plane is one clip inequality: -w < x becomes r3 + r0 and x < w becomes r3 - r0.
		// With w = 10, x = 12 gives 22 and -2, so the point fails only the second plane.
		planes[0] = r3 + r0;
		planes[1] = r3 - r0;
		planes[2] = r3 + r1;
		planes[3] = r3 - r1;
		// Clip depth runs from 0 to w here, not from -w to w, so the near plane is r2 alone. The
		// planes are not normalised, which is fine for a sign test but would not give distances.
		planes[4] = r2;
		planes[5] = r3 - r2;
	}
	struct GlmBox {
		glm::mat4 world;
		glm::vec3 min, max;
	};
	RenderCamera cam;
	Matrix4x4I vp;
	std::vector<Object> objects;
	std::vector<Object> dest;
	std::vector<GlmBox> glm_boxes;
	std::vector<uint8_t> visible;
	glm::vec4 planes[6];
};

// The first caller pays for building the scene, so the benchmarks fetch it before their timed
// loop.
FrustumScene& frustum_scene()
{
	static FrustumScene s;
	return s;
}

void frustum_ours(benchmark::State& state)
{
	FrustumScene& s = frustum_scene();
	// The benchmark argument is the thread count, including this thread.
	JobManager& jobs = engine().jobs(static_cast<unsigned>(state.range(0)));
	for (auto _ : state) {
		// Waiting inside the loop makes an iteration cover the whole cull, and it keeps the next
		// iteration from writing to dest while jobs still run.
		jobs.wait(culling::camera_frustum_cull(s.dest.data(), s.objects.data(), FRUSTUM_OBJECTS, &s.vp, jobs,
		                                       culling::vfc_kernel));
		// The profiler update is part of the measured time of the job-based cases.
		engine().end_frame();
		benchmark::DoNotOptimize(s.dest.data());
	}
	// Counted after the loop from the last iteration's output, so it costs no measured time. It
	// can be compared with the passed counter of the glm case at 100000 boxes.
	unsigned passed = 0;
	for (const Object& o : s.dest)
		passed += (o.visibility_flag & culling::PASSED_CULLING) ? 1 : 0;
	state.counters["passed"] = passed;
	state.SetItemsProcessed(state.iterations() * FRUSTUM_OBJECTS);
}

void frustum_ours_without_jobs(benchmark::State& state)
{
	FrustumScene& s = frustum_scene();
	// The argument is a number of boxes taken from the front of the scene, so it must not exceed
	// FRUSTUM_OBJECTS.
	const uint32_t n = static_cast<uint32_t>(state.range(0));
	for (auto _ : state) {
		// Calls the cull directly on this thread, which leaves out job scheduling and the profiler
		// update that frustum_ours includes.
		culling::vfc_oobb_cull(s.dest.data(), s.objects.data(), n, s.vp);
		benchmark::DoNotOptimize(s.dest.data());
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void frustum_glm(benchmark::State& state)
{
	FrustumScene& s = frustum_scene();
	const size_t n = static_cast<size_t>(state.range(0));
	for (auto _ : state) {
		for (size_t i = 0; i < n; ++i) {
			const FrustumScene::GlmBox& b = s.glm_boxes[i];
			glm::vec4 corners[8];
			for (unsigned c = 0; c < 8; ++c) {
				// The bits of c choose min or max per axis: c = 5 is binary 101 and takes max.x,
				// min.y, max.z. The values 0 to 7 cover all eight corners.
				const glm::vec4 local((c & 1) ? b.max.x : b.min.x, (c & 2) ? b.max.y : b.min.y,
				                      (c & 4) ? b.max.z : b.min.z, 1.0f);
				corners[c] = b.world * local;
			}
			bool inside = true;
			// A box is rejected only when all eight corners lie outside the same plane. The test
			// is conservative: a box near a frustum edge can be wholly outside and still pass,
			// because no single plane has all its corners outside.
			for (const glm::vec4& plane : s.planes) {
				bool any = false;
				for (const glm::vec4& c : corners)
					any = any || glm::dot(plane, c) > 0.0f;
				// One separating plane settles the result, so the remaining planes are skipped.
				if (!any) {
					inside = false;
					break;
				}
			}
			s.visible[i] = inside ? 1 : 0;
		}
		benchmark::DoNotOptimize(s.visible.data());
	}
	unsigned passed = 0;
	for (size_t i = 0; i < n; ++i)
		passed += s.visible[i];
	state.counters["passed"] = passed;
	state.SetItemsProcessed(state.iterations() * n);
}

// ---------------------------------------------------------------------------
// Transform passes

struct Hierarchy {
	// Builds the same random tree twice, once in the engine's scene graph and once as glm nodes
	// with child lists, and picks the nodes each dirty case will mark.
	Hierarchy() : graph(NODES)
	{
		std::mt19937 rng(11);
		std::uniform_real_distribution<float> u(-1.0f, 1.0f), s(0.8f, 1.2f);
		std::vector<bool> has_children(NODES, false);
		glm_nodes.resize(NODES);
		SceneGraphData& d = graph.data();
		for (unsigned i = 0; i < NODES; ++i) {
			// A parent always has a smaller index than its child, so one pass in index order meets
			// parents first. Node 0 is the only root, and node 1 can only hang under it.
			const int parent = i == 0 ? -1 : static_cast<int>(std::uniform_int_distribution<unsigned>(0, i - 1)(rng));
			const Matrix4x4 m = pose(u(rng) * 3.0f, u(rng), {u(rng), u(rng), u(rng)});
			LocalTransform t = local_transform(m);
			// The pose has no scale of its own, so a random one is set after the conversion. The
			// glm node below copies from t and therefore gets it too.
			t.scale = {s(rng), s(rng), s(rng)};
			d._local[i] = t;
			d._world[i] = matrix4x4_identity();
			d._names[i] = IdString32(i + 1);
			// Parent indices are stored in 16 bits, which NODES has to respect.
			d._parent[i] = parent < 0 ? SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0}
			                          : SceneGraphData::Parent{SceneGraphData::Parent::INTERNAL,
			                                                   static_cast<uint16_t>(parent)};
			GlmNode& g = glm_nodes[i];
			// glm::mat3 takes columns, so each engine rotation axis becomes one column, matching
			// the column-vector form used in update_glm.
			g.rot = glm::mat3(glm::vec3(t.rot.x.x, t.rot.x.y, t.rot.x.z), glm::vec3(t.rot.y.x, t.rot.y.y, t.rot.y.z),
			                  glm::vec3(t.rot.z.x, t.rot.z.y, t.rot.z.z));
			g.pos = glm::vec3(t.pos.x, t.pos.y, t.pos.z);
			g.scale = glm::vec3(t.scale.x, t.scale.y, t.scale.z);
			if (parent >= 0) {
				glm_nodes[parent].children.push_back(i);
				has_children[parent] = true;
			}
		}
		// The transform cases set their own marks in each iteration, so the graph starts without
		// any.
		graph.clear_dirty();
		std::vector<unsigned> all(NODES), leaves;
		for (unsigned i = 0; i < NODES; ++i) {
			all[i] = i;
			if (!has_children[i])
				leaves.push_back(i);
		}
		// Integer division: 1023 * 5 / 100 is 5115 / 100, which gives 51 nodes.
		const unsigned five_percent = NODES * 5 / 100;
		std::shuffle(all.begin(), all.end(), rng);
		std::shuffle(leaves.begin(), leaves.end(), rng);
		// Shuffling first makes the front of each list a random pick without duplicates. The tree
		// must have at least five_percent leaves for the second range to be valid.
		random_nodes.assign(all.begin(), all.begin() + five_percent);
		leaf_nodes.assign(leaves.begin(), leaves.begin() + five_percent);
	}
	struct GlmNode {
		glm::mat3 rot;
		glm::vec3 pos, scale;
		glm::mat4 world;
		std::vector<unsigned> children;
		bool dirty = false;
	};
	// Walks the subtree of node i depth first. A node is recomputed when flags are ignored, when
	// it is marked itself or when its parent was recomputed, and that result is handed down.
	// Marking one inner node therefore refreshes its whole subtree, while other nodes keep their
	// world matrix from an earlier call.
	void update_glm(unsigned i, const glm::mat4& parent_world, bool parent_dirty, bool check_dirty)
	{
		GlmNode& n = glm_nodes[i];
		const bool dirty = !check_dirty || n.dirty || parent_dirty;
		if (dirty) {
			// Scaling the rotation columns and putting the position in the fourth gives
			// translation * rotation * scale without two matrix products.
			const glm::mat4 local(glm::vec4(n.rot[0] * n.scale.x, 0.0f), glm::vec4(n.rot[1] * n.scale.y, 0.0f),
			                      glm::vec4(n.rot[2] * n.scale.z, 0.0f), glm::vec4(n.pos, 1.0f));
			n.world = parent_world * local;
			// The flag is used up here, so the benchmark has to mark its nodes again before each
			// call.
			n.dirty = false;
		}
		for (unsigned c : n.children)
			update_glm(c, n.world, dirty, check_dirty);
	}
	SceneGraph graph;
	std::vector<GlmNode> glm_nodes;
	std::vector<unsigned> random_nodes, leaf_nodes;
};

Hierarchy& hierarchy()
{
	static Hierarchy h;
	return h;
}

// The values are used in three ways: as benchmark arguments, as part of the result names such as
// transform/ours/1, and as indices into names in print_ratios. They have to change together.
enum Dirty { ALL = 0, LEAVES = 1, RANDOM = 2 };

const std::vector<unsigned>* dirty_nodes(Hierarchy& h, int64_t which)
{
	// A null result means no list: the caller then marks the hierarchy as a whole.
	return which == LEAVES ? &h.leaf_nodes : which == RANDOM ? &h.random_nodes : nullptr;
}

void transform_ours(benchmark::State& state)
{
	Hierarchy& h = hierarchy();
	SceneGraphData& d = h.graph.data();
	const std::vector<unsigned>* nodes = dirty_nodes(h, state.range(0));
	SceneFlags exported;
	for (auto _ : state) {
		// Marking is part of the measured time, here as in transform_glm.
		if (nodes) {
			for (unsigned i : *nodes)
				h.graph.set_dirty(static_cast<int>(i));
		} else {
			h.graph.fill_dirty();
		}
		// Emptied in each iteration, so after the loop it holds the flags of the last pass only
		// and the recomputed counter is not a sum over iterations.
		exported.clear();
		scene_graph_transform(&d, d._local, d._parent, d._world, &exported);
		benchmark::DoNotOptimize(d._world);
	}
	unsigned recomputed = 0;
	for (unsigned i = 0; i < NODES; ++i)
		recomputed += exported.is_set(static_cast<int>(i)) ? 1 : 0;
	state.counters["recomputed"] = recomputed;
	// The rate counts all nodes, even when only 51 were marked, so the dirty cases are comparable
	// with the full one.
	state.SetItemsProcessed(state.iterations() * NODES);
}

// The glm hierarchy recomputes everything, or (with dirty flags) only dirty
// nodes and their subtrees while still visiting every node.
void transform_glm(benchmark::State& state)
{
	Hierarchy& h = hierarchy();
	const std::vector<unsigned>* nodes = dirty_nodes(h, state.range(0));
	// The second argument selects the variant: 0 recomputes all nodes whatever their flags, 1
	// follows the flags.
	const bool check_dirty = state.range(1) != 0;
	for (auto _ : state) {
		if (nodes) {
			for (unsigned i : *nodes)
				h.glm_nodes[i].dirty = true;
		} else {
			// Marking the root is enough, since update_glm passes the dirty state down to every
			// node.
			h.glm_nodes[0].dirty = true;
		}
		h.update_glm(0, glm::mat4(1.0f), false, check_dirty);
		benchmark::DoNotOptimize(h.glm_nodes.data());
	}
	state.SetItemsProcessed(state.iterations() * NODES);
}

// ---------------------------------------------------------------------------
// Occlusion

struct OcclusionScene {
	OcclusionScene()
	    : cam(camera(pose(0.0f, 0.0f, {0, 0, 0}))), pad(memory_globals::default_allocator()), occluders(25),
	      dest(OCCLUDEES), hidden(OCCLUDEES)
	{
		// Walls across the view at several depths make the occluders.
		std::mt19937 rng(23);
		std::uniform_real_distribution<float> u(-1.0f, 1.0f);
		std::vector<Object> walls;
		for (uint32_t i = 0; i < 40; ++i) {
			// Wall i stands at depth 20 + 3 * i, from 20 to 137, and its sideways range grows with
			// depth so that the walls stay spread over the view. Ids start at 100000, clear of the
			// occludee ids 0 to 9999.
			const float y = 20.0f + 3.0f * static_cast<float>(i);
			walls.push_back(make_object(pose(u(rng) * 0.3f, 0.0f, {u(rng) * 0.6f * y, y, u(rng) * 0.3f * y}),
			                            {6.0f + 2.0f * u(rng), 0.5f, 4.0f + u(rng)}, 100000 + i));
		}
		// io is a local that the jobs work on, so the wait below must finish before the
		// constructor goes on, and n_occluders is read only after it.
		culling::PrepareOccludersIO io = {};
		io.scratch_pad = &pad;
		io.n_wanted_occluders = OCCLUDERS;
		io.min_edge_length = 2.0f;
		io.occluders = occluders.data();
		io.n_src_occluders = static_cast<uint32_t>(walls.size());
		io.src_occluders = walls.data();
		io.vfc_cull_kernel = culling::vfc_kernel;
		io.camera_world = matrix4x4i(cam.world());
		io.camera_view_projection = matrix4x4i(cam.view() * cam.projection());
		JobManager& jobs = engine().jobs(1);
		jobs.wait(culling::prepare_occluders(&io, jobs));
		engine().end_frame();
		n_occluders = io.n_occluders;

		std::uniform_real_distribution<float> s(0.2f, 1.5f);
		for (uint32_t i = 0; i < OCCLUDEES; ++i) {
			// u is mapped from -1..1 to 0..1, which gives depths from 10 to 160: some boxes lie in
			// front of the first wall and some behind the last.
			const float y = 10.0f + 150.0f * (0.5f + 0.5f * u(rng));
			Object o = make_object(pose(u(rng) * 3.14f, 0.0f, {u(rng) * 0.6f * y, y, u(rng) * 0.4f * y}),
			                       {s(rng), s(rng), s(rng)}, i);
			// The objects enter as if they had passed frustum culling. A missing PASSED_CULLING
			// flag in dest can then be counted as hidden by the occluders.
			o.visibility_flag = culling::VISIBLE | culling::PASSED_CULLING;
			objects.push_back(o);
		}
	}
	RenderCamera cam;
	Array<char> pad;
	std::vector<culling::Occluder> occluders;
	// The number of occluders actually prepared. Both occlusion cases loop to this value and not
	// to OCCLUDERS.
	uint32_t n_occluders;
	std::vector<Object> objects;
	std::vector<Object> dest;
	std::vector<uint8_t> hidden;
};

OcclusionScene& occlusion_scene()
{
	static OcclusionScene s;
	return s;
}

void occlusion_ours(benchmark::State& state)
{
	OcclusionScene& s = occlusion_scene();
	// One thread in total, so the comparison with the single-threaded brute-force loop is about
	// the algorithm and not the core count.
	JobManager& jobs = engine().jobs(1);
	culling::OcclusionCullIO io = {};
	io.dest = s.dest.data();
	io.src = s.objects.data();
	io.n_objects = OCCLUDEES;
	io.occluders = s.occluders.data();
	io.n_occluders = s.n_occluders;
	for (auto _ : state) {
		jobs.wait(culling::occlusion_cull(&io, jobs));
		engine().end_frame();
		benchmark::DoNotOptimize(s.dest.data());
	}
	unsigned hidden = 0;
	for (const Object& o : s.dest)
		hidden += (o.visibility_flag & culling::PASSED_CULLING) ? 0 : 1;
	state.counters["occluders"] = s.n_occluders;
	state.counters["hidden"] = hidden;
	state.SetItemsProcessed(state.iterations() * OCCLUDEES);
}

void occlusion_brute_force(benchmark::State& state)
{
	OcclusionScene& s = occlusion_scene();
	struct Plane {
		float x, y, z, d;
	};
	// The planes are laid out flat, five per occluder, so plane j of occluder k is at 5 * k + j.
	// This and the unpacking of the boxes happen before timing starts.
	std::vector<Plane> planes;
	for (uint32_t k = 0; k < s.n_occluders; ++k)
		for (const Vector4I& p : s.occluders[k].planes)
			planes.push_back({get_x(p), get_y(p), get_z(p), get_w(p)});
	struct Box {
		Matrix4x4 m;
		Vector3 min, max;
	};
	std::vector<Box> boxes;
	for (const Object& o : s.objects)
		boxes.push_back({matrix4x4(o.m), vector3(o.min), vector3(o.max)});
	for (auto _ : state) {
		for (size_t i = 0; i < boxes.size(); ++i) {
			const Box& b = boxes[i];
			// Two opposite corners are enough for a bounding sphere: their midpoint is the centre
			// and half the diagonal is the radius.
			const Vector3 wmin = transform(b.m, b.min), wmax = transform(b.m, b.max);
			const Vector3 c = (wmin + wmax) * 0.5f;
			const float r = length(c - wmin);
			bool covered = false;
			// An occluder hides the sphere only if all five planes do, so covered starts as true
			// and the first failing plane ends the inner loop. The outer loop stops at the first
			// occluder that hides it. Without occluders nothing is hidden.
			for (uint32_t k = 0; k < s.n_occluders && !covered; ++k) {
				covered = true;
				for (unsigned j = 0; j < 5 && covered; ++j) {
					const Plane& p = planes[5 * k + j];
					// The signed distance to the plane must be at least the radius, so the whole
					// sphere is on the inner side. With distance 10 and r = 2 it is, with distance
					// 1 part of it sticks out and the box stays visible.
					covered = c.x * p.x + c.y * p.y + c.z * p.z - p.d >= r;
				}
			}
			s.hidden[i] = covered ? 1 : 0;
		}
		benchmark::DoNotOptimize(s.hidden.data());
	}
	unsigned hidden = 0;
	for (uint8_t h : s.hidden)
		hidden += h;
	state.counters["hidden"] = hidden;
	state.SetItemsProcessed(state.iterations() * OCCLUDEES);
}

void register_benchmarks()
{
	// Wall time is used because workers do part of the job, and the time of the main thread alone
	// would miss them. UseRealTime also adds /real_time to the reported name.
	for (int threads : {1, 2, 4})
		benchmark::RegisterBenchmark("frustum/ours", frustum_ours)->Arg(threads)->Unit(benchmark::kMicrosecond)->UseRealTime();
	for (int n : {1000, 10000, static_cast<int>(FRUSTUM_OBJECTS)}) {
		benchmark::RegisterBenchmark("frustum/ours_without_jobs", frustum_ours_without_jobs)->Arg(n)->Unit(benchmark::kMicrosecond);
		benchmark::RegisterBenchmark("frustum/glm", frustum_glm)->Arg(n)->Unit(benchmark::kMicrosecond);
	}
	for (int dirty : {ALL, LEAVES, RANDOM}) {
		benchmark::RegisterBenchmark("transform/ours", transform_ours)->Arg(dirty)->Unit(benchmark::kMicrosecond);
		// Both glm variants share a name and differ in the second argument, so they report as
		// transform/glm/1/0 and transform/glm/1/1 for dirty leaves.
		benchmark::RegisterBenchmark("transform/glm", transform_glm)->Args({dirty, 0})->Unit(benchmark::kMicrosecond);
		benchmark::RegisterBenchmark("transform/glm", transform_glm)->Args({dirty, 1})->Unit(benchmark::kMicrosecond);
	}
	benchmark::RegisterBenchmark("occlusion/ours", occlusion_ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
	benchmark::RegisterBenchmark("occlusion/brute_force", occlusion_brute_force)->Unit(benchmark::kMicrosecond);
}

void print_ratios(const bench::RatioReporter& reporter)
{
	// The strings must equal the reported names: registered name, then arguments, then /real_time
	// where it applies. A changed registration needs the matching change here.
	auto ratio = [&](const std::string& a, const std::string& b) { return reporter.ratio(a, b); };
	printf("\nTime ratios (ours / theirs; below 1 means ours is faster)\n");
	printf("frustum, 100k boxes, 1 thread     / glm:                 %6.3f\n", ratio("frustum/ours/1/real_time", "frustum/glm/100000"));
	printf("frustum, 100k boxes, no job       / glm:                 %6.3f\n", ratio("frustum/ours_without_jobs/100000", "frustum/glm/100000"));
	printf("frustum, 10k boxes, no job        / glm:                 %6.3f\n", ratio("frustum/ours_without_jobs/10000", "frustum/glm/10000"));
	printf("frustum, 2 threads / 1 thread:                           %6.3f%s\n", ratio("frustum/ours/2/real_time", "frustum/ours/1/real_time"),
	       bench::shared_note(2).c_str());
	printf("frustum, 4 threads / 1 thread:                           %6.3f%s\n", ratio("frustum/ours/4/real_time", "frustum/ours/1/real_time"),
	       bench::shared_note(4).c_str());
	const char* names[] = {"all dirty", "5% dirty leaves", "5% dirty nodes and subtrees"};
	for (int d : {ALL, LEAVES, RANDOM}) {
		const std::string ours = "transform/ours/" + std::to_string(d);
		printf("transform 1023, %-28s / glm full:          %6.3f\n", names[d],
		       ratio(ours, "transform/glm/" + std::to_string(d) + "/0"));
		printf("transform 1023, %-28s / glm with flags:    %6.3f\n", names[d],
		       ratio(ours, "transform/glm/" + std::to_string(d) + "/1"));
	}
	printf("occlusion 10k x 15, 1 thread      / brute force:         %6.3f\n",
	       ratio("occlusion/ours/real_time", "occlusion/brute_force"));
}

}  // namespace

// The memory system is built in main, as in the program.
int main(int argc, char** argv)
{
	// Must come first: the scenes and job managers are created while the benchmarks run and use
	// the default allocator.
	memory_globals::init();
	register_benchmarks();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
