// The render world's jobs: what its records draw, the lights it packs for
// the shaders, and how a view's records are cut into chunks and contexts.

#include "application/world/render_world.h"

#include "application/world/render_world_jobs.h"
#include "application/world/render_world_lights.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/render_globals.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material.h"
#include "engine/material/render_material.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_light.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/renderable.h"
#include "engine/scene/camera.h"
#include "engine/scene/line_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "engine/culling/culling_statistics.h"
#include "engine/culling/frustum_culling.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/thread_profiler.h"
#include "foundation/thread/job_manager.h"
#include "platform/kernel/kernel.h"
#include "tests/application/world/render_world_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "tests/application/world/render_world_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::test::render_world_support;
using test::LoggedPlug;
using test::RenderWorldPair;

// --- the render jobs ---------------------------------------------------------------

namespace render_world_jobs_test_internal {

// Gives the contexts a view handed out back to the device.
void release_contexts(RenderWorldPair& pair, Array<RenderContext*>& rcs, Array<RenderResourceContext*>& rrcs)
{
	// A context the test opened itself and put into rcs goes back here too, so it must not be
	// released a second time.
	for (RenderContext* rc : rcs)
		pair.ri.device()->release_context(rc);
	for (RenderResourceContext* rrc : rrcs)
		pair.ri.device()->release_resource_context(rrc);
}

}  // namespace render_world_jobs_test_internal

using namespace render_world_jobs_test_internal;

// An object is skipped when neither its width nor its height exceeds 4 pixels; one longer side is
// enough to have it drawn, so 4.5 x 1 is drawn and 4 x 4 is not. The size is taken after clipping
// to the view: 1019 to 1500 leaves 5 pixels up to the edge at 1024, and the object is drawn
// although only 2 rows of it are in view.
TEST(RenderWorldJobs, objects_of_at_most_four_pixels_each_way_are_not_drawn)
{
	struct Row {
		float min_x, min_y, max_x, max_y;  // pixels of a 1024 x 512 view
		uint8_t flag;
		bool skipped;
	};
	const Row rows[] = {
	    {100, 100, 104, 103, 3, true},      // 4 x 3
	    {100, 100, 104.5f, 101, 3, false},  // 4.5 x 1
	    {100, 100, 101, 105, 3, false},     // 1 x 5
	    {100, 100, 104, 104, 3, true},      // 4 x 4
	    {100, 100, 101, 101, 7, false},     // always visible
	    // Mostly off screen: measured by the 2 x 2 pixels in view.
	    {-300, -300, 2, 2, 3, true},
	    {1022, 510, 1500, 900, 3, true},
	    {1019, 510, 1500, 900, 3, false},
	};
	for (const Row& r : rows) {
		culling::Object o{};
		// Maps pixel 0 to -1 and the far edge to 1; pixel 100 of 1024 becomes -0.8046875. The y
		// axis is not flipped, which does not matter for a size.
		auto ndc = [](float p, float size) { return p / size * 2.0f - 1.0f; };
		o.screen_extents_ndc =
		    vector4i(ndc(r.min_x, 1024), ndc(r.min_y, 512), ndc(r.max_x, 1024), ndc(r.max_y, 512));
		o.visibility_flag = r.flag;
		EXPECT_EQ(r.skipped, render_world_internal::too_small_on_screen(o, 1024.0f, 512.0f))
		    << r.min_x << " " << r.min_y << " " << r.max_x << " " << r.max_y;
	}
}

// The largest channel is scaled to 255 and the others with it, under an alpha of FF: a blue of
// 0.25 alone becomes FF, and 0.5 beside 1 becomes 127.5, cut to 7F. Negative channels count as 0.
// If no channel is above 0, or the scale is not a finite number, the result is opaque black.
TEST(RenderWorldJobs, light_colours_are_scaled_to_full_and_lights_without_colour_are_black)
{
	struct Row {
		float r, g, b;
		uint32_t color;
	};
	const Row rows[] = {
	    {1.0f, 0.5f, 0.0f, 0xFFFF7F00u},
	    {2.0f, 2.0f, 2.0f, 0xFFFFFFFFu},
	    {0.0f, 0.0f, 0.25f, 0xFF0000FFu},
	    {0.0f, 0.0f, 0.0f, 0xFF000000u},
	    {-1.0f, -2.0f, 0.0f, 0xFF000000u},
	    {1.0f, -1.0f, 0.0f, 0xFFFF0000u},
	    // Colours scripts can set: nothing undefined reaches the conversion.
	    {std::nanf(""), 1.0f, 0.0f, 0xFF000000u},
	    {1.0f, std::nanf(""), 0.0f, 0xFFFF0000u},
	    {INFINITY, 1.0f, 0.0f, 0xFF000000u},
	    {1.0f, -INFINITY, 0.5f, 0xFFFF007Fu},
	};
	for (const Row& r : rows)
		EXPECT_EQ(r.color, render_world_internal::debug_light_color(r.r, r.g, r.b)) << r.r << " " << r.g << " " << r.b;
}

// A light is packed if it is an omni or a spot light, is enabled, has colour and intensity, and
// has a falloff that ends above 0 and not before it starts. Each row after the first three changes
// one thing about a light that would otherwise be packed.
TEST(RenderWorldLights, only_lights_that_can_light_anything_are_packed_for_the_shaders)
{
	struct Row {
		const char* what;
		LightData ld;
		bool packed;
	};
	// Takes the light by value and returns the changed copy, so that a row can alter a field
	// inside the initializer of a const table.
	auto with = [](LightData ld, auto change) {
		change(ld);
		return ld;
	};
	const Row rows[] = {
	    {"omni", light_data(LightData::OMNI), true},
	    {"spot", light_data(LightData::SPOT), true},
	    {"directional", light_data(LightData::DIRECTIONAL), false},
	    {"disabled", with(light_data(LightData::OMNI), [](LightData& l) { l.flags = LightData::DISABLED; }), false},
	    {"casting shadows", with(light_data(LightData::OMNI), [](LightData& l) { l.flags = LightData::CAST_SHADOWS; }),
	     true},
	    {"no intensity", light_data(LightData::OMNI, {1, 1, 1}, 0.0f), false},
	    {"colour summing to 0", light_data(LightData::OMNI, {1, -1, 0}), false},
	    {"no range", with(light_data(LightData::OMNI), [](LightData& l) { l.falloff_end = 0.0f; }), false},
	    {"fading out before it starts",
	     with(light_data(LightData::SPOT), [](LightData& l) { l.falloff_start = 6.0f; }), false},
	};
	TraceAllocator a("lights", memory_globals::default_allocator(), true);
	Matrix4x4 world = matrix4x4_identity();
	set_translation(world, Vector3{1, 2, 3});
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		RenderLight light(row.ld, world);
		Array<RenderLight*> lights(a);
		lights.push_back(&light);
		Vector<Matrix4x4> out(a);
		// Each light takes one Matrix4x4 of the output, used as plain storage for 16 floats.
		// Lights that are left out add nothing, not even an empty entry.
		render_world_internal::fill_frustum_light_data(&out, lights);
		ASSERT_EQ(row.packed ? 1u : 0u, out.size());
		if (!row.packed)
			continue;
		render_world_internal::ShaderRawLight raw;
		// Copies the bytes instead of casting the pointer, so no object is read through a foreign
		// type. ShaderRawLight must not be larger than one matrix.
		memcpy(&raw, out[0].v, sizeof(raw));
		const bool spot = row.ld.type == LightData::SPOT;
		EXPECT_EQ(3.0f, raw.position[2]);
		EXPECT_EQ(spot ? 1.0f : 0.0f, raw.type);
		EXPECT_EQ(1.0f, raw.direction[1]) << "the light's y axis";
		// The cone is stored as 1 - cos of the angle off the axis, which is 0 on the axis and
		// grows outwards. The angles of the light data span the whole cone, so the angles here are
		// half of them.
		EXPECT_FLOAT_EQ(spot ? 1.0f - std::cos(0.5f) : 0.0f, raw.spot_start);
		EXPECT_EQ(1.0f, raw.falloff_start);
		// One over the length of the fade: 0.25 stands for a falloff that takes 4 units from start
		// to end.
		EXPECT_FLOAT_EQ(0.25f, raw.falloff_inv_fade);
		EXPECT_EQ(2.0f, raw.falloff_exponent);
		// Stored as 1 minus the slope, here 1 - 1 / (0.540 - 0.878), about 3.96; spot_factor()
		// undoes this with its own 1 - spot_inv_fade. An omni light gets 0 in both cone fields.
		EXPECT_FLOAT_EQ(spot ? 1.0f - 1.0f / (std::cos(1.0f) - std::cos(0.5f)) : 0.0f, raw.spot_inv_fade);
		// Unlike the colour of the debug lines, the packed one is not scaled to full: red stays at
		// 2.
		EXPECT_EQ(2.0f, raw.color[0]);
		EXPECT_EQ(1.0f, raw.color[1]);
	}
}

namespace render_world_jobs_test_internal {

// How the lit shaders read a spot's cone from its packed record: 1 inside the
// inner cone, 0 past the outer one.
float spot_factor(const render_world_internal::ShaderRawLight& raw, float angle_off_axis)
{
	// With half angles of 0.5 and 1.0, spot_start is 0.122 and 1 - spot_inv_fade about -2.96. At
	// the inner cone the difference is 0 and the factor 1; at the outer one it is 0.122 - 0.460 =
	// -0.337, which times -2.96 gives 1 and so a factor of 0. The clamp covers what lies inside
	// and outside the band.
	const float off_axis = 1.0f - std::cos(angle_off_axis);
	return std::clamp(1.0f - (raw.spot_start - off_axis) * (1.0f - raw.spot_inv_fade), 0.0f, 1.0f);
}

}  // namespace render_world_jobs_test_internal

using namespace render_world_jobs_test_internal;

// Without a band the slope has no usable width to divide by: equal angles give a difference of 0,
// and an outer angle inside the inner one turns the sign round. Such a light is still packed, with
// a slope that is finite but steep.
TEST(RenderWorldLights, a_spot_without_a_fade_band_has_a_hard_edge_at_its_inner_cone)
{
	struct Row {
		const char* what;
		float start, end;
	};
	const Row rows[] = {
	    {"equal angles", 1.0f, 1.0f},
	    {"outer angle inside the inner one", 1.0f, 0.5f},
	};
	TraceAllocator a("lights", memory_globals::default_allocator(), true);
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		LightData ld = light_data(LightData::SPOT);
		ld.spot_angle_start = row.start;
		ld.spot_angle_end = row.end;
		RenderLight light(ld, matrix4x4_identity());
		Array<RenderLight*> lights(a);
		lights.push_back(&light);
		Vector<Matrix4x4> out(a);
		render_world_internal::fill_frustum_light_data(&out, lights);
		ASSERT_EQ(1u, out.size());
		render_world_internal::ShaderRawLight raw;
		memcpy(&raw, out[0].v, sizeof(raw));
		// An infinite value would turn into a NaN where the angle is exactly that of the inner
		// cone, as 0 times infinity is no number.
		EXPECT_TRUE(std::isfinite(raw.spot_inv_fade));
		EXPECT_EQ(1.0f, spot_factor(raw, 0.0f)) << "on the axis";
		EXPECT_EQ(1.0f, spot_factor(raw, row.start * 0.5f - 0.01f)) << "just inside";
		// 0.01 past the half angle of 0.5, 1 - cos has grown by only about 0.0048, so the slope
		// must be above 200 for the factor to reach 0 here.
		EXPECT_EQ(0.0f, spot_factor(raw, row.start * 0.5f + 0.01f)) << "just outside";
		EXPECT_EQ(0.0f, spot_factor(raw, 1.5f)) << "far outside";
	}
}

TEST(RenderWorldLights, a_view_keeps_the_lights_it_sees_and_draws_them_when_asked)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	// The default camera looks along +y from the origin: node 0 in front, node 1 behind.
	SceneGraph graph(2);
	ahead_and_behind(graph);
	pair.wri.create(graph);
	Light lights[3] = {Light(pair.allocator), Light(pair.allocator), Light(pair.allocator)};
	const LightData::Type types[3] = {LightData::OMNI, LightData::OMNI, LightData::SPOT};
	// The first omni light and the spot light sit on the node in front, the second omni light on
	// the one behind, so two of the three should be left after culling.
	const int nodes[3] = {0, 1, 0};
	for (int i = 0; i < 3; ++i) {
		lights[i].set_light_data(light_data(types[i]));
		lights[i].node() = graph.handle(nodes[i]);
		pair.wri.create(lights[i]);
	}
	test::DebugView debug_view(pair);
	pair.apply();
	RenderWorld::RenderParams& params = debug_view.params;
	// Three axes each, and an omni light's sphere or a spot light's cone;
	// only "true" switches drawing on.
	for (const char* words : {"true", "on"}) {
		SCOPED_TRACE(words);
		// The command accepts both words, but "on" leaves the drawing off. As it comes after
		// "true", its view also shows that the switch goes back and that no lines of the view
		// before are left.
		EXPECT_TRUE(pair.ri.command("set", "debug_draw_lights", words));
		pair.rw.render(params);
		ASSERT_EQ(2u, pair.rw.visible_lights().size()) << "the one behind the camera is culled";
		// Both visible lights are on the node ahead, at y = 10, so neither can be the culled one.
		for (const RenderLight* l : pair.rw.visible_lights())
			EXPECT_EQ(10.0f, translation(l->world()).y);
		const size_t drawn = pair.rw.frame_lines()->line_segments().size();
		if (std::string(words) == "true") {
			// The axes of two lights make 6 segments; more than that means that a sphere or a cone
			// was drawn as well.
			EXPECT_GT(drawn, 6u);
			const uint32_t orange = render_world_internal::debug_light_color(1, 0.5f, 0);
			// The axes too are drawn in the light's own colour, not in one colour per axis.
			for (const LineSegment& segment : pair.rw.frame_lines()->line_segments())
				EXPECT_EQ(orange, segment.c);
		} else {
			EXPECT_EQ(0u, drawn);
		}
	}
	pair.ri.command("set", "debug_draw_lights", "false");
	for (Light& l : lights)
		pair.wri.destroy(l);
	// The graph goes last, since the lights hold handles to its nodes.
	pair.wri.destroy(graph);
}

TEST(RenderWorldJobs, two_hundred_and_fifty_records_draw_in_three_chunks_with_contexts_of_their_own)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	// Both vectors get their full size at once: the world is given pointers to the plugs, and a
	// vector that grew would move them. Each plug has a table of its own, by which its record is
	// destroyed later.
	std::vector<LoggedPlug> plugs(250);
	std::vector<RenderPlugInterface> tables(250, LoggedPlug::table(true));
	for (unsigned i = 0; i < 250; ++i) {
		// This flag puts the record into the world's list of non-cullable objects, which the view
		// below draws from.
		plugs[i].flags = renderable::CULLING_ALWAYS_VISIBLE;
		pair.wri.create(tables[i], &plugs[i]);
	}
	pair.apply();
	ASSERT_EQ(250u, pair.rw.non_cullable_objects().size());

	NonCullableView view(booted, pair);
	Array<RenderContext*> rcs(pair.allocator);
	Array<RenderResourceContext*> rrcs(pair.allocator);
	// A context already in the list stays at its front, and the view appends its own: 250 records
	// in chunks of 100, 100 and 50 make three more.
	RenderContext* first = pair.ri.device()->new_context();
	rcs.push_back(first);
	view.render(rcs, rrcs);

	EXPECT_EQ(4u, rcs.size()) << "the pass's own context and one per chunk";
	EXPECT_EQ(3u, rrcs.size());
	EXPECT_EQ(first, rcs[0]);
	unsigned drawn = 0;
	for (const LoggedPlug& p : plugs)
		drawn += p.renders;
	EXPECT_EQ(250u, drawn);
	Array<culling::CullingStatistics::Counter> counters(pair.allocator);
	view.stats.retrieve_counters(&counters);
	// Each chunk adds a counter of its own under this name, even if its value is 0, so the entries
	// are counted and not their values.
	unsigned chunks = 0;
	for (const culling::CullingStatistics::Counter& c : counters) {
		if (strcmp(c.name, "Visible Objects") == 0) {
			EXPECT_EQ(0u, c.value) << "objects drawn without culling are not counted as visible";
		}
		if (strcmp(c.name, "Contribution Culled Objects") == 0)
			++chunks;
	}
	EXPECT_EQ(3u, chunks);
	release_contexts(pair, rcs, rrcs);
	for (RenderPlugInterface& t : tables)
		pair.wri.destroy(t);
	// Carries the destruction over to the render world while the plugs its records point to still
	// exist.
	pair.apply();
}

namespace render_world_jobs_test_internal {

// Each record writes a package of 2000 bytes and notes the context it drew
// into and where that context's stream lay.
struct StreamPlug : LoggedPlug {
	RenderContext* rc = nullptr;
	const char* stream = nullptr;
	static RenderPlugInterface table()
	{
		RenderPlugInterface p = LoggedPlug::table(true);
		// Takes the place of LoggedPlug's render function, so `renders` is not counted for these
		// plugs. The cast down is valid only because this table is used with StreamPlugs alone.
		p.render = [](void* u, RenderPlugInterface::RenderParameters* rp) {
			StreamPlug& plug = static_cast<StreamPlug&>(LoggedPlug::of(u));
			void* data;
			rp->rc->render_package_stream().alloc_message(0, &data, 2000, 0, 16);
			plug.rc = rp->rc;
			// Read after the allocation, which may have moved the stream to a larger block; so
			// this is where the stream lay once this record had its room.
			plug.stream = rp->rc->render_package_stream().data();
		};
		return p;
	}
};

// Each plug with its own table, drawn without culling, in the world's list of
// non-cullable records in this order.
template <class Plug>
void create_drawn_without_culling(RenderWorldPair& pair, std::vector<Plug>& plugs,
                                  std::vector<RenderPlugInterface>& tables)
{
	// tables needs at least as many entries as plugs, and neither vector may be resized while the
	// records exist.
	for (size_t i = 0; i < plugs.size(); ++i) {
		plugs[i].flags = renderable::CULLING_ALWAYS_VISIBLE;
		// The render function gets this pointer back untyped and LoggedPlug::of() reads it as a
		// LoggedPlug, so it is turned into one before its type is lost.
		pair.wri.create(tables[i], static_cast<LoggedPlug*>(&plugs[i]));
	}
	pair.apply();
}

// Each record draws one command keyed by its number and notes the context it
// drew into.
struct NumberedPlug : LoggedPlug {
	unsigned number = 0;
	static RenderPlugInterface table()
	{
		RenderPlugInterface p = LoggedPlug::table(true);
		p.render = [](void* u, RenderPlugInterface::RenderParameters* rp) {
			NumberedPlug& plug = static_cast<NumberedPlug&>(LoggedPlug::of(u));
			// This function replaces the one of LoggedPlug, so it keeps the count itself.
			++plug.renders;
			// The number serves as the sort key, so the commands of a context later tell which
			// records were drawn into it, and in what order.
			rp->rc->render_inject(nullptr, plug.number, nullptr, nullptr);
		};
		return p;
	}
};

// n plugs numbered 0 to n - 1, drawn without culling in that order.
void create_numbered(RenderWorldPair& pair, std::vector<NumberedPlug>& plugs, std::vector<RenderPlugInterface>& tables,
                     unsigned n)
{
	// The vectors reach their final size before any plug is handed to the world, as its address
	// has to stay the same.
	plugs.resize(n);
	tables.assign(n, NumberedPlug::table());
	for (unsigned i = 0; i < n; ++i)
		plugs[i].number = i;
	create_drawn_without_culling(pair, plugs, tables);
}

// Context c holds the commands of numbers 100 c on, in order, of `drawn`.
void expect_a_hundred_a_context(const Array<RenderContext*>& rcs, unsigned drawn)
{
	for (unsigned c = 0; c < rcs.size(); ++c) {
		std::vector<uint64_t> keys, expected;
		for (const RenderContext::Command& command : rcs[c]->commands())
			keys.push_back(command.sort_key);
		// With 250 drawn, context 2 must hold 200 to 249; with 251 it holds 200 to 250. The keys
		// are compared as recorded, without sorting, so a swapped, doubled or lost record shows
		// up.
		for (unsigned i = 100 * c; i < std::min(drawn, 100 * c + 100); ++i)
			expected.push_back(i);
		EXPECT_EQ(expected, keys) << "context " << c;
	}
}

}  // namespace render_world_jobs_test_internal

TEST(RenderWorldJobs, recording_chunks_take_room_for_their_packages_at_the_size_the_last_view_s_records_took)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	std::vector<StreamPlug> plugs(250);
	std::vector<RenderPlugInterface> tables(250, StreamPlug::table());
	create_drawn_without_culling(pair, plugs, tables);
	ASSERT_EQ(250u, pair.rw.non_cullable_objects().size());
	EXPECT_EQ(0u, pair.rw.package_bytes_per_record()) << "nothing recorded yet";

	NonCullableView view(booted, pair);
	// The contexts of both views are kept until the end, so that the second
	// view does not get the first view's back, grown already.
	Array<RenderContext*> rcs(pair.allocator);
	Array<RenderResourceContext*> rrcs(pair.allocator);
	for (unsigned pass = 0; pass < 2; ++pass) {
		SCOPED_TRACE(pass);
		view.render(rcs, rrcs);
		// No context is passed in beforehand, so each pass adds exactly the three of its chunks,
		// and those of this pass begin at 3 * pass.
		ASSERT_EQ(3u * (pass + 1), rcs.size());
		uint64_t written = 0;
		for (unsigned i = 3 * pass; i < rcs.size(); ++i)
			written += rcs[i]->render_package_stream().write_head();
		// The measure is the bytes written by the whole view divided by its 250 records, rounded
		// down. It can be above 2000, as whatever the stream adds to a package counts too.
		EXPECT_EQ(written / 250, pair.rw.package_bytes_per_record());
		EXPECT_LE(2000u, pair.rw.package_bytes_per_record());

		// Records whose stream lay elsewhere than where the first record of
		// their context found it: the stream grew while they drew.
		std::map<RenderContext*, const char*> first_seen;
		unsigned moved = 0;
		for (const StreamPlug& p : plugs) {
			ASSERT_TRUE(std::find(rcs.begin() + 3 * pass, rcs.end(), p.rc) != rcs.end());
			// emplace keeps the first address noted for a context and returns it, so this adds 1
			// for each record that found the stream somewhere else. The plugs are visited in
			// drawing order, which makes the first one seen the first one drawn.
			moved += first_seen.emplace(p.rc, p.stream).first->second != p.stream;
		}
		EXPECT_EQ(3u, first_seen.size());
		if (pass == 1)
			EXPECT_EQ(0u, moved) << "the room was taken before the first record drew";
		else
			EXPECT_LT(0u, moved) << "with no size known, 100 records of 2000 bytes outgrow a context's stream";
	}
	// Gives back all six contexts, those of both passes.
	release_contexts(pair, rcs, rrcs);
	for (RenderPlugInterface& t : tables)
		pair.wri.destroy(t);
	pair.apply();
}

TEST(RenderWorldJobs, the_fan_out_is_cut_into_chunks_of_enough_measured_work_for_a_worker)
{
	using render_world_internal::fan_out_chunks;
	// The cases are written as multiples of the limit itself, so they still hold if its value
	// changes.
	const float chunk = static_cast<float>(render_world_internal::MIN_FAN_OUT_CHUNK_SECONDS);
	struct Case {
		unsigned contexts, records;
		float seconds_per_record;
		unsigned chunks;
	};
	// The work is the records times the seconds for each. It is divided by the least work worth a
	// chunk and rounded down, and the result is kept between 1 and the number of contexts: 2.4
	// gives 2, and 0.9 still gives 1.
	const Case cases[] = {
	    {78, 7800, 0.0f, 78},               // not measured yet: a chunk a context
	    {78, 7800, 3e-6f, 78},              // 23 ms of meshes: more work than contexts
	    {4, 400, 2.4f * chunk / 400, 2},    // 2.4 chunks' work: two chunks of two contexts
	    {4, 400, 0.9f * chunk / 400, 1},    // less than one chunk's work: no worker
	    {1, 50, 1.0f, 1},                   // one context is one chunk however slow
	    {3, 250, -1.0f, 3},                 // a nonsense measure counts as none
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.chunks, fan_out_chunks(c.contexts, c.records, c.seconds_per_record))
		    << c.contexts << " contexts, " << c.records << " records at " << c.seconds_per_record << " s";
}

// The kept records of a view where the chunks of its cull left them (97, none,
// 120 and 33 of them, runs of 100 crossing chunks), gathered by each run's
// recording thread, compacted from what the chunks say beside a record drawn
// without culling, or compacted by their flags: every context gets the
// records its own chunk of a hundred would, in order, once each.
TEST(RenderWorldJobs, kept_records_left_in_the_cull_s_chunks_draw_as_the_compacted_list_would)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	std::vector<NumberedPlug> plugs;
	std::vector<RenderPlugInterface> tables;
	// Plugs 0 to 249 are the kept records. Number 250 fills the dropped places and is also the
	// record drawn without culling.
	create_numbered(pair, plugs, tables, 251);
	ASSERT_EQ(251u, pair.rw.non_cullable_objects().size());
	const culling::Object* records = pair.rw.non_cullable_objects().begin();

	// Each entry is where a cull chunk begins and how many records it kept at its front. The first
	// run of a hundred takes 97 from the first chunk and 3 from the third, the second run takes
	// the next 100 of the third, and the last run its remaining 17 and the 33 of the fourth.
	const culling::CulledChunk chunks[] = {{0, 97}, {512, 0}, {1024, 120}, {1536, 33}};
	auto culled_list = [&] {
		culling::Objects list(pair.allocator);
		culling::Object dropped = records[250];
		// Without the other two flags the record counts as culled. If a reader went past the kept
		// records of a chunk, plug 250 would be drawn too often and the count at the end would
		// show it.
		dropped.visibility_flag = culling::ALWAYS_VISIBLE;
		// The last chunk is a partial one of 40 records, which makes 1576 tested in all.
		for (unsigned i = 0; i < 1536 + 40; ++i)
			list.push_back(dropped);
		unsigned next = 0;
		for (const culling::CulledChunk& c : chunks)
			for (unsigned k = 0; k < c.kept; ++k) {
				list[c.offset + k] = records[next++];
				// The last flag also keeps the record from being skipped for being small on
				// screen.
				list[c.offset + k].visibility_flag = culling::VISIBLE | culling::PASSED_CULLING | culling::ALWAYS_VISIBLE;
			}
		return list;
	};
	NonCullableView view(booted, pair);
	const float chunk = static_cast<float>(render_world_internal::MIN_FAN_OUT_CHUNK_SECONDS);
	struct Mode {
		const char* name;
		bool chunks;
		bool with_non_cullable;
		float seconds_per_record;
	};
	const Mode modes[] = {
	    {"gathered, a job chunk a context", true, false, 0.0f},
	    {"gathered, runs of 200 and 50", true, false, 2.5f * chunk / 250},
	    {"gathered, all on the render job's thread", true, false, 0.5f * chunk / 250},
	    {"compacted from the chunks, with a record drawn without culling", true, true, 0.0f},
	    {"compacted by the flags", false, false, 0.0f},
	};
	unsigned views = 0;
	for (const Mode& mode : modes) {
		SCOPED_TRACE(mode.name);
		view.non_cullable.clear();
		if (mode.with_non_cullable)
			view.non_cullable.push_back(records[250]);
		// Without chunks the view has only the flags of the records to go by.
		view.input.culled_chunks = mode.chunks ? chunks : nullptr;
		view.input.n_culled_chunks = mode.chunks ? 4 : 0;
		// Set again for each mode, because a view replaces the measure with its own timing.
		pair.rw.set_recording_seconds_per_record(mode.seconds_per_record);
		// A fresh list for each mode, so that no view starts from what the one before left in it.
		culling::Objects culled = culled_list();
		Array<RenderContext*> rcs(pair.allocator);
		Array<RenderResourceContext*> rrcs(pair.allocator);
		view.render(rcs, rrcs, &culled);
		++views;
		ASSERT_EQ(3u, rcs.size());
		// The record drawn without culling comes after the 250 kept ones, so it ends up last in
		// the third context.
		expect_a_hundred_a_context(rcs, mode.with_non_cullable ? 251 : 250);
		Array<culling::CullingStatistics::Counter> counters(pair.allocator);
		view.stats.retrieve_counters(&counters);
		// The statistics keep the counters of the earlier views, so a later entry of the same name
		// overwrites the earlier one and the last view's value is left.
		std::map<std::string, unsigned> last;
		for (const culling::CullingStatistics::Counter& c : counters)
			last[c.name] = c.value;
		EXPECT_EQ(1576u, last["VFC Tested Objects"]);
		// Stays at 250 in the mode that draws 251, as the record drawn without culling is not
		// counted here.
		EXPECT_EQ(250u, last["Visible Objects"]);
		release_contexts(pair, rcs, rrcs);
	}
	// The kept plugs are drawn once in each view, plug 250 only in the one mode that adds it.
	for (unsigned i = 0; i < 251; ++i)
		EXPECT_EQ(i < 250 ? views : 1u, plugs[i].renders) << "plug " << i;
	for (RenderPlugInterface& t : tables)
		pair.wri.destroy(t);
	pair.apply();
}

// The render job's steps in the profile of the thread that runs it, whichever
// way the kept records reach the recording: gathered from the cull's chunks
// by the recording threads, or compacted first.
TEST(RenderWorldJobs, the_render_job_shows_each_of_its_steps_in_the_profile_however_its_records_are_kept)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	std::vector<NumberedPlug> plugs;
	std::vector<RenderPlugInterface> tables;
	create_numbered(pair, plugs, tables, 3);
	const culling::Object* records = pair.rw.non_cullable_objects().begin();
	const culling::CulledChunk chunks[] = {{0, 2}};
	NonCullableView view(booted, pair);
	Allocator& debug = memory_globals::debug_allocator();
	Profiler& profiler = *booted.app->profiler();
	// The names in the order in which the scopes must open. Each is expected once in every mode,
	// even where a step has nothing to do.
	const std::vector<std::string> steps = {"render_culled_scene", "remove_culled", "append_effects & occlusion cull",
	                                        "append non_cullable", "async_rendering"};
	struct Mode {
		const char* name;
		bool chunks;
		bool with_non_cullable;
	};
	const Mode modes[] = {
	    {"gathered from the cull's chunks", true, false},
	    {"compacted from the chunks, with a record drawn without culling", true, true},
	    {"compacted by the flags", false, false},
	};
	for (const Mode& mode : modes) {
		SCOPED_TRACE(mode.name);
		view.non_cullable.clear();
		if (mode.with_non_cullable)
			view.non_cullable.push_back(records[2]);
		view.input.culled_chunks = mode.chunks ? chunks : nullptr;
		view.input.n_culled_chunks = mode.chunks ? 1 : 0;
		culling::Objects culled(pair.allocator);
		for (unsigned i = 0; i < 2; ++i) {
			culled.push_back(records[i]);
			culled[i].visibility_flag = culling::VISIBLE | culling::PASSED_CULLING | culling::ALWAYS_VISIBLE;
		}
		Array<RenderContext*> rcs(pair.allocator);
		Array<RenderResourceContext*> rrcs(pair.allocator);
		Job job("render_job");
		// The job finds its inputs by index, so the numbers and the pointer types have to match
		// what render_culled_scene reads. It gets pointers only: all of these objects must outlive
		// the call below.
		job.set_inline_constant(0, &culled);
		job.set_inline_constant(1, &view.non_cullable);
		job.set_inline_constant(2, &view.input);
		job.set_inline_constant(3, const_cast<void**>(pair.rw.objects().begin()));
		job.set_inline_constant(4, &rcs);
		job.set_inline_constant(5, &rrcs);
		job.set_inline_constant(6, &view.effects);
		job.set_count(1);
		// A single slice, run by hand on this thread and not through the job manager, so that the
		// job's scopes are opened on the thread whose profiler is set up below.
		Workload chunk = slice(job.workload(), slice_settings(1, 1, 1), 0);

		// Drops what was recorded earlier, such as the scopes of the mode before.
		profiler.clear_events();
		profiler::make_thread_profiler(debug, profiler);
		// A microsecond a reading on this thread: no scope is too short to keep.
		platform::kernel::set_manual_tsc(true);
		platform::kernel::set_manual_tsc_step(1000);
		render_world_internal::render_culled_scene(KernelWorkload(chunk));
		// Turned off right after the job, so that nothing later runs on the manual clock. The
		// thread's profiler is then taken down before the events are read.
		platform::kernel::set_manual_tsc(false);
		profiler::delete_thread_profiler(debug);

		std::vector<std::string> opened;
		{
			// Other threads may add events, so the list is read under its lock.
			CriticalSectionHolder hold(profiler.events_cs());
			// Scopes with other names, and the ends of scopes, are passed over; what remains is
			// the order in which the job's own steps began.
			for (const ProfilerEvent& e : profiler.events())
				if (e.type == ProfilerEvent::START && std::count(steps.begin(), steps.end(), std::string(e.name)))
					opened.push_back(e.name);
		}
		EXPECT_EQ(steps, opened);
		release_contexts(pair, rcs, rrcs);
	}
	for (RenderPlugInterface& t : tables)
		pair.wri.destroy(t);
	pair.apply();
}

TEST(RenderWorldJobs, a_view_recorded_alone_or_in_runs_fills_each_context_as_its_own_chunk_of_a_hundred_would)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	std::vector<NumberedPlug> plugs;
	std::vector<RenderPlugInterface> tables;
	create_numbered(pair, plugs, tables, 250);
	ASSERT_EQ(250u, pair.rw.non_cullable_objects().size());

	NonCullableView view(booted, pair);
	const float chunk = static_cast<float>(render_world_internal::MIN_FAN_OUT_CHUNK_SECONDS);
	struct Mode {
		const char* name;
		float seconds_per_record;
		unsigned job_chunks;
	};
	// 2.5 chunks' worth of work is rounded down to two job chunks. Three contexts between two
	// chunks means two for the first and one for the second, hence the runs of 200 and 50 records.
	const Mode modes[] = {
	    {"not measured yet: the job has a chunk a context", 0.0f, 3},
	    {"two chunks' work: the job has two chunks, of runs of 200 and 50 records", 2.5f * chunk / 250, 2},
	    {"too little work for a worker: the render job's thread records all", 0.5f * chunk / 250, 1},
	};
	unsigned views = 0;
	for (const Mode& mode : modes) {
		SCOPED_TRACE(mode.name);
		// Makes sure that the measure leads to the split the mode is named after; otherwise the
		// modes could all take the same path unnoticed.
		ASSERT_EQ(mode.job_chunks, render_world_internal::fan_out_chunks(3, 250, mode.seconds_per_record));
		// Must come before render, which reads the measure to cut the job and then replaces it.
		pair.rw.set_recording_seconds_per_record(mode.seconds_per_record);
		Array<RenderContext*> rcs(pair.allocator);
		Array<RenderResourceContext*> rrcs(pair.allocator);
		view.render(rcs, rrcs);
		++views;
		ASSERT_EQ(3u, rcs.size());
		EXPECT_EQ(3u, rrcs.size());
		// The split between threads may change who records, but not what a context holds.
		expect_a_hundred_a_context(rcs, 250);
		EXPECT_LT(0.0f, pair.rw.recording_seconds_per_record()) << "each view times its records for the next";
		Array<culling::CullingStatistics::Counter> counters(pair.allocator);
		view.stats.retrieve_counters(&counters);
		unsigned runs = 0;
		for (const culling::CullingStatistics::Counter& c : counters)
			runs += strcmp(c.name, "Contribution Culled Objects") == 0;
		// The counters add up over the views, so the third view should find nine. A thread that
		// records several contexts still counts each of them separately.
		EXPECT_EQ(3u * views, runs) << "one count a context, as one a chunk";
		release_contexts(pair, rcs, rrcs);
	}
	// One draw for each of the three modes.
	for (const NumberedPlug& p : plugs)
		EXPECT_EQ(3u, p.renders);
	for (RenderPlugInterface& t : tables)
		pair.wri.destroy(t);
	pair.apply();
}
