// A world's debug lines drawn for real: a light drawn with light drawing on,
// through the render world's own line drawer, translated by the console device
// and replayed on lavapipe, presented and written by video out's PNG sink; the
// file is read back and the light's wire sphere must be where the camera sees
// it, in the light's colour, and nothing elsewhere.

#include "application/world/render_world.h"

#include "engine/renderer/layer_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/light.h"
#include "engine/scene/light_data.h"
#include "engine/scene/line_object.h"
#include "engine/scene/scene_graph.h"
#include "tests/application/world/line_shaders.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace world_lines_drawing_test {

constexpr uint32_t SIZE = 128;
constexpr float LIGHT_DISTANCE = 10.0f;
constexpr float LIGHT_RANGE = 5.0f;
// The default camera's vertical field of view.
constexpr float FOV = 1.22f;
// The light's colour, and its lines': the largest component scaled to full.
constexpr float LIGHT_COLOR[3] = {1.0f, 0.5f, 0.0f};
constexpr uint8_t LINE_RGB[3] = {255, 127, 0};

// Pixels from the centre of the image to a point at `radius` across the view
// axis, `distance` ahead of the camera.
float projected(float radius, float distance) { return radius / (distance * std::tan(FOV * 0.5f)) * SIZE * 0.5f; }

bool lit(const uint8_t* rgb) { return rgb[0] > 32 || rgb[1] > 32 || rgb[2] > 32; }

}  // namespace world_lines_drawing_test

using namespace world_lines_drawing_test;

TEST(WorldLinesDrawing, a_lights_wire_sphere_is_drawn_in_its_colour_where_the_camera_sees_it)
{
	gnm::VulkanExecutor* executor = nullptr;
	test::set_vulkan_executor(executor);
	if (!executor)
		return;
	uint32_t w = 0, h = 0;
	std::vector<uint8_t> rgb;
	{
		test::BootedRenderer booted("ps4_caps = {}\n", std::string("ps4 = { renderer = { ") +
		                                                   test::BootedRenderer::SMALL_HEAPS + " screen_resolution = [" +
		                                                   std::to_string(SIZE) + " " + std::to_string(SIZE) + "] } }\n");
		RenderInterface& ri = *booted.ri;
		test::LineShaders shaders(ri);
		test::RenderWorldPair pair(booted);
		// An omni light straight ahead of the default camera, which looks along +y.
		SceneGraph graph(1);
		Matrix4x4 m = matrix4x4_identity();
		set_translation(m, Vector3{0, LIGHT_DISTANCE, 0});
		graph.set_world_and_local(0, m);
		pair.wri.create(graph);
		Light light(pair.allocator);
		LightData ld;
		init(ld);
		ld.type = LightData::OMNI;
		ld.color = Vector3{LIGHT_COLOR[0], LIGHT_COLOR[1], LIGHT_COLOR[2]};
		ld.intensity = 1.0f;
		ld.falloff_start = 1.0f;
		ld.falloff_end = LIGHT_RANGE;
		light.set_light_data(ld);
		light.node() = graph.handle(0);
		pair.wri.create(light);
		test::DebugView view(pair);
		pair.apply();

		RenderDevice& device = *ri.device();
		LayerManager& layers = ri.layer_manager();
		RenderContext* clear = test::cleared_context(device, layers.layer_config(IdString32("drovik_debug")),
		                                             ri.global_resource_set(),
		                                             ri.shader_manager().context_id(IdString32("default")));
		device.dispatch(1, &clear);
		device.release_context(clear);
		render_globals::set_debug_draw_lights(true);
		pair.rw.render(view.params);
		render_globals::set_debug_draw_lights(false);
		EXPECT_GT(pair.rw.frame_lines()->line_segments().size(), 100u) << "three axes and the rings of a sphere";
		rgb = test::present_png(device, w, h);
		EXPECT_EQ(0u, executor->refused());

		pair.wri.destroy(light);
		pair.wri.destroy(graph);
		pair.apply();
	}
	test::release_vulkan_executor(executor);

	ASSERT_EQ(SIZE, w);
	ASSERT_EQ(SIZE, h);
	// The sphere's outline: its rings seen from 10 ahead reach at most the
	// radius of the cone that touches the sphere; its ring facing the camera
	// lies at the range projected from the light's distance.
	const float outline = LIGHT_RANGE / std::sqrt(LIGHT_DISTANCE * LIGHT_DISTANCE - LIGHT_RANGE * LIGHT_RANGE) /
	                      std::tan(FOV * 0.5f) * SIZE * 0.5f;
	const float facing_ring = projected(LIGHT_RANGE, LIGHT_DISTANCE);
	const float centre = SIZE * 0.5f;
	unsigned lines = 0, outside = 0, other_colour = 0;
	for (uint32_t y = 0; y < h; ++y) {
		for (uint32_t x = 0; x < w; ++x) {
			const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
			if (!lit(p))
				continue;
			++lines;
			outside += std::hypot(x + 0.5f - centre, y + 0.5f - centre) > outline + 2.0f;
			for (int c = 0; c < 3; ++c)
				other_colour += std::abs(int(p[c]) - int(LINE_RGB[c])) > 2;
		}
	}
	EXPECT_GT(lines, 300u);
	EXPECT_EQ(0u, outside) << "nothing is drawn beyond the sphere's outline";
	EXPECT_EQ(0u, other_colour) << "every line in the light's colour, red, green and blue in their places";
	// Every point of the facing ring has a line pixel within two pixels.
	unsigned missed = 0;
	for (int i = 0; i < 32; ++i) {
		const float a = float(i) * 6.2831853f / 32.0f;
		const float px = centre + facing_ring * std::cos(a), py = centre + facing_ring * std::sin(a);
		bool found = false;
		for (int dy = -2; dy <= 2 && !found; ++dy)
			for (int dx = -2; dx <= 2 && !found; ++dx) {
				const int x = int(px) + dx, y = int(py) + dy;
				found = x >= 0 && y >= 0 && x < int(w) && y < int(h) && lit(&rgb[(size_t(y) * w + x) * 3]);
			}
		missed += !found;
	}
	EXPECT_EQ(0u, missed) << "of 32 points on the ring facing the camera, radius " << facing_ring << " pixels";
}
