// The ice painter's time step over a mesh of a million vertices, in
// nanoseconds per vertex, beside a plain loop doing the same arithmetic over
// the same state array; and what a painter keeps in memory.

#include "application/world/world_render_interface.h"
#include "benchmarks/benchmark_support.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/triangle_finder.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "game/ice_painter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace kelvaron;

namespace {

// Times VertexColorManipulator::update against a hand-written loop, both working in place on the
// one float array that vdata() returns. painted() builds the mesh and the painter once, on its
// first call, so whichever benchmark runs later starts from the states the earlier one left. main
// then prints both times, their ratio and the bytes allocated while the painter was made.
constexpr unsigned VERTICES = 1000000;
// Small enough that the states hardly move over many iterations: near 2.5 neighbouring floats lie
// about 2.4e-7 apart, so subtracting 1e-7 rounds back to 2.5.
constexpr float DT = 1e-7f;

// A mesh of VERTICES positions and an empty finder: the time step reads neither.
struct Painted {
	// Declared first and so destroyed last, after the geometry, mesh and render interface that
	// were given it.
	TraceAllocator allocator{"ice painter benchmark", memory_globals::default_allocator(), true};
	MeshTriangleFinder finder{0, sizeof(MeshTriangleFinder), sizeof(MeshTriangleFinder)};
	MeshGeometry geometry{allocator};
	SceneGraph graph{1};
	MeshObject mesh{allocator};
	WorldRenderInterface wri{allocator, false};
	VertexColorManipulator* painter = nullptr;
	size_t painter_bytes = 0;

	Painted()
	{
		geometry.vertex_declaration.n_channels = 1;
		geometry.vertex_declaration.channels[0] = {geometry::VC_POSITION, geometry::CT_FLOAT3, 0, 0, false};
		geometry.vertex_stream.vertices = VERTICES;
		geometry.vertex_stream.stride = 12;
		geometry.vertex_data.resize(12 * VERTICES);
		memset(geometry.vertex_data.begin(), 0, geometry.vertex_data.size());
		geometry.triangle_finder = &finder;
		mesh.set_geometry(&geometry);
		mesh.set_scene_graph(graph);
		// Taken after the vertex data is allocated, so the 12,000,000 bytes of positions stay out
		// of painter_bytes.
		const size_t before = allocator.total_allocated();
		painter = allocator.make_new<VertexColorManipulator>(allocator, wri, mesh);
		painter_bytes = allocator.total_allocated() - before;
		// Frozen water cracking back: every vertex takes the time step's longest path but one.
		float* s = reinterpret_cast<float*>(painter->vdata().begin());
		// The states run 0.5, 1.5 up to 6.5 and repeat, so one vertex in seven starts at or below
		// 1.
		for (unsigned i = 0; i < VERTICES; ++i)
			s[i] = 0.5f + static_cast<float>(i % 7);
	}
	// Runs before any member is destroyed, so the painter goes while its mesh and allocator still
	// exist.
	~Painted() { allocator.make_delete(painter); }
};

Painted& painted()
{
	// Built on first use rather than at program start, because its allocator needs
	// memory_globals::init() to have run.
	static Painted p;
	return p;
}

void painter_update(benchmark::State& state)
{
	VertexColorManipulator& p = *painted().painter;
	for (auto _ : state)
		p.update(DT);
	state.SetItemsProcessed(state.iterations() * VERTICES);
	// Inverting the rate gives seconds per vertex: an iteration of 2 ms yields 2e-9.
	state.counters["ns_per_vertex"] = benchmark::Counter(static_cast<double>(VERTICES),
	                                                     benchmark::Counter::kIsIterationInvariantRate |
	                                                         benchmark::Counter::kInvert);
}

void plain_loop(benchmark::State& state)
{
	VertexColorManipulator& p = *painted().painter;
	float* s = reinterpret_cast<float*>(p.vdata().begin());
	const float initial = p.initial_time(), crack = p.crack_time_scale();
	for (auto _ : state) {
		float sum = 0.0f;
		for (unsigned i = 0; i < VERTICES; ++i) {
			sum += s[i];
			if (s[i] > 0.0f) {
				// A state above 1 loses DT and one in (0, 1] loses DT times the crack scale; the
				// clamp stops it at 0, where later passes skip it.
				const float step = s[i] > 1.0f ? DT : DT * crack;
				s[i] = std::clamp(s[i] - step, 0.0f, initial);
			}
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * VERTICES);
	state.counters["ns_per_vertex"] = benchmark::Counter(static_cast<double>(VERTICES),
	                                                     benchmark::Counter::kIsIterationInvariantRate |
	                                                         benchmark::Counter::kInvert);
}

// Repetitions(3) puts "/repeats:3" in the reported name, which main's lookups must match.
BENCHMARK(painter_update)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_loop)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	bench::Threading threading;
	const int rc = bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& reporter) {
		const std::string runs = "/repeats:3";
		const double ours = reporter.time("painter_update" + runs), theirs = reporter.time("plain_loop" + runs);
		printf("\nIce painter time step over %u vertices against a plain loop over the same states\n", VERTICES);
		printf("  painter %8.3f ms (%.2f ns per vertex)  plain loop %8.3f ms (%.2f ns per vertex)  time, painter / loop "
		       "%.2f\n",
		       ours,
		       ours * 1e6 / VERTICES, theirs, theirs * 1e6 / VERTICES, reporter.ratio("painter_update" + runs, "plain_loop" + runs));
		printf("  memory per painter: %zu bytes (%.2f per vertex), on top of the mesh\n", painted().painter_bytes,
		       static_cast<double>(painted().painter_bytes) / VERTICES);
	});
	return rc;
}
