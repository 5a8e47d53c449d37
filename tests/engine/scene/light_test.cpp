/*
 * Checks a light's stored data, its record layout, the packages it sends, the culling box kept for
 * it and its debug lines. In the fixture, a setter on the light posts a package, apply() has the
 * applier pass it to a handler, and the handler calls RenderLight::update with the cullable
 * lights, so one package can change both the twin and its box. create() has to run before box() or
 * any check on the twin. The tests without the fixture use lights with no stream, or call the box
 * and colour functions directly.
 */
#include "engine/culling/cullable_objects.h"
#include "engine/material/material.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/light.h"
#include "engine/scene/line_object.h"
#include "engine/scene/render_light.h"
#include "tests/engine/scene/scene_test_support.h"
#include "tests/engine/support/state_reflection_applier.h"
#include "tools/datagen/scene_records.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvaron;
using test::RENDER_WORLD_TYPE;
using test::translation_matrix;

namespace {

// Render object type ids as the render object registry gives them.
constexpr unsigned RENDER_LIGHT_TYPE = 6;
// Type, handle, graph handle and index (6, 9, 2 and 3) all differ, so passing one in place of
// another shows up in the checks.
constexpr unsigned LIGHT_HANDLE = 9;
constexpr unsigned LIGHT_GRAPH_HANDLE = 2;
// The light's index in the render world's cullable lights.
constexpr unsigned LIGHT_INDEX = 3;

// Copies the four lanes out as floats so they can be compared one by one. The store is the
// unaligned one because a std::array of floats promises no 16-byte alignment.
std::array<float, 4> lanes(Vector4I v)
{
	std::array<float, 4> out;
	_mm_storeu_ps(out.data(), v.v);
	return out;
}

// Starts from the defaults and overrides three fields, so the start angle, colour and intensity
// stay as init leaves them. The angle is that of the full cone, in radians.
LightData spot(float falloff_end, float angle)
{
	LightData ld;
	init(ld);
	ld.type = LightData::SPOT;
	ld.falloff_end = falloff_end;
	ld.spot_angle_end = angle;
	return ld;
}

// A world that renders: a light on node 1 of a graph, its twin in the render
// world's cullable lights, and an applier that hands the light's packages to
// RenderLight::update as the render world does.
class LightWorld : public testing::Test {
protected:
	LightWorld()
	    : allocator("test", memory_globals::default_allocator(), true), srs(allocator), sri{&srs}, graph(2),
	      lights(allocator)
	{
		RenderLight::TYPE = RENDER_LIGHT_TYPE;
		srs.set_object_allocator(&allocator);
		graph.data()._world[1] = translation_matrix(1, 2, 3);
		graph.render_handle = LIGHT_GRAPH_HANDLE;
		// The handler is a lambda without captures, so the fixture travels through the user
		// pointer. It also passes the applier on, which lets update turn a material handle into
		// the material's twin.
		applier.set_handler(
		    RENDER_LIGHT_TYPE,
		    [](void* user, RenderObject& object, unsigned type, const RenderStatePackageHeader* header) {
			    LightWorld& w = *static_cast<LightWorld*>(user);
			    static_cast<RenderLight&>(object).update(w.lights, LIGHT_INDEX, type, header, &w.applier);
		    },
		    this);
	}
	// TYPE is static and outlives the fixture, so it is put back for the tests that run
	// afterwards.
	~LightWorld() override { RenderLight::TYPE = RenderObject::NOT_INITIALIZED; }

	// Makes the twin and enters it into the cullable lights with its box.
	RenderLight& create(Light& light)
	{
		// Handle and interface are set first so that later setters have an address and a stream to
		// send to.
		light.render_handle = LIGHT_HANDLE;
		light.sri = &sri;
		RenderLight* twin = srs.object_allocator().make_new<RenderLight>(light);
		test::write_create(srs, RENDER_WORLD_TYPE, LIGHT_HANDLE, twin);
		// The create messages are applied before the material is looked up, since the lookup goes
		// through the applier. A material's own create message must therefore be written before
		// this method is called.
		apply();
		twin->lookup_material(&applier);
		// Zeroed first because the box function writes nothing for a directional light, which
		// would otherwise enter the list with indeterminate bounds.
		culling::Object o = {};
		o.id = LIGHT_INDEX;
		o.visibility_flag = culling::VISIBLE;
		RenderLight::bounding_box_from_light_data(&o.min, &o.max, twin->light_data());
		lights.add(o, twin->node());
		return *twin;
	}
	void apply()
	{
		applier.apply(srs);
		srs.reset();
	}
	// The fixture enters a single light, so its object is the first in the list although its id is
	// 3. Needs create() to have run.
	const culling::Object& box() const { return lights.objects()[0]; }

	TraceAllocator allocator;
	StateReflectionStream srs;
	StateReflectionInterface sri;
	test::StateReflectionApplier applier{RENDER_WORLD_TYPE};
	SceneGraph graph;
	culling::CullableObjects lights;
};

}  // namespace

TEST(Light, defaults_copies_and_the_enabled_flag)
{
	SceneGraph graph(2);
	SceneGraphHandle node(&graph, 1);
	Light light(node);
	EXPECT_EQ(Light::LIGHT_MARKER, light._marker);
	// This refers to the light's own data and follows later changes, which is why the loop below
	// edits a copy.
	const LightData& ld = light.light_data();
	EXPECT_EQ((Vector3{1, 1, 1}), ld.color);
	EXPECT_EQ(1.0f, ld.intensity);
	EXPECT_EQ(0.0f, ld.falloff_start);
	EXPECT_EQ(8.0f, ld.falloff_end);
	EXPECT_EQ(1.0f, ld.falloff_exponent);
	EXPECT_EQ(0.0f, ld.spot_angle_start);
	uint32_t angle_bits;
	memcpy(&angle_bits, &ld.spot_angle_end, 4);
	EXPECT_EQ(0x40490E56u, angle_bits);
	EXPECT_EQ(0u, ld.flags);
	EXPECT_EQ(LightData::OMNI, ld.type);
	EXPECT_EQ(0u, ld.material.id());

	// Without a render world the setters only store.
	struct Case {
		uint32_t flags_before;
		bool enabled;
		uint32_t flags_after;
	};
	// Bit 2 marks a disabled light: disabling turns 1 into 3 and enabling turns 3 back into 1.
	// Repeating a state changes nothing, and 0xF0 becoming 0xF2 shows that the other bits are
	// kept.
	const Case cases[] = {{1, false, 3}, {3, true, 1}, {0, true, 0}, {2, false, 2}, {0xF0, false, 0xF2}};
	for (const Case& c : cases) {
		LightData d = ld;
		d.flags = c.flags_before;
		light.set_light_data(d);
		light.set_enabled(c.enabled);
		EXPECT_EQ(c.flags_after, light.light_data().flags) << c.flags_before << " " << c.enabled;
		EXPECT_EQ(c.enabled, light.enabled());
	}

	Material material(memory_globals::default_allocator());
	light.set_intensity(4.0f);
	// Node and light data come from the source light, the material from the argument. The render
	// handle starts out uninitialized, so the copy needs a twin of its own.
	Light copy(light, &material);
	EXPECT_EQ(&material, copy.material());
	EXPECT_EQ(4.0f, copy.intensity());
	EXPECT_EQ(&graph, &copy.node().scene_graph());
	EXPECT_EQ(1, copy.node().index());
	EXPECT_EQ(RenderStateObject::NOT_INITIALIZED, copy.render_handle);
	EXPECT_EQ(Light::LIGHT_MARKER, copy._marker);
}

TEST(Light, records_put_the_type_before_the_flags)
{
	datagen::LightRecord r;
	r.name = 0x1234;
	r.node = 1;
	r.color = {0.5f, 0.25f, 1.0f};
	// These six floats all differ, so two of them read in the wrong order would fail a check
	// below.
	r.intensity = 3.0f;
	r.falloff_start = 1.0f;
	r.falloff_end = 12.0f;
	r.falloff_exponent = 2.0f;
	r.spot_angle_start = 0.5f;
	r.spot_angle_end = 1.5f;
	r.type = datagen::LIGHT_SPOT;
	r.flags = datagen::LIGHT_CAST_SHADOWS;
	r.material = 0xABCD;
	datagen::Bytes bytes = datagen::light_record(r);
	ASSERT_EQ(Light::RECORD_BYTES, bytes.size());
	test::RecordArchive ra(bytes);
	Light light(memory_globals::default_allocator());
	light.serialize(ra.archive);
	const LightData& ld = light.light_data();
	EXPECT_EQ(LightData::SPOT, ld.type);
	EXPECT_EQ(uint32_t(LightData::CAST_SHADOWS), ld.flags);
	EXPECT_TRUE(light.enabled());
	EXPECT_EQ(IdString32(0x1234u), light.name());
	EXPECT_EQ(1, light.node().index());
	EXPECT_EQ((Vector3{0.5f, 0.25f, 1.0f}), ld.color);
	EXPECT_EQ(3.0f, ld.intensity);
	EXPECT_EQ(1.0f, ld.falloff_start);
	EXPECT_EQ(12.0f, ld.falloff_end);
	EXPECT_EQ(2.0f, ld.falloff_exponent);
	EXPECT_EQ(0.5f, ld.spot_angle_start);
	EXPECT_EQ(1.5f, ld.spot_angle_end);
	EXPECT_EQ(IdString32(0xABCDu), ld.material);
}

TEST(RenderLight, boxes_follow_the_range_and_the_cone)
{
	// The nines are planted so that a lane left unwritten shows.
	Vector4I min = vector4i(9, 9, 9, 9), max = vector4i(9, 9, 9, 9);
	RenderLight::bounding_box_from_light_data(&min, &max, spot(10.0f, 3.14159265f / 2.0f));
	// Half the box's width is the range times the sine of half the cone angle: 10 * sin(45
	// degrees) = 7.0710678. The box starts at the light, y = 0, and extends the full range along
	// +y.
	const float r = 7.0710678f;
	const std::array<float, 4> spot_min = lanes(min), spot_max = lanes(max);
	EXPECT_NEAR(-r, spot_min[0], 1e-5f);
	EXPECT_EQ(0.0f, spot_min[1]);
	EXPECT_NEAR(-r, spot_min[2], 1e-5f);
	EXPECT_EQ(0.0f, spot_min[3]);
	EXPECT_NEAR(r, spot_max[0], 1e-5f);
	EXPECT_EQ(10.0f, spot_max[1]);
	EXPECT_NEAR(r, spot_max[2], 1e-5f);
	EXPECT_EQ(0.0f, spot_max[3]);

	LightData omni;
	init(omni);
	omni.falloff_end = 5.0f;
	RenderLight::bounding_box_from_light_data(&min, &max, omni);
	// An omni light's range fills all four lanes, the fourth included, whereas a spot light's box
	// has 0 there.
	EXPECT_EQ((std::array<float, 4>{-5, -5, -5, -5}), lanes(min));
	EXPECT_EQ((std::array<float, 4>{5, 5, 5, 5}), lanes(max));

	// A directional light has no box: nothing is written.
	LightData sun = omni;
	sun.type = LightData::DIRECTIONAL;
	// Planted again because the omni call has overwritten it.
	min = vector4i(9, 9, 9, 9);
	RenderLight::bounding_box_from_light_data(&min, &max, sun);
	EXPECT_EQ((std::array<float, 4>{9, 9, 9, 9}), lanes(min));
}

TEST(RenderLight, lights_without_a_node_keep_their_own_matrix)
{
	LightData ld;
	init(ld);
	RenderLight particle_light(ld, translation_matrix(4, 5, 6));
	EXPECT_EQ(-1, particle_light.node().index());
	EXPECT_EQ(translation_matrix(4, 5, 6), particle_light.world());
	EXPECT_EQ(nullptr, particle_light.material());
	// Starts with an identity matrix, so the check after the assignment shows that the matrix is
	// copied along with the data.
	RenderLight copy(ld, matrix4x4_identity());
	copy = particle_light;
	EXPECT_EQ(translation_matrix(4, 5, 6), copy.world());
}

TEST_F(LightWorld, packages_change_the_box_only_when_range_or_cone_change)
{
	SceneGraphHandle node(&graph, 1);
	Light light(node);
	light.set_light_data(spot(10.0f, 3.14159265f / 2.0f));
	RenderLight& twin = create(light);
	EXPECT_EQ(1, twin.node().index());
	EXPECT_EQ(LIGHT_GRAPH_HANDLE, twin.node().scene_graph_handle());
	const float r = 7.0710678f;
	EXPECT_NEAR(r, lanes(box().max)[0], 1e-5f);

	// Each row: what changes, and the box's largest x afterwards. Boxes of other
	// rows are planted to show which packages write one.
	struct Row {
		const char* what;
		void (*change)(Light&);
		bool rewrites_box;
		// Read only for rows that rewrite the box; the others leave it at 0.
		float max_x;
	};
	// The rows build on each other, so their order matters. The light starts as a spot with range
	// 10. A cone of 60 degrees gives 10 * sin(30 degrees) = 5, and range 20 then gives 10.
	// Changing the type alone leaves the box as it was; the next range change writes the omni box,
	// 3. A cone change does not touch an omni light's box, nor a range change a directional
	// light's.
	const Row rows[] = {
	    {"intensity", [](Light& l) { l.set_intensity(2.0f); }, false, 0},
	    {"colour", [](Light& l) { l.set_color({0.5f, 0.5f, 0.5f}); }, false, 0},
	    {"cone", [](Light& l) { l.set_spot_angle_end(3.14159265f / 3.0f); }, true, 5.0f},
	    {"range", [](Light& l) { l.set_falloff_end(20.0f); }, true, 10.0f},
	    {"same range again", [](Light& l) { l.set_falloff_end(20.0f); }, false, 0},
	    {"type alone", [](Light& l) {
		     LightData d = l.light_data();
		     d.type = LightData::OMNI;
		     l.set_light_data(d);
	     }, false, 0},
	    {"omni range", [](Light& l) { l.set_falloff_end(3.0f); }, true, 3.0f},
	    {"omni cone", [](Light& l) { l.set_spot_angle_end(1.0f); }, false, 0},
	    {"directional range", [](Light& l) {
		     LightData d = l.light_data();
		     d.type = LightData::DIRECTIONAL;
		     d.falloff_end = 100.0f;
		     l.set_light_data(d);
	     }, false, 0},
	};
	for (const Row& row : rows) {
		// No row expects -1 as a written result, so finding it afterwards means the box was not
		// touched.
		lights.set_bounding_box(LIGHT_INDEX, vector4i(-1, -1, -1, -1), vector4i(-1, -1, -1, -1));
		row.change(light);
		apply();
		// The twin takes the new data in every row, whether or not the box is rewritten.
		EXPECT_EQ(light.light_data().falloff_end, twin.light_data().falloff_end) << row.what;
		EXPECT_EQ(light.light_data().intensity, twin.light_data().intensity) << row.what;
		if (row.rewrites_box)
			EXPECT_NEAR(row.max_x, lanes(box().max)[0], 1e-5f) << row.what;
		else
			EXPECT_EQ(-1.0f, lanes(box().max)[0]) << row.what;
	}
	// A NaN range always counts as changed: the box follows it.
	light.set_light_data(spot(NAN, 1.0f));
	// This first round leaves NaN in the twin. The box is planted after it, so the second round
	// compares NaN with NaN, finds them unequal and writes the box again.
	apply();
	lights.set_bounding_box(LIGHT_INDEX, vector4i(-1, -1, -1, -1), vector4i(-1, -1, -1, -1));
	light.set_light_data(spot(NAN, 1.0f));
	apply();
	// Lane 1 is the y extent, which for a spot light is the range itself.
	EXPECT_TRUE(std::isnan(lanes(box().max)[1]));
}

TEST_F(LightWorld, packages_carry_the_record_and_the_material)
{
	SceneGraphHandle node(&graph, 1);
	Material material(memory_globals::default_allocator());
	// Set before the light's twin is made, so that the twin starts with handle 5 to look up.
	material.render_handle = 5;
	// The material's twin, so that the light's handle resolves.
	RenderObject* material_twin = srs.object_allocator().make_new<RenderObject>(5u);
	test::write_create(srs, RENDER_WORLD_TYPE, 5, material_twin);
	Light mold(node);
	Light light(mold, &material);
	RenderLight& twin = create(light);
	EXPECT_EQ(static_cast<void*>(material_twin), static_cast<void*>(twin.material()));
	EXPECT_EQ(translation_matrix(1, 2, 3), light.world());

	RenderPackageStream::MessageHeader* h;
	void* data;
	light.set_material(nullptr);
	RenderPackageStream& rps = srs.render_package_stream(0);
	ASSERT_TRUE(rps.get_message(&h, &data));
	EXPECT_EQ(unsigned(Light::UPDATE_MATERIAL), h->type);
	// The package is three 32-bit words: object type, light handle and material handle, where all
	// ones stands for no material.
	const unsigned cleared[] = {RENDER_LIGHT_TYPE, LIGHT_HANDLE, 0xFFFFFFFFu};
	EXPECT_EQ(0, memcmp(cleared, data, sizeof(cleared)));
	apply();
	EXPECT_EQ(nullptr, twin.material());
	EXPECT_EQ(nullptr, light.material());

	light.set_material(&material);
	apply();
	EXPECT_EQ(static_cast<void*>(material_twin), static_cast<void*>(twin.material()));

	light.set_color({1.0f, 0.5f, 0.0f});
	ASSERT_TRUE(rps.get_message(&h, &data));
	EXPECT_EQ(unsigned(Light::LIGHT_DATA), h->type);
	// Four-byte alignment is what is checked here, so the package is copied out with memcpy rather
	// than read in place through a cast.
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 4);
	Light::LightDataPackage p;
	memcpy(&p, data, sizeof(p));
	EXPECT_EQ(RENDER_LIGHT_TYPE, p.header.object_type);
	EXPECT_EQ(LIGHT_HANDLE, p.header.handle);
	EXPECT_EQ(0, memcmp(&p.light_data, &light.light_data(), sizeof(LightData)));
	// One setter call sends one package, with nothing behind it.
	EXPECT_FALSE(rps.get_message(&h, &data));
	apply();
	EXPECT_EQ(0.5f, twin.light_data().color.y);

	// Kinds the light does not send are ignored.
	const RenderStatePackageHeader other{RENDER_LIGHT_TYPE, LIGHT_HANDLE};
	// The header stands alone with no payload after it, so an unknown kind has to be passed over
	// without reading further.
	twin.update(lights, LIGHT_INDEX, 7, &other, &applier);
	EXPECT_EQ(0.5f, twin.light_data().color.y);
}

TEST(Light, debug_lines_are_drawn_in_the_scaled_colour)
{
	struct Case {
		Vector3 color;
		unsigned expected;
	};
	// The largest channel is scaled to 254 and the others follow: 0.5 beside 1 gives 127, and a
	// lone blue of 4 gives 254. Red sits in bits 16 to 23, blue in the lowest byte, and alpha is
	// full. Black and an infinite channel both come out as opaque black.
	const Case cases[] = {
	    {{1, 1, 1}, 0xFFFEFEFEu},
	    {{1, 0.5f, 0}, 0xFF000000u | 254u << 16 | 127u << 8},
	    {{0, 0, 4}, 0xFF0000FEu},
	    {{0, 0, 0}, 0xFF000000u},
	    {{INFINITY, 1, 1}, 0xFF000000u},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.expected, light::debug_color(c.color)) << c.color.x << " " << c.color.y << " " << c.color.z;

	// Axes, then a sphere for an omni light, a cone for a spot light, nothing
	// more for a directional one.
	SceneGraph graph(1);
	graph.data()._world[0] = translation_matrix(1, 2, 3);
	SceneGraphHandle node(&graph, 0);
	Light light(node);
	light.set_color({1, 0.5f, 0});
	LineObject lines(memory_globals::default_allocator(), 0);
	light.debug_draw(lines);
	const unsigned omni_lines = lines.line_segments().size();
	EXPECT_GT(omni_lines, 3u);
	// The first three segments are the axes, each 0.15 long and starting at the node's position.
	EXPECT_EQ((Vector3{1, 2, 3}), lines.line_segments()[0].p0);
	EXPECT_EQ((Vector3{1.15f, 2, 3}), lines.line_segments()[0].p1);
	EXPECT_EQ((Vector3{1, 2.15f, 3}), lines.line_segments()[1].p1);
	EXPECT_EQ((Vector3{1, 2, 3.15f}), lines.line_segments()[2].p1);
	// Axes and sphere share one colour: 254 is 0xFE and 127 is 0x7F.
	for (const LineSegment& s : lines.line_segments())
		EXPECT_EQ(0xFFFE7F00u, s.c);
	for (LightData::Type type : {LightData::SPOT, LightData::DIRECTIONAL}) {
		// Emptied before each type so that the counts below cover a single drawing.
		lines.reset();
		LightData d = light.light_data();
		d.type = type;
		light.set_light_data(d);
		light.debug_draw(lines);
		if (type == LightData::SPOT)
			EXPECT_GT(lines.line_segments().size(), 3u);
		else
			EXPECT_EQ(3u, lines.line_segments().size());
	}
}
