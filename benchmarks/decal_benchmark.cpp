// The decal material query's ray cast against Embree's on the same mesh: a
// 64 x 64 grid of gently rolling quads (8,192 triangles) hit by vertical rays
// at random places. Ours walks the mesh's triangle finder (a root over 64
// leaves of 128 triangles) and tests every candidate the segment's box
// reaches, as the query does, by the box centres and half sizes kept with the
// geometry, four at a time, passing over runs of leaves and blocks of sixteen
// triangles whose coarse box the segment's misses; Embree traverses its own
// tree. The goal is 3x Embree's time.

#include "application/rendering/decal_material_query.h"
#include "benchmarks/benchmark_support.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/random.h"
#include "tools/datagen/mesh_records.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned GRID = 64;     // cells a side
constexpr unsigned BLOCK = 8;     // cells a side of one finder leaf
constexpr unsigned RAYS = 1024;  // per iteration

Allocator& heap() { return memory_globals::default_allocator(); }

float height(unsigned x, unsigned y) { return 0.5f * std::sin(0.3f * float(x)) * std::cos(0.2f * float(y)); }

struct Grid {
	Grid() : geometry(heap()), graph(1), mesh(heap())
	{
		datagen::MeshGeometryRecord r;
		r.vertices = (GRID + 1) * (GRID + 1);
		r.stride = 12;
		r.channels = {{datagen::VC_POSITION, datagen::CT_FLOAT3, 0, 0, 0}};
		r.index_format = 1;
		for (unsigned y = 0; y <= GRID; ++y)
			for (unsigned x = 0; x <= GRID; ++x) {
				positions.insert(positions.end(), {float(x), float(y), height(x, y)});
				datagen::put_f32(r.vertex_data, float(x));
				datagen::put_f32(r.vertex_data, float(y));
				datagen::put_f32(r.vertex_data, height(x, y));
			}
		// Triangles block by block, so that each finder leaf owns a run of them.
		std::vector<datagen::TriangleFinderNode> nodes;
		std::vector<uint32_t> entries;
		const unsigned blocks = GRID / BLOCK;
		nodes.push_back({{0, 0, -1}, {float(GRID), float(GRID), 1}, -int32_t(1 + blocks * blocks), 0});
		for (unsigned by = 0; by < blocks; ++by)
			for (unsigned bx = 0; bx < blocks; ++bx) {
				const uint32_t first = static_cast<uint32_t>(entries.size());
				for (unsigned y = by * BLOCK; y < (by + 1) * BLOCK; ++y)
					for (unsigned x = bx * BLOCK; x < (bx + 1) * BLOCK; ++x) {
						const uint32_t v = y * (GRID + 1) + x;
						for (uint32_t i : {v, v + 1, v + GRID + 2, v, v + GRID + 2, v + GRID + 1}) {
							r.indices.push_back(i);
							indices.push_back(i);
						}
						entries.push_back(static_cast<uint32_t>(entries.size()));
						entries.push_back(static_cast<uint32_t>(entries.size()));
					}
				nodes.push_back({{float(bx * BLOCK), float(by * BLOCK), -1},
				                 {float((bx + 1) * BLOCK), float((by + 1) * BLOCK), 1},
				                 int32_t(first), static_cast<uint32_t>(entries.size())});
			}
		r.batches = {{0, 0, static_cast<uint32_t>(r.indices.size() / 3), 0}};
		r.max[0] = r.max[1] = float(GRID);
		r.min[2] = -1;
		r.max[2] = 1;
		r.radius = float(GRID);
		r.materials = {"ground"};
		datagen::Bytes bytes = datagen::mesh_geometry_record(r);
		SharedPtr<InputBuffer> buffer(
		    heap().make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), heap());
		InputArchive a(buffer);
		geometry.serialize(a);
		datagen::Bytes f = datagen::triangle_finder_record(nodes, entries);
		finder.resize((f.size() + 3) / 4);
		memcpy(finder.data(), f.data(), f.size());
		geometry.triangle_finder = reinterpret_cast<const MeshTriangleFinder*>(finder.data());
		mesh.set_geometry(&geometry);
		mesh.set_scene_graph(graph);
		// A material slot without a material: the query then names nothing,
		// which costs what naming would.
		mesh.materials().push_back(nullptr);

		Random rnd(5);
		for (unsigned i = 0; i < RAYS; ++i)
			starts.push_back({rnd(0.0f, float(GRID)), rnd(0.0f, float(GRID)), 10.0f});
	}

	MeshGeometry geometry;
	std::vector<uint32_t> finder;
	SceneGraph graph;
	MeshObject mesh;
	std::vector<float> positions;
	std::vector<uint32_t> indices;
	std::vector<Vector3> starts;
};

Grid& grid()
{
	static Grid* g = heap().make_new<Grid>();
	return *g;
}

void query_ours(benchmark::State& state)
{
	Grid& g = grid();
	const MeshObject* meshes[] = {&g.mesh};
	Vector<IdString32> contexts(heap());
	contexts.push_back(IdString32("surface"));
	Vector<IdString32> names(heap());
	Vector3 position{};
	double sum = 0;
	for (auto _ : state) {
		for (const Vector3& s : g.starts) {
			position = {0, 0, 0};
			decal_material_query::query_material(meshes, 1, s, {s.x, s.y, -10.0f}, contexts, &names, &position,
			                                     nullptr);
			sum += position.z;
		}
		names.clear();
	}
	benchmark::DoNotOptimize(sum);
	state.SetItemsProcessed(state.iterations() * RAYS);
}

void query_embree(benchmark::State& state)
{
	Grid& g = grid();
	RTCDevice device = rtcNewDevice("threads=1");
	RTCScene scene = rtcNewScene(device);
	RTCGeometry mesh = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
	float* v = static_cast<float*>(rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
	                                                       3 * sizeof(float), g.positions.size() / 3));
	memcpy(v, g.positions.data(), g.positions.size() * sizeof(float));
	unsigned* i = static_cast<unsigned*>(rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
	                                                             3 * sizeof(unsigned), g.indices.size() / 3));
	memcpy(i, g.indices.data(), g.indices.size() * sizeof(unsigned));
	rtcCommitGeometry(mesh);
	rtcAttachGeometry(scene, mesh);
	rtcReleaseGeometry(mesh);
	rtcCommitScene(scene);
	double sum = 0;
	for (auto _ : state) {
		for (const Vector3& s : g.starts) {
			RTCIntersectContext context;
			rtcInitIntersectContext(&context);
			RTCRayHit rh{};
			rh.ray.org_x = s.x;
			rh.ray.org_y = s.y;
			rh.ray.org_z = s.z;
			rh.ray.dir_z = -1.0f;
			rh.ray.tnear = 0.0f;
			rh.ray.tfar = 20.0f;
			rh.ray.mask = ~0u;
			rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
			rtcIntersect1(scene, &context, &rh);
			if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID)
				sum += s.z - rh.ray.tfar;
		}
	}
	benchmark::DoNotOptimize(sum);
	state.SetItemsProcessed(state.iterations() * RAYS);
	rtcReleaseScene(scene);
	rtcReleaseDevice(device);
}

BENCHMARK(query_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(query_embree)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	return bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& reporter) {
		printf("\nMaterial query ray cast, %u vertical rays on 8,192 triangles (time, ours / Embree rtcIntersect1; below 1: ours faster):\n",
		       RAYS);
		printf("  ours / embree  %8.2f  (goal <= 3; ours %.0f ns per ray)\n", reporter.ratio("query_ours", "query_embree"),
		       reporter.time("query_ours") * 1000.0 / RAYS);
	});
}
