// Whether points lie inside a level volume whose outline has 1000 points,
// against what a game would otherwise use: Boost.Geometry's `within` over a
// polygon of the same outline, with the same height test beside it.
//
// - volume_is_point_inside: level_volume::is_point_inside of 1024 points
//   spread over the volume's box and a little past it.
// - boost_geometry_within: the height range, then boost::geometry::within
//   of the same points in the same polygon (its ring closed, as Boost wants).

#include "application/level/level_volume.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/math/matrix4x4.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned OUTLINE_POINTS = 1000;
constexpr unsigned QUERIES = 1024;

namespace bg = boost::geometry;
using BoostPoint = bg::model::d2::point_xy<float>;
using BoostPolygon = bg::model::polygon<BoostPoint>;

// A star of 500 spikes, radius 1 at its tips and 0.6 between them, in
// counter-clockwise order, over heights 0 to 1.
Vector2 outline_point(unsigned i)
{
	const float a = 2.0f * 3.14159265f * float(i) / float(OUTLINE_POINTS);
	const float r = i % 2 ? 0.6f : 1.0f;
	return vector2(r * std::cos(a), r * std::sin(a));
}

// The volume's record: its head, then its outline (no cap triangles: the
// question asked here does not need them).
struct VolumeRecord {
	VolumeRecord() : bytes(sizeof(LevelVolume) + 8 * OUTLINE_POINTS)
	{
		LevelVolume::Header h;
		memset(static_cast<void*>(&h), 0, sizeof(h));
		h.oobb = oobb(matrix4x4_identity(), vector3(-1, -1, 0), vector3(1, 1, 1));
		h.inverse_tm = matrix4x4_identity();
		h.num_points = OUTLINE_POINTS;
		h.cap_triangle_offset = static_cast<uint32_t>(bytes.size());
		memcpy(bytes.data(), &h, sizeof(h));
		for (unsigned i = 0; i < OUTLINE_POINTS; ++i) {
			const Vector2 p = outline_point(i);
			memcpy(bytes.data() + sizeof(LevelVolume) + 8 * i, &p, 8);
		}
	}
	const LevelVolume& volume() const { return *reinterpret_cast<const LevelVolume*>(bytes.data()); }
	std::vector<char> bytes;
};

// Points over [-1.1, 1.1] x [-1.1, 1.1] x [-0.1, 1.1], the same for both.
std::vector<Vector3> queries()
{
	std::vector<Vector3> out;
	uint32_t s = 12345;
	const auto draw = [&s](float lo, float hi) {
		s = s * 1664525u + 1013904223u;
		return lo + (hi - lo) * float(s >> 8) / float(1u << 24);
	};
	for (unsigned i = 0; i < QUERIES; ++i) {
		const float x = draw(-1.1f, 1.1f), y = draw(-1.1f, 1.1f), z = draw(-0.1f, 1.1f);
		out.push_back(vector3(x, y, z));
	}
	return out;
}

void volume_is_point_inside(benchmark::State& state)
{
	const VolumeRecord record;
	const std::vector<Vector3> points = queries();
	const Matrix4x4 level = matrix4x4_identity();
	unsigned inside = 0;
	for (auto _ : state) {
		for (const Vector3& p : points)
			inside += level_volume::is_point_inside(record.volume(), p, level);
		benchmark::DoNotOptimize(inside);
	}
	state.counters["inside"] = double(inside) / double(state.iterations());
	state.SetItemsProcessed(state.iterations() * QUERIES);
}

void boost_geometry_within(benchmark::State& state)
{
	BoostPolygon polygon;
	for (unsigned i = 0; i < OUTLINE_POINTS; ++i) {
		const Vector2 p = outline_point(i);
		bg::append(polygon.outer(), BoostPoint(p.x, p.y));
	}
	bg::correct(polygon);
	const std::vector<Vector3> points = queries();
	unsigned inside = 0;
	for (auto _ : state) {
		for (const Vector3& p : points)
			inside += p.z >= 0.0f && p.z <= 1.0f && bg::within(BoostPoint(p.x, p.y), polygon);
		benchmark::DoNotOptimize(inside);
	}
	state.counters["inside"] = double(inside) / double(state.iterations());
	state.SetItemsProcessed(state.iterations() * QUERIES);
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nvolume point-inside / boost::geometry::within, time (below 1: ours faster): %.2f\n",
	       r.ratio("volume_is_point_inside", "boost_geometry_within"));
}

}  // namespace

BENCHMARK(volume_is_point_inside)->Unit(benchmark::kMicrosecond);
BENCHMARK(boost_geometry_within)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return bench::run_with_ratios(argc, argv, print_ratios); }
