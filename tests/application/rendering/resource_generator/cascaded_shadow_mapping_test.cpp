// Cascaded shadows of the sun: the slices' modifier indices, targets and
// clears, the restoring viewport, where a slice's depth range comes from, the
// frustum corners, the light frame (and lights that have none), and texel
// snapping as the view moves.

#include "application/rendering/render_shading_environment.h"
#include "application/rendering/resource_generator/cascaded_shadow_mapping.h"
#include "application/rendering/resource_generator/shadow_mapping.h"
#include "application/rendering/shading_environment.h"
#include "application/world/render_world.h"
#include "engine/scene/render_camera.h"
#include "tests/application/rendering/resource_generator/resource_generator_support.h"
#include "tests/application/rendering/shading_environment_support.h"
#include "tests/application/world/world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;
using resource_generator::CascadedShadowMapping;
namespace csm = resource_generator::cascaded_shadow_mapping;

namespace cascaded_shadow_mapping_test {

// Leaves the modifier index and the shadow pass at zero, so whatever the tests read from those
// fields was put there by the modifier.
constexpr uint64_t BASE = 1ull << 55;

// The braces are part of the result, so strings for several slices can simply be joined with +.
// The rectangle is half the target each way, which lets a test tell a slice's viewport from the
// view's full one by its width alone.
std::string slice(const std::string& range, const std::string& extra = "")
{
	return "{ " + range + " output = \"depth\" viewport = [0, 0, 0.5, 0.5] " + extra + " }";
}

// Runs the modifier without a shading environment. Tests built on it directly pass the light
// direction to render_cascaded_shadows() themselves, and so do not need the configured variable to
// exist.
class Cascades : public test::GeneratorFixture {
protected:
	Cascades()
	    : world_services(1), world(test::heap(), *manager, world_services.jobs, world_services.rm),
	      registry(test::heap())
	{
		camera = std::make_unique<RenderCamera>(
		    CameraData{0.5f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION}, matrix4x4_identity());
		camera->update(1.0f, 1.0f, 1.0f);
	}

	// The default direction is only a name and is not looked up while loading. It matters when
	// render() resolves it, which is why tests that call render() pass the name of a variable the
	// environment has, or one it lacks on purpose.
	CascadedShadowMapping& make(const std::string& slices, const char* direction = "sun_direction")
	{
		configs.push_back(std::make_unique<test::Config>(
		    (std::string("m = { type = \"cascaded_shadow_mapping\" light_direction = \"") + direction +
		     "\" slices = [ " + slices + " ] }")
		        .c_str()));
		made.push_back(std::make_unique<CascadedShadowMapping>(test::heap()));
		made.back()->load((*configs.back())["m"]);
		return *made.back();
	}

	ResourceGeneratorIO view_io()
	{
		ResourceGeneratorIO r = io();
		r.world = &world;
		r.job_manager = &world_services.jobs;
		r.cull_camera = camera.get();
		r.camera = camera.get();
		r.modifier_registry = &registry;
		// The whole target, with width 1. Restoring the view means that this viewport is set again
		// after a slice has set its own of 0.5.
		r.viewport = ResourceGeneratorViewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
		return r;
	}

	test::WorldServices world_services;
	RenderWorld world;
	ModifierRegistry registry;
	std::unique_ptr<RenderCamera> camera;
	std::vector<std::unique_ptr<CascadedShadowMapping>> made;
};

// A number for the static type of the render object, which the fixture below sets while it lives
// and resets afterwards.
constexpr unsigned SHADING_ENVIRONMENT_TYPE = 10;

// Updating the render-side environment requires a lookup. This one finds no object for any handle,
// which is enough here because the messages concern the environment itself.
struct NoObjects : RenderObjectLookup {
	void* lookup_object(Handle) override { return nullptr; }
	unsigned lookup_id(Handle) override { return 0; }
};

// Variables 0 "sun" VECTOR3 (0, 0, -1), 1 "dark" VECTOR3 (0, 0, 0), 2
// "exposure" SCALAR, 3 "splits" VECTOR2_ARRAY {(1, 4), (6, 30)}.
datagen::ShadingEnvironmentRecord sun_environment()
{
	using namespace datagen;
	ShadingEnvironmentRecord r;
	// The order of these calls fixes the variable indices that put_shading_floats() takes: 0 is
	// "sun" and 3 is "splits". Adding a variable in the middle would shift the later values onto
	// the wrong one.
	add_shading_variable(r, SE_VECTOR3, id32("sun"));
	add_shading_variable(r, SE_VECTOR3, id32("dark"));
	add_shading_variable(r, SE_SCALAR, id32("exposure"));
	add_shading_variable(r, SE_VECTOR2_ARRAY, id32("splits"), 2);
	ShadingSettingRecord def = shading_setting(r, id32("default"));
	put_shading_floats(r, def, 0, {0, 0, -1});
	// Four floats fill the two elements of the array, pair by pair: (1, 4) for the first slice and
	// (6, 30) for the second.
	put_shading_floats(r, def, 3, {1, 4, 6, 30});
	r.settings = {def};
	return r;
}

// The modifier as a world's view runs it: the direction from the shading
// environment.
class SunCascades : public Cascades {
protected:
	// Goes the way a world's data goes: the loaded record sets up the game-side environment, which
	// posts messages to the render package stream, and the loop feeds them to the render-side
	// object. Without that last step `env` would not have been given the variables that the
	// modifier reads.
	SunCascades() : game_world(world_services), se(test::heap())
	{
		RenderShadingEnvironment::TYPE = SHADING_ENVIRONMENT_TYPE;
		data = test::load_shading_environment(datagen::shading_environment_file(sun_environment()));
		se.setup(data.get(), *game_world);
		env = std::make_unique<RenderShadingEnvironment>(se, test::heap());
		RenderPackageStream& rps = game_world.srs.render_package_stream(0);
		RenderPackageStream::MessageHeader* h;
		void* p;
		while (rps.get_message(&h, &p))
			env->update(h->type, static_cast<const RenderStatePackageHeader*>(p), lookup);
	}
	~SunCascades() override
	{
		// The render-side object was built from `se`, so it goes first, while `se` is still set
		// up. `se` is then shut down against the same world it was set up in, and the static type
		// is put back for the tests that follow.
		env.reset();
		se.shutdown(*game_world);
		RenderShadingEnvironment::TYPE = RenderObject::NOT_INITIALIZED;
	}
	ResourceGeneratorIO sun_io()
	{
		ResourceGeneratorIO r = view_io();
		r.shading_environment = env.get();
		return r;
	}

	// Declared ahead of `se` and `env`, which are set up with it, so it is destroyed after both.
	test::TestWorld game_world;
	test::LoadedShadingData data;
	ShadingEnvironment se;
	std::unique_ptr<RenderShadingEnvironment> env;
	NoObjects lookup;
};

using SunCascadesDeathTest = SunCascades;

TEST_F(SunCascades, the_direction_comes_from_the_environment_and_a_zero_one_casts_nothing)
{
	struct Row {
		const char* direction;
		size_t commands;  // per slice: the targets, and the view restored after the casters
	};
	// Both rows expect the same two commands. A zero vector is a valid value of the variable: the
	// slice still binds its targets, hands the view back and uses up an index, here from 3 to 4.
	for (const Row& row : {Row{"sun", 2}, Row{"dark", 2}}) {
		CascadedShadowMapping& m = make(slice("depth_start = 0 depth_end = 10"), row.direction);
		ResourceGeneratorIO r = sun_io();
		uint32_t index = 3;
		m.render(nullptr, BASE, index, r);
		EXPECT_EQ(4u, index) << row.direction;
		dispatch();
		EXPECT_EQ(row.commands, device.frame().size()) << row.direction;
	}
}

TEST_F(SunCascades, a_named_range_of_the_environment_gives_each_slice_its_element)
{
	CascadedShadowMapping& m = make(slice("depth_range = \"splits\" depth_start = 0 depth_end = 1") +
	                                slice("depth_range = \"splits\" depth_start = 0 depth_end = 1"));
	ResourceGeneratorIO r = sun_io();
	for (unsigned s = 0; s < 2; ++s) {
		// The slice's position selects the element, so the second slice reads (6, 30). Both slices
		// also configure 0 and 1, and neither value may come through while the name resolves.
		const Vector2 range = csm::slice_depth_range(m.slices()[s], s, r);
		EXPECT_EQ(s ? 6.0f : 1.0f, range.x) << s;
		EXPECT_EQ(s ? 30.0f : 4.0f, range.y) << s;
	}
}

TEST_F(SunCascadesDeathTest, a_direction_or_range_the_environment_lacks_is_reported)
{
	// One variable exists with the wrong kind, a scalar, and the other does not exist. Both end in
	// the same assertion, which tests presence and kind together.
	for (const char* direction : {"exposure", "missing"})
		EXPECT_EXIT(
		    {
			    CascadedShadowMapping& m = make(slice("depth_start = 0 depth_end = 10"), direction);
			    ResourceGeneratorIO r = sun_io();
			    uint32_t index = 1;
			    m.render(nullptr, BASE, index, r);
		    },
		    testing::ExitedWithCode(1),
		    "Assertion failed: variable && variable->klass == shading_environment::Variable::VECTOR3")
		    << direction;
	// For a range only the presence of the variable is asserted. The line break in the expected
	// text ends the match right after `variable`, which keeps the longer assertion about the
	// direction from matching too.
	EXPECT_EXIT(
	    {
		    CascadedShadowMapping& m = make(slice("depth_range = \"nowhere\" depth_start = 0 depth_end = 1"));
		    ResourceGeneratorIO r = sun_io();
		    csm::slice_depth_range(m.slices()[0], 0, r);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: variable\n");
}

TEST_F(Cascades, each_slice_takes_one_modifier_index_and_restores_the_view_after_its_casters)
{
	CascadedShadowMapping& m = make(slice("depth_start = 0 depth_end = 10") + slice("depth_start = 10 depth_end = 50"));
	ResourceGeneratorIO r = view_io();
	uint32_t index = 5;
	m.render_cascaded_shadows(BASE, index, m.slices(), Vector3{0, 0, -1}, r);
	EXPECT_EQ(7u, index);
	// Each slice records into a render context of its own, hence two outputs for two slices.
	ASSERT_EQ(2u, output.size());
	dispatch();
	std::vector<std::pair<unsigned, unsigned>> keys;  // (modifier index, shadow pass)
	for (const test::TestRenderDevice::ExecutedCommand& c : device.frame())
		keys.emplace_back(test::modifier_index_of(c.sort_key), unsigned(c.sort_key >> 44) & 3u);
	// Bits 44 and 45 hold the pass within a slice: 0 binds and clears the targets, 2 restores the
	// view, and 1 is free between them. The modifier index ranks above the pass, so slice 5 is
	// finished before slice 6 begins.
	const std::vector<std::pair<unsigned, unsigned>> expected = {{5, 0}, {5, 2}, {6, 0}, {6, 2}};
	EXPECT_EQ(expected, keys);
	const std::vector<test::TestRenderDevice::Package> viewports = packages(RenderContext::SET_VIEWPORTS);
	// Two viewports for each slice, its own and then the view's. The first two packages therefore
	// belong to the first slice.
	ASSERT_EQ(4u, viewports.size());
	RenderContext::Viewport v;
	memcpy(&v, viewports[0].payload.data() + 8, sizeof(v));
	EXPECT_EQ(0.5f, v.width) << "the slice's rectangle";
	memcpy(&v, viewports[1].payload.data() + 8, sizeof(v));
	EXPECT_EQ(1.0f, v.width) << "the view again";
}

TEST_F(SunCascades, runs_without_a_world_camera_or_environment_draw_nothing_and_warn_once)
{
	struct Row {
		const char* missing;
		void (*take)(ResourceGeneratorIO&);
	};
	// Each row takes one input away from an otherwise complete run, so the warning has to name
	// that very input. The lambdas capture nothing and so convert to the plain function pointer in
	// the table.
	const Row rows[] = {
	    {"world", [](ResourceGeneratorIO& r) { r.world = nullptr; }},
	    {"camera", [](ResourceGeneratorIO& r) { r.cull_camera = nullptr; }},
	    {"shading environment", [](ResourceGeneratorIO& r) { r.shading_environment = nullptr; }},
	};
	for (const Row& row : rows) {
		CascadedShadowMapping& m = make(slice("depth_start = 0 depth_end = 10"), "sun");
		ResourceGeneratorIO r = sun_io();
		row.take(r);
		const std::string warning = std::string("Cascaded shadows run without a ") + row.missing + ": nothing is drawn";
		testing::internal::CaptureStdout();
		uint32_t index = 4;
		m.render(nullptr, BASE, index, r);
		m.render(nullptr, BASE, index, r);
		const std::string out = testing::internal::GetCapturedStdout();
		// A single warning shows up twice in the captured text, as in the atlas test, so a third
		// occurrence means that the second run warned again.
		const size_t first = out.find(warning);
		EXPECT_NE(std::string::npos, first) << out;
		EXPECT_EQ(std::string::npos, out.find(warning, out.find(warning, first + 1) + 1)) << "once: " << out;
		// A run that stops for want of an input takes no modifier index: it stays at 4 after both
		// calls. This differs from a slice whose direction is zero, which does take one.
		EXPECT_EQ(4u, index) << row.missing;
		EXPECT_TRUE(output.empty()) << row.missing;
	}
}

TEST_F(Cascades, clears_cover_depth_and_stencil_and_the_colour_target_when_one_is_bound)
{
	struct Row {
		std::string extra;
		std::vector<unsigned> clears;
		bool colour;
	};
	// The value 6 covers depth and stencil, and a bound colour target adds 1 to make 7. With
	// `clear = false` no clear is recorded at all, yet the targets are still bound, as the slot
	// checks below apply to every row.
	const Row rows[] = {
	    {"", {6}, false},
	    {"output_color = \"half\"", {7}, true},
	    {"clear = false", {}, false},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.extra);
		CascadedShadowMapping& m = make(slice("depth_start = 0 depth_end = 10", row.extra));
		ResourceGeneratorIO r = view_io();
		uint32_t index = 1;
		m.render_cascaded_shadows(BASE, index, m.slices(), Vector3{0, 0, -1}, r);
		dispatch();
		std::vector<unsigned> clears;
		for (const test::TestRenderDevice::Package& p : packages(RenderContext::CLEAR))
			clears.push_back(unsigned(p.as<RenderContext::ClearMessage>().flags));
		EXPECT_EQ(row.clears, clears);
		const std::vector<test::TestRenderDevice::Package> slots = packages(RenderContext::SET_RENDER_TARGET);
		// All eight slots are written, the unused ones with null, so no colour target from earlier
		// work stays bound while the slice draws. Slot 0 is the only one that can hold a target.
		ASSERT_EQ(8u, slots.size());
		EXPECT_EQ(row.colour, slots[0].as<RenderContext::SetRenderTargetMessage>().target != nullptr);
		for (size_t k = 1; k < slots.size(); ++k)
			EXPECT_EQ(nullptr, slots[k].as<RenderContext::SetRenderTargetMessage>().target);
	}
}

// Such a slice still hands the view back: work after it that sets no viewport
// of its own (deferred lights, mesh renderers) must not draw into the slice's
// rectangle.
TEST_F(Cascades, a_slice_without_a_light_direction_draws_no_shadow_and_restores_the_view)
{
	CascadedShadowMapping& m = make(slice("depth_start = 0 depth_end = 10"));
	ResourceGeneratorIO r = view_io();
	uint32_t index = 1;
	// The zero direction is passed in directly, so the outcome depends on the slice code alone and
	// not on how an environment delivers it.
	m.render_cascaded_shadows(BASE, index, m.slices(), Vector3{0, 0, 0}, r);
	EXPECT_EQ(2u, index);
	dispatch();
	ASSERT_EQ(2u, device.frame().size()) << "the slice's targets bound and cleared, then the view restored";
	// The first command is in pass 0 and the second in pass 2, the same places as for a slice that
	// has a light. Its surroundings need not know that no shadow was drawn.
	EXPECT_EQ(0u, unsigned(device.frame()[0].sort_key >> 44) & 3u);
	EXPECT_EQ(2u, unsigned(device.frame()[1].sort_key >> 44) & 3u);
	const std::vector<test::TestRenderDevice::Package> viewports = packages(RenderContext::SET_VIEWPORTS);
	ASSERT_EQ(2u, viewports.size());
	RenderContext::Viewport v;
	memcpy(&v, viewports[1].payload.data() + 8, sizeof(v));
	EXPECT_EQ(1.0f, v.width) << "the view again";
}

TEST_F(Cascades, a_named_range_comes_from_the_registry_before_the_configured_pair)
{
	CascadedShadowMapping& m =
	    make(slice("depth_start = 1 depth_end = 2") + slice("depth_range = \"split\" depth_start = 1 depth_end = 2"));
	ResourceGeneratorIO r = view_io();
	Vector2 published = vector2(5.0f, 20.0f);
	// The registry keeps a pointer to this local variable, so a change to `published` would be
	// seen at the next lookup, and the entry is only good for as long as the variable lives.
	registry[IdString32("split")] = &published;
	// The first slice names no range and takes its configured pair, 1 and 2, even though the
	// registry has an entry.
	EXPECT_EQ(1.0f, csm::slice_depth_range(m.slices()[0], 0, r).x);
	EXPECT_EQ(2.0f, csm::slice_depth_range(m.slices()[0], 0, r).y);
	EXPECT_EQ(5.0f, csm::slice_depth_range(m.slices()[1], 1, r).x);
	EXPECT_EQ(20.0f, csm::slice_depth_range(m.slices()[1], 1, r).y);
	// Neither in the registry nor an environment to ask: (0, 0).
	registry.erase(IdString32("split"));
	// A name that cannot be resolved does not fall back on the configured pair: the end is 0, not
	// 2. view_io() leaves the shading environment unset, which is why this gives zeros and not an
	// assertion.
	EXPECT_EQ(0.0f, csm::slice_depth_range(m.slices()[1], 1, r).y);
}

TEST_F(Cascades, configuration_names_the_direction_and_each_slice)
{
	struct Row {
		const char* direction;
		IdString32 material, variable;
	};
	// The text is split at colons. With one part it is the variable and the material stays empty;
	// with two the material comes first; a third part is dropped.
	const Row rows[] = {
	    {"sun_direction", IdString32(), IdString32("sun_direction")},
	    {"sky:sun_direction", IdString32("sky"), IdString32("sun_direction")},
	    {"sky:sun_direction:ignored", IdString32("sky"), IdString32("sun_direction")},
	};
	for (const Row& row : rows) {
		CascadedShadowMapping& m = make(slice("depth_start = 0 depth_end = 10"), row.direction);
		EXPECT_EQ(row.material, m.light_direction_material()) << row.direction;
		EXPECT_EQ(row.variable, m.light_direction_variable()) << row.direction;
	}
	CascadedShadowMapping& m = make(
	    slice("depth_start = 3 depth_end = 9.5", "output_color = \"half\" clear = false mask_material = \"mask\" "
	                                             "expose_world_to_shadow = \"sun_shadow\" cutter_material = \"cut\"") +
	    slice("depth_range = \"split\" depth_start = 0 depth_end = 1"));
	ASSERT_EQ(2u, m.slices().size());
	const CascadedShadowMapping::Slice& a = m.slices()[0];
	EXPECT_EQ(3.0f, a.slice_depth_start);
	EXPECT_EQ(9.5f, a.slice_depth_end);
	EXPECT_EQ(IdString32("depth"), a.output_target);
	EXPECT_EQ(IdString32("half"), a.output_color_target);
	EXPECT_FALSE(a.clear_flag);
	EXPECT_EQ(IdString32("mask"), a.mask_material);
	EXPECT_EQ(IdString32("sun_shadow"), a.expose_world_to_shadow);
	EXPECT_EQ(IdString32("cut"), a.cutter_material);
	EXPECT_EQ(0.5f, a.viewport.width);
	// The second slice leaves out the optional settings, so this shows the defaults: no colour
	// target, and clearing switched on. The first slice sets both the other way.
	const CascadedShadowMapping::Slice& b = m.slices()[1];
	EXPECT_EQ(IdString32("split"), b.slice_depth_range);
	EXPECT_TRUE(b.output_color_target.empty());
	EXPECT_TRUE(b.clear_flag);
}

TEST(CascadeGeometry, the_light_frame_takes_its_up_axis_from_x_or_from_z_along_x)
{
	struct Row {
		Vector3 light;
		bool framed;
		Vector3 up;
	};
	// For a light along (0, 0, -1) the x axis is already perpendicular and becomes the up axis as
	// it is. For a light along x it would be parallel and leave nothing to build an axis from, so
	// z is used. A zero light has no frame and returns false.
	const Row rows[] = {
	    {{0, 0, -1}, true, {1, 0, 0}},
	    {{1, 0, 0}, true, {0, 0, 1}},  // along x: the z axis stands in
	    {{-1, 0, 0}, true, {0, 0, 1}},
	    {{0, 0, 0}, false, {0, 0, 0}},
	};
	for (const Row& row : rows) {
		Matrix4x4 m = matrix4x4_identity();
		ASSERT_EQ(row.framed, csm::light_frame(row.light, &m));
		if (!row.framed)
			continue;
		EXPECT_EQ(row.light, y_axis(m));
		EXPECT_EQ(row.up, z_axis(m));
		// Fixes the handedness: x is y cross z in that order. For the first row this is (0, 0, -1)
		// cross (1, 0, 0) = (0, -1, 0). Swapping the operands would mirror the frame.
		EXPECT_EQ(cross(y_axis(m), z_axis(m)), x_axis(m));
		for (float v : m.v)
			EXPECT_FALSE(std::isnan(v));
	}
}

TEST(CascadeGeometry, frustum_corners_span_the_slice_beyond_the_near_plane)
{
	RenderCamera perspective(CameraData{1.0f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION},
	                         matrix4x4_identity());
	perspective.update(2.0f, 1.0f, 2.0f);
	Vector3 c[8];
	// The range counts from the near plane, not from the eye. With the near plane at 1, a slice
	// from 2 to 9 has corners at depths 3 and 10.
	csm::find_frustum_corners(c, perspective, 2.0f, 9.0f);
	const float t = std::tan(0.5f);
	EXPECT_FLOAT_EQ(3.0f, c[0].y);
	EXPECT_FLOAT_EQ(10.0f, c[7].y);
	// The half height at depth d is d times tan(0.5), about 0.5463, and the aspect ratio of 2
	// doubles the width. At depth 3 that gives x of about 3.278 and z of about -1.639.
	EXPECT_FLOAT_EQ(2.0f * t * 3.0f, c[0].x);
	EXPECT_FLOAT_EQ(-t * 3.0f, c[0].z);
	EXPECT_FLOAT_EQ(-2.0f * t * 10.0f, c[7].x);
	EXPECT_FLOAT_EQ(t * 10.0f, c[7].z);

	RenderCamera ortho(CameraData{0.0f, 10.0f, 0.0f, -1.0f, 3.0f, -2.0f, 4.0f, CameraData::ORTHOGRAPHIC_PROJECTION},
	                   matrix4x4_identity());
	ortho.update(1.0f, 1.0f, 2.0f);
	csm::find_frustum_corners(c, ortho, 0.0f, 5.0f);
	// An orthographic box does not widen with depth. The aspect ratio scales only the horizontal
	// bounds, so -1 and 3 become -2 and 6, while -2 and 4 stay as they are.
	EXPECT_EQ((Vector3{6.0f, 0.0f, -2.0f}), c[0]);
	EXPECT_EQ((Vector3{-2.0f, 0.0f, -2.0f}), c[1]);
	EXPECT_EQ((Vector3{-2.0f, 5.0f, 4.0f}), c[7]);
}

TEST(CascadeGeometry, snapping_keeps_the_light_camera_a_whole_number_of_texels_from_the_origin)
{
	// A slice of (0.5, 0, 0.5, 0.5) of a 2048-texel target snaps with 1024 texels.
	const CameraData cd{0.1f, 100.0f, 0.0f, -20.0f, 20.0f, -20.0f, 20.0f, CameraData::ORTHOGRAPHIC_PROJECTION};
	// The box is 40 units wide and covers 1024 texels, so a texel is 0.0390625 units.
	const float texel = 40.0f / 1024.0f;
	Matrix4x4 frame;
	ASSERT_TRUE(csm::light_frame(normalize(Vector3{0.3f, 0.4f, -1.0f}), &frame));
	// The moves include shifts of about a quarter and half a texel, where rounding decides the
	// outcome, negative positions, and distances near 1000, where floats are coarser.
	const Vector3 moves[] = {{0, 0, 0},        {0.01f, 0, 0},      {3.7f, -1.2f, 0.4f}, {-250.3f, 17.9f, 8.8f},
	                         {1000.5f, 999.25f, -3}, {0.0195f, 0.0195f, 0}};
	for (const Vector3& move : moves) {
		Matrix4x4 wtm = frame;
		translation(wtm) = Vector3{10, 20, 30} + move;
		const Vector3 before = translation(wtm);
		csm::snap_to_texel_center(wtm, cd, unsigned(2048 * 0.5f), unsigned(2048 * 0.5f));
		const Vector3 t = translation(wtm);
		for (const Vector3& axis : {x_axis(wtm), z_axis(wtm)}) {
			// The position along each axis across the light, counted in texels, must be close to a
			// whole number. The tolerance of 0.02 leaves room for float rounding at large
			// coordinates: near 1000 one float step is about 0.00006 units, or 0.0016 texels.
			const float texels = dot(t, axis) / texel;
			EXPECT_NEAR(std::round(texels), texels, 0.02f) << move.x;
		}
		EXPECT_NEAR(dot(before, y_axis(wtm)), dot(t, y_axis(wtm)), 1e-3f) << "only across the light";
		// Landing on the texel grid is not enough by itself, since a jump to any distant grid
		// point would pass. The camera must also stay within two texels, 0.078125 units, of where
		// it was.
		EXPECT_LT(length(t - before), 2.0f * texel);
	}
}

}  // namespace cascaded_shadow_mapping_test
