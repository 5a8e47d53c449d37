// The shadow atlas: where the visible shadow-casting spot lights' maps go,
// the keys they take, the matrices deferred shading reads (and which lights
// have none), the clear, the registry entry and the load checks.

#include "application/rendering/resource_generator/atlased_shadow_mapping.h"
#include "application/world/render_world.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/thread_profiler.h"
#include "tests/application/rendering/resource_generator/resource_generator_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

using namespace kelvaron;
using resource_generator::AtlasedShadowMapping;
using test::generator;

namespace atlased_shadow_mapping_test {

// Bits 36 to 45 are clear in this key, so a light's number can be put there without touching the
// rest: the second term sets bit 47, the first bit 55. light_keys() depends on it, as it masks the
// field off and expects exactly BASE.
constexpr uint64_t BASE = (1ull << 55) | (2ull << 46);

// The output name can be changed because a test that makes several targets needs a modifier aimed
// at each. Whatever is in `keys` is pasted in as it stands, so a caller can leave out or misspell
// a property on purpose.
std::string atlas(const std::string& keys, const char* output = "atlas")
{
	return std::string("{ type = \"atlased_shadow_mapping\" output = \"") + output + "\" " + keys + " }";
}

// A test fills `lights` through add(), builds a modifier with make(), then calls render_atlas()
// and reads back what the test device executed. The lights are handed straight to the modifier, so
// a test chooses the list and its order without culling taking part.
class ShadowAtlas : public test::GeneratorFixture {
protected:
	ShadowAtlas()
	    : world_services(1), world(test::heap(), *manager, world_services.jobs, world_services.rm),
	      lights(test::heap()), registry(test::heap())
	{
		// A perspective camera with its near plane at 0.1, its far plane at 100 and an opening of
		// 1 radian. It is updated before it is copied to the heap, so the copy that view_io()
		// hands out already has its derived state.
		RenderCamera c(CameraData{0.1f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION},
		               matrix4x4_identity());
		c.update(1.0f, 1.0f, 1.0f);
		camera = std::make_unique<RenderCamera>(c);
	}

	// Adds to the plain io() what a run with a world needs. The test of a run without a world
	// starts from io() itself and sets the registry alone.
	ResourceGeneratorIO view_io()
	{
		ResourceGeneratorIO r = io();
		r.world = &world;
		r.job_manager = &world_services.jobs;
		r.cull_camera = camera.get();
		r.modifier_registry = &registry;
		return r;
	}

	// A shadow-casting spot light at the origin looking along +y (cone 1 rad).
	void add(LightData::Type type, uint32_t flags = LightData::CAST_SHADOWS, float cone = 1.0f)
	{
		LightData ld;
		init(ld);
		ld.type = type;
		ld.falloff_end = 10.0f;
		ld.spot_angle_end = cone;
		ld.flags = flags;
		// `lights` keeps the address of this element, so the container must not move its elements
		// as it grows. A deque's emplace_back leaves references to existing elements valid; a
		// vector would reallocate and leave earlier pointers dangling.
		owned.emplace_back(ld, matrix4x4_identity());
		lights.push_back(&owned.back());
	}

	// A modifier of its own loaded from the object's text.
	AtlasedShadowMapping& make(const std::string& object)
	{
		// The parsed text is stored in the fixture and outlives this call. Earlier modifiers stay
		// in `made` as well, so a reference returned before remains valid when a test makes
		// another one; modifier() then means the newest.
		configs.push_back(std::make_unique<test::Config>(("m = " + object).c_str()));
		made.push_back(std::make_unique<AtlasedShadowMapping>(test::heap()));
		made.back()->load((*configs.back())["m"]);
		return *made.back();
	}
	AtlasedShadowMapping& modifier() { return *made.back(); }

	// Renders the atlas over the lights into a context of its own and dispatches.
	void render_atlas()
	{
		// Recording is a step of its own so that the profiler test can measure it without the
		// dispatch. Checks on executed commands need both steps.
		record_atlas();
		dispatch();
	}
	void record_atlas()
	{
		ResourceGeneratorIO r = view_io();
		RenderContext* rc = device.new_context();
		rc->set_shader_context(0);
		rc->setup(lc, resource_set);
		// dispatch() takes its work from `output`, so a context that is not pushed here would be
		// recorded and never show in the frame.
		output.push_back(rc);
		modifier().render(rc, BASE, r, lights);
	}

	// (x, y) of every viewport set, in execution order.
	std::vector<std::pair<float, float>> rectangles() const
	{
		// The viewport starts 8 bytes into the payload and is copied out with memcpy, which needs
		// no alignment. Its values are fractions of the target: a map at texel 1024 of a
		// 2048-texel atlas gives 0.5.
		std::vector<std::pair<float, float>> out;
		for (const test::TestRenderDevice::Package& p : packages(RenderContext::SET_VIEWPORTS)) {
			RenderContext::Viewport v;
			memcpy(&v, p.payload.data() + 8, sizeof(v));
			out.emplace_back(v.x, v.y);
		}
		return out;
	}

	// The light keys (bits 36 to 45) of the commands that pop the atlas marker.
	std::vector<unsigned> light_keys() const
	{
		// One popped marker stands for one light, so the result has an entry per rendered light,
		// in execution order. A sort key of BASE with 2 in the light field yields 2. Both the
		// marker's name and the rest of the key are checked on the way, so each test that calls
		// this checks them too.
		std::vector<unsigned> out;
		for (const test::TestRenderDevice::ExecutedCommand& c : device.frame())
			for (const test::TestRenderDevice::Package& p : c.packages)
				if (p.type == RenderContext::MARKER &&
				    p.as<RenderContext::MarkerMessage>().operation == RenderContext::MarkerMessage::POP) {
					EXPECT_STREQ("local_shadow_casters", p.as<RenderContext::MarkerMessage>().name);
					EXPECT_EQ(BASE, c.sort_key & ~(uint64_t(1023) << 36));
					out.push_back(unsigned(c.sort_key >> 36) & 1023u);
				}
		return out;
	}

	test::WorldServices world_services;
	// Declared after `world_services`, whose job manager and resource manager it is built from.
	// Members are destroyed in reverse order, so the world goes before the services it uses.
	RenderWorld world;
	std::unique_ptr<RenderCamera> camera;
	std::deque<RenderLight> owned;
	// Points into `owned`, so the two have to be emptied together before new lights are added.
	Array<RenderLight*> lights;
	ModifierRegistry registry;
	std::vector<std::unique_ptr<AtlasedShadowMapping>> made;
};

using ShadowAtlasDeathTest = ShadowAtlas;

TEST_F(ShadowAtlas, the_generator_makes_and_runs_the_modifier_and_registers_it)
{
	target("atlas", 2048, 2048, 1, 1);
	load(generator(atlas("max_resolution = [1024, 512] clear = true registry_name = \"local\" padding = 4")));
	const auto* g = generators->resource_generator(IdString32("g"));
	ASSERT_NE(nullptr, g);
	ASSERT_EQ(1u, g->modifiers().size());
	// The generator hands out its modifiers through a common base type, so the type tag has to be
	// right before the static_cast below means anything. ASSERT stops the test here if it is not.
	ASSERT_EQ(resource_generator::ATLASED_SHADOW_MAPPING, g->modifiers()[0]->type);
	const AtlasedShadowMapping& m = *static_cast<const AtlasedShadowMapping*>(g->modifiers()[0]);
	EXPECT_EQ(IdString32("atlas"), m.atlas_name());
	EXPECT_EQ(IdString32("local"), m.registry_name());
	EXPECT_TRUE(m.should_clear());
	EXPECT_EQ(4u, m.padding());
	EXPECT_EQ(1024u, m.map_width());
	EXPECT_EQ(512u, m.map_height());
	run("g", view_io());  // the world has no visible lights
	// The registry holds the address of the generator's own modifier, not a copy, and gets it even
	// in a run that records no command.
	EXPECT_EQ(&m, registry[IdString32("local")]);
	EXPECT_TRUE(commands().empty());
}

TEST_F(ShadowAtlas, maps_fill_rows_of_the_atlas_until_it_is_full)
{
	struct Row {
		unsigned width, height, lights;
		std::vector<std::pair<float, float>> at;
	};
	// With maps of 1024 by 1024 the first atlas has two rows of two, so the fifth light gets
	// nothing. The second has one row of two for three lights. The third could take four, and its
	// two lights sit a quarter of the width apart.
	const Row rows[] = {
	    {2048, 2048, 5, {{0, 0}, {0.5f, 0}, {0, 0.5f}, {0.5f, 0.5f}}},
	    {2048, 1024, 3, {{0, 0}, {0.5f, 0}}},
	    {4096, 1024, 2, {{0, 0}, {0.25f, 0}}},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.width);
		// The size is part of the name, so each row of the table has a target of its own and the
		// modifier cannot pick up the one from the row before.
		const std::string name = "atlas" + std::to_string(row.width) + "x" + std::to_string(row.height);
		target(name.c_str(), row.width, row.height, 1, 1);
		make(atlas("max_resolution = [1024, 1024] clear = false", name.c_str()));
		lights.resize(0);
		owned.clear();
		for (unsigned i = 0; i < row.lights; ++i)
			add(LightData::SPOT);
		render_atlas();
		EXPECT_EQ(row.at, rectangles());
		std::vector<unsigned> keys;
		// Light keys start at 1. Value 0 of the field is the modifier's own key, under which the
		// clear runs, so it sorts ahead of every light.
		for (unsigned k = 1; k <= row.at.size(); ++k)
			keys.push_back(k);
		EXPECT_EQ(keys, light_keys());
		// The count follows the lights handed in, not the maps that found room: five lights in the
		// first atlas give 5, although only four have a map. A reader must therefore ask
		// has_shadow_map() for each index.
		ASSERT_EQ(row.lights, modifier().num_shadow_maps());
		for (unsigned i = 0; i < row.lights; ++i) {
			EXPECT_EQ(i < row.at.size(), modifier().has_shadow_map(i)) << i;
			if (i >= row.at.size()) {
				EXPECT_EQ(matrix4x4_zero(), modifier().shadow_transform(i)) << "no room: no matrix";
			}
		}
	}
}

TEST_F(ShadowAtlas, only_shadow_casting_enabled_spot_lights_take_keys_and_rectangles)
{
	target("atlas", 2048, 2048, 1, 1);
	make((atlas("max_resolution = [1024, 1024] clear = false")));
	add(LightData::SPOT);
	add(LightData::OMNI);
	add(LightData::SPOT, LightData::CAST_SHADOWS | LightData::DISABLED);
	add(LightData::SPOT, 0);
	add(LightData::SPOT);
	render_atlas();
	EXPECT_EQ((std::vector<unsigned>{1, 2}), light_keys());
	EXPECT_EQ((std::vector<std::pair<float, float>>{{0, 0}, {0.5f, 0}}), rectangles());
	// Maps are indexed by the light's place in the list, whereas keys and rectangles are numbered
	// over the accepted lights. The light at index 4 therefore has key 2 and the second rectangle;
	// the three skipped ones leave no gap in either.
	const std::vector<bool> mapped = {true, false, false, false, true};
	for (unsigned i = 0; i < mapped.size(); ++i) {
		EXPECT_EQ(mapped[i], modifier().has_shadow_map(i)) << i;
		if (!mapped[i]) {
			EXPECT_EQ(matrix4x4_zero(), modifier().shadow_transform(i)) << i;
		}
	}
}

TEST_F(ShadowAtlas, a_light_maps_its_cone_into_its_rectangle_inside_the_padding)
{
	target("atlas", 2048, 2048, 1, 1);
	make((atlas("max_resolution = [1024, 1024] clear = true padding = 16")));
	add(LightData::SPOT);
	add(LightData::SPOT);
	render_atlas();
	// The cone's right edge at depth 5 reaches clip x = 1, which the padding
	// pulls in to 1 - 32/2048 before the rectangle's scale and offset.
	const float edge = 5.0f * std::tan(0.5f);
	for (unsigned i = 0; i < 2; ++i) {
		const Matrix4x4& m = modifier().shadow_transform(i);
		// Multiplies the point as a row vector and divides by w, but works out x alone, since the
		// two rectangles differ only in x. The result is already a fraction of the atlas's width,
		// not of the light's own map.
		auto u_of = [&m](Vector3 p) {
			const float x = element(m, 0, 0) * p.x + element(m, 1, 0) * p.y + element(m, 2, 0) * p.z + element(m, 3, 0);
			const float w = element(m, 0, 3) * p.x + element(m, 1, 3) * p.y + element(m, 2, 3) * p.z + element(m, 3, 3);
			return x / w;
		};
		const float x0 = 0.5f * float(i);
		EXPECT_NEAR(x0 + 0.25f, u_of(Vector3{0, 5, 0}), 1e-5f) << i;
		// For the first light the padded edge is 1 - 0.015625 = 0.984375 in clip space, 0.9921875
		// across the map and 0.49609375 across the atlas; the second light adds 0.5. Without
		// padding it would be 0.5, a difference far above the tolerance of 1e-5.
		EXPECT_NEAR(x0 + 0.5f * (0.5f + 0.5f * (1.0f - 32.0f / 2048.0f)), u_of(Vector3{edge, 5, 0}), 1e-5f) << i;
	}
	// The clear comes first, under the modifier's own key.
	ASSERT_FALSE(device.frame().empty());
	EXPECT_EQ(BASE, device.frame()[0].sort_key);
	// One clear covers the whole atlas, although two lights are drawn. A clear for each light
	// would wipe maps finished earlier in the same run.
	EXPECT_EQ(1u, packages(RenderContext::CLEAR).size());
}

// The atlas's time shows in the profiler as its lights' "render_shadows"
// scopes, directly inside whatever runs it: it opens no scope of its own.
TEST_F(ShadowAtlas, its_lights_profile_as_shadow_passes_directly_under_the_caller)
{
	target("atlas", 2048, 2048, 1, 1);
	make((atlas("max_resolution = [1024, 1024] clear = true")));
	add(LightData::SPOT);
	// The scopes of this thread go to the fixture's profiler, whatever the
	// thread had before.
	Allocator& a = memory_globals::debug_allocator();
	// The thread may already have a profiler, in which case it is put aside and put back
	// afterwards. Otherwise one is made for this test and deleted at the end. The null pointer
	// records which of the two happened, so the set-up and the clean-up must branch on it alike.
	ThreadProfiler* saved = profiler::has_thread_profiler() ? profiler::save_thread_profiler(a, world_services.profiler)
	                                                        : nullptr;
	if (!saved)
		profiler::make_thread_profiler(a, world_services.profiler);
	{
		// The braces close this scope before the thread's profiler is swapped back, so its stop
		// event lands in the same profiler as its start.
		Profile frame("frame");
		record_atlas();
	}
	if (saved)
		profiler::restore_thread_profiler(a, saved);
	else
		profiler::delete_thread_profiler(a);
	std::vector<std::string> depth_one;  // the scopes opened right inside "frame"
	{
		// The event list is shared with the profiler, so its critical section is held for as long
		// as the loop reads it.
		CriticalSectionHolder hold(world_services.profiler.events_cs());
		int depth = 0;
		for (const ProfilerEvent& e : world_services.profiler.events()) {
			// The depth is compared before it is raised, and only for start events. "frame" is met
			// at depth 0 and raises it to 1, the light's scope is met at 1 and kept, and anything
			// nested deeper is met at 2 or more and passed over.
			if (e.type == ProfilerEvent::START && depth++ == 1)
				depth_one.push_back(e.name);
			if (e.type == ProfilerEvent::STOP)
				--depth;
		}
	}
	EXPECT_EQ(std::vector<std::string>{"render_shadows"}, depth_one);
}

TEST_F(ShadowAtlas, without_visible_lights_nothing_is_recorded_yet_the_registry_finds_it)
{
	target("atlas", 2048, 2048, 1, 1);
	make((atlas("max_resolution = [512, 512] clear = true registry_name = \"local_atlas\"")));
	render_atlas();
	EXPECT_TRUE(device.frame().empty()) << "no clear without lights";
	// No light has been rendered yet and the count still reads 8, so it is no measure of visible
	// lights before the first run that has some.
	EXPECT_EQ(8u, modifier().num_shadow_maps());
	ASSERT_TRUE(registry.has(IdString32("local_atlas")));
	EXPECT_EQ(&modifier(), registry[IdString32("local_atlas")]);

	// A frame with three lights, then one without: the count stays at three.
	for (int i = 0; i < 3; ++i)
		add(LightData::SPOT);
	render_atlas();
	lights.resize(0);
	render_atlas();
	EXPECT_EQ(3u, modifier().num_shadow_maps());
}

TEST_F(ShadowAtlas, light_keys_past_the_field_share_its_last_value)
{
	target("atlas", 2048, 2048, 1, 1);
	// Maps of 32 texels give 64 by 64 = 4096 rectangles, so all 1030 lights find room and only the
	// width of the key field is put to the test.
	make((atlas("max_resolution = [32, 32] clear = false")));
	for (int i = 0; i < 1030; ++i)
		add(LightData::SPOT);
	for (int frame = 0; frame < 2; ++frame) {
		test::ScopedConsole console;
		render_atlas();
		const std::vector<unsigned> keys = light_keys();
		ASSERT_EQ(1030u, keys.size());
		// The light at index 1021 has the last key below the limit and index 1022 takes 1023,
		// which the seven lights after it share. Counting on to 1024 would set bit 46, outside the
		// field, and change the part of the key that belongs to the modifier.
		EXPECT_EQ(1022u, keys[1021]);
		EXPECT_EQ(1023u, keys[1022]);
		for (size_t i = 1022; i < keys.size(); ++i)
			EXPECT_EQ(1023u, keys[i]) << i;
		unsigned reports = 0;
		// The comparison adds 1 for a matching message and 0 otherwise. Eight lights share the
		// last key, yet the total has to be 1, so the report belongs to the run and not to the
		// light.
		for (const std::string& m : test::ConsoleRecorder::messages)
			reports += m.find("The shadow atlas takes more than 1023 light keys in one run") != std::string::npos;
		EXPECT_EQ(1u, reports) << "one report in every run, frame " << frame;
	}
}

TEST_F(ShadowAtlas, a_light_without_a_map_this_frame_keeps_no_matrix_of_an_earlier_one)
{
	target("atlas", 2048, 2048, 1, 1);
	make((atlas("max_resolution = [1024, 1024] clear = false")));
	add(LightData::SPOT);
	add(LightData::SPOT);
	add(LightData::SPOT);
	render_atlas();
	// Makes sure that all three indices hold a matrix first; without that, the zero matrices
	// expected below would prove nothing about old ones being dropped.
	for (unsigned i = 0; i < 3; ++i)
		ASSERT_TRUE(modifier().has_shadow_map(i)) << i;
	// Next frame: the first has no cone, the second is an omni light now, the
	// third does not cast shadows; the cone-less spot still takes its key and
	// rectangle. Twice, so that nothing builds up over frames.
	owned.clear();
	lights.resize(0);
	add(LightData::SPOT, LightData::CAST_SHADOWS, 0.0f);
	add(LightData::OMNI);
	add(LightData::SPOT, 0);
	for (int frame = 0; frame < 2; ++frame) {
		render_atlas();
		EXPECT_EQ((std::vector<unsigned>{1}), light_keys()) << frame;
		for (unsigned i = 0; i < 3; ++i) {
			EXPECT_FALSE(modifier().has_shadow_map(i)) << i;
			EXPECT_EQ(matrix4x4_zero(), modifier().shadow_transform(i)) << i;
		}
	}
}

TEST_F(ShadowAtlas, a_run_without_a_world_draws_nothing_warns_once_and_still_registers)
{
	target("atlas", 2048, 2048, 1, 1);
	load(generator(atlas("max_resolution = [1024, 1024] clear = true registry_name = \"local\"")));
	// io() on its own has no world. The registry is still set, because the entry is expected even
	// when nothing can be drawn.
	ResourceGeneratorIO r = io();
	r.modifier_registry = &registry;
	const std::string warning = "An atlased shadow map runs without a world: it draws nothing";
	testing::internal::CaptureStdout();
	run("g", r);
	run("g", r);
	const std::string out = testing::internal::GetCapturedStdout();
	// One warning puts the text in the output twice, so the check below looks for a third
	// occurrence. A warning repeated by the second run would supply it.
	const size_t first = out.find(warning);
	EXPECT_NE(std::string::npos, first) << out;
	// Each line is logged twice, plain and timed.
	EXPECT_EQ(std::string::npos, out.find(warning, out.find(warning, first + 1) + 1)) << "once: " << out;
	EXPECT_TRUE(commands().empty());
	EXPECT_TRUE(registry.has(IdString32("local")));
}

TEST_F(ShadowAtlasDeathTest, bad_configurations_and_a_missing_atlas_are_reported)
{
	// Each pair holds a configuration and the message expected for it. The first two show that an
	// absent array and one of the wrong length are reported alike; `clear = 1` shows that an
	// integer does not pass for a boolean.
	const std::pair<std::string, std::string> rows[] = {
	    {"output = \"atlas\" clear = true",
	     "The atlased_shadow_mapping modifier is missing the required two-element integer array `max_resolution`."},
	    {"max_resolution = [1, 2, 3] output = \"atlas\" clear = true",
	     "The atlased_shadow_mapping modifier is missing the required two-element integer array `max_resolution`."},
	    {"max_resolution = [1024, 1024] clear = true",
	     "The atlased_shadow_mapping modifier is missing the required string `output`."},
	    {"max_resolution = [1024, 1024] output = \"atlas\" clear = 1",
	     "The atlased_shadow_mapping modifier is missing the required boolean `clear`."},
	    {"max_resolution = [1024, 1024] output = \"atlas\" clear = true registry_name = 3",
	     "The atlased_shadow_mapping modifier property `registry_name` has to be a string."},
	    {"max_resolution = [1024, 1024] output = \"atlas\" clear = true padding = \"wide\"",
	     "The atlased_shadow_mapping modifier property `padding` has to be an integer."},
	};
	for (const auto& row : rows)
		EXPECT_EXIT(make("{ type = \"atlased_shadow_mapping\" " + row.first + " }"),
		            testing::ExitedWithCode(1), row.second)
		    << row.first;
	// The configuration is complete, and only the target it names cannot be found. A light is
	// added because a run without lights records nothing. EXPECT_EXIT runs the block in a child
	// process, so the light and the modifier do not remain in this one.
	EXPECT_EXIT(
	    {
		    make("{ type = \"atlased_shadow_mapping\" output = \"lut\" max_resolution = [8, 8] clear = true }");
		    add(LightData::SPOT);
		    render_atlas();
	    },
	    testing::ExitedWithCode(1), "Could not find the specified shadow atlas output `lut`.");
}

}  // namespace atlased_shadow_mapping_test
