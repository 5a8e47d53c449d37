// The performance HUD's navigation page over a real crowd and tile cache: what
// they record in the application's statistics store is what the page shows.

#include "application/performance/rozu_graphs.h"
#include "foundation/profiler/statistics.h"
#include "rozu/rozu.h"
#include "rozu/rozu_crowd.h"
#include "rozu/rozu_tilecache.h"
#include "rozu/setup.h"
#include "tests/application/performance/hud_application.h"
#include "tests/rozu/rozu_test_support.h"

#include <DetourCrowd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace rozu_hud_test {

// Fits the crowd's 16 places and fills three rows of four in the starting grid.
constexpr int AGENTS = 12;

// The memset leaves the fields not set here at zero, among them the separation weight and the
// avoidance type. The radius of 0.5 stays below the 0.6 the crowd is initialised with.
dtCrowdAgentParams walker()
{
	dtCrowdAgentParams p;
	memset(&p, 0, sizeof p);
	p.radius = 0.5f;
	p.height = 2.0f;
	p.maxAcceleration = 8.0f;
	p.maxSpeed = 3.5f;
	p.collisionQueryRange = 6.0f;
	p.pathOptimizationRange = 15.0f;
	p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO;
	return p;
}

// Returns -1 for a name the store does not hold, so a figure that was never registered is not
// taken for a recorded 0 and fails the greater-than-zero checks.
float value_of(Application& app, const char* name)
{
	const Statistics::Key k = app.statistics()->find(name);
	return k.exists() ? app.statistics()->data(k).value : -1.0f;
}

}  // namespace rozu_hud_test

using namespace rozu_hud_test;

TEST(RozuHud, the_navigation_page_shows_the_agents_and_obstacles_a_crowd_and_a_tile_cache_record)
{
	test::HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	Application& app = *h.app;
	rozu_setup(*app.resource_manager(), *app.thread_manager());
	{
		// The inner block ends the life of both byte buffers before rozu_shutdown, and the objects
		// made from them are destroyed by hand at its end, while the bytes still exist.
		rozu_test::ResourceBytes mesh_bytes{rozu_test::sample_navmesh_set()};
		RozuNavMesh* navmesh = rozu_navmesh_create(rozu_allocator(), nullptr, mesh_bytes.data(), mesh_bytes.size());
		ASSERT_NE(nullptr, navmesh);
		rozu_navmesh_init(navmesh);
		RozuCrowd* crowd = rozu_crowd_create(rozu_allocator(), rozu_navmesh_navmesh(navmesh));
		ASSERT_NE(nullptr, crowd);
		ASSERT_TRUE(rozu_crowd_init(crowd, 16, 0.6f));
		for (int i = 0; i < AGENTS; ++i) {
			dtCrowdAgentParams params = walker();
			// Indices are handed out in order, so agent i is the one placed i-th: agent 0 at (2,
			// 2), agent 5 at (3.5, 3.5), agent 11 at (6.5, 5).
			ASSERT_EQ(i, rozu_crowd_add_agent(crowd, Vector3{2.0f + 1.5f * float(i % 4), 2.0f + 1.5f * float(i / 4), 0.0f},
			                                  params, 0));
		}
		SizedCallback<24> none;
		rozu_crowd_update(crowd, 1.0f / 30.0f, none);
		// Up on the platform, round the wall: more than one update's path iterations.
		for (int i = 0; i < AGENTS; ++i)
			rozu_crowd_agent_goto(crowd, i, {15.0f + 0.2f * float(i), 24.0f, 2.0f});
		rozu_tilecache_set_dirty(false);
		rozu_test::ResourceBytes cache_bytes{rozu_test::sample_tilecache()};
		RozuTileCache* cache = rozu_tilecache_create(nullptr, cache_bytes.data(), cache_bytes.size());
		ASSERT_NE(nullptr, cache);
		uint32_t handle = 0;
		ASSERT_TRUE(rozu_tilecache_add_cylinder_obstacle(cache, {10.0f, 15.5f, 0.0f}, 1.0f, 2.0f, 0, 0, handle));
		ASSERT_TRUE(rozu_tilecache_add_cylinder_obstacle(cache, {4.0f, 8.0f, 0.0f}, 1.0f, 2.0f, 0, 0, handle));

		PerformanceHudImplementation& hud = h.hud();
		ASSERT_TRUE(hud.command("rozu", ""));
		// Frames until the planning shows on the plots: a frame of the
		// navigation layer, its figures published, then the HUD.
		float slices = 0.0f, queued = 0.0f;
		std::vector<test::HudObject> o;
		// Ends at the first frame in which neither figure is 0, or after 30. The figures and the
		// HUD objects kept in o then come from the same frame, which the dot checks below depend
		// on.
		for (int frame = 0; frame < 30 && (slices == 0.0f || queued == 0.0f); ++frame) {
			rozu_crowd_update(crowd, 1.0f / 30.0f, none);
			rozu_tilecache_update(cache, 1.0f / 30.0f);
			submit_statistics();
			slices = value_of(app, "rozu.path_slices");
			queued = value_of(app, "rozu.path_queue_size");
			h.clear();
			h.update();
			o = h.objects();
		}
		EXPECT_GT(slices, 0.0f);
		EXPECT_GT(queued, 0.0f);
		EXPECT_EQ(std::to_string(AGENTS), test::hud_value_of(o, "Num Agents"));
		EXPECT_EQ("2", test::hud_value_of(o, "Num Obstacles"));
		// The frame's last dots: x = pile_x + the samples before, y = 138 + the
		// value's share of the 104-pixel plot.
		const unsigned n = static_cast<unsigned>(hud.rozu_graph()->graphs()[0].graph.history().size());
		// Finds a coloured shape by its lowest corner, the smallest x and z over its vertices,
		// because the order of the vertices is not relied on. Text objects are passed over.
		auto has_dot = [&](Color8 c, float x, float y) {
			for (const test::HudObject& d : o)
				if (!d.is_text && d.color == c && d.vertices.size() >= 3) {
					float x0 = 1e9f, y0 = 1e9f;
					for (const GuiVertex& v : d.vertices) {
						x0 = std::min(x0, v.p.x);
						y0 = std::min(y0, v.p.z);
					}
					if (std::fabs(x0 - x) < 0.01f && std::fabs(y0 - y) < 0.01f)
						return true;
				}
			return false;
		};
		// The first sample sits at 506, so the last of n sits n - 1 pixels further: with 5
		// samples, at 510.
		const float x = 506.0f + float(n - 1);
		// Path slices fill the plot at 100 and the queue at 8, so 50 slices or 4 queued paths both
		// give 138 + 52 = 190.
		EXPECT_TRUE(has_dot(0xFFFF0000u, x, 138.0f + slices / 100.0f * 104.0f)) << slices;
		EXPECT_TRUE(has_dot(0xFF00FF00u, x, 138.0f + queued / 8.0f * 104.0f)) << queued;

		// The crowd was created on the mesh inside navmesh, so it is destroyed before it.
		rozu_tilecache_destroy(cache);
		rozu_crowd_destroy(crowd);
		rozu_navmesh_destroy(navmesh);
	}
	rozu_shutdown();
}
